// SPDX-License-Identifier: MIT
// Pinging a window as a window manager does (_NET_WM_PING), from a
// connection to the X server of its own, every 50 ms while the event loop
// turns: how long the program took to answer tells whether it kept
// handling its events.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Xlib's connection, declared here so that its header and macros stay out.
struct _XDisplay;

namespace qmtest {

class WmPing {
 public:
  using Clock = std::chrono::steady_clock;
  // Pings `window` (a shown toplevel) once started.
  explicit WmPing(GtkWindow* window, std::chrono::milliseconds interval = std::chrono::milliseconds(50));
  ~WmPing();
  WmPing(const WmPing&) = delete;
  WmPing& operator=(const WmPing&) = delete;

  // Whether the connection is open and the window lists _NET_WM_PING in
  // its WM_PROTOCOLS, as a window manager checks before it pings.
  bool Usable() const noexcept { return display_ && advertised_; }
  // Sends the first ping now and one every interval, from a GLib timer.
  void Start();
  // Stops sending; answers that are there are taken first, and any ping
  // still unanswered counts with its age from then on.
  void Stop();

  int Sent() const noexcept { return sent_; }
  int Answered() const noexcept { return answered_; }
  // The longest time a ping waited for its answer: answered ones by their
  // round trip, unanswered ones by their age (at Stop, or now). As for a
  // window manager's pings, each counts from when it was due: a ping that
  // the event loop sent late counts from one interval after the one
  // before it, and one due but never sent at Stop counts as waiting. Such
  // a late ping's wait leaves out the time the program's thread waited for
  // a processor meanwhile (a machine that lets no process run is not the
  // program's doing), but not the time it spent in a call that held it.
  std::chrono::milliseconds Longest() const;
  // "N of M pings answered", when the longest wait began, and what the
  // window's thread did meanwhile, for a failure's message.
  std::string Report() const;
  // The calling thread's processor time so far.
  static Clock::duration ThreadCpu();

 private:
  static gboolean Tick(gpointer self);
  static gboolean Readable(gint fd, GIOCondition condition, gpointer self);
  void SendPing();
  void TakeAnswers();
  Clock::duration HeldSince(Clock::time_point due, Clock::time_point now) const;
  // The longest wait and when it began.
  std::pair<Clock::duration, Clock::time_point> LongestWait() const;
  // What the window's thread did between `from` and `to`, from the samples.
  std::string ThreadDuring(Clock::time_point from, Clock::time_point to) const;

  // The window's thread as the kernel saw it, every few milliseconds, from
  // a thread of the test's own: whether a long wait was spent running, in
  // a system call, or waiting for a processor.
  struct Sample {
    Clock::time_point at;
    char state;                   // R, S, D, ...
    long syscall;                 // the call it is in; -1 when running
    std::uint64_t cpuNs;          // time on a processor so far
    std::uint64_t queuedNs;       // time runnable but waiting for a processor
    long userTicks, systemTicks;  // of that time, in the program and in the kernel
  };
  void Sampling(std::stop_token stop);
  // The event loop turned: the last time the pings' own timer or reader ran.
  void Turned();
  std::atomic<Clock::time_point> lastTurn_{};
  int thread_ = 0;  // the window's thread id
  mutable std::mutex samplesLock_;
  std::vector<Sample> samples_;
  std::jthread sampler_;

  ::_XDisplay* display_ = nullptr;
  unsigned long target_ = 0;  // Window
  unsigned long root_ = 0;
  unsigned long protocols_ = 0;  // Atom
  unsigned long ping_ = 0;
  bool advertised_ = false;
  std::chrono::milliseconds interval_;
  guint timer_ = 0;
  guint reader_ = 0;
  long serial_ = 0;
  int sent_ = 0;
  int answered_ = 0;
  Clock::duration longest_{};
  Clock::time_point longestDue_{};  // when the longest answered wait began
  Clock::time_point started_{};
  // A ping on its way: when it counts from, and how long this thread had
  // waited for a processor when it was sent.
  struct OnItsWay {
    Clock::time_point since;
    std::optional<Clock::duration> queued;
  };
  std::map<long, OnItsWay> waiting_;  // by serial
  // How long a ping has waited by `now`, less the time this thread has
  // waited for a processor since it was sent.
  Clock::duration WaitOf(const OnItsWay& sent, Clock::time_point now) const;
  std::optional<Clock::time_point> stopped_;
  Clock::time_point nextDue_{};     // when the next ping is due
  Clock::duration cpuAtSend_{};     // the thread's processor time then
  Clock::duration queuedAtSend_{};  // its time waiting for a processor then
  int schedstat_ = -1;              // the window's thread's /proc schedstat
  // The window's thread's time waiting for a processor so far; nothing
  // where the kernel does not tell.
  std::optional<Clock::duration> Queued() const;
};

}  // namespace qmtest
