// SPDX-License-Identifier: MIT
// Closing the window while a command waits on a file system that does not
// answer: the window goes at once, and the process ends as closing does
// once the kernel lets go of the call, with every file under its old or
// its new name.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "program.h"
#include "slow_fs.h"

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;
using qmtest::Program;
using qmtest::SlowFs;
using qmtest::TempDir;

// The centres of Select all and UPPER CASE in the window at 96 pixels per inch.
constexpr int kSelectAllX = 400 + 68, kSelectAllY = 368 + 16;
constexpr int kUpperX = 400 + 68, kUpperY = 408 + 16;

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.') names.insert(e->d_name);
    }
    closedir(dir);
  }
  return names;
}

// Two ways a call is held: the rename of e on a mount that takes
// RENAME_NOREPLACE; and, where each move is a link and an unlink, the
// unlink of e, with the moves after it linked and waiting for theirs.
// Either way every file ends under exactly one name, with one link.
TEST(CloseWhileWorking, TheWindowGoesAtOnceAndTheProcessEndsOnceTheCallIsLetGo) {
  struct Case {
    const char* what;
    bool refuseNoReplace;
    qmtest::SlowOp held;
  };
  for (const Case& c : {Case{"a held rename", false, qmtest::SlowOp::Rename},
                        Case{"a held unlink after its link", true, qmtest::SlowOp::Unlink}}) {
    SCOPED_TRACE(c.what);
    SlowFs fs(qmtest::SlowFsOptions{.refuse_noreplace = c.refuseNoReplace});
    if (fs.state() != SlowFs::State::Mounted) GTEST_SKIP() << fs.why();
    const std::string names = "abcdefghij";
    for (const char n : names) qmtest::Touch(fs.BackingAt(std::string(1, n)));
    ASSERT_TRUE(fs.Block(c.held, "e"));

    TempDir dir;
    Program program(dir.path(), {}, false, {fs.path()});
    ASSERT_NE(program.WaitForWindow(), 0u) << program.Stderr();
    program.ClickAt(kSelectAllX, kSelectAllY);
    program.ClickAt(kUpperX, kUpperY);
    ASSERT_TRUE(fs.WaitUntilBlocked(1)) << "the request for e never reached the file system";

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // The program's windows may go while they are being looked at.
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    program.RequestClose();
    const auto asked = Clock::now();
    while (qmtest::FindMainWindow(display) != 0 && Clock::now() - asked < std::chrono::seconds(3))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto gone = Clock::now() - asked;
    XCloseDisplay(display);
    XSetErrorHandler(previous);
    EXPECT_LT(gone, std::chrono::seconds(2)) << "the window stayed while the call was stuck";

    // The process cannot end while the kernel holds the call; let it go.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(fs.Release());
    EXPECT_EQ(program.WaitForExit(10), 0) << program.Stderr();
    EXPECT_FALSE(dir.Exists("Quillmark.ini")) << "closing saves nothing";

    const std::set<std::string> left = Names(fs.backing());
    EXPECT_EQ(left.size(), names.size());
    for (const char n : names) {
      const std::string lower(1, n), upper(1, static_cast<char>(n - 'a' + 'A'));
      EXPECT_TRUE(left.contains(lower) != left.contains(upper))
          << n << " is under neither or both of its names";
      struct stat st {};
      const std::string now = left.contains(upper) ? upper : lower;
      if (lstat(fs.BackingAt(now).c_str(), &st) == 0) {
        EXPECT_EQ(st.st_nlink, 1u) << now << " has a second name";
      }
    }
    EXPECT_TRUE(left.contains("a") || left.contains("A"));
    if (!c.refuseNoReplace) {
      EXPECT_FALSE(left.contains("F")) << "a rename was asked for after the window was closed";
    }
  }
}

}  // namespace
