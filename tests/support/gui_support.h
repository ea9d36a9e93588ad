// Driving the real window and its dialogs on a virtual X display: real
// input through the XTest extension, waiting for the toolkit to catch up,
// and answering the modal dialogs that a click opens.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "adopted.h"
#include "as_nobody.h"
#include "temp_dir.h"
#include "unit1.h"

namespace qmtest {

// Runs the toolkit's events until nothing is pending and the X server has
// answered everything sent so far.
void Pump();
// Pumps until `done` holds or the time is up; returns whether it held.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
// Pumps for a while whatever happens (for "nothing must happen" checks).
void PumpFor(std::chrono::milliseconds duration);

// A main window of its own for one test: built through the application as
// its main window (the one dialogs stay above), shown, and destroyed at the
// end of the scope. The working directory stays the test's.
class ShownForm {
 public:
  ShownForm();
  ~ShownForm();
  ShownForm(const ShownForm&) = delete;
  ShownForm& operator=(const ShownForm&) = delete;
  TForm1* operator->() const noexcept { return form_; }
  TForm1& operator*() const noexcept { return *form_; }
  GtkWindow* Window() const noexcept { return form_->Window(); }

 private:
  TForm1* form_ = nullptr;  // owned by the application
};

// Real input: the server delivers these as it would a user's.
void FocusWindow(GtkWidget* toplevel);
void PressKey(unsigned keysym, unsigned modifierKeysym = 0);
// A key with several modifiers held (Ctrl+Shift+Z: XK_z, {XK_Control_L, XK_Shift_L}).
void PressKeys(unsigned keysym, std::initializer_list<unsigned> modifierKeysyms);
void TypeText(const std::string& ascii);
// A click at the widget's centre, or `rowY` pixels into a tree view's rows.
void Click(GtkWidget* widget, unsigned modifierKeysym = 0);
void ClickRow(GtkTreeView* view, int row, unsigned modifierKeysym = 0);
// What a window manager does on a click on the close button.
void SendCloseRequest(GtkWidget* toplevel);

// A modal dialog as the user sees it.
struct DialogView {
  GtkWindow* window = nullptr;
  std::string title;
  std::string text;                  // message text or prompt
  std::vector<std::string> buttons;  // labels, left to right
  std::string defaultButton;
  std::string focusButton;
  std::string entryText;             // a prompt's field
  GtkMessageType messageType = GTK_MESSAGE_OTHER;
  bool isMessageDialog = false;
  bool modal = false;
  bool transientForMain = false;     // stays above the application's main window
  GtkWindowPosition position = GTK_WIN_POS_NONE;
  bool centredOnScreen = false;      // where it was mapped, within a pixel
  GdkRectangle frame{};              // its place on the screen
  bool textIsMarkup = false;
};

// Runs `answer` on the next dialog that opens while `trigger` runs (for
// example a click that shows a modal dialog); returns what the dialog
// showed. Fails the test when no dialog appears, and when a dialog is not
// transient for the main window or not centred on the screen.
DialogView AnswerNextDialog(const std::function<void()>& trigger,
                            const std::function<void(const DialogView&)>& answer);
// The same for several dialogs that open one after the other while
// `trigger` runs, each answered by its own function, in order.
std::vector<DialogView> AnswerDialogs(const std::function<void()>& trigger,
                                      const std::vector<std::function<void(const DialogView&)>>& answers);

// Answers for AnswerNextDialog.
void ClickDialogButton(const DialogView& dialog, const std::string& label);
void PressKeyInDialog(const DialogView& dialog, unsigned keysym);
void CloseDialog(const DialogView& dialog);
void SetPromptText(const DialogView& dialog, const std::string& text);

// Runs a case of this test program as the unprivileged user nobody, on the
// same display, in a child process: `name` is a case registered with
// RegisterUnprivilegedCase. Gives the child's exit status and its standard
// output (ChildResult comes from as_nobody.h).
ChildResult RunUnprivileged(const std::string& name, const std::vector<std::string>& args);
using UnprivilegedCase = int (*)(const std::vector<std::string>& args);
bool RegisterUnprivilegedCase(const std::string& name, UnprivilegedCase run);
// Called by main: runs the case named on the command line, if there is one.
bool RunUnprivilegedCaseFromCommandLine(int argc, char** argv, int& status);

// The file list as the tests read it: its entries in order, the rows that
// are selected, and a selection added row by row (without moving the cursor).
std::vector<std::string> Entries(TFileListBox* list);
std::vector<int> SelectedRows(TFileListBox* list);
void SelectRows(TFileListBox* list, std::initializer_list<int> rows);

// The font size in pixels that a widget draws with.
int FontPixelSize(GtkWidget* widget);
// A widget's rectangle relative to its toplevel's client area.
GdkRectangle Allocation(GtkWidget* widget);

// Ready answers for AnswerNextDialog and AnswerDialogs.
using Answer = std::function<void(const DialogView&)>;
namespace answer {
Answer Ok(const std::string& text);    // the prompt's field set to `text`, then OK
Answer Typed(const std::string& ascii);  // typed over the selected default, Enter confirms
extern const Answer kOkAsIs;             // OK on the prompt as it stands
extern const Answer kYes;
extern const Answer kCancel;
extern const Answer kEscape;
extern const Answer kClose;              // the dialog's close button
}  // namespace answer

// Closes any standard error report that opens while it lives and keeps its
// text, so that a report cannot leave the test waiting in the report's loop.
// Like AnswerDialogs, it fails the test for a report that is not transient
// for the main window or not centred on the screen.
class ErrorReportWatch {
 public:
  ErrorReportWatch();
  ~ErrorReportWatch();
  ErrorReportWatch(const ErrorReportWatch&) = delete;
  ErrorReportWatch& operator=(const ErrorReportWatch&) = delete;
  std::vector<std::string> reports;

 private:
  static gboolean Tick(gpointer self);
  guint source_;
};

// A fake "xdg-open" first on PATH (PATH is restored at the end of the
// scope) that records its argument count and arguments, each ended by a NUL
// byte, so that a newline inside an argument cannot be mistaken for the end
// of one.
//   folder      where the script goes (it must exist); "" for a folder of its own
//   executable  false: a launcher that cannot be executed
//   lingers     true: stays running for 3 s after recording
// While it lives, this process adopts the launchers the program starts
// detached (it is a child subreaper), so that "nothing was started" is seen
// at once, as no adopted process left, instead of by waiting for a while.
// Launchers still running at the end of the scope are killed.
class FakeLauncher {
 public:
  explicit FakeLauncher(const std::string& folder = "", bool executable = true, bool lingers = false);
  ~FakeLauncher();
  FakeLauncher(const FakeLauncher&) = delete;
  FakeLauncher& operator=(const FakeLauncher&) = delete;

  // The count, then each argument; empty when nothing was started, or when
  // what was started recorded nothing within `wait`. The record is consumed.
  std::vector<std::string> Recorded(std::chrono::milliseconds wait = std::chrono::milliseconds(5000));
  // Whether a launcher has run (and its record is not consumed yet), once
  // the record is there or every launcher started has ended.
  bool Ran() const;

 private:
  // Waits for the record, or for every adopted launcher to have ended.
  bool Settle(std::chrono::milliseconds wait) const;

  TempDir own_;
  std::string folder_;
  std::string record_;
  std::string pids_;
  std::string oldPath_;
  AdoptOrphans adopted_;
};

}  // namespace qmtest
