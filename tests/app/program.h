// SPDX-License-Identifier: MIT
// The built program as a process on the test's display: started in a
// working directory of the test's choosing, driven through X like a user
// and a window manager would, and waited for.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

struct _XDisplay;

namespace qmtest {

// The mapped top-level window titled `title` on an X display; 0 when there
// is none.
unsigned long FindTopLevel(_XDisplay* display, const char* title);
// The one titled "Quillmark".
unsigned long FindMainWindow(_XDisplay* display);
// A real click (XTest) at a point of a window's client area, on a display
// of the caller's.
void ClickAt(_XDisplay* display, unsigned long window, int x, int y);

class Program {
 public:
  // Starts the program in `workingDirectory`; `environment` entries
  // ("NAME=value", or "NAME" alone to remove one) change the test's own;
  // `arguments` follow the program's name on its command line.
  Program(const std::string& workingDirectory, const std::vector<std::string>& environment = {},
          bool asNobody = false, const std::vector<std::string>& arguments = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Waits for the main window to be mapped; its X id, or 0.
  unsigned long WaitForWindow(double seconds = 10);
  // What a window manager sends on a click on the close button.
  void RequestClose();
  // A real click at a point of the main window's client area.
  void ClickAt(int x, int y);
  // Real key presses for lower-case letters, digits and "/".
  void Type(const std::string& text);
  // A real key press by its X key symbol, with modifier keys held
  // (Ctrl+Shift+Z: XK_z, {XK_Control_L, XK_Shift_L}).
  void PressKey(unsigned keysym, std::initializer_list<unsigned> modifierKeysyms = {});
  // Gives the main window the input focus: with no window manager, keys
  // go where the focus is, whatever the pointer's place.
  void Focus();
  // Waits for a mapped top-level window titled `title` (a dialog of the
  // program) and gives it the input focus; its X id, or 0.
  unsigned long WaitForDialog(const std::string& title, double seconds = 10);
  // The exit status, or nothing when it did not end in time (then it is killed).
  std::optional<int> WaitForExit(double seconds = 10);
  // The process's id while it has not been waited for; -1 after.
  pid_t Pid() const noexcept { return pid_; }
  std::string Stderr() const;
  std::string Stdout() const;

 private:
  pid_t pid_ = -1;
  unsigned long window_ = 0;
  std::string stderrPath_;
  std::string stdoutPath_;
};

}  // namespace qmtest
