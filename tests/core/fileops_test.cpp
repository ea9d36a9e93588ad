// SPDX-License-Identifier: MIT
#include "core/fileops.h"
#include "core/paths.h"
#include "core/transforms.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fat_volume.h"
#include "mount_table.h"
#include "temp_dir.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

namespace {

using qm::RenameOutcome;
using qmtest::ReadFile;
using qmtest::TempDir;
using qmtest::WriteFile;

// Uses lstat, not stat, so a dangling link counts as an existing name. Any lstat error, not only
// ENOENT, reads as absent.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Name -> content of every entry of a folder (links: "-> target").
std::map<std::string, std::string> Contents(const std::string& folder) {
  // Only the folder's own level is read. The map sorts by name, so two snapshots compare equal
  // whatever order the directory iterator gives.
  std::map<std::string, std::string> contents;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename();
    // Links must be tested first: is_directory follows a link, so a link to a folder would
    // otherwise show as a folder, and a dangling one would go to ReadFile.
    if (e.is_symlink()) {
      contents[name] = "-> " + std::filesystem::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      contents[name] = "<folder>";
    } else {
      contents[name] = ReadFile(e.path());
    }
  }
  return contents;
}

using Contents_t = std::map<std::string, std::string>;

struct CollisionCase {
  const char* name;
  // Called once "source" exists, which the hard link case relies on.
  std::function<void(const TempDir&)> makeTarget;  // makes "target"
};

TEST(RenameNoReplace, NeverReplacesAnotherName) {
  // The last two targets lead back to the source's own file. A check that follows links or
  // compares inodes could take them for the same name, and POSIX rename between two hard links of
  // one file reports success and does nothing. Both must be refused as other names.
  const CollisionCase cases[] = {
      {"regular file", [](const TempDir& d) { WriteFile(d / "target", "theirs"); }},
      {"empty folder", [](const TempDir& d) { mkdir((d / "target").c_str(), 0755); }},
      {"dangling link", [](const TempDir& d) { symlink("nowhere", (d / "target").c_str()); }},
      {"link to the source", [](const TempDir& d) { symlink("source", (d / "target").c_str()); }},
      {"hard link of the source",
       [](const TempDir& d) { link((d / "source").c_str(), (d / "target").c_str()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "source", "mine");
    c.makeTarget(dir);
    // Comparing the whole folder with this snapshot shows more than an intact target: a temporary
    // name left behind by the move aside would fail the test as well.
    const Contents_t before = Contents(dir.path());
    const qm::RenameResult r = qm::RenameNoReplace(dir / "source", dir / "target");
    EXPECT_EQ(r.outcome, RenameOutcome::RefusedExists);
    EXPECT_EQ(r.error, EEXIST);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(Contents(dir.path()), before);
  }
}

TEST(RenameNoReplace, MovesToAFreeName) {
  TempDir dir;
  WriteFile(dir / "old name", "data");
  mkdir((dir / "sub").c_str(), 0755);
  const qm::RenameResult r = qm::RenameNoReplace(dir / "old name", dir / "New Name");
  EXPECT_EQ(r.outcome, RenameOutcome::Renamed);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.error, 0);
  // The second move crosses into another folder. Contents does not descend, so the moved file is
  // read on its own below.
  EXPECT_EQ(qm::RenameNoReplace(dir / "New Name", dir / "sub/moved").outcome, RenameOutcome::Renamed);
  EXPECT_EQ(Contents(dir.path()), (Contents_t{{"sub", "<folder>"}}));
  EXPECT_EQ(ReadFile(dir / "sub/moved"), "data");
}

TEST(RenameNoReplace, ReportsFailuresAndTouchesNothing) {
  TempDir dir;
  WriteFile(dir / "file", "data");
  struct {
    const char* name;
    std::string from, to;
    int error;
  } const cases[] = {
      {"missing source", dir / "gone", dir / "new", ENOENT},
      {"missing sub-folder", dir / "file", dir / "nosuch/new", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const qm::RenameResult r = qm::RenameNoReplace(c.from, c.to);
    EXPECT_EQ(r.outcome, RenameOutcome::Failed);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(Contents(dir.path()), (Contents_t{{"file", "data"}}));
  }
  // An empty new name makes a path that names the folder itself.
  EXPECT_FALSE(qm::RenameNoReplace(dir / "file", dir / "").ok());
  // The rename above is checked only for not being ok, with no particular error expected; what
  // matters is that the file keeps its old name.
  EXPECT_EQ(Contents(dir.path()), (Contents_t{{"file", "data"}}));
}

TEST(RenameNoReplace, SamePathIsSuccessWithNothingDone) {
  TempDir dir;
  WriteFile(dir / "file", "data");
  // The missing path shows that equal paths are answered without looking for the source: the
  // outcome is SameFile and ok() even though no such file exists.
  for (const std::string& path : {dir / "file", dir / "missing"}) {
    const qm::RenameResult r = qm::RenameNoReplace(path, path);
    EXPECT_EQ(r.outcome, RenameOutcome::SameFile) << path;
    EXPECT_TRUE(r.ok());
  }
  EXPECT_EQ(Contents(dir.path()), (Contents_t{{"file", "data"}}));
}

// Renaming passes over a folder as the window makes them: every name of the
// folder, in the order given, renamed to what a transform makes of it.
struct PassCase {
  const char* name;
  std::vector<std::string> files;  // each file holds its own name
  std::vector<std::function<std::string(const std::string&)>> passes;
  // Final name to original name, since a file's content is the name it started with. This tells a
  // file that moved from one that was overwritten.
  Contents_t expected;
};

// Captures by value, because the returned function outlives both parameters.
std::function<std::string(const std::string&)> Replace(std::string search, std::string by) {
  return [=](const std::string& s) { return qm::FindReplace(s, search, by); };
}

TEST(RenameNoReplace, RenamingPassesLoseNoFile) {
  // The swap, traced: a and b become c and b, then c and a, then b and a, so the file now called b
  // holds "a" and the one called a holds "b". In the chain, f2 must move to f3 in the first pass;
  // only then is the name f2 free for f1. In the clash cases the rename is refused and both files
  // keep their names.
  const PassCase cases[] = {
      {"lower case onto an existing name",
       {"README", "readme"},
       {qm::LowerCaseAscii},
       {{"README", "README"}, {"readme", "readme"}}},
      {"upper case onto an existing name",
       {"a.txt", "A.TXT"},
       {qm::UpperCaseAscii},
       {{"a.txt", "a.txt"}, {"A.TXT", "A.TXT"}}},
      {"two names mapped onto one", {"a-b", "ab"}, {Replace("-", "")}, {{"a-b", "a-b"}, {"ab", "ab"}}},
      {"a onto b", {"a", "b"}, {Replace("a", "b")}, {{"a", "a"}, {"b", "b"}}},
      {"swap through a third name",
       {"a", "b"},
       {Replace("a", "c"), Replace("b", "a"), Replace("c", "b")},
       {{"a", "b"}, {"b", "a"}}},
      {"a chain where each step frees the next name",
       {"f1", "f2"},
       {Replace("2", "3"), Replace("1", "2")},
       {{"f2", "f1"}, {"f3", "f2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& f : c.files) WriteFile(dir / f, f);
    for (const auto& transform : c.passes) {
      // Contents is evaluated once per pass, so the loop walks a snapshot in name order and a file
      // renamed during the pass is not visited again under its new name. Outcomes are not checked
      // here: clashes are refused and unchanged names give SameFile, and the final listing is the
      // verdict.
      for (const auto& [name, content] : Contents(dir.path())) {
        qm::RenameNoReplace(qm::FullPath(dir.path(), name), qm::FullPath(dir.path(), transform(name)));
      }
    }
    EXPECT_EQ(Contents(dir.path()), c.expected);
  }
}

// A case-insensitive view of a real folder, as vfat gives one: a name finds
// the entry that equals it with ASCII letters folded. Call number
// `failCall` of renameNoReplace (counting from 1) fails with `failError`.
class CaseInsensitiveFolder {
 public:
  explicit CaseInsensitiveFolder(std::string folder) : folder_(std::move(folder)) {}

  // Both functions capture this, so the folder object must outlive the operations it hands out.
  qm::FileSystemOps Ops() {
    return {[this](const std::string& from, const std::string& to) { return Rename(from, to); },
            [this](const std::string& path, struct stat& st) {
              return lstat(Find(path).c_str(), &st) == 0 ? 0 : errno;
            }};
  }

  int failCall = 0;
  int failError = 0;
  bool folds = true;  // false: as a case-sensitive folder
  // Holds the paths as asked for, before any case folding, including calls that fail.
  std::vector<std::pair<std::string, std::string>> calls;

 private:
  std::string Find(const std::string& path) const {
    const std::string prefix = folder_ + "/";
    if (!folds || path.compare(0, prefix.size(), prefix) != 0) return path;
    const std::string wanted = qm::LowerCaseAscii(path.substr(prefix.size()));
    for (const auto& [name, content] : Contents(folder_)) {
      if (qm::LowerCaseAscii(name) == wanted) return prefix + name;
    }
    return path;
  }

  // The order matters: the call is recorded, then a scripted failure returns before the disk is
  // touched, and only then is the target looked up.
  int Rename(const std::string& from, const std::string& to) {
    calls.emplace_back(from, to);
    if (static_cast<int>(calls.size()) == failCall) return failError;
    // The match may be the source itself: notes.txt to Notes.txt gives EEXIST here, which is what
    // sends the caller through a temporary name.
    if (Exists(Find(to))) return EEXIST;
    // The source is resolved to its spelling on disk, while the new name is passed as asked, so
    // the requested case is what gets stored.
    return qm::SystemRenameNoReplace(Find(from), to);
  }

  std::string folder_;
};

struct CaseOnlyCase {
  const char* name;
  int failCall;
  int failError;
  RenameOutcome outcome;
  int error;
  Contents_t expected;
};

TEST(RenameNoReplace, CaseOnlyChangeOnCaseInsensitiveFileSystem) {
  // Calls: 1 the direct rename (EEXIST), 2 to the temporary name, 3 from it
  // to the new name, 4 back to the old name when 3 failed.
  const CaseOnlyCase cases[] = {
      {"goes through a temporary name", 0, 0, RenameOutcome::Renamed, 0, {{"Notes.txt", "x"}}},
      {"temporary name refused", 2, EACCES, RenameOutcome::Failed, EACCES, {{"notes.txt", "x"}}},
      {"last step fails: old name restored", 3, EIO, RenameOutcome::Failed, EIO, {{"notes.txt", "x"}}},
      {"last step finds a name: restored",
       3,
       EEXIST,
       RenameOutcome::RefusedExists,
       EEXIST,
       {{"notes.txt", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "notes.txt", "x");
    CaseInsensitiveFolder fs(dir.path());
    fs.failCall = c.failCall;
    fs.failError = c.failError;
    const qm::RenameResult r = qm::RenameNoReplace(dir / "notes.txt", dir / "Notes.txt", fs.Ops());
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(Contents(dir.path()), c.expected);
    // Fatal on purpose, since the next line reads the second call.
    ASSERT_GE(fs.calls.size(), 2u);
    // The second call's destination is the temporary name, chosen by the code under test and so
    // known only from the record.
    const std::string& temporary = fs.calls[1].second;
    EXPECT_EQ(temporary.rfind(dir.path() + "/", 0), 0u) << "temporary name in the same folder";
    // A temporary name differing from the old one only in case would find the source again on such
    // a file system and be refused with EEXIST.
    EXPECT_NE(qm::LowerCaseAscii(temporary), qm::LowerCaseAscii(dir / "notes.txt"));
  }
}

// Once a folder has shown that it folds case, its case-only renames go
// straight through a temporary name: two requests, not three. A name that
// differs in more than case takes the direct way; a refusal that shows the
// folder no longer folds (the new spelling another file's) ends it.
TEST(RenameNoReplace, AFolderThatFoldsCaseIsRememberedUntilItShowsOtherwise) {
  TempDir dir;
  for (const char* n : {"a", "b", "c", "d", "e"}) WriteFile(dir / n, n);
  CaseInsensitiveFolder fs(dir.path());
  const auto requests = [&](const char* from, const char* to, RenameOutcome outcome) {
    const std::size_t before = fs.calls.size();
    EXPECT_EQ(qm::RenameNoReplace(dir / from, dir / to, fs.Ops()).outcome, outcome) << from;
    return fs.calls.size() - before;
  };
  EXPECT_EQ(requests("a", "A", RenameOutcome::Renamed), 3u) << "the first one learns";
  EXPECT_EQ(requests("b", "B", RenameOutcome::Renamed), 2u);
  EXPECT_EQ(requests("c", "x", RenameOutcome::Renamed), 1u) << "more than case: the direct way";
  fs.folds = false;
  WriteFile(dir / "D", "another file");
  EXPECT_EQ(requests("d", "D", RenameOutcome::RefusedExists), 3u) << "aside, refused, back";
  EXPECT_EQ(requests("e", "E", RenameOutcome::Renamed), 1u) << "the direct way again";
  EXPECT_EQ(Contents(dir.path()),
            (Contents_t{{"A", "a"}, {"B", "b"}, {"x", "c"}, {"d", "d"}, {"D", "another file"}, {"E", "e"}}));
}

TEST(RenameNoReplace, TemporaryNameAlreadyTakenIsNotReplaced) {
  TempDir dir;
  WriteFile(dir / "notes.txt", "x");
  CaseInsensitiveFolder fs(dir.path());
  qm::FileSystemOps ops = fs.Ops();
  // The first temporary name tried turns out to exist: another one is taken.
  int attempts = 0;
  // A copy of the original function, taken before the member is replaced; calling through ops
  // inside the new lambda would call the lambda itself.
  const auto rename = ops.renameNoReplace;
  ops.renameNoReplace = [&](const std::string& from, const std::string& to) {
    // Attempt 1 is the direct rename, refused because the name folds to the source. Attempt 2 is
    // the first temporary name, which is created here just before the refusal; later attempts go
    // to the real folder.
    if (++attempts == 2) {
      WriteFile(to, "someone else's");
      return EEXIST;
    }
    return rename(from, to);
  };
  EXPECT_EQ(qm::RenameNoReplace(dir / "notes.txt", dir / "NOTES.TXT", ops).outcome, RenameOutcome::Renamed);
  const Contents_t after = Contents(dir.path());
  // Two entries: the renamed file and the one that took the first temporary name, which must still
  // be there.
  EXPECT_EQ(after.size(), 2u);
  EXPECT_EQ(after.at("NOTES.TXT"), "x");
}

// A real folder seen as exFAT through FUSE shows it: it folds case, the
// kernel refuses RENAME_NOREPLACE (EEXIST where the name is found in any
// spelling, else EINVAL) and the file system has no hard links. Every
// request is counted by its kind; the folder's device is `device` where
// given, and the flag can be taken for a while (`takesFlag`), as by another
// file system mounted under the same device number.
class NoFlagNoLinksFolder {
 public:
  explicit NoFlagNoLinksFolder(std::string folder) : folder_(std::move(folder)) {}

  qm::RenameResult Rename(const std::string& from, const std::string& to) {
    return qm::RunFileOp(qm::RenameNoReplaceOp(from, to),
                         [this](const qm::FileRequest& r) { return Execute(r); });
  }

  bool takesFlag = false;
  dev_t device = 0;
  std::map<qm::FileRequest::Kind, int> counts;

 private:
  using Kind = qm::FileRequest::Kind;

  // With notes.txt on disk, asking for NOTES.TXT in the folder gives the path of notes.txt. A path
  // outside the folder, or one that matches nothing, comes back unchanged, so a later lstat
  // reports it missing in the usual way. The folder is read again on each call, so renames show at
  // once.
  std::string Find(const std::string& path) const {
    const std::string prefix = folder_ + "/";
    if (path.compare(0, prefix.size(), prefix) != 0) return path;
    // Only the part below the folder is folded; the folder's own path lies on a real file system
    // and must keep its case.
    const std::string wanted = qm::LowerCaseAscii(path.substr(prefix.size()));
    for (const auto& [name, content] : Contents(folder_)) {
      if (qm::LowerCaseAscii(name) == wanted) return prefix + name;
    }
    return path;
  }

  qm::FileAnswer Execute(const qm::FileRequest& r) {
    ++counts[r.kind];
    qm::FileAnswer answer;
    switch (r.kind) {
      case Kind::Link: answer.error = EPERM; return answer;
      case Kind::Rename:
        if (r.flags == RENAME_NOREPLACE && !takesFlag) {
          answer.error = Exists(Find(r.to)) ? EEXIST : EINVAL;
          return answer;
        }
        if (r.flags == RENAME_NOREPLACE && Exists(Find(r.to))) {
          answer.error = EEXIST;
          return answer;
        }
        answer.error = std::rename(Find(r.path).c_str(), r.to.c_str()) == 0 ? 0 : errno;
        return answer;
      case Kind::Lstat:
      case Kind::Stat:
      case Kind::Unlink: {
        qm::FileRequest found = r;
        found.path = Find(r.path);
        answer = qm::ExecuteRequest(found);
        if (r.kind == Kind::Stat && device != 0) answer.st.st_dev = device;
        return answer;
      }
      default: return qm::ExecuteRequest(r);
    }
  }

  std::string folder_;
};

// Each refused hard link there costs the kernel a lookup of the new name,
// so once the device has refused one, no other is asked for: not for the
// move aside or the move on, not in a later pass. Both refusals go together
// when the flag is taken again under that device number (asked once the
// mount table changed), or forgotten.
TEST(RenameNoReplace, ADeviceWithoutHardLinksIsNotAskedForOneAgain) {
  TempDir dir;
  for (const char* n : {"a", "b", "c", "d", "e", "f"}) WriteFile(dir / n, n);
  NoFlagNoLinksFolder fs(dir.path());
  qmtest::ScratchMount stick;
  ASSERT_EQ(stick.why(), "");
  fs.device = stick.device();
  qm::ForgetNoReplaceRefusals();
  const auto links = [&](const char* from, const char* to, RenameOutcome outcome) {
    const int before = fs.counts[qm::FileRequest::Kind::Link];
    EXPECT_EQ(fs.Rename(dir / from, dir / to).outcome, outcome) << from << " to " << to;
    return fs.counts[qm::FileRequest::Kind::Link] - before;
  };
  EXPECT_EQ(links("a", "A", RenameOutcome::Renamed), 1) << "aside: the one refusal";
  EXPECT_EQ(links("b", "B", RenameOutcome::Renamed), 0) << "aside and on";
  EXPECT_EQ(links("c", "x", RenameOutcome::Renamed), 0) << "a free name";
  EXPECT_EQ(links("d", "A", RenameOutcome::RefusedExists), 0) << "a taken name: aside, on and back";
  fs.takesFlag = true;
  ASSERT_TRUE(stick.Remount()) << stick.why();  // another file system may have the number now
  EXPECT_EQ(links("e", "E", RenameOutcome::Renamed), 0) << "the flag taken at the move aside";
  fs.takesFlag = false;
  EXPECT_EQ(links("E", "y", RenameOutcome::Renamed), 1) << "asked again once the flag was taken";
  EXPECT_EQ(links("f", "F", RenameOutcome::Renamed), 0);
  qm::ForgetNoReplaceRefusals();
  EXPECT_EQ(links("F", "z", RenameOutcome::Renamed), 1) << "asked again once forgotten";
  EXPECT_EQ(Contents(dir.path()),
            (Contents_t{{"A", "a"}, {"B", "b"}, {"x", "c"}, {"d", "d"}, {"y", "e"}, {"z", "f"}}));
  qm::ForgetNoReplaceRefusals();
}

// The no-replace rename that stands in where renameat2 lacks the flag.
TEST(RenameNoReplaceFallback, MovesFilesLinksAndFoldersWithoutReplacing) {
  // Each kind of source needs covering: the link dangles, so following it instead of moving it
  // would fail, and Linux allows no hard links to folders, so link and unlink cannot move one.
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* content;
  } sources[] = {
      {"regular file", [](const std::string& p) { WriteFile(p, "data"); }, "data"},
      {"symbolic link", [](const std::string& p) { symlink("elsewhere", p.c_str()); }, "-> elsewhere"},
      {"folder", [](const std::string& p) { mkdir(p.c_str(), 0755); }, "<folder>"},
  };
  for (const auto& s : sources) {
    SCOPED_TRACE(s.name);
    TempDir dir;
    s.make(dir / "source");
    WriteFile(dir / "taken", "theirs");
    EXPECT_EQ(qm::RenameNoReplaceFallback(dir / "source", dir / "taken"), EEXIST);
    EXPECT_EQ(Contents(dir.path()), (Contents_t{{"source", s.content}, {"taken", "theirs"}}));
    EXPECT_EQ(qm::RenameNoReplaceFallback(dir / "source", dir / "free"), 0);
    EXPECT_EQ(Contents(dir.path()), (Contents_t{{"free", s.content}, {"taken", "theirs"}}));
    // The source has just moved to "free", so the third call finds nothing to rename.
    EXPECT_EQ(qm::RenameNoReplaceFallback(dir / "source", dir / "other"), ENOENT);
  }
}

TEST(RemoveFile, UnlinksOneNameAndReportsErrors) {
  TempDir dir;
  WriteFile(dir / "file", "data");
  WriteFile(dir / "read-only", "data");
  chmod((dir / "read-only").c_str(), 0444);
  WriteFile(dir / "target", "kept");
  symlink("target", (dir / "link").c_str());
  mkdir((dir / "folder").c_str(), 0755);
  const struct {
    const char* name;
    // Unlinking needs write permission on the folder, not the file, so the read-only file goes.
    // For the link, only the link itself is removed and "target" stays. EISDIR is what Linux
    // answers for unlink on a folder.
    int error;
  } cases[] = {{"file", 0}, {"read-only", 0}, {"link", 0}, {"missing", ENOENT}, {"folder", EISDIR}};
  for (const auto& c : cases) {
    EXPECT_EQ(qm::RemoveFile(dir / c.name), c.error) << c.name;
  }
  EXPECT_EQ(Contents(dir.path()), (Contents_t{{"folder", "<folder>"}, {"target", "kept"}}));
}

// The FAT volume for one test: a case-insensitive file system.
class FatVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only a missing FUSE device skips the test; any other state but Mounted fails it. Either way
    // the test body does not run.
    if (fat_.state() == qmtest::FatVolume::State::NoFuseDevice) GTEST_SKIP() << fat_.why();
    ASSERT_EQ(fat_.state(), qmtest::FatVolume::State::Mounted) << fat_.why();
    mount_ = fat_.path();
  }
  std::string At(const std::string& name) const { return fat_.At(name); }

  qmtest::FatVolume fat_;
  std::string mount_;
};

TEST_F(FatVolume, CaseOnlyRenameTakesEffect) {
  WriteFile(At("notes.txt"), "hello");
  const qm::RenameResult r = qm::RenameNoReplace(At("notes.txt"), At("Notes.TXT"));
  EXPECT_EQ(r.outcome, RenameOutcome::Renamed) << "error " << r.error;
  // The listing is needed because looking up Notes.TXT would succeed on this volume even if the
  // stored name had not changed.
  EXPECT_EQ(Contents(mount_), (Contents_t{{"Notes.TXT", "hello"}}));
}

TEST_F(FatVolume, RenamesWithoutReplacingWhereTheFlagIsMissing) {
  WriteFile(At("a.txt"), "a");
  WriteFile(At("b.txt"), "b");
  EXPECT_EQ(qm::RenameNoReplace(At("a.txt"), At("b.txt")).outcome, RenameOutcome::RefusedExists);
  // B.TXT folds to b.txt, which is another file and not the source, so this is a clash and not a
  // change of case. The final listing shows b.txt with its content and spelling intact.
  EXPECT_EQ(qm::RenameNoReplace(At("a.txt"), At("B.TXT")).outcome, RenameOutcome::RefusedExists);
  EXPECT_EQ(qm::RenameNoReplace(At("a.txt"), At("c.txt")).outcome, RenameOutcome::Renamed);
  EXPECT_EQ(Contents(mount_), (Contents_t{{"b.txt", "b"}, {"c.txt", "a"}}));
}

}  // namespace
