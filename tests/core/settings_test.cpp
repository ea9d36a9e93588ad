// SPDX-License-Identifier: MIT
#include "core/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "as_nobody.h"
#include "temp_dir.h"

#include <chrono>
#include <functional>
#include <optional>

namespace {

// The folders of TempDir are 0755: the unprivileged user may enter them.
using qmtest::ReadFile;
using qmtest::StatusAsNobody;
using qmtest::TempDir;
using qmtest::WriteFile;

// The owner and group of the file in ExistingFileRewrittenInPlace. Giving a file away with chown
// needs privileges, so that test has to run as root.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Runs f to its end on the calling thread and only then reads the clock again: the time limits in
// the tests judge a call that has returned, they don't break one off.
double SecondsFor(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct ReadCase {
  const char* name;
  // Makes whatever the case needs at path, where nothing exists yet. In expected, nullopt means
  // that nothing could be read, while "" is a first line that was read and is empty.
  std::function<void(const std::string& path)> make;
  std::optional<std::string> expected;
};

// 6 << 20 is 6,291,456 bytes. It has to stand above kReadCases, which copies it while being
// initialized: globals of one file are set up in the order they are written.
const std::string kBigLine(6 << 20, 'x');

const ReadCase kReadCases[] = {
    {"missing", [](const std::string&) {}, std::nullopt},
    {"a folder", [](const std::string& p) { mkdir(p.c_str(), 0755); }, std::nullopt},
    {"a dangling link", [](const std::string& p) { symlink("nowhere", p.c_str()); }, std::nullopt},
    {"a link to a folder", [](const std::string& p) { symlink("/tmp", p.c_str()); }, std::nullopt},
    {"a FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0666); }, std::nullopt},
    {"a link to /dev/zero", [](const std::string& p) { symlink("/dev/zero", p.c_str()); }, std::nullopt},
    {"empty", [](const std::string& p) { WriteFile(p, ""); }, ""},
    {"a lone LF", [](const std::string& p) { WriteFile(p, "\n"); }, ""},
    {"a lone CR", [](const std::string& p) { WriteFile(p, "\r/after"); }, ""},
    {"one line", [](const std::string& p) { WriteFile(p, "/tmp\n"); }, "/tmp"},
    {"no line end", [](const std::string& p) { WriteFile(p, "/tmp"); }, "/tmp"},
    {"CRLF", [](const std::string& p) { WriteFile(p, "/home/ann\r\n/other\r\n"); }, "/home/ann"},
    {"several lines", [](const std::string& p) { WriteFile(p, "first\nsecond\nthird\n"); }, "first"},
    {"blanks at both ends", [](const std::string& p) { WriteFile(p, " \t/my folder \t\n"); },
     " \t/my folder \t"},
    {"non-ASCII and invalid bytes", [](const std::string& p) { WriteFile(p, "/caf\xC3\xA9/\xE9\xFF\n"); },
     "/caf\xC3\xA9/\xE9\xFF"},
    {"0x1A and NUL are ordinary bytes",
     [](const std::string& p) {
       // The literal is in two pieces because \x takes every hex digit that follows, so "\x1Ab"
       // would be read as one escape. The count 6 (a, 0x1A, b, NUL, c, LF) carries the string past
       // its NUL; the expected line has 5, without the LF.
       WriteFile(p, std::string("a\x1A"
                                "b\0c\n",
                                6));
     },
     std::string("a\x1A"
                 "b\0c",
                 5)},
    {"a first line of several MB", [](const std::string& p) { WriteFile(p, kBigLine + "\nsecond"); },
     kBigLine},
    {"several MB without a line end", [](const std::string& p) { WriteFile(p, kBigLine); }, kBigLine},
    {"a link to a file",
     [](const std::string& p) {
       WriteFile(p + ".target", "/via/link\n");
       symlink((p + ".target").c_str(), p.c_str());
     },
     "/via/link"},
};

TEST(ReadSettingsFirstLine, GivesTheFirstLineOfRegularFilesAlone) {
  for (const auto& c : kReadCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "Quillmark.ini";
    c.make(path);
    std::optional<std::string> line;
    // A FIFO must not block and /dev/zero must not be read for ever.
    EXPECT_LT(SecondsFor([&] { line = qm::ReadSettingsFirstLine(path); }), 2.0);
    // Stops the test here on a mismatch, since *c.expected below may only be read when it holds a
    // value.
    ASSERT_EQ(line.has_value(), c.expected.has_value());
    if (line) {
      EXPECT_EQ(line->size(), c.expected->size());
      // Compared inside EXPECT_TRUE, so that a mismatch in the cases of several MB doesn't print
      // both strings.
      EXPECT_TRUE(*line == *c.expected);
    }
  }
}

TEST(ReadSettingsFirstLine, UnreadableFileGivesNothing) {
  TempDir dir;
  const std::string path = dir / "Quillmark.ini";
  WriteFile(path, "/secret\n");
  chmod(path.c_str(), 0200);
  // Exit status 0: nothing read; 1: the line. Once the file may be read by
  // all, the same child reads it: the first answer came from the permission.
  EXPECT_EQ(StatusAsNobody([&] { return qm::ReadSettingsFirstLine(path) ? 1 : 0; }), 0);
  chmod(path.c_str(), 0644);
  // An empty optional never equals "/secret", so status 1 means that exactly this line was read.
  EXPECT_EQ(StatusAsNobody([&] { return qm::ReadSettingsFirstLine(path) == "/secret" ? 1 : 0; }), 1);
}

TEST(WriteSettings, WritesTheFolderAndOneLineFeed) {
  // The count 3 keeps the NUL inside "a\0b". None of the folders holds a CR or LF, which would end
  // the line early when it is read back.
  const std::string folders[] = {
      "", "/tmp", " /my folder ", "/caf\xC3\xA9/\xE9\xFF", std::string("a\0b", 3), kBigLine};
  for (const auto& folder : folders) {
    TempDir dir;
    const std::string path = dir / "Quillmark.ini";
    // Longer than most of the folders, so a write that didn't cut the file off would leave a tail:
    // for "" just one byte, the LF, may remain.
    WriteFile(path, "a much longer old content that must go\n");
    ASSERT_TRUE(qm::WriteSettings(path, folder));
    EXPECT_TRUE(ReadFile(path) == folder + "\n") << folder.substr(0, 40);
    EXPECT_TRUE(qm::ReadSettingsFirstLine(path) == folder);
  }
}

TEST(WriteSettings, NewFileGetsMode666LessTheUmask) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    TempDir dir;
    const mode_t old = umask(mask);
    const bool ok = qm::WriteSettings(dir / "Quillmark.ini", "/x");
    // The umask belongs to the whole process, so it is put back before the ASSERT, which leaves
    // the test when it fails.
    umask(old);
    ASSERT_TRUE(ok);
    struct stat st {};
    ASSERT_EQ(stat((dir / "Quillmark.ini").c_str(), &st), 0);
    // With umask 022 this is 0644, with 077 it is 0600 and with 0 it is 0666. The mask 07777 takes
    // the file type bits out of st_mode.
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << "umask " << mask;
  }
}

TEST(WriteSettings, ExistingFileRewrittenInPlace) {
  TempDir dir;
  const std::string path = dir / "Quillmark.ini";
  WriteFile(path, "old\n");
  // A mode that none of the usual umasks would give a new file, so it shows whether the old file's
  // mode was kept.
  chmod(path.c_str(), 0604);
  ASSERT_EQ(chown(path.c_str(), kNobody, kNogroup), 0);
  struct stat before {};
  struct stat after {};
  stat(path.c_str(), &before);
  ASSERT_TRUE(qm::WriteSettings(path, "/new"));
  stat(path.c_str(), &after);
  // The same inode means that the file itself was written, not a new one renamed over it.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0604u);
  EXPECT_EQ(after.st_uid, kNobody);
  EXPECT_EQ(after.st_gid, kNogroup);
  EXPECT_EQ(ReadFile(path), "/new\n");
}

TEST(WriteSettings, LinkIsFollowedAndItsTargetRewritten) {
  TempDir dir;
  WriteFile(dir / "real.ini", "old\n");
  ASSERT_EQ(symlink("real.ini", (dir / "Quillmark.ini").c_str()), 0);
  ASSERT_TRUE(qm::WriteSettings(dir / "Quillmark.ini", "/via link"));
  EXPECT_EQ(ReadFile(dir / "real.ini"), "/via link\n");
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and report the regular file behind it.
  ASSERT_EQ(lstat((dir / "Quillmark.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // A dangling link: its target is created.
  ASSERT_EQ(symlink("made.ini", (dir / "dangling").c_str()), 0);
  ASSERT_TRUE(qm::WriteSettings(dir / "dangling", "/d"));
  EXPECT_EQ(ReadFile(dir / "made.ini"), "/d\n");
}

TEST(WriteSettings, FailsWithoutBlockingOrCreating) {
  TempDir dir;
  mkfifo((dir / "fifo").c_str(), 0666);
  mkdir((dir / "folder").c_str(), 0755);
  // Nobody reads the FIFO, so a plain blocking open for writing would wait for ever. The last name
  // lies in a folder that doesn't exist.
  for (const char* name : {"fifo", "folder", "no-such-folder/Quillmark.ini"}) {
    // Starts as true, so that the false expected below can only come from the call.
    bool ok = true;
    EXPECT_LT(SecondsFor([&] { ok = qm::WriteSettings(dir / name, "/x"); }), 1.0) << name;
    EXPECT_FALSE(ok) << name;
  }
  struct stat st {};
  ASSERT_EQ(lstat((dir / "fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(WriteSettings, UnwritableFolderFailsAndCreatesNothing) {
  TempDir dir;
  const std::string path = dir / "Quillmark.ini";
  // The folder is root's, mode 0755: nobody may enter it but not write in it.
  EXPECT_EQ(StatusAsNobody([&] { return qm::WriteSettings(path, "/x") ? 1 : 0; }), 0);
  // Checked by the parent process, not by the child that ran as nobody.
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  // An existing file that nobody may not write stays as it was.
  WriteFile(path, "kept\n");
  EXPECT_EQ(StatusAsNobody([&] { return qm::WriteSettings(path, "/x") ? 1 : 0; }), 0);
  EXPECT_EQ(ReadFile(path), "kept\n");
  // Where nobody may write, the same call works: the child is really nobody
  // and the failures above come from permissions alone.
  chmod(dir.path().c_str(), 0777);
  // A new name, because Quillmark.ini still belongs to the parent's user: creating a file needs
  // write permission on the folder alone.
  EXPECT_EQ(StatusAsNobody([&] { return qm::WriteSettings(dir / "mine.ini", "/x") ? 1 : 0; }), 1);
}

}  // namespace
