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
#include <fstream>
#include <sstream>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace qmtest {

namespace {

Display* TestDisplay() {
  static Display* display = XOpenDisplay(nullptr);
  return display;
}

// The mapped top-level window titled "Quillmark".
Window FindMainWindow() {
  Display* dpy = TestDisplay();
  if (!dpy) return 0;
  Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(dpy, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes a{};
    char* name = nullptr;
    if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable &&
        XFetchName(dpy, children[i], &name) && name) {
      if (std::strcmp(name, "Quillmark") == 0) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

Program::Program(const std::string& workingDirectory, const std::vector<std::string>& environment,
                 bool asNobody) {
  char path[] = "/tmp/quillmark-stderr-XXXXXX";
  const int err = mkstemp(path);
  stderrPath_ = path;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(err, 2);
    if (chdir(workingDirectory.c_str()) != 0) _exit(126);
    for (const std::string& e : environment) {
      const auto eq = e.find('=');
      if (eq == std::string::npos) unsetenv(e.c_str());
      else setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    if (asNobody) {
      execlp("setpriv", "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
             QM_PROGRAM, static_cast<char*>(nullptr));
    } else {
      execl(QM_PROGRAM, QM_PROGRAM, static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  close(err);
}

Program::~Program() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  unlink(stderrPath_.c_str());
}

unsigned long Program::WaitForWindow(double seconds) {
  for (int waited = 0; waited < seconds * 1000; waited += 20) {
    window_ = FindMainWindow();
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
  XSendEvent(dpy, window_, False, NoEventMask, &event);
  XSync(dpy, False);
}

void Program::ClickAt(int x, int y) {
  Display* dpy = TestDisplay();
  Window child = 0;
  int rootX = 0, rootY = 0;
  XTranslateCoordinates(dpy, window_, DefaultRootWindow(dpy), x, y, &rootX, &rootY, &child);
  XTestFakeMotionEvent(dpy, -1, rootX, rootY, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XSync(dpy, False);
}

void Program::Type(const std::string& text) {
  Display* dpy = TestDisplay();
  for (char c : text) {
    const char name[2] = {c, 0};
    const KeySym sym = c == '/' ? XStringToKeysym("slash") : XStringToKeysym(name);
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  }
  XSync(dpy, False);
}

std::optional<int> Program::WaitForExit(double seconds) {
  for (int waited = 0; waited < seconds * 1000; waited += 10) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return 128 + WTERMSIG(status);
    }
    Sleep(10);
  }
  return std::nullopt;
}

std::string Program::Stderr() const {
  std::ifstream in(stderrPath_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace qmtest
