// SPDX-License-Identifier: MIT
// Long work: a command's file-system requests run through the request
// queue while the event loop turns, so the window redraws, answers the
// window manager and takes Cancel, even while one call is stuck in a file
// system that never answers.
//
// A handler makes one LongWork for the command and asks for each operation
// through it, the way it would call the file system itself; every call
// returns once the operation is answered, with the events that came
// meanwhile handled. The main window takes no input while the work lasts
// (a text field that has the focus during a fill keeps it). A command that
// still works 0.5 s after it began shows a progress window with a Cancel
// button; once it is cancelled, every further call returns at once with
// nothing, and an operation that was waiting is left to finish: its result
// goes to the late handler given with it when its answers arrive.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/file_op.h"
#include "core/request_queue.h"

namespace qm {

namespace detail {

// A request on its way, and what to do with its answer.
class Pending {
 public:
  virtual ~Pending() = default;
  // Takes the answer; true when this is done with and may be deleted.
  virtual bool Answered(const FileAnswer& answer) = 0;
};

// Sends a request for `pending`, whose Answered gets the answer; with
// `linkNext`, the next request sent is linked to it (see RequestQueue).
RequestQueue::Ticket Send(const FileRequest& request, Pending* pending, bool linkNext = false);
// Hands the answer of a request on its way to another Pending.
void Redirect(RequestQueue::Ticket ticket, Pending* pending);
// Handles what the event loop has (answers included), waiting for the next
// event when `wait`.
void Iterate(bool wait);
// Waits for the next answer or event: answers that come within a few tens
// of microseconds, as on a local disk, are taken without sleeping.
void AwaitAnswer();
// The program is ending: results that come late are of no use any more.
bool Closing() noexcept;

// An operation on its way: each answer runs it on to its next request.
template <class T>
class RunningOp final : public Pending {
 public:
  RunningOp(FileOp<T> op, std::function<void(T)> late) : op_(std::move(op)), late_(std::move(late)) {}
  // Takes over an operation whose request is already on its way, for
  // nobody waiting any more.
  static void Adopt(FileOp<T> op, std::function<void(T)> late, RequestQueue::Ticket ticket) {
    auto* running = new RunningOp(std::move(op), std::move(late));
    running->abandoned_ = true;
    Redirect(ticket, running);
  }
  void Start() {
    op_.Start();
    SendNext();
  }
  bool Answered(const FileAnswer& answer) override {
    op_.Answer(answer);
    return SendNext() && abandoned_;
  }
  bool Done() const noexcept { return op_.Done(); }
  T Result() { return op_.Result(); }
  // Nobody waits for it any more: the late handler gets its result.
  void Abandon() { abandoned_ = true; }

 private:
  // Sends the next request; true when the operation is done.
  bool SendNext() {
    if (!op_.Done()) {
      Send(op_.Request(), this);
      return false;
    }
    if (abandoned_ && late_ && !Closing()) late_(op_.Result());
    return true;
  }
  FileOp<T> op_;
  std::function<void(T)> late_;
  bool abandoned_ = false;
};

// One operation of a lane (see LongWork::Queue).
class LaneItem {
 public:
  virtual ~LaneItem() = default;
  virtual void Start() = 0;
  virtual bool Done() const noexcept = 0;
  virtual const FileRequest& Request() const noexcept = 0;
  virtual void Answer(const FileAnswer& answer) = 0;
  // Hands the result to whoever queued it.
  virtual void Deliver() = 0;
  // Tells whoever queued it that it was not answered.
  virtual void GiveUp() = 0;
  // Leaves the operation to finish on its own, its request `ticket` on its way.
  virtual void Abandon(RequestQueue::Ticket ticket) = 0;

  bool started = false;
  bool inFlight = false;
  RequestQueue::Ticket ticket = 0;
};

template <class T>
class TypedLaneItem final : public LaneItem {
 public:
  TypedLaneItem(FileOp<T> op, std::function<void(std::optional<T>)> answered, std::function<void(T)> late)
      : op_(std::move(op)), answered_(std::move(answered)), late_(std::move(late)) {}
  void Start() override { op_.Start(); }
  bool Done() const noexcept override { return op_.Done(); }
  const FileRequest& Request() const noexcept override { return op_.Request(); }
  void Answer(const FileAnswer& answer) override { op_.Answer(answer); }
  void Deliver() override { answered_(op_.Result()); }
  void GiveUp() override { answered_(std::nullopt); }
  void Abandon(RequestQueue::Ticket t) override { RunningOp<T>::Adopt(std::move(op_), std::move(late_), t); }

 private:
  FileOp<T> op_;
  std::function<void(std::optional<T>)> answered_;
  std::function<void(T)> late_;
};

}  // namespace detail

class LongWork {
 public:
  struct Options {
    std::string caption;             // the progress window's title
    std::size_t total = 0;           // files the command handles; 0: not known
    bool showCount = false;          // "1,234 of 5,000 files" under the bar
    GtkWidget* keepInput = nullptr;  // a widget that keeps its input meanwhile
  };
  explicit LongWork(Options options);
  ~LongWork();
  LongWork(const LongWork&) = delete;
  LongWork& operator=(const LongWork&) = delete;

  // Once true, every further call returns at once with nothing.
  bool Cancelled() const noexcept;
  // One more file handled, for the bar and its count.
  void Advance(std::size_t files = 1) noexcept { done_ += files; }

  // Runs an operation to its end and gives its result; nothing when the
  // work was cancelled first, in which case an operation already on its way
  // goes on and gives its result to `late`, if any, when it ends.
  template <class T>
  std::optional<T> Run(FileOp<T> op, std::function<void(T)> late = {}) {
    if (Cancelled()) return std::nullopt;
    auto running = std::make_unique<detail::RunningOp<T>>(std::move(op), std::move(late));
    running->Start();
    while (!running->Done()) {
      if (Cancelled()) {
        running->Abandon();
        running.release();  // the queue owns it from now on
        return std::nullopt;
      }
      detail::AwaitAnswer();
    }
    Breathe();
    return running->Result();
  }

  // Queues an operation of a lane: the operations queued on one work have
  // their requests made one after the other, in the order they were queued,
  // each after the one before it was answered, while the caller goes on
  // queueing the next ones. Where answers come fast the lane sends several
  // operations' first requests at once as a linked chain, which the kernel
  // makes in order; an operation that goes on after its first answer (a
  // refused rename looks further) goes on alone once the chain is answered.
  // No two requests of a chain touch the same name, so that this changes
  // nothing. `answered` gets each result, in order, or
  // nothing for an operation that Cancel stopped: one whose request had
  // been sent and that the kernel could not drop gives its result to `late`
  // when it ends.
  template <class T>
  void Queue(FileOp<T> op, std::function<void(std::optional<T>)> answered, std::function<void(T)> late = {}) {
    if (Cancelled()) {
      answered(std::nullopt);
      return;
    }
    WaitForLaneRoom();
    lane_.push_back(
        std::make_unique<detail::TypedLaneItem<T>>(std::move(op), std::move(answered), std::move(late)));
    PumpLane();
  }
  // Waits until every queued operation is answered or stopped by Cancel.
  void Finish();

  // Sends one request without waiting for it; `answered` gets its answer
  // unless the work is cancelled first. Waits while `window` requests sent
  // this way are still unanswered.
  void Post(const FileRequest& request, std::function<void(const FileAnswer&)> answered, std::size_t window);
  // Waits until every posted request is answered, or the work is cancelled.
  void WaitForPosted();
  // Handles the events that are there, without waiting: between two steps
  // of work that runs on the main thread itself.
  void HandleEvents();

  // Whether any long work is running in the process.
  static bool Active() noexcept;
  // The queue that every long work uses.
  static RequestQueue& Queue();

 private:
  class Window;
  class PostedRequest;
  class LaneRequest;
  void WaitForLaneRoom();
  void PumpLane();
  void SendChain(const std::vector<detail::LaneItem*>& chain);
  void LaneAnswered(detail::LaneItem* item, const FileAnswer& answer);
  void StopLane();
  // Handles events now and then while answers come without waiting.
  void Breathe();

  Options options_;
  std::size_t done_ = 0;
  std::size_t posted_ = 0;  // posted requests not yet answered
  std::unique_ptr<Window> window_;
  std::shared_ptr<bool> alive_;  // lets posted requests outlive a cancelled work
  // The lane: operations in their order, the oldest not yet delivered first.
  std::deque<std::unique_ptr<detail::LaneItem>> lane_;
  std::size_t chainLength_ = 1;  // first requests sent at once; grows while answers come fast
  std::size_t inFlight_ = 0;     // lane requests on their way
  std::size_t sentLength_ = 1;   // requests of the chain last sent
  std::chrono::steady_clock::time_point chainSent_;
};

}  // namespace qm
