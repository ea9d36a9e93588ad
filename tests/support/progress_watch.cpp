// SPDX-License-Identifier: MIT
// The progress window watched from inside long work (progress_watch.h).
#include "progress_watch.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <condition_variable>
#include <mutex>

#include "answer_dialogs.h"
#include "widgets/application.h"
#include "wm_ping.h"

namespace qmtest {

namespace {

// Samples a progress window from a 10 ms GLib timer while a command runs its own event loop, and
// sends XTest input for that loop to deliver. Each tick finds the window again by title, turns its
// bar and label into a Sight, records it in the public fields, and may click Cancel once.
// Callbacks run on the thread of that loop. ReleaseLater works beside it from its own thread, so
// it still acts when that loop is stuck.
double MsBetween(ProgressWatch::Clock::time_point from, ProgressWatch::Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The first number of "1,234 of 5,000 files"; -1 for another text.
long LeadingCount(const std::string& text) {
  // -1 means no digit yet, which keeps "no number" apart from a real 0. "1,234 of" goes 1, 12,
  // 123, 1234, then stops at the space.
  long n = -1;
  for (char c : text) {
    if (c == ',') continue;
    if (c < '0' || c > '9') break;
    n = (n < 0 ? 0 : n * 10) + (c - '0');
  }
  return n;
}

}  // namespace

GtkWidget* FirstWidget(GtkWidget* root, GType type) {
  std::vector<GtkWidget*> found;
  FindWidgets(root, type, found);
  return found.empty() ? nullptr : found.front();
}

GtkWindow* ShownWindowTitled(const std::string& title) {
  for (GtkWindow* w : Toplevels()) {
    const char* t = gtk_window_get_title(w);
    if (t && title == t && gtk_widget_get_mapped(GTK_WIDGET(w))) return w;
  }
  return nullptr;
}

void SendClick(GtkWidget* widget) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  // A widget without its own GdkWindow draws in its parent's, so its allocation is an offset from
  // that origin. Origin 100, allocation x 20 and width 80 give a click at x = 160.
  if (!gtk_widget_get_has_window(widget)) {
    x += widget->allocation.x;
    y += widget->allocation.y;
  }
  XTestFakeMotionEvent(display, -1, x + widget->allocation.width / 2, y + widget->allocation.height / 2,
                       CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

void SendKey(unsigned keysym) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const KeyCode code = XKeysymToKeycode(display, keysym);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XFlush(display);
}

void ProgressWatch::Start() {
  started_ = Clock::now();
  // The source holds a bare pointer to this object, so Stop must remove it before the object goes;
  // the destructor does so.
  timer_ = g_timeout_add(10, Tick, this);
}

void ProgressWatch::Stop() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
}

gboolean ProgressWatch::Tick(gpointer data) {
  static_cast<ProgressWatch*>(data)->Look();
  return G_SOURCE_CONTINUE;
}

void ProgressWatch::Look() {
  GtkWindow* window = ShownWindowTitled(title_);
  // Before the window is mapped, and after it closes, a tick records nothing.
  if (!window) return;
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(window));
  GtkWidget* bar = FirstWidget(content, GTK_TYPE_PROGRESS_BAR);
  GtkWidget* label = FirstWidget(content, GTK_TYPE_LABEL);
  GtkWidget* cancel = FirstWidget(gtk_dialog_get_action_area(GTK_DIALOG(window)), GTK_TYPE_BUTTON);
  const Sight sight{MsBetween(started_, Clock::now()),
                    bar ? gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar)) : -1.0,
                    label ? LeadingCount(gtk_label_get_text(GTK_LABEL(label))) : -1};
  // These fields describe the first sighting only; later ticks leave them alone.
  if (!firstSeenMs) {
    firstSeenMs = sight.sinceStartMs;
    modal = gtk_window_get_modal(window);
    transientForMain = gtk_window_get_transient_for(window) == qm::Application.MainWindow();
    cancelHadFocus = cancel && gtk_window_get_focus(window) == cancel;
  }
  // Only repeats in a row are dropped: 0, 0, 5, 0 is kept as 0, 5, 0.
  if (label && (counts.empty() || counts.back() != sight.count)) counts.push_back(sight.count);
  if (onSight) onSight(sight);
  // cancelClicked doubles as the guard against a second click. Both clocks are read before the
  // click is sent, so its delivery counts in what is measured from them.
  if (cancel && !cancelClicked && cancelWhen && cancelWhen(sight)) {
    cancelClicked = Clock::now();
    cpuAtCancel = WmPing::ThreadCpu();
    SendClick(cancel);
  }
}

ReleaseLater::ReleaseLater(SlowFs& fs, std::chrono::milliseconds after)
    : thread_([&fs, after](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        // The predicate is never true, so wait_for returns false on a timeout and on a stop alike;
        // the stop token tells them apart. Destroying the jthread requests the stop and joins, so
        // `fs` must outlive this object.
        if (!cv.wait_for(lock, stop, after, [] { return false; })) {
          if (!stop.stop_requested()) fs.Release();
        }
      }) {}

}  // namespace qmtest
