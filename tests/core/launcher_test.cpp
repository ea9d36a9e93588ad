// SPDX-License-Identifier: MIT
#include "core/launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "adopted.h"
#include "temp_dir.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace {

using qmtest::ReadFile;
using qmtest::TempDir;

// A file with its content and permissions, made or overwritten.
void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  // The mode is set after the write, so the file ends up with exactly the bits asked for, whatever
  // the umask or an earlier file at that path left. The cases that expect a throw rely on this
  // when they rewrite one path first as 0644, then as 0755.
  qmtest::WriteFile(path, content);
  chmod(path.c_str(), mode);
}

// Goes into a folder for the scope, and back.
class WorkingDirectory {
 public:
  // The initializer runs before the body, so old_ holds the folder from before the change.
  explicit WorkingDirectory(const std::string& path) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  // Locals are destroyed in reverse order, so a guard declared after a TempDir has left the folder
  // by the time the TempDir itself goes.
  ~WorkingDirectory() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// ---- Looking the launcher up ------------------------------------------------

enum class Kind { Executable, NotExecutable, Folder, LinkToFile, DanglingLink, Fifo };

struct Placed {
  const char* folder;  // under the fixture: "a", "b" or "here" (the working directory)
  const char* name;
  Kind kind;
};

// One row of the lookup table. `expected` and `expectedName` are null together, and that means no
// launcher may be found.
struct LookupCase {
  const char* name;
  std::vector<Placed> placed;
  // Unset and empty have to stay distinct: with xdg-open in the working directory, "" leads to
  // "./xdg-open" while nullopt leads to nothing.
  std::optional<std::string> searchPath;  // "@" stands for the fixture folder; nullopt: unset
  const char* expected;                   // path with "@" for the fixture folder, or nullptr
  const char* expectedName;
};

void Place(const TempDir& root, const Placed& p) {
  const std::string path = root / (std::string(p.folder) + "/" + p.name);
  switch (p.kind) {
    case Kind::Executable: WriteFile(path, "#!/bin/sh\n", 0755); break;
    case Kind::NotExecutable: WriteFile(path, "#!/bin/sh\n", 0644); break;
    // Mode 0755 gives the folder execute bits too, so a lookup that tested permissions alone would
    // accept it.
    case Kind::Folder: mkdir(path.c_str(), 0755); break;
    case Kind::LinkToFile:
      // The real file gets the suffix ".real", which is none of the names looked for, so only the
      // link itself can produce a match.
      WriteFile(path + ".real", "#!/bin/sh\n", 0755);
      symlink((path + ".real").c_str(), path.c_str());
      break;
    case Kind::DanglingLink: symlink("nowhere", path.c_str()); break;
    case Kind::Fifo: mkfifo(path.c_str(), 0755); break;
  }
}

// Puts `root` in place of each "@": with root "/t", "@/a:@/b" becomes "/t/a:/t/b". The search
// restarts at the front after each replacement, so `root` must contain no "@" itself or the loop
// would not end.
std::string Expand(std::string s, const std::string& root) {
  for (std::size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, root);
  return s;
}

// A table of cases, a row each: kept as written.
// clang-format off
const LookupCase kLookupCases[] = {
    {"the first name found anywhere wins over a later name in an earlier folder",
     {{"a", "kfmclient", Kind::Executable}, {"b", "xdg-open", Kind::Executable}},
     "@/a:@/b", "@/b/xdg-open", "xdg-open"},
    {"for one name the earlier folder wins",
     {{"a", "kfmclient", Kind::Executable}, {"b", "kfmclient", Kind::Executable}},
     "@/b:@/a", "@/b/kfmclient", "kfmclient"},
    {"kfmclient before gnome-open",
     {{"a", "gnome-open", Kind::Executable}, {"b", "kfmclient", Kind::Executable}},
     "@/a:@/b", "@/b/kfmclient", "kfmclient"},
    {"gnome-open when alone", {{"b", "gnome-open", Kind::Executable}}, "@/a:@/b",
     "@/b/gnome-open", "gnome-open"},
    {"a folder of that name is passed over",
     {{"a", "xdg-open", Kind::Folder}, {"b", "xdg-open", Kind::Executable}},
     "@/a:@/b", "@/b/xdg-open", "xdg-open"},
    {"a dangling link is passed over, a link to a file is found",
     {{"a", "xdg-open", Kind::DanglingLink}, {"b", "xdg-open", Kind::LinkToFile}},
     "@/a:@/b", "@/b/xdg-open", "xdg-open"},
    {"a FIFO is passed over", {{"a", "xdg-open", Kind::Fifo}}, "@/a", nullptr, nullptr},
    {"found without execute permission",
     {{"a", "xdg-open", Kind::NotExecutable}, {"b", "xdg-open", Kind::Executable}},
     "@/a:@/b", "@/a/xdg-open", "xdg-open"},
    {"an empty element is the working directory",
     {{"here", "xdg-open", Kind::Executable}, {"b", "xdg-open", Kind::Executable}},
     "@/a::@/b", "./xdg-open", "xdg-open"},
    {"a trailing colon is the working directory", {{"here", "kfmclient", Kind::Executable}},
     "@/a:", "./kfmclient", "kfmclient"},
    {"an empty search path is the working directory", {{"here", "xdg-open", Kind::Executable}},
     "", "./xdg-open", "xdg-open"},
    {"an unset search path has no folders, not even the working directory",
     {{"here", "xdg-open", Kind::Executable}, {"here", "kfmclient", Kind::Executable}},
     std::nullopt, nullptr, nullptr},
    {"a folder given with a trailing slash", {{"a", "xdg-open", Kind::Executable}}, "@/a/",
     "@/a/xdg-open", "xdg-open"},
    {"none of the three", {{"a", "open", Kind::Executable}}, "@/a:@/missing:@/b", nullptr,
     nullptr},
};
// clang-format on

TEST(FindLauncher, NameOrderFirstThenFolderOrder) {
  for (const auto& c : kLookupCases) {
    SCOPED_TRACE(c.name);
    // A new root for each row keeps files placed for one case from being found in the next.
    TempDir root;
    // All three folders exist in every row, even when nothing is placed in them, so a folder
    // without a match is a real one; only "@/missing" tests an absent folder.
    for (const char* folder : {"a", "b", "here"}) mkdir((root / folder).c_str(), 0755);
    for (const auto& p : c.placed) Place(root, p);
    // Entered before the lookup because an empty search path element yields a relative result such
    // as "./xdg-open", which has meaning only from "here".
    WorkingDirectory cwd(root / "here");
    const auto found =
        c.searchPath ? qm::FindLauncher(Expand(*c.searchPath, root.path())) : qm::FindLauncher(std::nullopt);
    // Stops the test on a mismatch: the lines below dereference `found` and build a string from
    // `expected`, which is valid only when both are present.
    ASSERT_EQ(found.has_value(), c.expected != nullptr);
    if (!found) continue;
    EXPECT_EQ(found->path, Expand(c.expected, root.path()));
    EXPECT_EQ(found->name, c.expectedName);
  }
}

TEST(LauncherArguments, KfmclientIsToldToExec) {
  // The space and the "-x" must stay inside a single argument. The path starts with "/", so it
  // needs no protection against being read as an option.
  const std::string doc = "/tmp/a file -x";
  EXPECT_EQ(qm::LauncherArguments({"/usr/bin/xdg-open", "xdg-open"}, doc), std::vector<std::string>{doc});
  EXPECT_EQ(qm::LauncherArguments({"/usr/bin/gnome-open", "gnome-open"}, doc), std::vector<std::string>{doc});
  EXPECT_EQ(qm::LauncherArguments({"/usr/bin/kfmclient", "kfmclient"}, doc),
            (std::vector<std::string>{"exec", doc}));
}

// A leading dash is countered by "./", which names the same file: "-d/a" becomes "./-d/a". A dash
// further in, as in "d/-a", changes nothing. For kfmclient the prefix goes on the document, not on
// "exec".
TEST(LauncherArguments, RelativePathStartingWithADashIsNoOption) {
  EXPECT_EQ(qm::LauncherArguments({"/x/xdg-open", "xdg-open"}, "-d/a"), std::vector<std::string>{"./-d/a"});
  EXPECT_EQ(qm::LauncherArguments({"/x/kfmclient", "kfmclient"}, "-d/a"),
            (std::vector<std::string>{"exec", "./-d/a"}));
  EXPECT_EQ(qm::LauncherArguments({"/x/xdg-open", "xdg-open"}, "d/-a"), std::vector<std::string>{"d/-a"});
}

// ---- Starting it ------------------------------------------------------------

// A fake launcher in bin/ that records $0, $# and each argument (NUL after
// each) in out/args and the descriptors it inherited in out/fds, then
// sleeps. Both records appear whole, by rename, once written.
class OpenDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"bin", "out", "docs"}) mkdir((root_ / folder).c_str(), 0755);
    WriteFile(root_ / "docs/plain.txt", "text");
  }

  std::string Bin() const { return root_ / "bin"; }
  std::string Doc(const std::string& name) const { return root_ / ("docs/" + name); }

  // Writes the fake under the name the lookup should find and returns its full path, which the
  // script later records as $0. The path of out/ stands in single quotes in the script, so it must
  // not contain one.
  std::string InstallFake(const std::string& name, int sleepSeconds = 0, mode_t mode = 0755) {
    const std::string out = root_ / "out";
    // printf repeats its format for each operand, so a single argument x gives the script path,
    // "1" and "x", each followed by NUL. The args file is renamed last: once it is visible, the
    // fds file is complete as well, and waiting for args covers both.
    const std::string script =
        "#!/bin/sh\n"
        "exec </dev/null 2>/dev/null\n"
        "PATH=/usr/bin:/bin\n"
        "out='" +
        out +
        "'\n"
        "printf '%s\\0' \"$0\" \"$#\" \"$@\" > \"$out/args.tmp\"\n"
        "ls /proc/self/fd > \"$out/fds.tmp\"\n"
        "mv \"$out/fds.tmp\" \"$out/fds\"\n"
        "mv \"$out/args.tmp\" \"$out/args\"\n"
        "exec >/dev/null\n"
        "sleep " +
        std::to_string(sleepSeconds) + "\n";
    const std::string path = Bin() + "/" + name;
    WriteFile(path, script, mode);
    return path;
  }

  // The recorded $0, $# and arguments, once the fake has run; nothing when
  // it has not within `seconds`.
  std::optional<std::vector<std::string>> WaitForRecord(double seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const std::string path = root_ / "out/args";
    // The file is looked for before the clock is, so a wait of 0 seconds still notices a record
    // that is already there.
    while (access(path.c_str(), F_OK) != 0) {
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> fields;
    std::istringstream in(ReadFile(path));
    // Splitting at NUL keeps newlines within an argument intact. The NUL after the last argument
    // ends that field and adds no empty one.
    for (std::string field; std::getline(in, field, '\0');) fields.push_back(field);
    // Removing the record lets the next wait in the same test see only what a later launch wrote.
    unlink(path.c_str());
    return fields;
  }

  TempDir root_;
};

TEST_F(OpenDocumentTest, DocumentReachesTheLauncherAsOneArgument) {
  const std::string launcher = InstallFake("xdg-open");
  // Names that would break if a shell, an option parser or a text conversion came between: a
  // command substitution, quotes, a newline, and bytes that are not valid UTF-8.
  const char* names[] = {"plain.txt",    "with spaces.txt", "-leading-dash",       "new\nline",
                         "$(touch x)*;", "quote'\"`",       "caf\xC3\xA9 \xE9\xFF"};
  for (const std::string name : names) {
    SCOPED_TRACE(name);
    // The document has to exist, since a missing one makes OpenDocument return false without
    // starting anything.
    WriteFile(Doc(name), "");
    ASSERT_TRUE(qm::OpenDocument(Doc(name), Bin()));
    // Waiting before the next round ties each record to its own document and keeps two fakes from
    // writing the same files at once.
    const auto record = WaitForRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, (std::vector<std::string>{launcher, "1", Doc(name)}));
  }
  // A relative path reaches it unchanged, and counts from our working directory.
  WorkingDirectory cwd(root_.path());
  ASSERT_TRUE(qm::OpenDocument("docs/plain.txt", Bin()));
  const auto record = WaitForRecord();
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, (std::vector<std::string>{launcher, "1", "docs/plain.txt"}));
}

TEST_F(OpenDocumentTest, KfmclientGetsExecBeforeTheDocument) {
  const std::string launcher = InstallFake("kfmclient");
  ASSERT_TRUE(qm::OpenDocument(Doc("plain.txt"), Bin()));
  const auto record = WaitForRecord();
  ASSERT_TRUE(record);
  // The count is "2" because "exec" and the document arrive as separate arguments.
  EXPECT_EQ(*record, (std::vector<std::string>{launcher, "2", "exec", Doc("plain.txt")}));
}

TEST_F(OpenDocumentTest, NothingToOpenOrNoLauncherStartsNothing) {
  // With a usable launcher in place, the rows with a bad document can return false only because of
  // the document.
  InstallFake("xdg-open");
  qmtest::AdoptOrphans adopted;  // a launcher started by mistake stays ours to wait for
  mkdir(Doc("folder").c_str(), 0755);
  symlink("nowhere", Doc("dangling").c_str());
  // The target "." is resolved from the folder holding the link, so this leads to docs/ itself.
  symlink(".", Doc("link to folder").c_str());
  const struct {
    const char* name;
    std::string document;
    std::optional<std::string> searchPath;
  } cases[] = {
      {"missing document", Doc("missing.txt"), Bin()},
      {"a folder", Doc("folder"), Bin()},
      {"a dangling link", Doc("dangling"), Bin()},
      {"a link to a folder", Doc("link to folder"), Bin()},
      {"no launcher on the search path", Doc("plain.txt"), root_ / "docs:/nonexistent"},
      {"no search path at all", Doc("plain.txt"), std::nullopt},
  };
  // The fake sits in the working directory too, where only an empty element
  // of a set search path may find it.
  WorkingDirectory cwd(Bin());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(qm::OpenDocument(c.document, c.searchPath));
  }
  // This wait comes before the look at the record: a launcher started by mistake might not have
  // written it yet, and the look below does not wait.
  EXPECT_TRUE(qmtest::AdoptOrphans::WaitUntilNoChildLeft());
  EXPECT_FALSE(WaitForRecord(0)) << "a launcher was started";
}

TEST_F(OpenDocumentTest, LauncherThatCannotBeExecutedThrows) {
  // The reasons are the system's texts for EACCES and ENOEXEC. A file with no execute bit at all
  // is refused even to root, so the first row does not depend on the user running the test.
  const struct {
    const char* name;
    const char* content;
    mode_t mode;
    const char* reason;
  } cases[] = {
      {"no execute permission", "#!/bin/sh\n", 0644, "Permission denied"},
      {"not a program", "\x01\x02 no interpreter line", 0755, "Exec format error"},
  };
  // The first name found is the launcher, even with a usable one further on.
  InstallFake("kfmclient");
  qmtest::AdoptOrphans adopted;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Bin() + "/xdg-open";
    WriteFile(path, c.content, c.mode);
    try {
      qm::OpenDocument(Doc("plain.txt"), Bin());
      // Reached only when the call returns normally. It records the failure without leaving the
      // loop, so the other row still runs.
      ADD_FAILURE() << "no LauncherError";
    } catch (const qm::LauncherError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot execute \"" + path + "\": " + c.reason);
    }
  }
  // A failed start must leave no process behind, and the usable kfmclient must not have been tried
  // as a substitute.
  EXPECT_TRUE(qmtest::AdoptOrphans::WaitUntilNoChildLeft());
  EXPECT_FALSE(WaitForRecord(0)) << "a launcher was started";
}

TEST_F(OpenDocumentTest, ReturnsAtOnceAndLeavesNoChildBehind) {
  // The fake sleeps 5 seconds, so a call that waited for it to end could not meet the limit of 1
  // second below.
  InstallFake("xdg-open", 5);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(qm::OpenDocument(Doc("plain.txt"), Bin()));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 1.0);
  // The launcher is no child of ours: nothing is left to reap, no zombie.
  int status = 0;
  // With WNOHANG, waitpid gives 0 for a child still running and a process id for one that has
  // ended; -1 with ECHILD means there is none. No AdoptOrphans is used here, as it would make the
  // launcher ours.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // The fake writes its record before it sleeps, so this need not last the full 5 seconds.
  EXPECT_TRUE(WaitForRecord()) << "the launcher did not run";
}

TEST_F(OpenDocumentTest, LauncherInheritsOnlyTheStandardDescriptors) {
  InstallFake("xdg-open");
  // Descriptors without close-on-exec, as a careless library might leave.
  const int file = open((root_ / "docs/plain.txt").c_str(), O_RDONLY);
  // A number far above the others shows that closing just the first few descriptors would not be
  // enough. dup2 leaves close-on-exec off on the copy.
  const int high = dup2(file, 200);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  ASSERT_TRUE(qm::OpenDocument(Doc("plain.txt"), Bin()));
  ASSERT_TRUE(WaitForRecord());
  // Closed only now, because they must be open in this process while OpenDocument starts the
  // launcher.
  for (const int fd : {file, high, pipeFds[0], pipeFds[1]}) close(fd);
  // What `ls /proc/self/fd` run by the launcher saw: 0, 1, 2, and 3, the
  // folder that ls itself was reading.
  EXPECT_EQ(ReadFile(root_ / "out/fds"), "0\n1\n2\n3\n");
}

}  // namespace
