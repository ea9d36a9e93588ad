// SPDX-License-Identifier: MIT
#include "wm_ping.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "stall_stacks.h"

namespace qmtest {

WmPing::WmPing(GtkWindow* window, std::chrono::milliseconds interval) : interval_(interval) {
  thread_ = static_cast<int>(syscall(SYS_gettid));
  schedstat_ =
      open(("/proc/self/task/" + std::to_string(thread_) + "/schedstat").c_str(), O_RDONLY | O_CLOEXEC);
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
  if (schedstat_ >= 0) close(schedstat_);
}

void WmPing::Start() {
  if (!display_ || timer_) return;
  stopped_.reset();
  started_ = Clock::now();
  reader_ = g_unix_fd_add(ConnectionNumber(display_), G_IO_IN, Readable, this);
  timer_ = g_timeout_add(static_cast<guint>(interval_.count()), Tick, this);
  {
    const std::lock_guard lock(samplesLock_);
    samples_.clear();
    samples_.reserve(1 << 15);  // a minute's samples without allocating
  }
  stall::Watch();
  Turned();
  sampler_ = std::jthread([this](std::stop_token stop) { Sampling(stop); });
  SendPing();
}

void WmPing::Stop() {
  if (!timer_) return;
  TakeAnswers();
  g_source_remove(timer_);
  g_source_remove(reader_);
  timer_ = reader_ = 0;
  stopped_ = Clock::now();
  sampler_ = {};  // stops and joins it
  // The ping due last, if the event loop never got to send it, waits still.
  const Clock::duration held = HeldSince(nextDue_, *stopped_);
  if (held > longest_) {
    longest_ = held;
    longestDue_ = *stopped_ - held;
  }
}

WmPing::Clock::duration WmPing::ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// How long before `now` the event loop has kept a ping due at `due`
// waiting: the time past it, less the time this thread has waited for a
// processor since the last ping. A machine too busy to let the process
// run at all holds every program alike; what counts is the time the
// program spent on something other than its events, running or held in a
// call. Where the kernel does not tell the waiting time, no more than the
// thread ran counts.
WmPing::Clock::duration WmPing::HeldSince(Clock::time_point due, Clock::time_point now) const {
  if (now <= due) return {};
  const Clock::duration late = now - due;
  const std::optional<Clock::duration> queued = Queued();
  if (!queued) return std::min<Clock::duration>(late, ThreadCpu() - cpuAtSend_);
  const Clock::duration waited = *queued - queuedAtSend_;
  return late > waited ? late - waited : Clock::duration{};
}

// The answer comes through this thread's own event loop: a machine too
// busy to let the thread run holds it as it holds every program, and that
// time does not count, as for a ping sent late.
WmPing::Clock::duration WmPing::WaitOf(const OnItsWay& sent, Clock::time_point now) const {
  const Clock::duration wait = now - sent.since;
  const std::optional<Clock::duration> queued = Queued();
  if (!sent.queued || !queued) return wait;
  const Clock::duration waited = *queued - *sent.queued;
  return wait > waited ? wait - waited : Clock::duration{};
}

std::optional<WmPing::Clock::duration> WmPing::Queued() const {
  char text[128];
  const ssize_t n = schedstat_ >= 0 ? pread(schedstat_, text, sizeof text - 1, 0) : -1;
  if (n <= 0) return std::nullopt;
  text[n] = '\0';
  unsigned long long cpu = 0, queued = 0;
  if (std::sscanf(text, "%llu %llu", &cpu, &queued) != 2) return std::nullopt;
  return std::chrono::nanoseconds(queued);
}

std::chrono::milliseconds WmPing::Longest() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(LongestWait().first);
}

std::pair<WmPing::Clock::duration, WmPing::Clock::time_point> WmPing::LongestWait() const {
  std::pair longest{longest_, longestDue_};
  const Clock::time_point now = stopped_.value_or(Clock::now());
  for (const auto& [serial, sent] : waiting_) {
    const Clock::duration wait = WaitOf(sent, now);
    if (wait > longest.first) longest = {wait, sent.since};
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
    report += ThreadDuring(due, due + wait);
    report += stall::Describe(due, due + wait);
  }
  return report;
}

// Reads a whole /proc file again from its start into `text`; false when
// it cannot.
static bool Reread(int fd, char (&text)[512]) {
  const ssize_t n = fd >= 0 ? pread(fd, text, sizeof text - 1, 0) : -1;
  if (n <= 0) return false;
  text[n] = '\0';
  return true;
}

// Allocates nothing and keeps its files open: under the sanitizers every
// allocation costs a stack trace, and this thread must not slow the one it
// watches.
void WmPing::Sampling(std::stop_token stop) {
  const std::string task = "/proc/self/task/" + std::to_string(thread_) + "/";
  const int statFd = open((task + "stat").c_str(), O_RDONLY | O_CLOEXEC);
  const int schedFd = open((task + "schedstat").c_str(), O_RDONLY | O_CLOEXEC);
  const int callFd = open((task + "syscall").c_str(), O_RDONLY | O_CLOEXEC);
  char text[512];
  while (!stop.stop_requested()) {
    Sample s{Clock::now(), '?', -1, 0, 0, 0, 0};
    if (Reread(statFd, text)) {
      // After "pid (name) ": the state, then fields 4 to 13 of proc(5), then
      // the user and system times.
      if (const char* paren = std::strrchr(text, ')')) {
        std::sscanf(paren + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &s.state, &s.userTicks,
                    &s.systemTicks);
      }
    }
    if (Reread(schedFd, text)) {
      unsigned long long cpu = 0, queued = 0;
      std::sscanf(text, "%llu %llu", &cpu, &queued);
      s.cpuNs = cpu;
      s.queuedNs = queued;
    }
    if (Reread(callFd, text) && text[0] >= '0' && text[0] <= '9') s.syscall = std::strtol(text, nullptr, 10);
    {
      const std::lock_guard lock(samplesLock_);
      samples_.push_back(s);
    }
    // Running, with the loop not turned for longer than a ping's interval
    // and then some: note where.
    if (s.state == 'R' && s.at - lastTurn_.load() > interval_ + std::chrono::milliseconds(30))
      stall::SampleNow();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (const int fd : {statFd, schedFd, callFd}) {
    if (fd >= 0) close(fd);
  }
}

// "; meanwhile the thread ran 12 ms, waited 480 ms for a processor, ..."
std::string WmPing::ThreadDuring(Clock::time_point from, Clock::time_point to) const {
  const std::lock_guard lock(samplesLock_);
  const auto before = [](const Sample& s, Clock::time_point t) { return s.at < t; };
  const auto first = std::lower_bound(samples_.begin(), samples_.end(), from, before);
  const auto last = std::lower_bound(first, samples_.end(), to, before);
  if (last - first < 2) return "";
  const Sample& a = *first;
  const Sample& b = *(last - 1);
  std::map<std::string, int> seen;  // "S in call 7" -> samples
  for (auto it = first; it != last; ++it) {
    std::string what(1, it->state);
    if (it->syscall >= 0) what += " in call " + std::to_string(it->syscall);
    ++seen[what];
  }
  std::ostringstream out;
  const auto ms = [](std::uint64_t ns) { return ns / 1000000; };
  const long tick = 1000 / sysconf(_SC_CLK_TCK);
  out << "; meanwhile the window's thread ran " << ms(b.cpuNs - a.cpuNs) << " ms (about "
      << (b.userTicks - a.userTicks) * tick << " ms in the program, "
      << (b.systemTicks - a.systemTicks) * tick << " ms in the kernel) and waited "
      << ms(b.queuedNs - a.queuedNs) << " ms for a processor; its states, of " << (last - first)
      << " samples:";
  for (const auto& [what, n] : seen) out << " " << what << " x" << n << ",";
  std::string text = out.str();
  text.pop_back();
  return text;
}

void WmPing::Turned() { lastTurn_.store(Clock::now()); }

gboolean WmPing::Tick(gpointer self) {
  auto* ping = static_cast<WmPing*>(self);
  ping->Turned();
  ping->TakeAnswers();
  ping->SendPing();
  return G_SOURCE_CONTINUE;
}

gboolean WmPing::Readable(gint, GIOCondition, gpointer self) {
  static_cast<WmPing*>(self)->Turned();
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
  waiting_[serial_] = {sent_ > 0 ? now - HeldSince(nextDue_, now) : now, Queued()};
  nextDue_ = now + interval_;
  cpuAtSend_ = ThreadCpu();
  queuedAtSend_ = Queued().value_or(Clock::duration{});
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
    const Clock::duration wait = WaitOf(it->second, now);
    if (wait > longest_) {
      longest_ = wait;
      longestDue_ = it->second.since;
    }
    ++answered_;
    waiting_.erase(it);
  }
}

}  // namespace qmtest
