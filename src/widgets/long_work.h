// SPDX-License-Identifier: MIT
// Long work: a command's file-system requests run through the request
// queue while the event loop turns, so the window redraws, answers the
// window manager and takes Cancel, even while one call is stuck in a file
// system that never answers.
//
// A handler makes one LongWork for the command and asks for each operation
// through it, the way it would call the file system itself; every call
// returns once the operation is answered, with the events that came
// meanwhile handled. The main window takes no input while the work lasts:
// a key or click waits until it is over, or is dropped while the progress
// window is up (a text field that has the focus during a fill keeps its
// input). A command that
// still works 0.5 s after it began shows a progress window with a Cancel
// button; once it is cancelled, every further call returns at once with
// nothing, and an operation that was waiting is left to finish: its result
// goes to the late handler given with it when its answers arrive.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/file_op.h"
#include "core/request_queue.h"
#include "widgets/request_engine.h"
#include "widgets/work_lane.h"

namespace qm {

class LongWork {
 public:
  struct Options {
    std::string caption;             // the progress window's title
    std::size_t total = 0;           // files the command handles; 0: not known
    bool showCount = false;          // "1,234 of 5,000 files" under the bar
    GtkWidget* keepInput = nullptr;  // a widget that keeps its input meanwhile
    unsigned giveUpMs = 0;           // ends as Cancel does after this long; 0: never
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
        (void)running.release();  // the queue owns it from now on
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
    lane_.Add(
        std::make_unique<detail::TypedLaneItem<T>>(std::move(op), std::move(answered), std::move(late)));
  }
  // The same for an operation whose result only counts as one more file
  // handled.
  template <class T>
  void Queue(FileOp<T> op) {
    Queue<T>(std::move(op), [this](std::optional<T>) { Advance(); });
  }
  // Waits until every queued operation is answered or stopped by Cancel.
  void Finish() { lane_.Finish(); }
  // The path that each operation to be queued will touch first, one per
  // operation in their order (false: no more): where answers are slow, they
  // are looked up a few files ahead, so that the operations' own lookups
  // find them in the kernel's cache where the file system lets it keep them.
  void LookAhead(std::function<bool(std::string& path)> next) { lane_.LookAhead(std::move(next)); }
  // The folder whose files the operations to be queued name, as their
  // paths spell it up to and including its last "/": it is opened once
  // (O_PATH), and the queued operations' requests name those files from
  // it, rather than have every request look the folder up again. Nothing
  // changes where it cannot be opened.
  void InFolder(const std::string& prefix);
  // The folder that InFolder opened, as the kernel names it now (an
  // absolute path, whatever the prefix's spelling); empty where none is
  // open or it is gone. Asks the file system nothing.
  std::string FolderName() const;

  // Sends one request without waiting for it; `answered` gets its answer
  // unless the work is cancelled first. Waits while `window` requests sent
  // this way are still unanswered.
  void Post(const FileRequest& request, std::function<void(const FileAnswer&)> answered, std::size_t window);
  // Waits until every posted request is answered, or the work is cancelled.
  void WaitForPosted();
  // Handles events, waiting for each, until `done` holds or the work is
  // cancelled: for work that a worker thread hands back through the event
  // loop.
  void WaitUntil(const std::function<bool()>& done);
  // Handles the events that are there, without waiting: between two steps
  // of work that runs on the main thread itself.
  void HandleEvents();
  // The same, when it was last done 10 ms ago or more: for a long step of
  // the command's own that waits for no answer.
  void Breathe();

  // The queue that every long work uses.
  static RequestQueue& Queue();

 private:
  class Window;
  class PostedRequest;

  Options options_;
  std::size_t done_ = 0;
  std::size_t posted_ = 0;  // posted requests not yet answered
  std::unique_ptr<Window> window_;
  std::shared_ptr<bool> alive_;      // lets posted requests outlive a cancelled work
  GtkWidget* keptBefore_ = nullptr;  // the input kept and the progress window of an outer work
  bool shownBefore_ = false;
  detail::WorkLane lane_;
};

}  // namespace qm
