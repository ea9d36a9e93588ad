// SPDX-License-Identifier: MIT
// A queue of file-system requests whose answers arrive later, so that the
// thread that asks can go on handling its events while the kernel works,
// even while one call is stuck in a file system that never answers. Over
// io_uring where the kernel offers it: every request runs in the kernel's
// own workers and the queue's descriptor becomes readable when answers are
// there. Elsewhere (an old kernel, io_uring switched off or forbidden) the
// same requests are carried out with the plain calls, one per Collect, so
// that the asker still handles events between two calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/file_op.h"

namespace qm {

class RequestQueue {
 public:
  using Ticket = std::uint64_t;
  struct Done {
    Ticket ticket;
    FileAnswer answer;
  };

  // The io_uring queue when the kernel offers every request kind, else the
  // plain one.
  static std::unique_ptr<RequestQueue> Open();
  static std::unique_ptr<RequestQueue> OpenPlain();

  virtual ~RequestQueue() = default;

  // Sends a request; its answer comes back through Collect under the ticket.
  // With `linkNext` the next request submitted is linked to this one: it is
  // made only after this one is answered, whatever the answer (a failure
  // does not stop the chain). A chain is sent on its way when a request
  // without `linkNext` ends it. With `drain` the request is made only once
  // every request submitted before it is answered.
  virtual Ticket Submit(const FileRequest& request, bool linkNext = false, bool drain = false) = 0;
  // Appends the answers that are there, without waiting for any. The plain
  // queue carries out its oldest waiting request here.
  virtual void Collect(std::vector<Done>& done) = 0;
  // Readable while answers wait to be collected; -1 for the plain queue,
  // whose next answer is there whenever a request waits.
  virtual int Descriptor() const noexcept = 0;
  // Asks to drop a request not yet carried out. It is then answered with
  // ECANCELED; one that the kernel is already carrying out is answered as
  // usual when it ends.
  virtual void Cancel(Ticket ticket) = 0;
  // Lets the kernel go on with what it left for this thread to finish (see
  // the ring's setup): answers, and the start of a chain that waited for
  // every request before it. Costs one read of memory when nothing waits,
  // so the asker calls it between any two steps of its own that may take a
  // while, rather than leave the kernel idle until its next system call.
  virtual void Resume() noexcept {}
  // Whether Collect would find an answer now: cheap enough to ask in a
  // loop while a fast answer is on its way.
  virtual bool AnswersReady() const noexcept = 0;
  // Requests sent and not yet answered.
  virtual std::size_t Waiting() const noexcept = 0;
  virtual bool UsesRing() const noexcept = 0;
};

}  // namespace qm
