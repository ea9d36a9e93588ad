// SPDX-License-Identifier: MIT
#include "widgets/long_work.h"

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <exception>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/fileops.h"
#include "core/progress_text.h"
#include "core/utf8.h"
#include "widgets/application.h"
#include "widgets/form.h"

namespace qm {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kProgressDelay = std::chrono::milliseconds(500);
constexpr guint kRedrawMs = 100;  // the progress window is redrawn at most 10 times a second
// While answers come back without waiting, events are still handled this often.
constexpr auto kEventInterval = std::chrono::milliseconds(10);
// How long to look for an answer before sleeping until it comes: about what
// a rename on a local disk takes in the kernel's worker.
constexpr auto kSpin = std::chrono::microseconds(50);

// The server destroys every window of ours once the connection is gone.
// Its descriptor is made to name /dev/null rather than closed, so that no
// file opened after it (by an AtClose function) gets its number, where a
// late write of Xlib's would go.
void CloseDisplay() {
  GdkDisplay* gdk = gdk_display_get_default();
  if (!gdk) return;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk);
  XSync(display, False);
  const int connection = ConnectionNumber(display);
  const int nowhere = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nowhere < 0 || dup3(nowhere, connection, O_CLOEXEC) < 0) close(connection);
  if (nowhere >= 0) close(nowhere);
}

// The queue, the answers' way back into the event loop, and the requests on
// their way. One for the process, made when long work first runs.
class Engine {
 public:
  static Engine& Get() {
    if (!made_) made_ = new Engine();  // lives to the end: requests may outlive every window
    return *made_;
  }
  // The engine, or null while no long work has run and nothing was asked of it.
  static Engine* IfMade() noexcept { return made_; }

  RequestQueue& Queue() { return *queue_; }

  RequestQueue::Ticket Send(const FileRequest& request, detail::Pending* pending, bool linkNext, bool drain) {
    ++sent[static_cast<std::size_t>(request.kind)];
    const RequestQueue::Ticket ticket = queue_->Submit(request, linkNext, drain);
    pending_.emplace(ticket, pending);
    return ticket;
  }
  void Redirect(RequestQueue::Ticket ticket, detail::Pending* pending) {
    const auto it = pending_.find(ticket);
    if (it == pending_.end()) return;
    delete it->second;
    it->second = pending;
  }

  // Takes the answers that are there and hands each to its request.
  void Route() {
    queue_->Collect(answers_);
    ++batch;
    // Each answer is counted as handed out before its request gets it: a
    // request whose handling comes back here (an error report's own loop, a
    // signal or a lost display ending the process from inside it) leaves
    // the answers after it to the inner call, in order, and none to this one.
    while (routed_ < answers_.size()) {
      const RequestQueue::Done done = answers_[routed_++];
      const auto it = pending_.find(done.ticket);
      if (it == pending_.end()) continue;
      detail::Pending* pending = it->second;
      pending_.erase(it);
      // Handing out a long batch takes a while: a chain released by one of
      // its answers starts now rather than when this thread next enters
      // the kernel.
      queue_->Resume();
      bool finished = true;
      Dispatch([&] { finished = pending->Answered(done.answer); });
      if (finished) delete pending;
    }
    answers_.clear();
    routed_ = 0;
    if (pending_.empty() && !retired_.empty()) {
      for (const int fd : retired_) close(fd);
      retired_.clear();
    }
  }

  bool Closing() const noexcept { return closing_; }
  std::size_t BatchSize() const noexcept { return std::max<std::size_t>(answers_.size(), 1); }

  // A descriptor that requests on their way may still name: from now on
  // it names no folder, so that those not yet made fail; it is closed once
  // no request is on its way.
  // The folder descriptors that lanes name their requests from.
  void Track(int fd, bool inUse) {
    if (inUse) {
      laneFds_.push_back(fd);
    } else {
      laneFds_.erase(std::remove(laneFds_.begin(), laneFds_.end(), fd), laneFds_.end());
    }
  }

  void TrackLane(detail::WorkLane* lane, bool alive) {
    if (alive) {
      lanes_.push_back(lane);
    } else {
      lanes_.erase(std::remove(lanes_.begin(), lanes_.end(), lane), lanes_.end());
    }
  }

  void Retire(int fd) {
    if (fd < 0) return;
    Track(fd, false);
    if (nowhere_ < 0) nowhere_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nowhere_ >= 0) dup3(nowhere_, fd, O_CLOEXEC);
    retired_.push_back(fd);
  }
  int depth = 0;            // long works alive
  std::uint64_t batch = 0;  // answers taken in so far, as batches
  std::uint64_t sent[static_cast<std::size_t>(FileRequest::Kind::Sync) + 1] = {};  // requests sent, by kind
  Clock::time_point lastEvents = Clock::now();

  // The process ends (see detail::FinishAndExit): requests not yet made
  // are not made any more, but for those that finish a move already begun;
  // once every operation on its way has ended, so that no file is left
  // under a name of ours, the AtClose functions run. Called again from
  // inside (the display found gone while an AtClose function reports an
  // error), it takes up where it is: each part is done once.
  void Finish(bool closeDisplay) {
    closing_ = true;
    for (const int fd : std::vector<int>(laneFds_)) Retire(fd);
    for (detail::WorkLane* lane : std::vector<detail::WorkLane*>(lanes_)) lane->LeaveToFinish();
    if (closeDisplay) CloseDisplay();
    while (!pending_.empty()) {
      if (queue_->Descriptor() >= 0) {
        pollfd fd{queue_->Descriptor(), POLLIN, 0};
        poll(&fd, 1, -1);
      }
      Route();
    }
    while (atCloseRun_ < atClose_.size()) Dispatch(atClose_[atCloseRun_++]);
  }
  void AtClose(std::function<void()> last) { atClose_.push_back(std::move(last)); }

 private:
  Engine() : queue_(RequestQueue::Open()) {
    static GSourceFuncs funcs = {Prepare, Check, DispatchAnswers, nullptr, nullptr, nullptr};
    source_ = g_source_new(&funcs, sizeof(GSource));
    g_source_set_can_recurse(source_, TRUE);
    if (queue_->Descriptor() >= 0) {
      fdTag_ = g_source_add_unix_fd(source_, queue_->Descriptor(), G_IO_IN);
    } else {
      // Plain calls run only when nothing else waits, so that redraws and
      // input go first.
      g_source_set_priority(source_, G_PRIORITY_DEFAULT_IDLE);
    }
    g_source_attach(source_, nullptr);
    gdk_event_handler_set(HandleEvent, this, nullptr);
  }

  bool Ready() const {
    if (queue_->Descriptor() < 0) return queue_->Waiting() > 0;
    return (g_source_query_unix_fd(source_, fdTag_) & G_IO_IN) != 0;
  }
  static gboolean Prepare(GSource*, gint* timeout) {
    Engine& e = Get();
    const bool plainWork = e.queue_->Descriptor() < 0 && e.queue_->Waiting() > 0;
    *timeout = plainWork ? 0 : -1;
    return plainWork;
  }
  static gboolean Check(GSource*) { return Get().Ready(); }
  static gboolean DispatchAnswers(GSource*, GSourceFunc, gpointer) {
    Get().Route();
    return G_SOURCE_CONTINUE;
  }

  // Every event goes through here. While work runs, the main window takes
  // no input: a key or click on it waits until the work is over, as it
  // would wait for a program that is busy, or is dropped while the
  // progress window is up, as for any modal window; a text field that
  // keeps its input (the chooser during a fill) gets its own at once. The
  // window manager's close of the main window cannot wait for the work.
  static void HandleEvent(GdkEvent* event, gpointer data) {
    Engine& e = *static_cast<Engine*>(data);
    if (e.depth > 0 && OnMainWindow(event->any.window)) {
      if (event->type == GDK_DELETE) detail::FinishAndExit(/*closeDisplay=*/true, 0);
      if (IsInput(event->type) && !e.ForKeptWidget(event)) {
        if (!e.progressShown) e.held_.push_back(gdk_event_copy(event));
        return;
      }
    }
    gtk_main_do_event(event);
  }
  static bool OnMainWindow(GdkWindow* window) {
    GtkWindow* main = Application.MainWindow();
    return main && window && gtk_widget_get_window(GTK_WIDGET(main)) == gdk_window_get_toplevel(window);
  }
  static bool IsInput(GdkEventType type) {
    switch (type) {
      case GDK_BUTTON_PRESS:
      case GDK_2BUTTON_PRESS:
      case GDK_3BUTTON_PRESS:
      case GDK_BUTTON_RELEASE:
      case GDK_KEY_PRESS:
      case GDK_KEY_RELEASE:
      case GDK_SCROLL:
      case GDK_DRAG_ENTER:
      case GDK_DRAG_MOTION:
      case GDK_DROP_START: return true;
      default: return false;
    }
  }
  bool ForKeptWidget(GdkEvent* event) const {
    if (!keepInput) return false;
    if (event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE)
      return gtk_widget_has_focus(keepInput);
    GtkWidget* target = gtk_get_event_widget(event);
    return target && (target == keepInput || gtk_widget_is_ancestor(target, keepInput));
  }

 public:
  GtkWidget* keepInput = nullptr;  // of the innermost work
  bool progressShown = false;      // a progress window is up

  // Once no work runs, the input that waited for it is handled, in order.
  void WorkEnded() {
    if (depth > 0 || held_.empty() || replay_) return;
    replay_ = g_idle_add_full(G_PRIORITY_HIGH, Replay, this, nullptr);
  }

 private:
  static gboolean Replay(gpointer data) {
    Engine& e = *static_cast<Engine*>(data);
    e.replay_ = 0;
    while (e.depth == 0 && !e.held_.empty()) {
      GdkEvent* event = e.held_.front();
      e.held_.erase(e.held_.begin());
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    return G_SOURCE_REMOVE;
  }
  std::vector<GdkEvent*> held_;
  guint replay_ = 0;

  std::unique_ptr<RequestQueue> queue_;
  GSource* source_ = nullptr;
  gpointer fdTag_ = nullptr;
  std::unordered_map<RequestQueue::Ticket, detail::Pending*> pending_;
  std::vector<RequestQueue::Done> answers_;
  std::vector<int> retired_;
  std::vector<int> laneFds_;
  std::vector<detail::WorkLane*> lanes_;
  std::size_t routed_ = 0;  // of answers_, handed out
  int nowhere_ = -1;
  bool closing_ = false;
  std::vector<std::function<void()>> atClose_;
  std::size_t atCloseRun_ = 0;
  static inline Engine* made_ = nullptr;
};

}  // namespace

namespace detail {

RequestQueue::Ticket Send(const FileRequest& request, Pending* pending, bool linkNext, bool drain) {
  return Engine::Get().Send(request, pending, linkNext, drain);
}

std::uint64_t RequestsSent(FileRequest::Kind kind) {
  return Engine::Get().sent[static_cast<std::size_t>(kind)];
}

void Cancel(RequestQueue::Ticket ticket) { Engine::Get().Queue().Cancel(ticket); }

bool QueueUsesRing() { return Engine::Get().Queue().UsesRing(); }

void Redirect(RequestQueue::Ticket ticket, Pending* pending) { Engine::Get().Redirect(ticket, pending); }

void Retire(int fd) { Engine::Get().Retire(fd); }

void TrackLane(WorkLane* lane, bool alive) { Engine::Get().TrackLane(lane, alive); }

void TrackLaneFolder(int fd, bool inUse) {
  if (fd >= 0) Engine::Get().Track(fd, inUse);
}

void Iterate(bool wait) {
  g_main_context_iteration(nullptr, wait);
  Engine::Get().lastEvents = Clock::now();
}

void IterateUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) {
    Iterate(/*wait=*/false);
    return;
  }
  // A timer that only ends the wait.
  GSource* timer = g_timeout_source_new(static_cast<guint>(left.count()));
  g_source_set_callback(
      timer, [](gpointer) { return gboolean{G_SOURCE_REMOVE}; }, nullptr, nullptr);
  g_source_attach(timer, nullptr);
  Iterate(/*wait=*/true);
  g_source_destroy(timer);
  g_source_unref(timer);
}

bool Closing() noexcept {
  const Engine* engine = Engine::IfMade();
  return engine && engine->Closing();
}

void FinishAndExit(bool closeDisplay, int status) noexcept {
  // The first ending decides the status and closes the display; one that
  // comes from inside it only takes up the wait.
  static std::optional<int> ending;
  const bool first = !ending;
  if (first) ending = status;
  if (Engine* engine = Engine::IfMade()) {
    engine->Finish(closeDisplay && first);
  } else if (closeDisplay && first) {
    CloseDisplay();
  }
  std::fflush(nullptr);
  _exit(*ending);
}

void AtClose(std::function<void()> last) { Engine::Get().AtClose(std::move(last)); }

std::uint64_t AnswerBatch() noexcept { return Engine::Get().batch; }

std::size_t AnswersInBatch() noexcept { return Engine::Get().BatchSize(); }

void HandleEvents() {
  // Set first, so that work the events run does not come back here.
  Engine::Get().lastEvents = Clock::now();
  // Bounded: with the plain calls, a waiting request is itself an event.
  for (int i = 0; i < 16 && g_main_context_pending(nullptr); ++i) Iterate(/*wait=*/false);
  Engine::Get().lastEvents = Clock::now();
}

bool HandleEventsWhenDue() {
  if (Clock::now() - Engine::Get().lastEvents < kEventInterval) return false;
  HandleEvents();
  return true;
}

void TakeAnswersGiven() {
  Engine& engine = Engine::Get();
  if (engine.Queue().UsesRing()) engine.Route();
}

void ResumeKernel() noexcept {
  if (Engine* engine = Engine::IfMade()) engine->Queue().Resume();
}

void AwaitAnswer() {
  Engine& engine = Engine::Get();
  // Where every answer is there before it is awaited, as on a local disk,
  // this thread would otherwise take answers for as long as the work lasts
  // and never turn to its events. The caller looks again at what it waits
  // for, which these events may have brought.
  if (HandleEventsWhenDue()) return;
  const auto until = Clock::now() + kSpin;
  do {
    engine.Queue().Resume();
    if (engine.Queue().AnswersReady()) {
      engine.Route();
      return;
    }
  } while (Clock::now() < until);
  Iterate(/*wait=*/true);
}

}  // namespace detail

// --- The progress window ------------------------------------------------------

class LongWork::Window {
 public:
  Window(const Options& options, const std::size_t& done) : options_(options), done_(done) {
    delay_ = g_timeout_add(static_cast<guint>(kProgressDelay.count()), Appear, this);
    if (options.giveUpMs > 0) giveUp_ = g_timeout_add(options.giveUpMs, GiveUp, this);
  }
  ~Window() {
    if (giveUp_) g_source_remove(giveUp_);
    if (delay_) g_source_remove(delay_);
    if (redraw_) g_source_remove(redraw_);
    if (dialog_) gtk_widget_destroy(dialog_);
    if (group_) g_object_unref(group_);
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  bool cancelled = false;
  // Whether the progress window is up.
  bool Shown() const noexcept { return dialog_ != nullptr; }

 private:
  static gboolean Appear(gpointer data) {
    auto* self = static_cast<Window*>(data);
    self->delay_ = 0;
    Dispatch([self] { self->Build(); });
    return G_SOURCE_REMOVE;
  }

  static gboolean GiveUp(gpointer data) {
    auto* self = static_cast<Window*>(data);
    self->giveUp_ = 0;
    self->cancelled = true;
    return G_SOURCE_REMOVE;
  }

  void Build() {
    const std::string title = ToValidUtf8(options_.caption);
    dialog_ = gtk_dialog_new();
    GtkWindow* window = GTK_WINDOW(dialog_);
    gtk_window_set_title(window, title.c_str());
    // A window group of its own: the main window's input stays blocked
    // while this one takes its keys and clicks.
    group_ = gtk_window_group_new();
    gtk_window_group_add_window(group_, window);
    if (GtkWindow* main = Application.MainWindow()) gtk_window_set_transient_for(window, main);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
    gtk_window_set_modal(window, options_.keepInput == nullptr);
    gtk_window_set_resizable(window, FALSE);
    gtk_dialog_set_has_separator(GTK_DIALOG(dialog_), FALSE);
    atk_object_set_name(gtk_widget_get_accessible(dialog_), title.c_str());

    GtkWidget* box = gtk_vbox_new(FALSE, 6);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    bar_ = gtk_progress_bar_new();
    atk_object_set_name(gtk_widget_get_accessible(bar_), title.c_str());
    gtk_box_pack_start(GTK_BOX(box), bar_, FALSE, FALSE, 0);
    if (options_.showCount) {
      count_ = gtk_label_new("");
      gtk_misc_set_alignment(GTK_MISC(count_), 0.0f, 0.5f);
      gtk_box_pack_start(GTK_BOX(box), count_, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog_)->vbox), box, TRUE, TRUE, 0);
    GtkWidget* cancel = gtk_dialog_add_button(GTK_DIALOG(dialog_), GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL);
    g_signal_connect(dialog_, "response", G_CALLBACK(+[](GtkDialog*, gint, gpointer self) {
                       static_cast<Window*>(self)->cancelled = true;
                     }),
                     this);
    g_signal_connect(dialog_, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<Window*>(self)->cancelled = true;
                       return TRUE;
                     }),
                     this);
    Redraw();
    gtk_widget_set_size_request(bar_, BarWidth(bar_), -1);
    gtk_widget_show_all(dialog_);
    gtk_widget_grab_focus(cancel);
    Engine::Get().progressShown = true;
    redraw_ = g_timeout_add(kRedrawMs, Tick, this);
  }

  // Wide enough for a long count and then some, in the font the toolkit
  // shows the window in, so it follows the desktop's density.
  static int BarWidth(GtkWidget* widget) {
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, "1,000,000 of 1,000,000 files");
    int width = 0;
    pango_layout_get_pixel_size(layout, &width, nullptr);
    g_object_unref(layout);
    return width * 3 / 2;
  }

  static gboolean Tick(gpointer data) {
    auto* self = static_cast<Window*>(data);
    Dispatch([self] { self->Redraw(); });
    return G_SOURCE_CONTINUE;
  }

  void Redraw() {
    if (options_.total == 0) {
      gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar_));
    } else {
      const double fraction = std::min(1.0, static_cast<double>(done_) / static_cast<double>(options_.total));
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), fraction);
    }
    if (count_) gtk_label_set_text(GTK_LABEL(count_), FilesDoneText(done_, options_.total).c_str());
  }

  const Options& options_;
  const std::size_t& done_;
  GtkWidget* dialog_ = nullptr;
  GtkWidget* bar_ = nullptr;
  GtkWidget* count_ = nullptr;
  GtkWindowGroup* group_ = nullptr;
  guint delay_ = 0;
  guint redraw_ = 0;
  guint giveUp_ = 0;
};

// --- Requests posted without waiting ----------------------------------------------

class LongWork::PostedRequest final : public detail::Pending {
 public:
  PostedRequest(LongWork& work, std::function<void(const FileAnswer&)> answered)
      : work_(&work), alive_(work.alive_), answered_(std::move(answered)) {}
  bool Answered(const FileAnswer& answer) override {
    if (!*alive_ || detail::Closing()) return true;
    --work_->posted_;
    if (!work_->Cancelled()) answered_(answer);
    return true;
  }

 private:
  LongWork* work_;
  std::shared_ptr<bool> alive_;
  std::function<void(const FileAnswer&)> answered_;
};

// --- LongWork -------------------------------------------------------------------------

LongWork::LongWork(Options options)
    : options_(std::move(options)),
      alive_(std::make_shared<bool>(true)),
      lane_([this] { return Cancelled(); }) {
  Engine::Get().depth++;
  Engine& engine = Engine::Get();
  keptBefore_ = engine.keepInput;
  shownBefore_ = engine.progressShown;
  engine.keepInput = options_.keepInput;
  window_ = std::make_unique<Window>(options_, done_);
}

LongWork::~LongWork() {
  // An error that ends the command's loop ends its work as Cancel would:
  // the answers still to come must not wait for the handler's own data.
  if (std::uncaught_exceptions() > 0) {
    lane_.Stop();
  } else {
    lane_.Finish();
  }
  *alive_ = false;
  window_.reset();
  Engine& engine = Engine::Get();
  engine.keepInput = keptBefore_;
  engine.progressShown = shownBefore_;
  engine.depth--;
  engine.WorkEnded();
}

bool LongWork::Cancelled() const noexcept { return window_->cancelled || detail::Closing(); }

void LongWork::Post(const FileRequest& request, std::function<void(const FileAnswer&)> answered,
                    std::size_t window) {
  while (posted_ >= window && !Cancelled()) detail::Iterate(/*wait=*/true);
  if (Cancelled()) return;
  ++posted_;
  detail::Send(request, new PostedRequest(*this, std::move(answered)));
}

void LongWork::InFolder(const std::string& prefix) {
  if (prefix.empty()) return;
  const std::optional<int> fd = Run<int>(PinFolderOp(prefix), [](int late) {
    if (late >= 0) close(late);
  });
  if (fd && *fd >= 0) lane_.InFolder(prefix, *fd);
}

std::string LongWork::FolderName() const {
  const int fd = lane_.FolderFd();
  if (fd < 0) return {};
  char name[PATH_MAX];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), name, sizeof name);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof name || name[0] != '/') return {};
  std::string folder(name, static_cast<std::size_t>(n));
  // A folder removed since it was opened names no place to come back to.
  if (folder.ends_with(" (deleted)")) return {};
  return folder;
}

void LongWork::WaitForPosted() {
  while (posted_ > 0 && !Cancelled()) detail::Iterate(/*wait=*/true);
}

void LongWork::WaitUntil(const std::function<bool()>& done) {
  while (!done() && !Cancelled()) detail::Iterate(/*wait=*/true);
}

void LongWork::HandleEvents() { detail::HandleEvents(); }

void LongWork::Breathe() { detail::HandleEventsWhenDue(); }

RequestQueue& LongWork::Queue() { return Engine::Get().Queue(); }

}  // namespace qm
