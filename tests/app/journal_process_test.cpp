// SPDX-License-Identifier: MIT
// The rename journal as the program keeps it: the plan of a command is on
// disk before its first request, and the next start puts right, before the
// window shows, what a command cut off left in between.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/journal.h"
#include "program.h"
#include "slow_fs.h"

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/keysym.h>

namespace {

using qmtest::Program;
using qmtest::TempDir;
using Files = std::map<std::string, std::string>;

// The centres of Select all and UPPER CASE in the window at 96 pixels per inch.
constexpr int kSelectAllX = 400 + 68, kSelectAllY = 368 + 16;
constexpr int kUpperX = 400 + 68, kUpperY = 408 + 16;
constexpr int kCloseX = 400 + 68, kCloseY = 90 + 16;

std::string JournalFolder() { return std::string(std::getenv("HOME")) + "/.local/state/quillmark"; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<qm::JournaledCommand> JournalNow() {
  return qm::journal_format::Parse(ReadAll(JournalFolder() + "/journal"));
}

// Name -> content of every entry, hidden ones included, with a "+" after
// the content of a file that has more than one link.
Files Contents(const std::string& folder) {
  Files files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    struct stat st;
    lstat(e.path().c_str(), &st);
    files[e.path().filename()] = ReadAll(e.path()) + (st.st_nlink > 1 ? "+" : "");
  }
  return files;
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Waits up to 10 s for `path` to name a file.
bool WaitFor(const std::string& path) {
  for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i) usleep(10000);
  return std::filesystem::exists(path);
}

// A journal that holds one command begun and not ended, of moves in
// `folder`, with the fates given (the others unknown).
void WriteCutOffCommand(const std::string& folder, const std::string& token,
                        const std::vector<std::pair<std::string, std::string>>& moves,
                        const std::vector<std::pair<std::uint32_t, qm::MoveFate>>& fates) {
  qm::JournaledCommand c;
  c.id = 42;
  c.folder = std::filesystem::canonical(folder);
  c.token = token;
  for (const auto& [from, to] : moves) c.moves.Add(from, to);
  c.planned = c.moves.Size();
  std::string bytes(qm::journal_format::Header());
  qm::journal_format::AppendBegin(bytes, c);
  qm::journal_format::AppendPlan(bytes, c.id, c.moves, 0, c.moves.Size());
  qm::journal_format::AppendFates(bytes, c.id, fates);
  std::filesystem::create_directories(JournalFolder());
  Write(JournalFolder() + "/journal", bytes);
}

// Four moves of UPPER CASE cut off: a's was made and recorded, b's left two
// links, c's left the file under its temporary name, d's was never made.
TEST(JournalAtStart, PutsRightWhatACutOffCommandLeftBeforeTheFirstFill) {
  TempDir dir;
  TempDir folder;
  Write(folder / "A", "a");
  Write(folder / "b", "b");
  ASSERT_EQ(link((folder / "b").c_str(), (folder / "B").c_str()), 0);
  Write(folder / ".qm-rename-0123abcd-2.tmp", "c");
  Write(folder / "d", "d");
  WriteCutOffCommand(folder.path(), "0123abcd", {{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}},
                     {{0, qm::MoveFate::Renamed}});

  Program program(dir.path(), {}, false, {folder.path()});
  ASSERT_NE(program.WaitForWindow(), 0u) << program.Stderr();
  // Within two seconds of the window showing.
  const Files putRight{{"A", "a"}, {"B", "b"}, {"C", "c"}, {"d", "d"}};
  for (int i = 0; i < 200 && Contents(folder.path()) != putRight; ++i) usleep(10000);
  EXPECT_EQ(Contents(folder.path()), putRight);
  program.RequestClose();
  EXPECT_EQ(program.WaitForExit(), 0);
  EXPECT_NE(program.Stderr().find("put right 2 files"), std::string::npos) << program.Stderr();
  EXPECT_NE(program.Stderr().find(std::filesystem::canonical(folder.path()).string()), std::string::npos);

  const auto commands = JournalNow();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(commands[0].ended);
  EXPECT_EQ(commands[0].fates, (std::vector<qm::MoveFate>{qm::MoveFate::Renamed, qm::MoveFate::Renamed,
                                                          qm::MoveFate::Renamed, qm::MoveFate::NotMade}));
}

// A record whose folder is not there now (a stick unplugged, a folder
// renamed since) keeps waiting; a damaged one moves nothing; the program
// starts either way and its commands work.
TEST(JournalAtStart, ARecordOfAFolderNotThereOrDamagedMovesNothing) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "a byte flipped in the plan" : "the folder renamed since");
    TempDir dir;
    TempDir parent;
    const std::string folder = parent / "photos";
    std::filesystem::create_directory(folder);
    Write(folder + "/.qm-rename-feed-0.tmp", "x");
    Write(folder + "/y", "y");
    WriteCutOffCommand(folder, "feed", {{"x", "X"}}, {});
    std::string moved = folder;
    if (damaged) {
      std::string bytes = ReadAll(JournalFolder() + "/journal");
      bytes[bytes.size() - 6] ^= 0x20;
      Write(JournalFolder() + "/journal", bytes);
    } else {
      moved = parent / "renamed";
      std::filesystem::rename(folder, moved);
    }
    Program program(dir.path(), {}, false, {moved});
    ASSERT_NE(program.WaitForWindow(), 0u) << program.Stderr();
    // The list may fill only once the start's recovery is done.
    for (int i = 0; i < 50 && !std::filesystem::exists(moved + "/Y"); ++i) {
      program.ClickAt(kSelectAllX, kSelectAllY);
      program.ClickAt(kUpperX, kUpperY);
      usleep(100000);
    }
    EXPECT_TRUE(WaitFor(moved + "/Y"));
    program.RequestClose();
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_EQ(Contents(moved), (Files{{".qm-rename-feed-0.tmp", "x"}, {"Y", "y"}}))
        << "nothing moved but by UPPER CASE: " << program.Stderr();
    const auto commands = JournalNow();
    ASSERT_FALSE(commands.empty());
    EXPECT_FALSE(commands[0].ended && !damaged) << "the record waits for the folder";
    std::filesystem::remove_all(JournalFolder());
  }
}

// While the first rename of UPPER CASE is held, the journal already holds
// the whole plan; once the command ends, every move's fate and its end.
TEST(JournalOfACommand, ThePlanIsOnDiskBeforeTheFirstRequest) {
  qmtest::SlowFs fs;
  if (fs.state() != qmtest::SlowFs::State::Mounted) GTEST_SKIP() << fs.why();
  for (const char* n : {"a", "b", "c"}) Write(fs.BackingAt(n), n);
  ASSERT_TRUE(fs.Block(qmtest::SlowOp::Rename, "a"));
  TempDir dir;
  Program program(dir.path(), {}, false, {fs.path()});
  // Before the program is waited for, whatever fails.
  const struct ReleaseAtEnd {
    qmtest::SlowFs& fs;
    ~ReleaseAtEnd() { fs.Release(); }
  } releaseAtEnd{fs};
  ASSERT_NE(program.WaitForWindow(), 0u) << program.Stderr();
  program.ClickAt(kSelectAllX, kSelectAllY);
  program.ClickAt(kUpperX, kUpperY);
  ASSERT_TRUE(fs.WaitUntilBlocked(1)) << "the first rename never reached the file system";

  auto commands = JournalNow();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(commands[0].Whole());
  EXPECT_FALSE(commands[0].ended);
  EXPECT_EQ(commands[0].folder, std::filesystem::canonical(fs.path()).string());
  ASSERT_EQ(commands[0].moves.Size(), 3u);
  EXPECT_EQ(commands[0].moves.From(2), "c");
  EXPECT_EQ(commands[0].moves.To(2), "C");

  fs.Release();
  EXPECT_TRUE(WaitFor(fs.path() + "/C"));
  program.RequestClose();
  EXPECT_EQ(program.WaitForExit(), 0);
  commands = JournalNow();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(commands[0].ended);
  EXPECT_EQ(commands[0].fates, std::vector<qm::MoveFate>(3, qm::MoveFate::Renamed));
  struct stat st;
  ASSERT_EQ(stat(JournalFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((JournalFolder() + "/journal").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The Close button ends the program; the next start on the folder takes
// back with Ctrl+Z what the run before did, and the one after that makes
// it again with Ctrl+Shift+Z.
TEST(UndoAcrossStarts, CloseRestartUndoThenRestartRedo) {
  TempDir dir;
  TempDir folder;
  for (const char* n : {"a", "b", "c"}) Write(folder / n, n);
  const Files lower{{"a", "a"}, {"b", "b"}, {"c", "c"}}, upper{{"A", "a"}, {"B", "b"}, {"C", "c"}};
  {
    Program program(dir.path(), {}, false, {folder.path()});
    ASSERT_NE(program.WaitForWindow(), 0u) << program.Stderr();
    program.ClickAt(kSelectAllX, kSelectAllY);
    program.ClickAt(kUpperX, kUpperY);
    ASSERT_TRUE(WaitFor(folder / "C"));
    program.ClickAt(kCloseX, kCloseY);
    EXPECT_EQ(program.WaitForExit(), 1);
  }
  ASSERT_EQ(Contents(folder.path()), upper);
  const struct {
    const char* what;
    std::initializer_list<unsigned> modifiers;
    const char* shows;
    const Files& after;
  } kSteps[] = {{"Ctrl+Z after a restart", {XK_Control_L}, "c", lower},
                {"Ctrl+Shift+Z after another", {XK_Control_L, XK_Shift_L}, "C", upper}};
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.what);
    Program program(dir.path(), {}, false, {folder.path()});
    ASSERT_NE(program.WaitForWindow(), 0u) << program.Stderr();
    program.Focus();
    program.PressKey(XK_z, step.modifiers);
    EXPECT_TRUE(WaitFor(folder / step.shows));
    for (int i = 0; i < 200 && Contents(folder.path()) != step.after; ++i) usleep(10000);
    EXPECT_EQ(Contents(folder.path()), step.after);
    program.RequestClose();
    EXPECT_EQ(program.WaitForExit(), 0);
  }
}

}  // namespace
