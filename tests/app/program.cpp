// SPDX-License-Identifier: MIT
#include "program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace qmtest {

namespace {

// Launches the tested program as a child process, drives it with synthetic X input and collects
// its output and exit status. The constructor forks with stdout and stderr sent to temporary
// files, which the destructor removes. WaitForWindow has to succeed before clicks, focus or a
// close request, since they all act on the window id it stores. Input goes through one X
// connection, opened on first use and shared by every Program in the test process. Key presses
// carry no window, so they reach whatever has the focus.
Display* TestDisplay() {
  static Display* display = XOpenDisplay(nullptr);
  return display;
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A file for one of the program's output streams; its descriptor.
int OutputFile(const char* stream, std::string& path) {
  std::string name = std::string("/tmp/quillmark-") + stream + "-XXXXXX";
  // mkstemp replaces the X's inside `name` itself, so the path is copied out only afterwards.
  const int fd = mkstemp(name.data());
  path = name;
  return fd;
}

}  // namespace

unsigned long FindTopLevel(_XDisplay* dpy, const char* title) {
  if (!dpy) return 0;
  Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(dpy, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes a{};
    char* name = nullptr;
    // Unmapped windows are passed over before their name is fetched, so a title match alone is not
    // enough.
    if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable &&
        XFetchName(dpy, children[i], &name) && name) {
      if (std::strcmp(name, title) == 0) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

unsigned long FindMainWindow(_XDisplay* dpy) { return FindTopLevel(dpy, "Quillmark"); }

Program::Program(const std::string& workingDirectory, const std::vector<std::string>& environment,
                 bool asNobody, const std::vector<std::string>& arguments) {
  const int err = OutputFile("stderr", stderrPath_);
  const int out = OutputFile("stdout", stdoutPath_);
  // The command line, built before the fork: the child only executes it.
  std::vector<std::string> words;
  // setpriv drops the privileges and then executes the program in the same process, so pid_ is the
  // program's own either way.
  if (asNobody) words = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  words.push_back(QM_PROGRAM);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `words`, which must not change or go away before the
  // exec.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(err, 2);
    dup2(out, 1);
    // _exit skips the exit handlers and stdio buffers inherited from the test. WaitForExit reports
    // 126 for a bad directory and 127 for a failed exec.
    if (chdir(workingDirectory.c_str()) != 0) _exit(126);
    for (const std::string& e : environment) {
      // The first "=" splits the entry, so "A=b=c" sets A to "b=c".
      const auto eq = e.find('=');
      if (eq == std::string::npos)
        unsetenv(e.c_str());
      else
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(err);
  close(out);
}

Program::~Program() {
  // pid_ is still positive only if WaitForExit has not reaped the child; the waitpid here leaves
  // no zombie.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  unlink(stderrPath_.c_str());
  unlink(stdoutPath_.c_str());
}

unsigned long Program::WaitForWindow(double seconds) {
  // Only the sleeps are counted: 10 seconds means 500 looks, and 0 means none.
  for (int waited = 0; waited < seconds * 1000; waited += 20) {
    window_ = FindMainWindow(TestDisplay());
    if (window_) return window_;
    Sleep(20);
  }
  return 0;
}

void Program::RequestClose() {
  Display* dpy = TestDisplay();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window_;
  event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  XSendEvent(dpy, window_, False, NoEventMask, &event);
  XSync(dpy, False);
}

void ClickAt(Display* display, Window window, int x, int y) {
  Window child = 0;
  int rootX = 0, rootY = 0;
  // XTest moves the pointer in root coordinates, so the window's own are translated first.
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
  XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
}

void Program::ClickAt(int x, int y) { qmtest::ClickAt(TestDisplay(), window_, x, y); }

void Program::Type(const std::string& text) {
  Display* dpy = TestDisplay();
  for (char c : text) {
    const char name[2] = {c, 0};
    // Letters and digits are their own keysym names; "/" is known only as "slash".
    const KeySym sym = c == '/' ? XStringToKeysym("slash") : XStringToKeysym(name);
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  }
  XSync(dpy, False);
}

void Program::PressKey(unsigned keysym, std::initializer_list<unsigned> modifierKeysyms) {
  Display* dpy = TestDisplay();
  for (const unsigned m : modifierKeysyms)
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, m), True, CurrentTime);
  const KeyCode code = XKeysymToKeycode(dpy, keysym);
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  // Without these releases the server would keep the modifiers down for all later input.
  for (const unsigned m : modifierKeysyms)
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, m), False, CurrentTime);
  XSync(dpy, False);
}

void Program::Focus() {
  Display* dpy = TestDisplay();
  XSetInputFocus(dpy, window_, RevertToPointerRoot, CurrentTime);
  XSync(dpy, False);
}

unsigned long Program::WaitForDialog(const std::string& title, double seconds) {
  Display* dpy = TestDisplay();
  for (int waited = 0; waited < seconds * 1000; waited += 10) {
    if (const unsigned long dialog = FindTopLevel(dpy, title.c_str())) {
      XSetInputFocus(dpy, dialog, RevertToPointerRoot, CurrentTime);
      XSync(dpy, False);
      return dialog;
    }
    Sleep(10);
  }
  return 0;
}

std::optional<int> Program::WaitForExit(double seconds) {
  for (int waited = 0; waited < seconds * 1000; waited += 10) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Once reaped, the id may be reused, so the destructor must not signal it.
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // Death by a signal follows the shell's convention: SIGKILL, 9, gives 137.
      return 128 + WTERMSIG(status);
    }
    Sleep(10);
  }
  // pid_ is kept, so a later call can wait again and the destructor still kills the process.
  return std::nullopt;
}

std::string Program::Stderr() const { return ReadFile(stderrPath_); }
std::string Program::Stdout() const { return ReadFile(stdoutPath_); }

}  // namespace qmtest
