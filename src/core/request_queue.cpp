// SPDX-License-Identifier: MIT
#include "core/request_queue.h"

#include <liburing.h>
#include <sys/eventfd.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <unordered_map>

namespace qm {

namespace {

// Carries out each request with its plain call, the oldest first, one per
// Collect. A cancelled request is answered with ECANCELED in its turn.
class PlainQueue final : public RequestQueue {
 public:
  Ticket Submit(const FileRequest& request, bool linkNext, bool /*drain: they go in order*/) override {
    waiting_.push_back({++last_, request, false, linkNext});
    return last_;
  }
  void Collect(std::vector<Done>& done) override {
    if (waiting_.empty()) return;
    const Item item = std::move(waiting_.front());
    waiting_.pop_front();
    done.push_back(
        {item.ticket, item.cancelled ? FileAnswer{ECANCELED, {}, -1} : ExecuteRequest(item.request)});
  }
  int Descriptor() const noexcept override { return -1; }
  // The next Collect carries out a waiting request, so there is an answer
  // to take as long as one waits: the asker makes its calls one after the
  // other, turning to its events between them as often as it does for
  // answers that come without waiting.
  bool AnswersReady() const noexcept override { return !waiting_.empty(); }
  void Cancel(Ticket ticket) override {
    for (Item& item : waiting_) {
      if (item.ticket == ticket) item.cancelled = true;
    }
  }
  std::size_t Waiting() const noexcept override { return waiting_.size(); }
  bool UsesRing() const noexcept override { return false; }

 private:
  struct Item {
    Ticket ticket;
    FileRequest request;
    bool cancelled;
    bool linkNext;  // made in order anyway: the plain calls go one at a time
  };
  std::deque<Item> waiting_;
  Ticket last_ = 0;
};

// Room for two of the longest chains on their way (work_lane.cpp), and
// more; the answers' side holds twice as many.
constexpr unsigned kRingEntries = 4096;
constexpr unsigned kMostWorkers = 64;  // requests that may wait in the kernel at once
// The user data of cancel requests, whose own answers are of no interest.
constexpr std::uint64_t kCancelTag = ~std::uint64_t{0};

void ToStat(const struct statx& x, struct stat& st) {
  st = {};
  st.st_mode = x.stx_mode;
  st.st_ino = x.stx_ino;
  st.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
  st.st_nlink = x.stx_nlink;
  st.st_uid = x.stx_uid;
  st.st_gid = x.stx_gid;
  st.st_size = static_cast<off_t>(x.stx_size);
}

class RingQueue final : public RequestQueue {
 public:
  RingQueue() = default;
  // False when the kernel offers no ring, or lacks one of the requests.
  bool Init() {
    // The kernel finishes its part of a request (the answer of one that
    // ran on a worker, the start of the next one in a chain) when this
    // thread next enters it, as it does on every turn of its loop, instead
    // of interrupting the thread for each: on a local disk those interrupts
    // took a tenth of UPPER CASE's time and a quarter of Delete's. Kernels
    // before 5.19 interrupt.
    if (io_uring_queue_init(kRingEntries, &ring_, IORING_SETUP_COOP_TASKRUN | IORING_SETUP_TASKRUN_FLAG) ==
        0) {
      coopTaskRun_ = true;
    } else if (io_uring_queue_init(kRingEntries, &ring_, 0) < 0) {
      return false;
    }
    ready_ = true;
    io_uring_probe* probe = io_uring_get_probe_ring(&ring_);
    const bool complete = probe && io_uring_opcode_supported(probe, IORING_OP_RENAMEAT) &&
                          io_uring_opcode_supported(probe, IORING_OP_LINKAT) &&
                          io_uring_opcode_supported(probe, IORING_OP_UNLINKAT) &&
                          io_uring_opcode_supported(probe, IORING_OP_STATX) &&
                          io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
                          io_uring_opcode_supported(probe, IORING_OP_FSYNC) &&
                          io_uring_opcode_supported(probe, IORING_OP_ASYNC_CANCEL);
    if (probe) io_uring_free_probe(probe);
    if (!complete) return false;
    // The kernel runs at most 4 workers a processor for requests on paths;
    // status lookups of one folder run in parallel, as many as are sent
    // at once. (A failure leaves the kernel's own bound.)
    unsigned workers[2] = {kMostWorkers, 0};
    io_uring_register_iowq_max_workers(&ring_, workers);
    eventFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return eventFd_ >= 0 && io_uring_register_eventfd(&ring_, eventFd_) == 0;
  }
  ~RingQueue() override {
    // Requests still in the kernel are left to it: tearing the ring down
    // waits for nothing that the kernel cannot cancel at the process's end.
    if (ready_) io_uring_queue_exit(&ring_);
    if (eventFd_ >= 0) close(eventFd_);
  }
  RingQueue(const RingQueue&) = delete;
  RingQueue& operator=(const RingQueue&) = delete;

  Ticket Submit(const FileRequest& request, bool linkNext, bool drain) override {
    auto slot = std::make_unique<Slot>();
    slot->request = request;
    Slot& s = *slot;
    const Ticket ticket = ++last_;
    slots_.emplace(ticket, std::move(slot));
    io_uring_sqe* sqe = Sqe();
    Prepare(sqe, s);
    io_uring_sqe_set_data64(sqe, ticket);
    if (drain) sqe->flags |= IOSQE_IO_DRAIN;
    if (linkNext) {
      // A hard link: the kernel makes the next request after this one
      // whatever its answer (file-system requests do not sever a plain link
      // either, but a hard link says so).
      sqe->flags |= IOSQE_IO_HARDLINK;
    } else {
      Flush();
    }
    return ticket;
  }

  void Collect(std::vector<Done>& done) override {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = read(eventFd_, &count, sizeof count);
    // Work the kernel left for this thread to finish may hold answers.
    Resume();
    io_uring_cqe* cqe = nullptr;
    while (io_uring_peek_cqe(&ring_, &cqe) == 0) {
      const std::uint64_t ticket = io_uring_cqe_get_data64(cqe);
      const int res = cqe->res;
      io_uring_cqe_seen(&ring_, cqe);
      if (ticket == kCancelTag) continue;
      const auto it = slots_.find(ticket);
      if (it == slots_.end()) continue;
      done.push_back({ticket, AnswerOf(*it->second, res)});
      slots_.erase(it);
    }
    // The last answer of a chain releases the drained chain behind it only
    // after the answer is visible here: the kernel may have left that start
    // for this thread just now.
    Resume();
  }

  void Resume() noexcept override {
    if (coopTaskRun_ && IO_URING_READ_ONCE(*ring_.sq.kflags) & IORING_SQ_TASKRUN) io_uring_get_events(&ring_);
  }

  int Descriptor() const noexcept override { return eventFd_; }
  bool AnswersReady() const noexcept override { return io_uring_cq_ready(const_cast<io_uring*>(&ring_)) > 0; }

  void Cancel(Ticket ticket) override {
    if (!slots_.contains(ticket)) return;
    io_uring_sqe* sqe = Sqe();
    io_uring_prep_cancel64(sqe, ticket, 0);
    io_uring_sqe_set_data64(sqe, kCancelTag);
    Flush();
  }

  std::size_t Waiting() const noexcept override { return slots_.size(); }
  bool UsesRing() const noexcept override { return true; }

 private:
  bool coopTaskRun_ = false;  // the kernel waits for this thread, as above
  struct Slot {
    FileRequest request;
    struct statx stx = {};
  };

  // Chains are kept far below the ring's size, so a free entry is always
  // there; a full ring is sent on its way first all the same.
  io_uring_sqe* Sqe() {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    while (!sqe) {
      Flush();
      sqe = io_uring_get_sqe(&ring_);
    }
    return sqe;
  }

  void Flush() {
    for (;;) {
      const int rc = io_uring_submit(&ring_);
      if (rc >= 0 || (rc != -EINTR && rc != -EAGAIN && rc != -EBUSY)) return;
    }
  }

  static void Prepare(io_uring_sqe* sqe, Slot& s) {
    const FileRequest& r = s.request;
    switch (r.kind) {
      case FileRequest::Kind::Rename:
        io_uring_prep_renameat(sqe, r.dirFd, r.path.c_str(), r.dirFd, r.to.c_str(), r.flags);
        break;
      case FileRequest::Kind::Link:
        io_uring_prep_linkat(sqe, r.dirFd, r.path.c_str(), r.dirFd, r.to.c_str(), 0);
        break;
      case FileRequest::Kind::Unlink: io_uring_prep_unlinkat(sqe, r.dirFd, r.path.c_str(), 0); break;
      case FileRequest::Kind::Lstat:
      case FileRequest::Kind::Stat:
        io_uring_prep_statx(sqe, r.dirFd, r.path.c_str(),
                            r.kind == FileRequest::Kind::Lstat ? AT_SYMLINK_NOFOLLOW : 0, STATX_BASIC_STATS,
                            &s.stx);
        break;
      case FileRequest::Kind::LookUp:
        io_uring_prep_statx(sqe, r.dirFd, r.path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, 0,
                            &s.stx);
        break;
      case FileRequest::Kind::Sync: io_uring_prep_fsync(sqe, r.dirFd, IORING_FSYNC_DATASYNC); break;
      case FileRequest::Kind::OpenFolder:
      case FileRequest::Kind::PinFolder:
        io_uring_prep_openat(sqe, r.dirFd, r.path.c_str(), FolderOpenFlags(r.kind), 0);
        break;
    }
  }

  static FileAnswer AnswerOf(const Slot& s, int res) {
    FileAnswer answer;
    if (res < 0) {
      answer.error = -res;
      return answer;
    }
    switch (s.request.kind) {
      case FileRequest::Kind::Lstat:
      case FileRequest::Kind::Stat: ToStat(s.stx, answer.st); break;
      case FileRequest::Kind::OpenFolder:
      case FileRequest::Kind::PinFolder: answer.fd = res; break;
      default: break;
    }
    return answer;
  }

  io_uring ring_ = {};
  bool ready_ = false;
  int eventFd_ = -1;
  Ticket last_ = 0;
  std::unordered_map<Ticket, std::unique_ptr<Slot>> slots_;
};

}  // namespace

std::unique_ptr<RequestQueue> RequestQueue::Open() {
  auto ring = std::make_unique<RingQueue>();
  if (ring->Init()) return ring;
  return OpenPlain();
}

std::unique_ptr<RequestQueue> RequestQueue::OpenPlain() { return std::make_unique<PlainQueue>(); }

}  // namespace qm
