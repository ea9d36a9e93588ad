// SPDX-License-Identifier: MIT
// The application object: start-up, the event loop, the windows it owns and
// the standard error report that takes every error leaving a handler.
#pragma once

#include <gtk/gtk.h>

#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "widgets/gobject_ptr.h"

namespace qm {

class TForm;

// An error that ends a handler without any message.
class EAbort : public std::runtime_error {
 public:
  EAbort() : std::runtime_error("") {}
};

// Every window class must be built from its form definition.
extern bool RequireDerivedFormResource;

// Message box flags and answers.
inline constexpr int MB_OK = 0, MB_OKCANCEL = 1, MB_YESNOCANCEL = 3, MB_YESNO = 4;
inline constexpr int IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7;

class TApplication {
 public:
  TApplication() = default;
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;
  ~TApplication();

  bool Scaled = false;

  // Takes the toolkit's own options (--display and the rest) out of the
  // command line without connecting to the display; what is left is the
  // program's. A "--" stays when an argument after it begins with "-".
  static void ParseToolkitOptions(int& argc, char**& argv);
  // Connects to the display, taking the toolkit's options first unless
  // ParseToolkitOptions did. Without a display the toolkit ends the process
  // with its message and status 1.
  static void InitializeToolkit(int& argc, char**& argv);

  // Works out the screen density and loads the application icon.
  void Initialize();

  // Builds a window of class T, hidden; the first one becomes the main window.
  template <class T>
  void CreateForm(T*& reference) {
    auto form = std::make_unique<T>();
    reference = form.get();
    form->Create();
    AdoptForm(std::move(form));
  }

  // Destroys a window built by CreateForm. When it was the main window, the
  // next one built before it was gone (if any) becomes the main window.
  void DestroyForm(TForm* form);

  // Shows the main window and runs the event loop until the application is
  // terminated.
  void Run();
  void Terminate();

  // The standard error report, for the error being handled.
  void HandleException(const std::exception_ptr& error);

  // A message box: returns IDYES, IDNO, IDCANCEL or IDOK.
  int MessageBox(const std::string& text, const std::string& caption, int flags);

  int ScreenPpi() const noexcept { return screenPpi_; }
  TForm* MainForm() const noexcept { return forms_.empty() ? nullptr : forms_.front().get(); }
  GtkWindow* MainWindow() const noexcept;
  std::string Title() const;

  // For tests: the report's dialog while it is showing, and how Abort ends.
  GtkWidget* ErrorReportDialog() const noexcept { return reportDialog_; }
  std::function<void(int)> ExitProcess = [](int status) { std::exit(status); };

 private:
  void AdoptForm(std::unique_ptr<TForm> form);
  void ShowErrorReport(const std::string& message);

  int screenPpi_ = 96;
  bool running_ = false;
  GtkWidget* reportDialog_ = nullptr;
  std::vector<std::unique_ptr<TForm>> forms_;
};

extern TApplication Application;

// The start-up that the program, its window tests, the window benchmark and
// the memory check share: the locale from the environment (the list's name
// order follows it), the connection to the display (taking the toolkit's
// options first unless TApplication::ParseToolkitOptions did), and the
// application object set up as the program runs it: every window built
// from its form definition and scaled for the screen density. Without a
// display the toolkit ends the process with its message and status 1.
// From then on SIGTERM, SIGHUP and SIGINT end the process as closing the
// main window does (status 0), and so does the loss of the display (status
// 1): each finishes the moves begun first (detail::FinishAndExit).
void StartApplication(int& argc, char**& argv);

// Runs one handler. No exception ever leaves it: every error goes to the
// standard error report. Every signal callback of ours goes through here.
template <class F>
void Dispatch(F&& handler) noexcept {
  try {
    std::forward<F>(handler)();
  } catch (...) {
    Application.HandleException(std::current_exception());
  }
}

}  // namespace qm
