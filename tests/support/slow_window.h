// SPDX-License-Identifier: MIT
// What the window tests on the slow file system share: the window on a
// mount of it, the folder as read from its backing, the progress window
// watched (and its Cancel clicked) from a timer that the command's own
// event loop runs, and a safety release of held requests.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "answer_dialogs.h"
#include "file_list_rows.h"
#include "shown_form.h"
#include "slow_fs.h"
#include "temp_dir.h"
#include "unit1.h"
#include "widgets/application.h"
#include "widgets/long_work.h"
#include "wm_ping.h"
#include "x_input.h"

namespace qmtest::slow_window {

using qmtest::Entries;
using qmtest::SlowFs;
using qmtest::SlowFsOptions;
using Clock = std::chrono::steady_clock;
using Names = std::vector<std::string>;
using namespace std::chrono_literals;

// With the plain calls a held call holds the main thread with it: nothing
// can answer meanwhile, so a test of a held call has nothing to look at.
#define RING_OR_SKIP()                                                     \
  do {                                                                     \
    if (!qm::LongWork::Queue().UsesRing())                                 \
      GTEST_SKIP() << "no io_uring: a held call holds the window with it"; \
  } while (0)

inline double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The files of a folder by name, sorted.
inline Names FolderNames(const std::string& folder) {
  Names names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

inline Names Sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

inline bool IsUpper(const std::string& name) { return !name.empty() && name[0] == 'F'; }

inline std::size_t CountUpper(const Names& names) {
  return std::count_if(names.begin(), names.end(), IsUpper);
}

inline std::string FileName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "f%04d", i);
  return name;
}

// `count` empty files f0000, f0001, ... made in `folder`.
inline void MakeFiles(const std::string& folder, int count) {
  for (int i = 0; i < count; ++i) qmtest::Touch(folder + "/" + FileName(i), "");
}

// Rename requests the mount received (one with RENAME_NOREPLACE counts
// under "rename" as well).
inline std::uint64_t Renames(SlowFs& fs) {
  const qmtest::SlowFsCounts counts = fs.Counts();
  const auto it = counts.find("rename");
  return it == counts.end() ? 0 : it->second;
}

inline GtkWidget* FirstWidget(GtkWidget* root, GType type) {
  std::vector<GtkWidget*> found;
  qmtest::FindWidgets(root, type, found);
  return found.empty() ? nullptr : found.front();
}

// The mapped toplevel with this title, if any.
inline GtkWindow* ShownWindowTitled(const std::string& title) {
  for (GtkWindow* w : qmtest::Toplevels()) {
    const char* t = gtk_window_get_title(w);
    if (t && title == t && gtk_widget_get_mapped(GTK_WIDGET(w))) return w;
  }
  return nullptr;
}

// A click at the widget's centre through XTest, left for the event loop
// that runs to deliver: nothing here waits for it.
inline void SendClick(GtkWidget* widget) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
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

inline void SendKey(unsigned keysym) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const KeyCode code = XKeysymToKeycode(display, keysym);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XFlush(display);
}

// The first number of "1,234 of 5,000 files"; -1 for another text.
inline long LeadingCount(const std::string& text) {
  long n = -1;
  for (char c : text) {
    if (c == ',') continue;
    if (c < '0' || c > '9') break;
    n = (n < 0 ? 0 : n * 10) + (c - '0');
  }
  return n;
}

// Watches for the progress window of one caption every 10 ms, from a
// timer that the command's own event loop runs, and clicks its Cancel once
// `cancelWhen` holds.
class ProgressWatch {
 public:
  struct Sight {
    double sinceStartMs;  // since Start
    double fraction;      // the bar's
    long count;           // the count label's number; -1 without a label
  };
  explicit ProgressWatch(std::string title) : title_(std::move(title)) {}
  ~ProgressWatch() { Stop(); }
  ProgressWatch(const ProgressWatch&) = delete;
  ProgressWatch& operator=(const ProgressWatch&) = delete;

  void Start() {
    started_ = Clock::now();
    timer_ = g_timeout_add(10, Tick, this);
  }
  void Stop() {
    if (timer_) g_source_remove(timer_);
    timer_ = 0;
  }

  std::function<bool(const Sight&)> cancelWhen;
  std::function<void(const Sight&)> onSight;  // on every sighting

  std::optional<double> firstSeenMs;
  std::vector<long> counts;  // the count label's numbers, each change
  bool modal = false;
  bool transientForMain = false;
  bool cancelHadFocus = false;
  std::optional<Clock::time_point> cancelClicked;
  Clock::duration cpuAtCancel{};  // the window's thread's processor time then

 private:
  static gboolean Tick(gpointer data) {
    static_cast<ProgressWatch*>(data)->Look();
    return G_SOURCE_CONTINUE;
  }
  void Look() {
    GtkWindow* window = ShownWindowTitled(title_);
    if (!window) return;
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(window));
    GtkWidget* bar = FirstWidget(content, GTK_TYPE_PROGRESS_BAR);
    GtkWidget* label = FirstWidget(content, GTK_TYPE_LABEL);
    GtkWidget* cancel = FirstWidget(gtk_dialog_get_action_area(GTK_DIALOG(window)), GTK_TYPE_BUTTON);
    const Sight sight{MsBetween(started_, Clock::now()),
                      bar ? gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar)) : -1.0,
                      label ? LeadingCount(gtk_label_get_text(GTK_LABEL(label))) : -1};
    if (!firstSeenMs) {
      firstSeenMs = sight.sinceStartMs;
      modal = gtk_window_get_modal(window);
      transientForMain = gtk_window_get_transient_for(window) == qm::Application.MainWindow();
      cancelHadFocus = cancel && gtk_window_get_focus(window) == cancel;
    }
    if (label && (counts.empty() || counts.back() != sight.count)) counts.push_back(sight.count);
    if (onSight) onSight(sight);
    if (cancel && !cancelClicked && cancelWhen && cancelWhen(sight)) {
      cancelClicked = Clock::now();
      cpuAtCancel = qmtest::WmPing::ThreadCpu();
      SendClick(cancel);
    }
  }

  std::string title_;
  Clock::time_point started_;
  guint timer_ = 0;
};

// Lets every held request of the mount go on after `after`, unless
// dismissed first: a command that does not end on Cancel fails its test
// instead of holding it for ever. It only talks to the daemon.
class ReleaseLater {
 public:
  ReleaseLater(SlowFs& fs, std::chrono::milliseconds after)
      : thread_([&fs, after](std::stop_token stop) {
          std::mutex m;
          std::condition_variable_any cv;
          std::unique_lock lock(m);
          if (!cv.wait_for(lock, stop, after, [] { return false; })) {
            if (!stop.stop_requested()) fs.Release();
          }
        }) {}

 private:
  std::jthread thread_;
};

// The window on a mount of the slow file system, its chooser on the mount.
struct SlowFolderWindow {
  explicit SlowFolderWindow(const SlowFsOptions& options) : fs(options) {}
  bool Fill(int files) {
    if (fs.state() != SlowFs::State::Mounted) return false;
    MakeFiles(fs.backing(), files);
    form->DirectoryEdit1->SetDirectory(fs.path());
    return list()->Items.Count() == files;
  }
  TFileListBox* list() const { return form->FileListBox1; }
  void SelectAll() { form->ButtonSelectAll->Click(); }
  void Keys(unsigned keysym, std::initializer_list<unsigned> modifiers) {
    qmtest::FocusWindow(GTK_WIDGET(form.Window()));
    qmtest::PressKeys(keysym, modifiers);
  }
  // Every entry names a file of the folder and every file is listed.
  void ExpectListIsTheFolder() { EXPECT_EQ(Sorted(Entries(list())), FolderNames(fs.backing())); }

  SlowFs fs;
  qmtest::ShownForm form;
};

// The sanitizers' checks make every step of the program a few times
// slower; their run looks for memory faults, so its time limits grow alike.
#ifdef __SANITIZE_ADDRESS__
inline constexpr int kSanitizerSlowdown = 3;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

}  // namespace qmtest::slow_window
