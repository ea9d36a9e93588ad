// SPDX-License-Identifier: MIT
// The way requests of long work travel: each request on its way has a
// Pending that gets its answer, through the one request queue of the
// process, whose answers are taken in by the event loop (long_work.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "core/file_op.h"
#include "core/request_queue.h"

namespace qm::detail {

// A request on its way, and what to do with its answer.
class Pending {
 public:
  virtual ~Pending() = default;
  // Takes the answer; true when this is done with and may be deleted.
  virtual bool Answered(const FileAnswer& answer) = 0;
};

// Sends a request for `pending`, whose Answered gets the answer; with
// `linkNext` the next request sent is linked to it, with `drain` it waits
// for every request before it (see RequestQueue).
RequestQueue::Ticket Send(const FileRequest& request, Pending* pending, bool linkNext = false,
                          bool drain = false);
// The requests of a kind sent so far, for tests that count what a command
// asks of the file system (a refusal that the kernel gives by itself never
// reaches a FUSE daemon's counts).
std::uint64_t RequestsSent(FileRequest::Kind kind);
// Asks the kernel to drop a request on its way.
void Cancel(RequestQueue::Ticket ticket);
// Whether requests go through io_uring, rather than the plain calls.
bool QueueUsesRing();
// Hands the answer of a request on its way to another Pending.
void Redirect(RequestQueue::Ticket ticket, Pending* pending);
// Makes a folder descriptor name nothing from now on, and closes it once no
// request is on its way.
void Retire(int fd);
// A lane's folder descriptor, in use or no longer: closing the program while
// work runs retires every one in use.
void TrackLaneFolder(int fd, bool inUse);
// Handles what the event loop has (answers included), waiting for the next
// event when `wait`.
void Iterate(bool wait);
// Handles what the event loop has, waiting for the next event no later
// than `deadline`.
void IterateUntil(std::chrono::steady_clock::time_point deadline);
// Handles the events that are there, without waiting.
void HandleEvents();
// The same, when it was last done 10 ms ago or more: while answers come
// without waiting, events are still handled that often. True when it was.
bool HandleEventsWhenDue();
// Takes the answers that the kernel has given, without turning to the
// events (io_uring only: with the plain calls it does nothing).
void TakeAnswersGiven();
// Lets the kernel start what waited for this thread (RequestQueue::Resume):
// cheap, called between steps of this thread's own that may take a while.
void ResumeKernel() noexcept;
// Waits for the next answer or event, or handles the events that are there
// when it last did so 10 ms ago: answers that come within a few tens
// of microseconds, as on a local disk, are taken without sleeping.
void AwaitAnswer();
// The program is ending: results that come late are of no use any more.
bool Closing() noexcept;
// Runs `last` when the program ends while requests may be on their way
// (the window closed, or a signal), once every operation on its way has
// ended and just before the process goes: what must reach the disk then
// (the rename journal's last records) is written here.
void AtClose(std::function<void()> last);
// Ends the process the one way that leaves no file in between: no request
// is made any more but those that finish a move already begun, the AtClose
// functions run once every request on its way is answered, and the process
// exits with `status`, saving nothing. With `closeDisplay` the connection to
// the display goes first, so that the windows go at once while it waits;
// without it the display is not touched (it is gone). Closing the main
// window while work runs, SIGTERM, SIGHUP and SIGINT, and the loss of the
// display all end here (application.cpp).
[[noreturn]] void FinishAndExit(bool closeDisplay, int status) noexcept;
// The number of the batch of answers being handed out: answers of one
// batch were taken in together, in the order the kernel gave them, and
// say nothing of which came sooner but by that order.
std::uint64_t AnswerBatch() noexcept;
// How many answers the batch being handed out holds (1 outside one).
std::size_t AnswersInBatch() noexcept;

class WorkLane;
// A lane alive, or no longer: closing the program while work runs leaves
// each lane's operations that must finish to finish on their own.
void TrackLane(WorkLane* lane, bool alive);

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
  // Takes over an operation that was answered and waits to send its next
  // request, for nobody waiting any more: it goes on only if it must
  // finish (see MustFinish).
  static void AdoptWaiting(FileOp<T> op, std::function<void(T)> late) {
    auto* running = new RunningOp(std::move(op), std::move(late));
    running->abandoned_ = true;
    if (running->SendNext()) delete running;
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
      // Once nobody waits for it, it goes on only so as to leave no file
      // in between; what has not yet taken effect is dropped.
      if ((abandoned_ || Closing()) && !op_.MustFinish()) return true;
      Send(op_.Request(), this);
      return false;
    }
    // Also while the program ends: a move's fate must still reach its
    // command's journal. The handler itself leaves the window alone then.
    if (abandoned_ && late_) late_(op_.Result());
    return true;
  }
  FileOp<T> op_;
  std::function<void(T)> late_;
  bool abandoned_ = false;
};

}  // namespace qm::detail
