// SPDX-License-Identifier: MIT
// Looking at long work from inside it: the progress window of one caption
// watched every 10 ms from a timer that the command's own event loop runs,
// with its Cancel clicked when the test says; real clicks and keys sent
// through XTest without waiting for them (the running command's loop
// delivers them); and a release of the slow file system's held requests
// that comes later, so that a command that never ends fails its test
// rather than holding it.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "slow_fs.h"

namespace qmtest {

// The first widget of `type` in the tree below `root`, if any.
GtkWidget* FirstWidget(GtkWidget* root, GType type);
// The mapped toplevel with this title, if any.
GtkWindow* ShownWindowTitled(const std::string& title);
// The first widget of `type` at or under `root`, or null.
GtkWidget* FirstWidget(GtkWidget* root, GType type);
// A click at the widget's centre, or a key pressed and released, left for
// the event loop that runs to deliver: nothing here waits for it.
void SendClick(GtkWidget* widget);
void SendKey(unsigned keysym);

class ProgressWatch {
 public:
  using Clock = std::chrono::steady_clock;
  struct Sight {
    double sinceStartMs;  // since Start
    double fraction;      // the bar's
    long count;           // the count label's number; -1 without a label
  };
  explicit ProgressWatch(std::string title) : title_(std::move(title)) {}
  ~ProgressWatch() { Stop(); }
  ProgressWatch(const ProgressWatch&) = delete;
  ProgressWatch& operator=(const ProgressWatch&) = delete;

  void Start();
  void Stop();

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
  static gboolean Tick(gpointer data);
  void Look();

  std::string title_;
  Clock::time_point started_;
  guint timer_ = 0;
};

// Lets every held request of the mount go on after `after`, unless
// dismissed first: a command that does not end on Cancel fails its test
// instead of holding it for ever. It only talks to the daemon.
class ReleaseLater {
 public:
  ReleaseLater(SlowFs& fs, std::chrono::milliseconds after);

 private:
  std::jthread thread_;
};

}  // namespace qmtest
