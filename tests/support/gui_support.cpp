/*
 * Sends key and button events through the X server, then runs the toolkit until their effects have
 * arrived; waits on the window state go through WaitUntil and Pump. A modal dialog blocks the code
 * that opened it, so AnswerDialogs and ErrorReportWatch work from timers that fire inside the
 * dialog's own loop, where they describe the dialog and answer it. Both compare it with the
 * application's main window, which has to exist by then. RunUnprivileged starts this same
 * executable again, and RunUnprivilegedCaseFromCommandLine picks the case up there. FakeLauncher
 * communicates with its script through PATH and files.
 */
#include "gui_support.h"

#include <gtest/gtest.h>
// Xlib after gtest: its macros (None, Bool) clash with gtest's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "widgets/application.h"

namespace qmtest {

namespace {

// GDK's own connection, so requests sent here and by the toolkit reach the server in one order.
Display* XDisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

void Sync() {
  gdk_flush();
  // False keeps the events that have arrived in the queue, for the toolkit to handle; True would
  // throw them away.
  XSync(XDisplay(), False);
}

}  // namespace

void Pump() {
  // Handling an event can send requests that cause further events, so each later round syncs again
  // and collects those. FALSE below keeps an iteration from blocking when nothing is left.
  for (int round = 0; round < 3; ++round) {
    Sync();
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }
}

// The condition is tested after each Pump and before the clock, so it gets at least one chance
// even with a timeout of zero. It may run many times, so it should have no side effects that
// matter. The timeout is a lower bound on giving up: a long Pump adds to it.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    Pump();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void PumpFor(std::chrono::milliseconds duration) {
  WaitUntil([] { return false; }, duration);
}

// Mapped alone is not enough, because clicks need final positions. The wait also holds until the
// list's width matches the button's place: with the button at 400, the list must be 360 wide.
ShownForm::ShownForm() {
  qm::Application.CreateForm(form_);
  EXPECT_EQ(qm::Application.MainForm(), form_) << "another main window is still open";
  form_->Show();
  TForm1* f = form_;
  const bool shown = WaitUntil([f] {
    return gtk_widget_get_mapped(GTK_WIDGET(f->Window())) &&
           f->FileListBox1->Width() == std::max(0, f->ButtonSelectAll->Left() - 40);
  });
  EXPECT_TRUE(shown) << "the main window was not shown and laid out";
}

ShownForm::~ShownForm() {
  qm::Application.DestroyForm(form_);
  // Lets the server and the toolkit finish with the old window before the next one is opened.
  Pump();
}

void FocusWindow(GtkWidget* toplevel) {
  // XSetInputFocus is an X error (BadMatch) on a window that is not viewable, so the map state is
  // asked of the server first.
  WaitUntil([toplevel] {
    XWindowAttributes a{};
    GdkWindow* w = gtk_widget_get_window(toplevel);
    return w && XGetWindowAttributes(XDisplay(), GDK_WINDOW_XID(w), &a) && a.map_state == IsViewable;
  });
  XSetInputFocus(XDisplay(), GDK_WINDOW_XID(gtk_widget_get_window(toplevel)), RevertToParent,
                 CurrentTime);
  // The toolkit learns of the focus by an event. The result is not checked: after a second the
  // caller goes on either way.
  WaitUntil([toplevel] { return gtk_window_has_toplevel_focus(GTK_WINDOW(toplevel)); },
            std::chrono::milliseconds(1000));
}

namespace {

// A keycode names a physical key, the same for "a" and "A", so the caller has to hold Shift
// itself. The last argument of the XTest call is a delay; CurrentTime is 0, which means none.
void FakeKey(unsigned keysym, bool down) {
  const KeyCode code = XKeysymToKeycode(XDisplay(), keysym);
  XTestFakeKeyEvent(XDisplay(), code, down, CurrentTime);
}

// Assumes a US keyboard layout, where these characters are on the shifted level.
bool NeedsShift(char c) {
  return (c >= 'A' && c <= 'Z') || std::string_view("~!@#$%^&*()_+{}|:\"<>?").find(c) != std::string_view::npos;
}

}  // namespace

// The modifier goes down first and up last, so that it is held for both the press and the release.
// Left down, it would alter later input.
void PressKey(unsigned keysym, unsigned modifierKeysym) {
  if (modifierKeysym) FakeKey(modifierKeysym, true);
  FakeKey(keysym, true);
  FakeKey(keysym, false);
  if (modifierKeysym) FakeKey(modifierKeysym, false);
  Pump();
}

void PressKeys(unsigned keysym, std::initializer_list<unsigned> modifierKeysyms) {
  for (unsigned m : modifierKeysyms) FakeKey(m, true);
  FakeKey(keysym, true);
  FakeKey(keysym, false);
  for (unsigned m : modifierKeysyms) FakeKey(m, false);
  Pump();
}

void TypeText(const std::string& ascii) {
  for (char c : ascii) {
    const char name[2] = {c, 0};
    // A letter or digit is its own keysym name, but punctuation has word names such as "slash",
    // which XStringToKeysym would not find from the character. "A" gives the keysym for A and
    // Shift is held; "a" is typed without it.
    unsigned keysym = c == '/' ? XK_slash : c == '.' ? XK_period : c == ' ' ? XK_space
                    : c == '-' ? XK_minus : c == '_' ? XK_underscore : XStringToKeysym(name);
    PressKey(keysym, NeedsShift(c) ? XK_Shift_L : 0);
  }
}

namespace {

// Takes root window coordinates. The pointer moves first because a button event lands wherever the
// pointer is; screen -1 means the one it is on already.
void ClickAt(int rootX, int rootY, unsigned modifierKeysym) {
  XTestFakeMotionEvent(XDisplay(), -1, rootX, rootY, CurrentTime);
  if (modifierKeysym) FakeKey(modifierKeysym, true);
  XTestFakeButtonEvent(XDisplay(), 1, True, CurrentTime);
  XTestFakeButtonEvent(XDisplay(), 1, False, CurrentTime);
  if (modifierKeysym) FakeKey(modifierKeysym, false);
  Pump();
}

}  // namespace

void Click(GtkWidget* widget, unsigned modifierKeysym) {
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  // A widget without a window of its own draws in its parent's, so its allocation is an offset to
  // add. With the window at 100,50 and an allocation of 80x24 at 20,30, the click goes to 160,92.
  // For a widget with its own window the origin is already its corner.
  if (!gtk_widget_get_has_window(widget)) {
    x += widget->allocation.x;
    y += widget->allocation.y;
  }
  ClickAt(x + widget->allocation.width / 2, y + widget->allocation.height / 2, modifierKeysym);
}

void ClickRow(GtkTreeView* view, int row, unsigned modifierKeysym) {
  GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
  // The row must be in view, and the scrolling done, before its rectangle is read; otherwise the
  // click would miss it.
  gtk_tree_view_scroll_to_cell(view, path, nullptr, FALSE, 0, 0);
  Pump();
  GdkRectangle cell{};
  gtk_tree_view_get_background_area(view, path, gtk_tree_view_get_column(view, 0), &cell);
  gtk_tree_path_free(path);
  int x = 0, y = 0;
  // The rectangle is relative to the bin window, which holds the rows without the column headers,
  // so that window's origin is the one to add.
  gdk_window_get_origin(gtk_tree_view_get_bin_window(view), &x, &y);
  ClickAt(x + 10, y + cell.y + cell.height / 2, modifierKeysym);
}

// Sends the WM_DELETE_WINDOW message straight to the window, so no window manager has to be
// running. The toolkit turns it into a delete event, which the program may still refuse.
void SendCloseRequest(GtkWidget* toplevel) {
  Display* dpy = XDisplay();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = GDK_WINDOW_XID(gtk_widget_get_window(toplevel));
  event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, event.xclient.window, False, NoEventMask, &event);
  Pump();
}

namespace {

// The text of the first label inside a widget (a stock button holds an
// image and a label).
std::string LabelText(GtkWidget* widget) {
  if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
  if (!GTK_IS_CONTAINER(widget)) return {};
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  std::string text;
  for (GList* l = children; l && text.empty(); l = l->next) text = LabelText(GTK_WIDGET(l->data));
  g_list_free(children);
  return text;
}

// Depth first, a widget before its children, so the first hit is the first in container order. The
// list from GTK is ours to free, but the widgets in it are not.
void FindWidgets(GtkWidget* widget, GType type, std::vector<GtkWidget*>& found) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) found.push_back(widget);
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l; l = l->next) FindWidgets(GTK_WIDGET(l->data), type, found);
  g_list_free(children);
}

// A mapped window's rectangle on the screen, and whether its centre is the
// centre of the monitor it is on.
bool CentredOnScreen(GtkWindow* window, GdkRectangle& frame) {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
  gdk_window_get_frame_extents(w, &frame);
  GdkScreen* screen = gtk_window_get_screen(window);
  GdkRectangle monitor{};
  gdk_screen_get_monitor_geometry(screen, gdk_screen_get_monitor_at_window(screen, w), &monitor);
  // Twice the distance between the centres, which avoids halving odd sizes: a frame 301 wide at
  // 361 on a monitor 1024 wide gives 722 + 301 - 1024 = -1. The limit of 2 is therefore one pixel.
  const int dx = 2 * frame.x + frame.width - (2 * monitor.x + monitor.width);
  const int dy = 2 * frame.y + frame.height - (2 * monitor.y + monitor.height);
  return std::abs(dx) <= 2 && std::abs(dy) <= 2;
}

// Takes a snapshot while the dialog is open. The strings are copies and stay good after it closes,
// but d.window is a bare pointer, usable only while the dialog exists. The window must be mapped,
// since its frame is measured.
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
    // The text comes back as a new string that has to be freed.
    g_object_get(window, "text", &text, "use-markup", &markup, "message-type", &d.messageType, nullptr);
    d.text = text ? text : "";
    d.textIsMarkup = markup;
    g_free(text);
  }
  if (!GTK_IS_DIALOG(window)) return d;
  std::vector<GtkWidget*> buttons;
  FindWidgets(gtk_dialog_get_action_area(GTK_DIALOG(window)), GTK_TYPE_BUTTON, buttons);
  // Container order need not be the order on the screen, so the buttons are sorted by their left
  // edge.
  std::sort(buttons.begin(), buttons.end(),
            [](GtkWidget* a, GtkWidget* b) { return a->allocation.x < b->allocation.x; });
  for (GtkWidget* b : buttons) {
    d.buttons.push_back(LabelText(b));
    if (gtk_widget_has_default(b)) d.defaultButton = d.buttons.back();
    if (gtk_widget_has_focus(b)) d.focusButton = d.buttons.back();
  }
  std::vector<GtkWidget*> entries;
  FindWidgets(gtk_dialog_get_content_area(GTK_DIALOG(window)), GTK_TYPE_ENTRY, entries);
  if (!entries.empty()) {
    d.entryText = gtk_entry_get_text(GTK_ENTRY(entries.front()));
    std::vector<GtkWidget*> labels;
    FindWidgets(gtk_dialog_get_content_area(GTK_DIALOG(window)), GTK_TYPE_LABEL, labels);
    // A prompt's text is taken from the first label in the content area; a message dialog keeps
    // the text read above.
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

// Shared between AnswerDialogs, which owns it on its stack, and WatchTick. answers[i] belongs to
// seen[i], so the size of seen is also the index of the next answer.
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

std::vector<GtkWindow*> Toplevels() {
  std::vector<GtkWindow*> windows;
  GList* list = gtk_window_list_toplevels();
  for (GList* l = list; l; l = l->next) windows.push_back(GTK_WINDOW(l->data));
  g_list_free(list);
  return windows;
}

constexpr int kGiveUpTicks = 500;  // 10 s at 20 ms: the test fails

// One step every 20 ms: wait for the answered dialog to go, then stop or look for a new one,
// answering at most one a tick. GLib does not run a timeout source again while it is being
// dispatched, so the pumping inside an answer cannot re-enter this.
gboolean WatchTick(gpointer data) {
  auto* watch = static_cast<DialogWatch*>(data);
  // An answer that does not close its dialog would leave the test hanging
  // in the dialog's loop: fail, and close it.
  if (watch->lastAnswered && gtk_widget_get_mapped(GTK_WIDGET(watch->lastAnswered))) {
    // 250 ticks of 20 ms are about 5 s.
    if (++watch->openTicks > 250) {
      ADD_FAILURE() << "the answer did not close the dialog \"" << watch->seen.back().title << "\"";
      gtk_dialog_response(GTK_DIALOG(watch->seen.back().window), GTK_RESPONSE_DELETE_EVENT);
    }
    return TRUE;
  }
  watch->openTicks = 0;
  // Comes after the check for an open dialog, so the watch ends only once the last answered one is
  // gone. It also keeps the index into answers below in range. Giving up records no failure here;
  // the count in AnswerDialogs does.
  if (watch->done() || ++watch->ticks > kGiveUpTicks) {
    watch->finished = true;
    return FALSE;
  }
  for (GtkWindow* w : Toplevels()) {
    if (std::find(watch->known.begin(), watch->known.end(), w) != watch->known.end()) continue;
    if (!gtk_widget_get_mapped(GTK_WIDGET(w)) || !GTK_IS_DIALOG(w)) continue;
    if (g_object_get_data(G_OBJECT(w), "qmtest-answered")) continue;
    // Marked before the answer runs, so that a dialog that stays in existence after closing is not
    // answered twice.
    g_object_set_data(G_OBJECT(w), "qmtest-answered", GINT_TO_POINTER(1));
    // The weak pointer clears lastAnswered when its dialog is destroyed. The old registration has
    // to go first, or the old dialog's end would clear the pointer to the new one.
    if (watch->lastAnswered) g_object_remove_weak_pointer(G_OBJECT(watch->lastAnswered), &watch->lastAnswered);
    watch->lastAnswered = w;
    g_object_add_weak_pointer(G_OBJECT(w), &watch->lastAnswered);
    FocusWindow(GTK_WIDGET(w));
    watch->seen.push_back(Describe(w));
    ExpectAboveMainAndCentred(watch->seen.back());
    watch->answers[watch->seen.size() - 1](watch->seen.back());
    // Each dialog gets the full waiting time again.
    watch->ticks = 0;
    return TRUE;
  }
  return TRUE;
}

}  // namespace

std::vector<DialogView> AnswerDialogs(const std::function<void()>& trigger,
                                      const std::vector<std::function<void(const DialogView&)>>& answers) {
  DialogWatch watch;
  // Windows open before the trigger are never taken for its dialogs.
  watch.known = Toplevels();
  watch.answers = answers;
  // Set up before the trigger, which may not return until its dialog has been answered.
  const guint source = g_timeout_add(20, WatchTick, &watch);
  trigger();
  // After the last dialog closes, the trigger can return before the next tick has noticed, so the
  // watch gets a little longer to finish.
  WaitUntil([&] { return watch.finished; }, std::chrono::milliseconds(2000));
  // A finished watch has returned FALSE, which removed the source already. Otherwise the source
  // must go now, because it points at a local variable; the same holds for the weak pointer.
  if (!watch.finished) g_source_remove(source);
  if (watch.lastAnswered) g_object_remove_weak_pointer(G_OBJECT(watch.lastAnswered), &watch.lastAnswered);
  EXPECT_EQ(watch.seen.size(), answers.size()) << "dialogs that appeared";
  Pump();
  // Dialogs that never appeared become empty views, so callers can index by answer, and
  // AnswerNextDialog can take front(), even after a failure.
  watch.seen.resize(answers.size());
  return watch.seen;
}

DialogView AnswerNextDialog(const std::function<void()>& trigger,
                            const std::function<void(const DialogView&)>& answer) {
  return AnswerDialogs(trigger, {answer}).front();
}

// The label must match exactly. The click goes through the server like a user's, so the button has
// to be visible on the screen.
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

// The dialog is not consulted: the key goes to whatever has the input focus, which WatchTick gave
// to the dialog before calling the answer.
void PressKeyInDialog(const DialogView&, unsigned keysym) {
  PressKey(keysym);
}

void CloseDialog(const DialogView& dialog) {
  SendCloseRequest(GTK_WIDGET(dialog.window));
}

// Replaces the field's content directly, without key events; TypeText is the way to test typing.
void SetPromptText(const DialogView& dialog, const std::string& text) {
  std::vector<GtkWidget*> entries;
  FindWidgets(gtk_dialog_get_content_area(GTK_DIALOG(dialog.window)), GTK_TYPE_ENTRY, entries);
  ASSERT_FALSE(entries.empty());
  gtk_entry_set_text(GTK_ENTRY(entries.front()), text.c_str());
}

namespace {

std::map<std::string, UnprivilegedCase>& Cases() {
  // Created on first use, so cases can be registered from static initialisers in other source
  // files, whatever order those run in.
  static std::map<std::string, UnprivilegedCase> cases;
  return cases;
}

}  // namespace

// A second case under the same name replaces the first. The constant result lets a call initialise
// a static variable.
bool RegisterUnprivilegedCase(const std::string& name, UnprivilegedCase run) {
  Cases()[name] = run;
  return true;
}

// For "--unprivileged-case open /tmp" the case "open" gets {"/tmp"}. The result says whether the
// command line was such a request, not whether the case passed; an unknown name is still a
// request, with status 125, so that main does not run all the tests instead.
bool RunUnprivilegedCaseFromCommandLine(int argc, char** argv, int& status) {
  if (argc < 3 || std::string(argv[1]) != "--unprivileged-case") return false;
  const auto it = Cases().find(argv[2]);
  if (it == Cases().end()) {
    status = 125;
    return true;
  }
  status = it->second(std::vector<std::string>(argv + 3, argv + argc));
  return true;
}

ChildResult RunUnprivileged(const std::string& name, const std::vector<std::string>& args) {
  char self[4096] = {};
  // readlink adds no NUL, so one zero byte of the buffer is kept back to end the path.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  EXPECT_GT(n, 0);
  std::vector<std::string> argv{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                self, "--unprivileged-case", name};
  argv.insert(argv.end(), args.begin(), args.end());
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execvp("setpriv", cargv.data());
    // Reached only when setpriv could not be started. _exit skips the exit handlers and stream
    // buffers copied from the parent.
    _exit(127);
  }
  // While the parent holds a writing end, the loop below would never see the end of the output.
  close(out[1]);
  std::string output;
  char buffer[4096];
  // Read to the end before waiting: a child with more output than the pipe holds would otherwise
  // block, and waitpid with it.
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, got);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A death by signal follows the shell's convention: SIGKILL (9) gives 137.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), output};
}

std::vector<std::string> Entries(TFileListBox* list) {
  std::vector<std::string> names;
  for (int i = 0; i < list->Items.Count(); ++i) names.push_back(list->Items[i]);
  return names;
}

std::vector<int> SelectedRows(TFileListBox* list) {
  std::vector<int> rows;
  for (int i = 0; i < list->Items.Count(); ++i)
    if (list->Selected(i)) rows.push_back(i);
  return rows;
}

void SelectRows(TFileListBox* list, std::initializer_list<int> rows) {
  GtkTreeSelection* s = gtk_tree_view_get_selection(list->TreeView());
  for (int r : rows) {
    GtkTreePath* p = gtk_tree_path_new_from_indices(r, -1);
    gtk_tree_selection_select_path(s, p);
    gtk_tree_path_free(p);
  }
}

int FontPixelSize(GtkWidget* widget) {
  const PangoFontDescription* font = widget->style->font_desc;
  EXPECT_TRUE(pango_font_description_get_size_is_absolute(font));
  // Pango counts in units of 1/1024, and an absolute size is in pixels rather than points: 13312
  // gives 13. A fraction is cut off.
  return pango_font_description_get_size(font) / PANGO_SCALE;
}

GdkRectangle Allocation(GtkWidget* widget) {
  int x = 0, y = 0;
  // The allocation of a widget may be relative to an inner window, so its corner is translated to
  // the toplevel; only the size is used as it stands.
  gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y);
  return {x, y, widget->allocation.width, widget->allocation.height};
}

namespace answer {

Answer Ok(const std::string& text) {
  // Captures a copy of the text, because the answer runs after this call has returned.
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
// These constants are built during static initialisation, so use them from running tests, not from
// another file's static initialiser.
const Answer kOkAsIs = [](const DialogView& d) { ClickDialogButton(d, "OK"); };
const Answer kYes = [](const DialogView& d) { ClickDialogButton(d, "Yes"); };
const Answer kCancel = [](const DialogView& d) { ClickDialogButton(d, "Cancel"); };
const Answer kEscape = [](const DialogView& d) { PressKeyInDialog(d, XK_Escape); };
const Answer kClose = [](const DialogView& d) { CloseDialog(d); };

}  // namespace answer

ErrorReportWatch::ErrorReportWatch() : source_(g_timeout_add(10, Tick, this)) {}

// Tick always returns TRUE, so the source still exists here. It has to be removed because it holds
// a pointer to this object.
ErrorReportWatch::~ErrorReportWatch() { g_source_remove(source_); }

gboolean ErrorReportWatch::Tick(gpointer self) {
  auto* watch = static_cast<ErrorReportWatch*>(self);
  GtkWidget* report = qm::Application.ErrorReportDialog();
  if (report && gtk_widget_get_mapped(report) && !g_object_get_data(G_OBJECT(report), "qmtest-watch-closed")) {
    const DialogView view = Describe(GTK_WINDOW(report));
    ExpectAboveMainAndCentred(view);
    watch->reports.push_back(view.text);
    // Set before the response, so that a report still mapped at the next tick is not recorded
    // again.
    g_object_set_data(G_OBJECT(report), "qmtest-watch-closed", GINT_TO_POINTER(1));
    gtk_dialog_response(GTK_DIALOG(report), GTK_RESPONSE_OK);
  }
  return TRUE;
}

FakeLauncher::FakeLauncher(const std::string& folder, bool executable, bool lingers)
    : folder_(folder.empty() ? own_.path() : folder),
      record_(folder_ + "/args"),
      pids_(folder_ + "/pids"),
      oldPath_(getenv("PATH") ? getenv("PATH") : "") {
  const std::string script = folder_ + "/xdg-open";
  // The script writes its id, then the count and arguments to a temporary file, and renames that
  // last, so a record that exists is complete. Called with "a b", it records "1", NUL, "a b", NUL.
  // The paths stand in single quotes in the script, so the folder's name must not contain one.
  WriteFile(script, "#!/bin/sh\necho $$ >> '" + pids_ + "'\n" +
                        "{ printf '%s\\0' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > '" +
                        record_ + ".tmp'\nmv '" + record_ + ".tmp' '" + record_ + "'\n" +
                        (lingers ? "exec sleep 3\n" : ""));
  chmod(script.c_str(), executable ? 0755 : 0644);
  setenv("PATH", (folder_ + ":" + oldPath_).c_str(), 1);
}

FakeLauncher::~FakeLauncher() {
  setenv("PATH", oldPath_.c_str(), 1);
  // The launchers' own ids ("exec sleep" keeps the id of a lingering one);
  // only one still running as a child of ours is stopped, never an id that
  // another process may have taken since.
  std::istringstream pids(ReadFile(pids_));
  for (pid_t pid; pids >> pid;) {
    // Zero means a child that still runs. One that has ended gives its id and is reaped by this
    // call, and -1 means the id is no child of ours.
    if (waitpid(pid, nullptr, WNOHANG) != 0) continue;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  AdoptOrphans::NoChildLeft();
}

bool FakeLauncher::Settle(std::chrono::milliseconds wait) const {
  // A launcher that has ended has written its whole record, if any.
  return WaitUntil([&] { return AdoptOrphans::NoChildLeft() || Exists(record_); }, wait);
}

std::vector<std::string> FakeLauncher::Recorded(std::chrono::milliseconds wait) {
  Settle(wait);
  const std::string bytes = ReadFile(record_);
  std::vector<std::string> fields;
  std::size_t start = 0;
  // With "1", NUL, "a b", NUL the ends are at 1 and 5, giving "1" and "a b". An empty argument
  // gives an empty field, and bytes after the last NUL are dropped.
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
    fields.push_back(bytes.substr(start, end - start));
  // Otherwise the next call would take this old record for a new launch.
  unlink(record_.c_str());
  return fields;
}

bool FakeLauncher::Ran() const {
  EXPECT_TRUE(Settle(std::chrono::milliseconds(5000))) << "a launcher started but neither recorded nor ended";
  return Exists(record_);
}

}  // namespace qmtest
