// SPDX-License-Identifier: MIT
// SIGTERM, SIGHUP and SIGINT, and the loss of the display, end the program
// as closing its window does: a move that the file system holds halfway is
// finished once the kernel lets go of it, so that every file is left under
// exactly one name, and nothing is saved. With no work running the process
// ends at once, also while a modal dialog runs its own loop.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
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

// The centres of About, Select all and UPPER CASE in the window at 96
// pixels per inch.
constexpr int kAboutX = 400 + 68, kAboutY = 51 + 16;
constexpr int kSelectAllX = 400 + 68, kSelectAllY = 368 + 16;
constexpr int kUpperX = 400 + 68, kUpperY = 408 + 16;

const std::string kNames = "abcdefghij";

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits up to `limit` for `done`; whether it came.
template <class F>
bool Within(Clock::duration limit, F done) {
  const auto start = Clock::now();
  while (!done()) {
    if (Clock::now() - start > limit) return false;
    Sleep(10);
  }
  return true;
}

// The top-level windows a user sees (not menus or tooltips).
int ShownWindows(Display* display) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  int shown = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable && !a.override_redirect)
      ++shown;
  }
  if (children) XFree(children);
  return shown;
}

// A mount that refuses RENAME_NOREPLACE, so that each move is a link and an
// unlink, with files a to j; the unlink of e is held once asked for.
struct HeldMount {
  SlowFs fs{qmtest::SlowFsOptions{.refuse_noreplace = true}};
  bool blocking = false;
  HeldMount() {
    if (fs.state() != SlowFs::State::Mounted) return;
    for (const char n : kNames) qmtest::Touch(fs.BackingAt(std::string(1, n)));
    blocking = fs.Block(qmtest::SlowOp::Unlink, "e");
  }
};

// Every file under exactly one of its two names, with one link, and no
// temporary name of a move left.
void ExpectEveryFileUnderOneName(const SlowFs& fs) {
  std::set<std::string> left;
  if (DIR* dir = opendir(fs.backing().c_str())) {
    while (const dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") left.insert(name);
    }
    closedir(dir);
  }
  for (const std::string& name : left)
    EXPECT_FALSE(name.starts_with(".qm-rename-")) << name << " is a move's temporary name";
  EXPECT_EQ(left.size(), kNames.size());
  for (const char n : kNames) {
    const std::string lower(1, n), upper(1, static_cast<char>(n - 'a' + 'A'));
    EXPECT_NE(left.contains(lower), left.contains(upper)) << n << " is under neither or both of its names";
    struct stat st {};
    const std::string now = left.contains(upper) ? upper : lower;
    if (lstat(fs.BackingAt(now).c_str(), &st) == 0) {
      EXPECT_EQ(st.st_nlink, 1u) << now << " has a second name";
    }
  }
}

TEST(Signals, EndTheProcessOnceTheMoveHeldHalfwayIsFinished) {
  for (const int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    HeldMount mount;
    if (mount.fs.state() != SlowFs::State::Mounted) GTEST_SKIP() << mount.fs.why();
    ASSERT_TRUE(mount.blocking);
    TempDir dir;
    Program program(dir.path(), {}, false, {mount.fs.path()});
    ASSERT_NE(program.WaitForWindow(), 0u) << program.Stderr();
    program.ClickAt(kSelectAllX, kSelectAllY);
    program.ClickAt(kUpperX, kUpperY);
    ASSERT_TRUE(mount.fs.WaitUntilBlocked(1)) << "the unlink of e never reached the file system";

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // The program's windows may go while they are being looked at.
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    ASSERT_EQ(kill(program.Pid(), sig), 0);
    const auto sent = Clock::now();
    // The window goes while the unlink is still held: the signal was taken
    // in the middle of the move.
    EXPECT_TRUE(Within(std::chrono::seconds(2), [&] { return qmtest::FindMainWindow(display) == 0; }))
        << "the window stayed after the signal";
    XCloseDisplay(display);
    XSetErrorHandler(previous);
    Sleep(200);
    ASSERT_TRUE(mount.fs.Release());
    const std::optional<int> status = program.WaitForExit(10);
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(2)) << "the process outlived the signal";
    EXPECT_EQ(status, 0) << program.Stderr();
    EXPECT_FALSE(dir.Exists("Quillmark.ini")) << "a signal saves nothing";
    ExpectEveryFileUnderOneName(mount.fs);
  }
}

TEST(Signals, SigintWithNoWorkEndsAtOnceAlsoUnderAModalDialog) {
  for (const bool dialog : {false, true}) {
    SCOPED_TRACE(dialog ? "the About box up" : "no dialog");
    TempDir dir, folder;
    qmtest::Touch(folder / "a");
    Program program(dir.path(), {}, false, {folder.path()});
    ASSERT_NE(program.WaitForWindow(), 0u) << program.Stderr();
    if (dialog) {
      Display* display = XOpenDisplay(nullptr);
      ASSERT_NE(display, nullptr);
      program.ClickAt(kAboutX, kAboutY);
      EXPECT_TRUE(Within(std::chrono::seconds(5), [&] { return ShownWindows(display) >= 2; }))
          << "the About box did not come up";
      XCloseDisplay(display);
    }
    ASSERT_EQ(kill(program.Pid(), SIGINT), 0);
    EXPECT_EQ(program.WaitForExit(2), 0) << program.Stderr();
    EXPECT_FALSE(dir.Exists("Quillmark.ini")) << "a signal saves nothing";
  }
}

// A virtual display of the test's own, which the test can take away; the
// server goes with the test should the test die.
class OwnDisplay {
 public:
  OwnDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(fds[1], 3);
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 1);
      dup2(quiet, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "2400x2000x24", "-dpi", "96", "-ac",
             "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The server writes its number and then a line feed once it takes connections.
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number_ += c;
    close(fds[0]);
    if (c != '\n') number_.clear();
  }
  ~OwnDisplay() { Kill(); }
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;
  std::string Name() const { return number_.empty() ? "" : ":" + number_; }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string number_;
};

TEST(LostDisplay, EndsTheProcessOnceTheMoveHeldHalfwayIsFinished) {
  HeldMount mount;
  if (mount.fs.state() != SlowFs::State::Mounted) GTEST_SKIP() << mount.fs.why();
  ASSERT_TRUE(mount.blocking);
  OwnDisplay server;
  ASSERT_FALSE(server.Name().empty()) << "no Xvfb of the test's own";
  Display* display = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(display, nullptr);
  TempDir dir;
  Program program(dir.path(), {"DISPLAY=" + server.Name()}, false, {mount.fs.path()});
  Window window = 0;
  EXPECT_TRUE(
      Within(std::chrono::seconds(10), [&] { return (window = qmtest::FindMainWindow(display)) != 0; }));
  if (window == 0) XCloseDisplay(display);
  ASSERT_NE(window, 0u) << program.Stderr();
  qmtest::ClickAt(display, window, kSelectAllX, kSelectAllY);
  qmtest::ClickAt(display, window, kUpperX, kUpperY);
  const bool held = mount.fs.WaitUntilBlocked(1);
  // This connection goes first: Xlib would end the test on a dead one.
  XCloseDisplay(display);
  ASSERT_TRUE(held) << "the unlink of e never reached the file system";

  server.Kill();
  Sleep(200);
  ASSERT_TRUE(mount.fs.Release());
  EXPECT_EQ(program.WaitForExit(10), 1) << program.Stderr();
  ExpectEveryFileUnderOneName(mount.fs);
}

}  // namespace
