// SPDX-License-Identifier: MIT
#include "wm_ping.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>

#include <time.h>

#include <algorithm>
#include <string>

namespace qmtest {

WmPing::WmPing(GtkWindow* window, std::chrono::milliseconds interval) : interval_(interval) {
  display_ = XOpenDisplay(gdk_display_get_name(gdk_display_get_default()));
  if (!display_) return;
  target_ = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window)));
  root_ = DefaultRootWindow(display_);
  protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
  ping_ = XInternAtom(display_, "_NET_WM_PING", False);
  Atom* listed = nullptr;
  int count = 0;
  if (XGetWMProtocols(display_, target_, &listed, &count)) {
    advertised_ = std::find(listed, listed + count, ping_) != listed + count;
    XFree(listed);
  }
  // The toolkit answers by sending the message back to the root window
  // with SubstructureNotify and SubstructureRedirect.
  XSelectInput(display_, root_, SubstructureNotifyMask);
  XSync(display_, False);
}

WmPing::~WmPing() {
  Stop();
  if (display_) XCloseDisplay(display_);
}

void WmPing::Start() {
  if (!display_ || timer_) return;
  stopped_.reset();
  started_ = Clock::now();
  reader_ = g_unix_fd_add(ConnectionNumber(display_), G_IO_IN, Readable, this);
  timer_ = g_timeout_add(static_cast<guint>(interval_.count()), Tick, this);
  SendPing();
}

void WmPing::Stop() {
  if (!timer_) return;
  TakeAnswers();
  g_source_remove(timer_);
  g_source_remove(reader_);
  timer_ = reader_ = 0;
  stopped_ = Clock::now();
  // The ping due last, if the event loop never got to send it, waits still.
  const Clock::duration held = HeldSince(nextDue_, *stopped_);
  if (held > longest_) {
    longest_ = held;
    longestDue_ = *stopped_ - held;
  }
}

// The main thread's processor time so far.
WmPing::Clock::duration WmPing::ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// How long before `now` the event loop has kept a ping due at `due`
// waiting: the time past it, but no more than this thread has run since
// the last ping. A machine too busy to let the process run at all holds
// every program alike; what counts is the time the program spent on
// something other than its events.
WmPing::Clock::duration WmPing::HeldSince(Clock::time_point due, Clock::time_point now) const {
  if (now <= due) return {};
  return std::min<Clock::duration>(now - due, ThreadCpu() - cpuAtSend_);
}

std::chrono::milliseconds WmPing::Longest() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(LongestWait().first);
}

std::pair<WmPing::Clock::duration, WmPing::Clock::time_point> WmPing::LongestWait() const {
  std::pair longest{longest_, longestDue_};
  const Clock::time_point now = stopped_.value_or(Clock::now());
  for (const auto& [serial, sent] : waiting_) {
    if (now - sent > longest.first) longest = {now - sent, sent};
  }
  return longest;
}

std::string WmPing::Report() const {
  const auto [wait, due] = LongestWait();
  std::string report = std::to_string(answered_) + " of " + std::to_string(sent_) + " pings answered";
  if (sent_ > 0) {
    const auto ms = [](Clock::duration d) {
      return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    report += "; the longest wait, " + ms(wait) + " ms, from " + ms(due - started_) + " ms after the start";
  }
  return report;
}

gboolean WmPing::Tick(gpointer self) {
  auto* ping = static_cast<WmPing*>(self);
  ping->TakeAnswers();
  ping->SendPing();
  return G_SOURCE_CONTINUE;
}

gboolean WmPing::Readable(gint, GIOCondition, gpointer self) {
  static_cast<WmPing*>(self)->TakeAnswers();
  return G_SOURCE_CONTINUE;
}

void WmPing::SendPing() {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = target_;
  event.xclient.message_type = protocols_;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(ping_);
  event.xclient.data.l[1] = ++serial_;  // the timestamp a window manager would put there
  event.xclient.data.l[2] = static_cast<long>(target_);
  // A window manager pings on a clock of its own: one due while this
  // process held its event loop counts from then.
  const Clock::time_point now = Clock::now();
  waiting_[serial_] = sent_ > 0 ? now - HeldSince(nextDue_, now) : now;
  nextDue_ = now + interval_;
  cpuAtSend_ = ThreadCpu();
  ++sent_;
  XSendEvent(display_, target_, False, NoEventMask, &event);
  XFlush(display_);
}

void WmPing::TakeAnswers() {
  const Clock::time_point now = Clock::now();
  while (XPending(display_) > 0) {
    XEvent event{};
    XNextEvent(display_, &event);
    if (event.type != ClientMessage || event.xclient.message_type != protocols_ ||
        static_cast<Atom>(event.xclient.data.l[0]) != ping_ || event.xclient.window != root_)
      continue;
    const auto it = waiting_.find(event.xclient.data.l[1]);
    if (it == waiting_.end()) continue;
    if (now - it->second > longest_) {
      longest_ = now - it->second;
      longestDue_ = it->second;
    }
    ++answered_;
    waiting_.erase(it);
  }
}

}  // namespace qmtest
