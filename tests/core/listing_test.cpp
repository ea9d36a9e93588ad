// SPDX-License-Identifier: MIT
#include "core/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "as_nobody.h"
#include "core/name_order.h"
#include "thread_locale.h"

namespace {

using qmtest::ThreadLocale;
using Names = std::vector<std::string>;

Names ToNames(const qm::NameList& list) {
  Names names;
  for (std::size_t i = 0; i < list.size(); ++i) names.emplace_back(list[i]);
  return names;
}

Names Fill(const std::string& folder) { return ToNames(qm::ReadFolder(folder)); }

// The fill done the plain way, with a status lookup of every entry and one
// binary insertion per name: what the fast fill must agree with.
Names ReferenceFill(const std::string& listFolder) {
  const auto split = qm::SplitSearchPattern(qm::SearchPattern(listFolder));
  const std::string folder = split.folder.empty() ? "./" : split.folder;
  Names names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat status;
    if (!qm::MatchesNamePattern(split.namePattern, name)) continue;
    if (stat((folder + name).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    if (!qm::IsHiddenName(name)) qm::InsertSorted(names, name);
  }
  closedir(dir);
  return names;
}

// Equal up to the order of names that compare equal (README and readme).
void ExpectSameListing(const Names& got, const Names& want) {
  ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(got);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(qm::CompareNames(got[i], want[i]), 0)
        << "at " << i << ": got " << ::testing::PrintToString(got[i]) << ", want "
        << ::testing::PrintToString(want[i]) << "\nwhole listing: " << ::testing::PrintToString(got);
  }
  Names a = got, b = want;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
}

void MakeFile(const std::string& path, mode_t mode = 0644) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  close(fd);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

void MakeLink(const std::string& target, const std::string& path) {
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path << ": " << std::strerror(errno);
}

void MakeFolder(const std::string& path, mode_t mode = 0755) {
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path << ": " << std::strerror(errno);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

void MakeSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  close(fd);
  ASSERT_EQ(bound, 0) << path << ": " << std::strerror(errno);
}

// A temporary folder that holds one entry of every kind the fill meets.
class ListingFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm-listing-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);  // the unprivileged helper goes in here
    dir_ = root_ + "/fixture";
    MakeFolder(dir_);
    for (const char* name :
         {"regular.txt", ".profile", "..notes", "README", "readme", "B", "_a", "caf\xE9", "re\\x"}) {
      MakeFile(dir_ + "/" + name);
    }
    MakeFile(dir_ + "/read-only.txt", 0444);
    MakeLink("regular.txt", dir_ + "/link-to-file");
    MakeLink("link-to-file", dir_ + "/link-to-link");
    MakeLink("missing-target", dir_ + "/dangling-link");
    MakeFolder(dir_ + "/sub-folder");
    MakeFile(dir_ + "/sub-folder/inner.txt");
    MakeLink("sub-folder", dir_ + "/link-to-folder");
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0644), 0);
    MakeSocket(dir_ + "/socket");
    ASSERT_NE(getcwd(savedCwd_, sizeof savedCwd_), nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(savedCwd_), 0);
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_, ignored)) {
      if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
        chmod(entry.path().c_str(), 0755);  // so that a non-root run can clean up too
      }
    }
    std::filesystem::remove_all(root_, ignored);
  }

  std::string root_;
  std::string dir_;
  char savedCwd_[4096] = {};
};

struct FixtureOrder {
  const char* locale;
  Names listed;
};

const FixtureOrder kFixtureOrders[] = {
    {"C",
     {"..notes", "B", "caf\xE9", "link-to-file", "link-to-link", "read-only.txt", "README", "readme",
      "regular.txt", "re\\x", "_a"}},
    {"C.UTF-8",
     {"..notes", "B", "caf\xE9", "link-to-file", "link-to-link", "read-only.txt", "README", "readme",
      "regular.txt", "re\\x", "_a"}},
    {"en_US.UTF-8",
     {"_a", "B", "caf\xE9", "link-to-file", "link-to-link", "..notes", "README", "readme", "read-only.txt",
      "regular.txt", "re\\x"}},
};

// Regular files, read-only ones and links to them are listed, under their
// own names; ".profile", folders, links to folders, dangling links, FIFOs,
// sockets, "." and ".." are not.
TEST_F(ListingFolder, ListsPlainFilesInNameOrder) {
  for (const auto& c : kFixtureOrders) {
    SCOPED_TRACE(c.locale);
    const ThreadLocale scope(c.locale);
    ASSERT_TRUE(scope.ok()) << "locale " << c.locale << " is not installed";
    const Names listed = Fill(dir_);
    ExpectSameListing(listed, c.listed);
    const auto upper = std::find(listed.begin(), listed.end(), "README");
    const auto lower = std::find(listed.begin(), listed.end(), "readme");
    EXPECT_EQ(std::abs(upper - lower), 1) << "README and readme stand next to each other";
  }
}

TEST_F(ListingFolder, AgreesWithAStatusLookupOfEveryEntry) {
  const ThreadLocale scope("en_US.UTF-8");
  ASSERT_TRUE(scope.ok());
  for (const std::string& folder : {dir_, std::string("/"), std::string("/dev"), std::string("/usr/bin"),
                                    std::string("/etc"), std::string("/proc/self")}) {
    SCOPED_TRACE(folder);
    ExpectSameListing(Fill(folder), ReferenceFill(folder));
  }
}

TEST_F(ListingFolder, ChooserTextsNameTheFolderToRead) {
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  const Names fixture = Fill(dir_);
  ASSERT_FALSE(fixture.empty());
  const Names root = ReferenceFill("/");
  const struct {
    std::string text;
    Names want;
  } cases[] = {
      {"", root},             // an empty text lists the root folder
      {dir_ + "/", fixture},  // a trailing "/" changes nothing
      {dir_ + "//", fixture},
      {".", fixture},  // relative to the working directory
      {"sub-folder/..", fixture},
      {"link-to-folder", {"inner.txt"}},  // a link to a folder is a folder
      {dir_ + "/regular.txt", {}},        // not a folder
      {dir_ + "/missing", {}},
      {"missing/", {}},
      // A text ending in a backslash gets no "/": the part after the last
      // "/" becomes a name pattern, the rest the folder.
      {"re\\", {"re\\x"}},  // no "/" at all: the working directory
      {"?e\\", {"re\\x"}},
      {dir_ + "/re\\", {"re\\x"}},
      {dir_ + "/sub-folder/in\\", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    ExpectSameListing(Fill(c.text), c.want);
  }
}

TEST(Listing, SearchPatternAndItsSplit) {
  const struct {
    std::string listFolder, pattern, folder, namePattern;
  } cases[] = {
      {"", "/*", "/", "*"},
      {"/", "/*", "/", "*"},
      {"/home/user", "/home/user/*", "/home/user/", "*"},
      {"/home/user/", "/home/user/*", "/home/user/", "*"},
      {".", "./*", "./", "*"},
      {"caf\xE9", "caf\xE9/*", "caf\xE9/", "*"},
      {"x\\", "x\\*", "", "x\\*"},
      {"\\", "\\*", "", "\\*"},
      {"/data/x\\", "/data/x\\*", "/data/", "x\\*"},
      {"a\\b/c\\", "a\\b/c\\*", "a\\b/", "c\\*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listFolder);
    EXPECT_EQ(qm::SearchPattern(c.listFolder), c.pattern);
    const auto split = qm::SplitSearchPattern(c.pattern);
    EXPECT_EQ(split.folder, c.folder);
    EXPECT_EQ(split.namePattern, c.namePattern);
  }
}

TEST(Listing, NamePatternsMatchBytes) {
  const struct {
    const char* pattern;
    std::string name;
    bool matches;
  } cases[] = {
      {"*", "", true},
      {"*", "anything.txt", true},
      {"?", "", false},
      {"?", "a", true},
      {"??", "a", false},
      {"a*c", "abbbc", true},
      {"a*c", "ab", false},
      {"a*c", "ac", true},
      {"*.txt", "notes.txt", true},
      {"*.txt", "notes.txt.bak", false},
      {"*ab", "aab", true},
      {"*aab", "aaab", true},
      {"a**b", "ab", true},
      {"**", "", true},
      {"*a*b*c*", "zzazzbzzc", true},
      {"*a*b*c*", "zzazzczzb", false},
      {"a?c",
       "a\xE9"
       "c",
       true},  // "?" is one byte
      {"a?c",
       "a\xC3\xA9"
       "c",
       false},  // not one character
      {"x\\*", "x\\yz", true},
      {"x\\*", "xyz", false},  // a backslash is a plain byte
      {"\\?", "\\a", true},
      {"re\\*", "re\\", true},
      {"A*", "a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
    EXPECT_EQ(qm::MatchesNamePattern(c.pattern, c.name), c.matches);
  }
}

TEST(Listing, AdversarialPatternFinishesQuickly) {
  std::string pattern;
  for (int k = 0; k < 60; ++k) pattern += "*a";
  const std::string longName(255, 'a');
  EXPECT_FALSE(qm::MatchesNamePattern(pattern + "*b", longName));
  EXPECT_TRUE(qm::MatchesNamePattern(pattern + "*", longName));
  EXPECT_FALSE(qm::MatchesNamePattern(pattern + "*", std::string(59, 'a')));
}

TEST(Listing, HiddenNames) {
  const struct {
    const char* name;
    bool hidden;
  } cases[] = {{"", false},        {".", false},   {"..", false}, {".a", true},    {".profile", true},
               {"..notes", false}, {"...", false}, {"a.", false}, {"notes", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qm::IsHiddenName(c.name), c.hidden);
  }
}

struct HelperListing {
  uid_t uid = 0;
  Names names;
};

// Fills from `folder` in a child process that runs as "nobody" (or as the
// present user, when that is not root), since permissions do not apply to
// root. The child sends its user id and the names, each ended by a NUL.
HelperListing ListAsUnprivileged(const std::string& folder) {
  EXPECT_NE(getpwnam("nobody"), nullptr) << "no user nobody";
  const qmtest::ChildResult child = qmtest::RunAsNobody([&](std::string& report) {
    report = std::to_string(geteuid()) + '\0';
    const qm::NameList list = qm::ReadFolder(folder);
    for (std::size_t i = 0; i < list.size(); ++i) report.append(list[i]).push_back('\0');
    return 0;
  });
  EXPECT_EQ(child.status, 0) << "helper status " << child.status;
  const std::string& in = child.output;
  HelperListing result;
  std::vector<std::string> fields;
  for (std::size_t at = 0, end; (end = in.find('\0', at)) != std::string::npos; at = end + 1) {
    fields.push_back(in.substr(at, end - at));
  }
  if (fields.empty()) return result;
  result.uid = static_cast<uid_t>(std::stoul(fields[0]));
  result.names.assign(fields.begin() + 1, fields.end());
  return result;
}

// In a folder that may be read but not searched (r-- for the user), the
// entries can be read but the status of none can be looked up, so nothing
// is listed, even though the entries say they are regular files. One that
// may be searched but not read (--x) cannot be opened at all.
TEST_F(ListingFolder, FolderThatMayNotBeSearchedListsNothing) {
  const struct {
    const char* name;
    mode_t mode;
    Names want;
  } cases[] = {
      {"searchable", 0755, {"link", "plain.txt"}},
      {"not-searchable", 0744, {}},
      {"not-readable", 0711, {}},
  };
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t expectedUid = geteuid() == 0 ? nobody->pw_uid : geteuid();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = root_ + "/" + c.name;
    MakeFolder(folder);
    MakeFile(folder + "/plain.txt");
    MakeLink("plain.txt", folder + "/link");
    MakeFolder(folder + "/sub");
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    const HelperListing seen = ListAsUnprivileged(folder);
    EXPECT_EQ(seen.uid, expectedUid);
    EXPECT_EQ(seen.names, c.want);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  }
}

TEST(NameListTest, ReplaceKeepsPositionsAndTheOtherEntries) {
  qm::NameList list;
  for (const char* name : {"alpha", "beta", "gamma", "delta"}) list.Append(name);
  list.Replace(0, "zz");                                // shorter: written in place
  list.Replace(1, "a much longer text than beta was");  // longer: moved in the arena
  list.Replace(2, list[1]);                             // a view into the list itself
  list.Replace(3, "");
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], "zz");
  EXPECT_EQ(list[1], "a much longer text than beta was");
  EXPECT_EQ(list[2], "a much longer text than beta was");
  EXPECT_EQ(list[3], "");
  // Many replacements must not let the arena grow without bound.
  for (int k = 0; k < 20000; ++k) list.Replace(1, std::string(static_cast<std::size_t>(k % 97), 'x'));
  EXPECT_EQ(list[0], "zz");
  EXPECT_EQ(list[1], std::string(19999 % 97, 'x'));
  EXPECT_EQ(list[2], "a much longer text than beta was");
  EXPECT_LT(list.HeapBytes(), 16384u);
  list.Clear();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(list.HeapBytes(), 0u);
}

// Large lists move to mapped storage as they grow (and shrink in place):
// their contents must come through every step intact.
TEST(NameListTest, LargeListKeepsEveryTextThroughGrowthSortAndShrink) {
  const ThreadLocale scope("C");
  ASSERT_TRUE(scope.ok());
  constexpr std::size_t kCount = 150000;  // some 3 MB of text, 1.2 MB of index
  const auto text = [](std::size_t i) {
    return "File " + std::to_string((i * 7919) % kCount) + (i % 2 ? ".txt" : ".JPG");
  };
  qm::NameList list;
  for (std::size_t i = 0; i < kCount; ++i) list.Append(text(i));
  list.SortInNameOrder();
  list.ShrinkToFit();
  ASSERT_EQ(list.size(), kCount);
  Names got = ToNames(list);
  for (std::size_t i = 1; i < got.size(); ++i) {
    ASSERT_LE(qm::CompareNames(got[i - 1], got[i]), 0) << "at " << i;
  }
  Names want;
  for (std::size_t i = 0; i < kCount; ++i) want.push_back(text(i));
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  const std::string first(list[0]);
  list.Replace(kCount - 1, std::string(300, 'z'));  // grows the shrunk arena again
  EXPECT_EQ(list[0], first);
  EXPECT_EQ(list[kCount - 1], std::string(300, 'z'));
  list.Clear();
  EXPECT_TRUE(list.empty());
}

}  // namespace
