// SPDX-License-Identifier: MIT
#include "answer_dialogs.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "pump.h"
#include "widgets/application.h"
#include "x_input.h"

namespace qmtest {

// Answers modal GTK dialogs from timers, because the code that opens such a dialog blocks in the
// dialog's own main loop. AnswerDialogs notes the windows already open, starts a 20 ms timer and
// then calls the trigger; WatchTick runs inside the dialog's loop, describes a new dialog, checks
// its place and calls the answer whose turn it is. The DialogWatch they share lives on the stack
// of AnswerDialogs, so timer and weak pointer must be gone before it returns. ErrorReportWatch
// polls in the same way for as long as it lives, but only for the error report.
std::vector<GtkWindow*> Toplevels() {
  std::vector<GtkWindow*> windows;
  GList* list = gtk_window_list_toplevels();
  for (GList* l = list; l; l = l->next) windows.push_back(GTK_WINDOW(l->data));
  g_list_free(list);
  return windows;
}

// Depth first, a parent before its children. Matches are appended and `found` is never cleared, so
// callers start with an empty vector.
void FindWidgets(GtkWidget* widget, GType type, std::vector<GtkWidget*>& found) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) found.push_back(widget);
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l; l = l->next) FindWidgets(GTK_WIDGET(l->data), type, found);
  g_list_free(children);
}

namespace {

// The text of the first label inside a widget (a stock button holds an
// image and a label).
std::string LabelText(GtkWidget* widget) {
  if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
  if (!GTK_IS_CONTAINER(widget)) return {};
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  std::string text;
  // An image yields an empty string, so the search goes on to the next child until some label has
  // text.
  for (GList* l = children; l && text.empty(); l = l->next) text = LabelText(GTK_WIDGET(l->data));
  g_list_free(children);
  return text;
}

// A mapped window's rectangle on the screen, and whether its centre is the
// centre of the monitor it is on.
bool CentredOnScreen(GtkWindow* window, GdkRectangle& frame) {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
  gdk_window_get_frame_extents(w, &frame);
  GdkScreen* screen = gtk_window_get_screen(window);
  GdkRectangle monitor{};
  gdk_screen_get_monitor_geometry(screen, gdk_screen_get_monitor_at_window(screen, w), &monitor);
  // Twice the distance between the centres, which avoids halving odd sizes. On a monitor at 0 that
  // is 1920 wide, a frame at 760 that is 401 wide gives 1921 - 1920 = 1 and passes; one at 762
  // that is 400 wide gives 4, two pixels off, and fails.
  const int dx = 2 * frame.x + frame.width - (2 * monitor.x + monitor.width);
  const int dy = 2 * frame.y + frame.height - (2 * monitor.y + monitor.height);
  return std::abs(dx) <= 2 && std::abs(dy) <= 2;
}

// The window must be mapped, since its place is read from its GdkWindow. Button and entry fields
// stay empty for a window that is not a GtkDialog.
DialogView Describe(GtkWindow* window) {
  DialogView d;
  d.window = window;
  d.title = gtk_window_get_title(window) ? gtk_window_get_title(window) : "";
  d.modal = gtk_window_get_modal(window);
  GtkWindow* main = qm::Application.MainWindow();
  d.transientForMain = main && gtk_window_get_transient_for(window) == main;
  g_object_get(window, "window-position", &d.position, nullptr);
  d.centredOnScreen = CentredOnScreen(window, d.frame);
  if (GTK_IS_MESSAGE_DIALOG(window)) {
    d.isMessageDialog = true;
    gchar* text = nullptr;
    gboolean markup = FALSE;
    // The string comes back as a copy to be freed. `markup` is a separate gboolean because GObject
    // writes a whole gboolean through the pointer, which is wider than the `bool` in the view.
    g_object_get(window, "text", &text, "use-markup", &markup, "message-type", &d.messageType, nullptr);
    d.text = text ? text : "";
    d.textIsMarkup = markup;
    g_free(text);
  }
  if (!GTK_IS_DIALOG(window)) return d;
  std::vector<GtkWidget*> buttons;
  FindWidgets(gtk_dialog_get_action_area(GTK_DIALOG(window)), GTK_TYPE_BUTTON, buttons);
  // The order in the container need not be the order on the screen, so the allocated x positions
  // decide.
  std::sort(buttons.begin(), buttons.end(),
            [](GtkWidget* a, GtkWidget* b) { return a->allocation.x < b->allocation.x; });
  for (GtkWidget* b : buttons) {
    d.buttons.push_back(LabelText(b));
    if (gtk_widget_has_default(b)) d.defaultButton = d.buttons.back();
    // This holds only while the window itself has the input focus; otherwise `focusButton` stays
    // empty.
    if (gtk_widget_has_focus(b)) d.focusButton = d.buttons.back();
  }
  std::vector<GtkWidget*> entries;
  FindWidgets(gtk_dialog_get_content_area(GTK_DIALOG(window)), GTK_TYPE_ENTRY, entries);
  if (!entries.empty()) {
    d.entryText = gtk_entry_get_text(GTK_ENTRY(entries.front()));
    std::vector<GtkWidget*> labels;
    FindWidgets(gtk_dialog_get_content_area(GTK_DIALOG(window)), GTK_TYPE_LABEL, labels);
    // A message dialog keeps the text read from its property above; for other prompts the first
    // label in the content area is taken as the question.
    if (!labels.empty() && !d.isMessageDialog) d.text = gtk_label_get_text(GTK_LABEL(labels.front()));
  }
  return d;
}

// What every dialog of the program does, whatever it asks.
void ExpectAboveMainAndCentred(const DialogView& d) {
  EXPECT_TRUE(d.transientForMain) << "the dialog \"" << d.title << "\" is not transient for the main window";
  EXPECT_TRUE(d.centredOnScreen) << "the dialog \"" << d.title << "\" is not centred on the screen: at "
                                 << d.frame.x << "," << d.frame.y << " size " << d.frame.width << "x"
                                 << d.frame.height;
}

// `known` holds the windows that were open before the trigger, and `seen` grows by one with each
// answer, so its size is also the index of the next answer.
struct DialogWatch {
  std::vector<GtkWindow*> known;
  std::vector<std::function<void(const DialogView&)>> answers;
  std::vector<DialogView> seen;
  int ticks = 0;
  int openTicks = 0;  // how long the last answered dialog has stayed open
  // The last answered dialog; cleared when it is gone. A new dialog may get
  // the old one's address, so answered dialogs are marked, not remembered.
  gpointer lastAnswered = nullptr;
  bool finished = false;
  bool done() const { return seen.size() == answers.size(); }
};

constexpr int kGiveUpTicks = 500;  // 10 s at 20 ms: the test fails

gboolean WatchTick(gpointer data) {
  auto* watch = static_cast<DialogWatch*>(data);
  // An answer that does not close its dialog would leave the test hanging
  // in the dialog's loop: fail, and close it.
  if (watch->lastAnswered && gtk_widget_get_mapped(GTK_WIDGET(watch->lastAnswered))) {
    // 250 ticks of 20 ms give the answer about 5 s to close its dialog.
    if (++watch->openTicks > 250) {
      ADD_FAILURE() << "the answer did not close the dialog \"" << watch->seen.back().title << "\"";
      gtk_dialog_response(GTK_DIALOG(watch->seen.back().window), GTK_RESPONSE_DELETE_EVENT);
    }
    return TRUE;
  }
  watch->openTicks = 0;
  // Reached only when the last answered dialog is gone or unmapped, so `finished` also means that
  // the final answer took effect. Returning FALSE removes the timer.
  if (watch->done() || ++watch->ticks > kGiveUpTicks) {
    watch->finished = true;
    return FALSE;
  }
  for (GtkWindow* w : Toplevels()) {
    if (std::find(watch->known.begin(), watch->known.end(), w) != watch->known.end()) continue;
    if (!gtk_widget_get_mapped(GTK_WIDGET(w)) || !GTK_IS_DIALOG(w)) continue;
    if (g_object_get_data(G_OBJECT(w), "qmtest-answered")) continue;
    g_object_set_data(G_OBJECT(w), "qmtest-answered", GINT_TO_POINTER(1));
    // Without this, the end of the previous dialog would clear the field after it has come to name
    // the new one.
    if (watch->lastAnswered)
      g_object_remove_weak_pointer(G_OBJECT(watch->lastAnswered), &watch->lastAnswered);
    watch->lastAnswered = w;
    g_object_add_weak_pointer(G_OBJECT(w), &watch->lastAnswered);
    FocusWindow(GTK_WIDGET(w));
    watch->seen.push_back(Describe(w));
    ExpectAboveMainAndCentred(watch->seen.back());
    // The view is already in `seen`, so the first dialog gets answers[0]. The index stays in range
    // because the tick ends above once every answer is used.
    watch->answers[watch->seen.size() - 1](watch->seen.back());
    // The give-up time counts from the latest dialog, not from the trigger.
    watch->ticks = 0;
    return TRUE;
  }
  return TRUE;
}

}  // namespace

std::vector<DialogView> AnswerDialogs(const std::function<void()>& trigger,
                                      const std::vector<std::function<void(const DialogView&)>>& answers) {
  DialogWatch watch;
  watch.known = Toplevels();
  watch.answers = answers;
  // Must be attached before the trigger runs, which may not return until its dialogs are answered.
  const guint source = g_timeout_add(20, WatchTick, &watch);
  trigger();
  // The trigger can return before the tick that notices the last dialog is gone, so the loop runs
  // a little longer.
  WaitUntil([&] { return watch.finished; }, std::chrono::milliseconds(2000));
  // A finished timer has already removed itself, and GLib complains about removing an unknown
  // source.
  if (!watch.finished) g_source_remove(source);
  if (watch.lastAnswered) g_object_remove_weak_pointer(G_OBJECT(watch.lastAnswered), &watch.lastAnswered);
  EXPECT_EQ(watch.seen.size(), answers.size()) << "dialogs that appeared";
  Pump();
  // Pads with empty views when dialogs were missing, so callers can index by answer;
  // AnswerNextDialog relies on this for front().
  watch.seen.resize(answers.size());
  return watch.seen;
}

DialogView AnswerNextDialog(const std::function<void()>& trigger,
                            const std::function<void(const DialogView&)>& answer) {
  return AnswerDialogs(trigger, {answer}).front();
}

// Compares the whole displayed text, which GTK gives without the mnemonic underscore: "_OK" is
// matched by "OK".
void ClickDialogButton(const DialogView& dialog, const std::string& label) {
  std::vector<GtkWidget*> buttons;
  FindWidgets(gtk_dialog_get_action_area(GTK_DIALOG(dialog.window)), GTK_TYPE_BUTTON, buttons);
  for (GtkWidget* b : buttons) {
    if (LabelText(b) == label) {
      Click(b);
      return;
    }
  }
  ADD_FAILURE() << "no button " << label;
}

void PressKeyInDialog(const DialogView&, unsigned keysym) { PressKey(keysym); }

void CloseDialog(const DialogView& dialog) { SendCloseRequest(GTK_WIDGET(dialog.window)); }

void SetPromptText(const DialogView& dialog, const std::string& text) {
  std::vector<GtkWidget*> entries;
  FindWidgets(gtk_dialog_get_content_area(GTK_DIALOG(dialog.window)), GTK_TYPE_ENTRY, entries);
  // The assertion leaves only this function, so the Ok answer still clicks its button after a
  // missing field.
  ASSERT_FALSE(entries.empty());
  gtk_entry_set_text(GTK_ENTRY(entries.front()), text.c_str());
}

namespace answer {

// The text is captured by value, because the answer runs later than this call.
Answer Ok(const std::string& text) {
  return [text](const DialogView& d) {
    SetPromptText(d, text);
    ClickDialogButton(d, "OK");
  };
}
Answer Typed(const std::string& ascii) {
  return [ascii](const DialogView& d) {
    TypeText(ascii);
    PressKeyInDialog(d, XK_Return);
  };
}
const Answer kOkAsIs = [](const DialogView& d) { ClickDialogButton(d, "OK"); };
const Answer kYes = [](const DialogView& d) { ClickDialogButton(d, "Yes"); };
const Answer kCancel = [](const DialogView& d) { ClickDialogButton(d, "Cancel"); };
const Answer kEscape = [](const DialogView& d) { PressKeyInDialog(d, XK_Escape); };
const Answer kClose = [](const DialogView& d) { CloseDialog(d); };

}  // namespace answer

ErrorReportWatch::ErrorReportWatch() : source_(g_timeout_add(10, Tick, this)) {}

// Tick never returns FALSE, so the source still exists here.
ErrorReportWatch::~ErrorReportWatch() { g_source_remove(source_); }

gboolean ErrorReportWatch::Tick(gpointer self) {
  auto* watch = static_cast<ErrorReportWatch*>(self);
  GtkWidget* report = qm::Application.ErrorReportDialog();
  if (report && gtk_widget_get_mapped(report) &&
      !g_object_get_data(G_OBJECT(report), "qmtest-watch-closed")) {
    const DialogView view = Describe(GTK_WINDOW(report));
    ExpectAboveMainAndCentred(view);
    watch->reports.push_back(view.text);
    // The report may still be mapped at the next tick; the mark keeps it from being recorded
    // twice.
    g_object_set_data(G_OBJECT(report), "qmtest-watch-closed", GINT_TO_POINTER(1));
    gtk_dialog_response(GTK_DIALOG(report), GTK_RESPONSE_OK);
  }
  return TRUE;
}

}  // namespace qmtest
