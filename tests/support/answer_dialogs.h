// SPDX-License-Identifier: MIT
// Answering the modal dialogs that a click opens, as a user would: each
// dialog is seen as the user sees it (DialogView), checked to stay above the
// main window and centred on the screen, and answered by a button, a key or
// the close button; the standard error report is watched for and closed.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace qmtest {

// Every widget of `type` in the tree under `widget` (itself included), in
// the tree's order.
void FindWidgets(GtkWidget* widget, GType type, std::vector<GtkWidget*>& found);
// Every window of the toolkit, shown or not.
std::vector<GtkWindow*> Toplevels();

// A modal dialog as the user sees it.
struct DialogView {
  GtkWindow* window = nullptr;
  std::string title;
  std::string text;                  // message text or prompt
  std::vector<std::string> buttons;  // labels, left to right
  std::string defaultButton;
  std::string focusButton;
  std::string entryText;  // a prompt's field
  GtkMessageType messageType = GTK_MESSAGE_OTHER;
  bool isMessageDialog = false;
  bool modal = false;
  bool transientForMain = false;  // stays above the application's main window
  GtkWindowPosition position = GTK_WIN_POS_NONE;
  bool centredOnScreen = false;  // where it was mapped, within a pixel
  GdkRectangle frame{};          // its place on the screen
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

// Ready answers for AnswerNextDialog and AnswerDialogs.
using Answer = std::function<void(const DialogView&)>;
namespace answer {
Answer Ok(const std::string& text);      // the prompt's field set to `text`, then OK
Answer Typed(const std::string& ascii);  // typed over the selected default, Enter confirms
extern const Answer kOkAsIs;             // OK on the prompt as it stands
extern const Answer kYes;
extern const Answer kCancel;
extern const Answer kEscape;
extern const Answer kClose;  // the dialog's close button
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

}  // namespace qmtest
