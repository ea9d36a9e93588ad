// SPDX-License-Identifier: MIT
// Closing the window while the file system holds a fill's folder listing
// on the program's worker thread, before its first entry: the window goes
// at once, whether the fill still runs or was cancelled, and the process
// ends with status 0 as soon as the kernel lets go of the listing. A
// thread in a FUSE request that the daemon has taken waits in the kernel
// until it is answered, even when the process is killed, so the process
// cannot end before that; it only must not keep the window up meanwhile.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// The centre of Refresh in the window at 96 pixels per inch.
constexpr int kRefreshX = 400 + 68, kRefreshY = 288 + 16;

// The viewable top-level window with this title, or 0.
Window FindWindowTitled(Display* display, const char* title) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes a{};
    char* name = nullptr;
    if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable &&
        XFetchName(display, children[i], &name) && name) {
      if (std::strcmp(name, title) == 0) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

// Waits up to `limit` for `done`: how long it took, or the limit.
template <class F>
Clock::duration TimeUntil(F done, Clock::duration limit) {
  const auto start = Clock::now();
  while (!done() && Clock::now() - start < limit) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return Clock::now() - start;
}

// What the window manager sends when the user closes a window.
void AskToClose(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
}

// "TID state wchan" of each thread of the process, for the log.
std::string Threads(pid_t pid) {
  std::string text;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream stat(task.path() / "stat"), wchan(task.path() / "wchan");
    std::string line, where;
    std::getline(stat, line);
    std::getline(wchan, where);
    const auto close = line.rfind(')');
    const char state = close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
    text += " " + task.path().filename().string() + ":" + state + (where.empty() ? "" : "/" + where);
  }
  return text.empty() ? " (none)" : text;
}

// The program on a mount's folder "held", listed at start; then its next
// listing is held and Refresh clicked, so that the fill waits on the
// worker thread with nothing read.
struct HeldRefresh {
  HeldRefresh() {
    if (fs.state() != SlowFs::State::Mounted) return;
    mkdir(fs.BackingAt("held").c_str(), 0755);
    for (int i = 0; i < 20; ++i) qmtest::Touch(fs.BackingAt("held/h" + std::to_string(i)));
  }
  // Starts the program and holds its Refresh; false when it did not get there.
  bool Start() {
    program.emplace(dir.path(), std::vector<std::string>{}, false, std::vector<std::string>{fs.At("held")});
    if (program->WaitForWindow() == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the start's own fill is done
    if (!fs.Block(qmtest::SlowOp::ReaddirFirst, "held")) return false;
    program->ClickAt(kRefreshX, kRefreshY);
    return fs.WaitUntilBlocked(1);
  }

  // The program goes last: a process whose thread the mount holds ends
  // only once the mount has let every request go.
  TempDir dir;
  std::optional<Program> program;
  SlowFs fs;
};

// Closes the main window: how long it stayed; then checks that the process
// waits for the held listing and ends with status 0 once it is let go.
void CloseAndExpectStatusZeroOnceLetGo(HeldRefresh& h, Display* display) {
  const Window main = FindWindowTitled(display, "Quillmark");
  ASSERT_NE(main, 0u);
  AskToClose(display, main);
  const auto gone =
      TimeUntil([&] { return FindWindowTitled(display, "Quillmark") == 0; }, std::chrono::seconds(3));
  EXPECT_LT(gone, std::chrono::seconds(2)) << "the window stayed while the listing was held";
  std::printf("[          ] window gone after %lld ms; threads while held:%s\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(gone).count()),
              Threads(h.program->Pid()).c_str());
  // The kernel keeps the held thread, and with it the process, until the
  // file system answers.
  EXPECT_FALSE(h.program->WaitForExit(0.3)) << "ended while its thread was held";
  EXPECT_EQ(h.fs.Blocked(), 1);
  const auto released = Clock::now();
  ASSERT_TRUE(h.fs.Release());
  EXPECT_EQ(h.program->WaitForExit(10), 0) << h.program->Stderr();
  std::printf("[          ] ended %lld ms after the release\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - released).count()));
}

TEST(CloseWhileListing, TheWindowGoesAtOnceAndTheProcessEndsWithStatusZeroOnceTheListingIsLetGo) {
  HeldRefresh h;
  if (h.fs.state() != SlowFs::State::Mounted) GTEST_SKIP() << h.fs.why();
  ASSERT_TRUE(h.Start()) << "the Refresh never reached the held listing: " << h.program->Stderr();
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  // The program's windows may go while they are being looked at.
  const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  // The progress window shows: the fill still runs.
  TimeUntil([&] { return FindWindowTitled(display, "Refresh") != 0; }, std::chrono::seconds(3));
  ASSERT_NE(FindWindowTitled(display, "Refresh"), 0u) << "no progress window";
  CloseAndExpectStatusZeroOnceLetGo(h, display);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
}

// After Cancel the fill is over and the program closes as it always does,
// with the listing still held on its thread.
TEST(CloseWhileListing, AfterCancelTheWindowGoesAtOnceAndTheProcessEndsWithStatusZeroOnceLetGo) {
  HeldRefresh h;
  if (h.fs.state() != SlowFs::State::Mounted) GTEST_SKIP() << h.fs.why();
  ASSERT_TRUE(h.Start()) << "the Refresh never reached the held listing: " << h.program->Stderr();
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  TimeUntil([&] { return FindWindowTitled(display, "Refresh") != 0; }, std::chrono::seconds(3));
  const Window progress = FindWindowTitled(display, "Refresh");
  ASSERT_NE(progress, 0u) << "no progress window";
  AskToClose(display, progress);  // closing the progress window cancels
  TimeUntil([&] { return FindWindowTitled(display, "Refresh") == 0; }, std::chrono::seconds(3));
  ASSERT_EQ(FindWindowTitled(display, "Refresh"), 0u) << "Cancel did not end the fill";
  ASSERT_EQ(h.fs.Blocked(), 1);
  CloseAndExpectStatusZeroOnceLetGo(h, display);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
}

}  // namespace
