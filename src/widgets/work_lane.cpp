// SPDX-License-Identifier: MIT
#include "widgets/work_lane.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "core/fileops.h"
#include "widgets/application.h"

namespace qm::detail {

namespace {

using Clock = std::chrono::steady_clock;

// Operations queued ahead of those on their way, as a number of chains: a
// command shows each entry's new text when it queues its rename, so on a
// slow file system it stays only a few entries ahead of the file system.
constexpr std::size_t kRoomInChains = 4;
// Long chains let the kernel go from one request to the next while this
// thread takes in the answers and prepares what comes after. The chain
// behind the one the kernel makes starts only once this thread enters the
// kernel after the first is answered, so a chain must outlast this
// thread's longest stretch of its own (a redraw of the list, the
// preparation and submission of the next chain): 1024 renames take about
// 16 ms on a local disk.
constexpr std::size_t kLongestChain = 1024;
// Requests answered slower than this go in short chains, one chain on its
// way at a time: the kernel starts each request as soon as the one before
// it is answered, rather than once this thread has seen that answer and
// sent the next, and on a slow file system Cancel still leaves at most one
// request to finish (those linked behind it name nothing by then).
constexpr auto kFastAnswer = std::chrono::microseconds(500);
constexpr std::size_t kSlowChain = 4;
// Independent operations go on together (SendGoingOn), so that their files
// are all between their steps at once: up to this many, since a file
// system that keeps its folder's entries in a list (exFAT through FUSE)
// takes longer over each step the more of them are under temporary names.
constexpr std::size_t kIndependentChain = 64;
// Looked up ahead while answers are slow: up to this many files ahead of
// the operation queued last, topped up when half of them are used, so that
// the lookups come in batches. A batch waits while an operation holds the
// folder's lock and then runs all at once; the lock is then free for the
// next files' operations, whose own lookups find the names kept.
constexpr std::size_t kLookAhead = 32;
// Rounds of the probe at most (see Probe): each costs two lookups where
// the kernel keeps nothing, and a round decides but where this thread took
// both answers together.
constexpr std::size_t kProbeRounds = 4;
// After Cancel, how long requests on their way may still answer as part of
// the command. A move that must finish gets as long again for each request
// it still sends, up to the longest grace in all.
constexpr auto kCancelGrace = std::chrono::milliseconds(50);
constexpr auto kLongestGrace = std::chrono::milliseconds(100);

std::uint64_t chainsSent = 0;

// The names a request touches, as a case-insensitive file system may see them.
std::vector<std::string> NamesOf(const FileRequest& request) {
  std::vector<std::string> names;
  for (const std::string* path : {&request.path, &request.to}) {
    if (path->empty()) continue;
    std::string key = *path;
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    names.push_back(std::move(key));
  }
  return names;
}

// Adds the names a request touches (NamesOf) to `names`, unless one of
// them is there already: then it adds none and says so.
bool TakeNames(std::vector<std::string> touched, std::unordered_set<std::string>& names) {
  if (std::any_of(touched.begin(), touched.end(), [&](const std::string& n) { return names.contains(n); }))
    return false;
  for (std::string& n : touched) names.insert(std::move(n));
  return true;
}

}  // namespace

std::uint64_t ChainsSent() noexcept { return chainsSent; }

class WorkLane::Request final : public Pending {
 public:
  Request(WorkLane& lane, LaneItem* item) : lane_(lane), item_(item) {}
  bool Answered(const FileAnswer& answer) override {
    lane_.Answered(item_, answer);
    return true;
  }

 private:
  WorkLane& lane_;
  LaneItem* item_;
};

// Whether this file system lets the kernel keep the names it looked up;
// where it does not, every lookup made ahead would be one more request, and
// none is made. One name is looked up: an answer that comes fast says the
// kernel had it. Otherwise the kernel is asked whether it kept the name,
// which it tells without asking the file system (KernelKeepsName), once
// more after a second lookup of it: that answer does not depend on how
// busy the machine or this thread is.
// Kernels before 5.12 cannot tell; there, in rounds, a name not asked yet is looked up
// and then that first name again, at once. A kept name comes back before
// the fresh one, sent first, whatever this thread is doing, since the
// kernel gives answers in the order it makes them: the fresh one coming
// first says the name was not kept. Where the two came in separate
// batches, their times tell too (a kept name is much faster). Answers
// taken in together say nothing by their times (this thread was busy), so
// another round is made, with the next name; a name that came first in
// every round was kept.
struct WorkLane::Probe {
  FileRequest name;
  std::vector<FileRequest> others;  // one a round; fewer in a short pass
  std::size_t round = 0;
  Clock::time_point sent;
  std::optional<Clock::duration> again, fresh;
  std::uint64_t againBatch = 0, freshBatch = 0;
  bool freshFirst = false;
  std::optional<bool> pays;  // known once answered
};

// A lookup made ahead: its answer only tells that one fewer is on its way,
// or, for the probe, how long it took. It may be answered after the lane is
// gone.
class WorkLane::Lookup final : public Pending {
 public:
  enum class Role { Ahead, First, Check, Again, Fresh };
  Lookup(std::shared_ptr<std::size_t> count, Role role = Role::Ahead, std::shared_ptr<Probe> probe = nullptr)
      : count_(std::move(count)), role_(role), probe_(std::move(probe)) {}
  bool Answered(const FileAnswer&) override {
    --*count_;
    if (role_ == Role::Ahead) return true;
    Probe& p = *probe_;
    const Clock::duration took = Clock::now() - p.sent;
    if (role_ == Role::First) {
      if (took < kFastAnswer) {
        p.pays = true;
      } else if (const std::optional<bool> kept = KernelKeepsName(p.name.dirFd, p.name.path)) {
        if (*kept) {
          p.pays = true;
        } else {
          // A name the listing gave is marked for one more look before
          // the kernel trusts it on its own: a second lookup, answered
          // from the cache where names are kept, clears that mark.
          ++*count_;
          detail::Send(p.name, new Lookup(count_, Role::Check, probe_));
        }
      } else if (p.others.empty()) {
        p.pays = false;
      } else {
        NextRound(count_, probe_);
      }
      return true;
    }
    if (role_ == Role::Check) {
      p.pays = KernelKeepsName(p.name.dirFd, p.name.path).value_or(false);
      return true;
    }
    if (!p.again && !p.fresh) p.freshFirst = role_ == Role::Fresh;
    (role_ == Role::Again ? p.again : p.fresh) = took;
    (role_ == Role::Again ? p.againBatch : p.freshBatch) = AnswerBatch();
    if (!p.again || !p.fresh) return true;
    if (p.freshFirst) {
      p.pays = false;
    } else if (p.againBatch != p.freshBatch) {
      p.pays = *p.again * 4 < *p.fresh;
    } else if (p.round == p.others.size()) {
      p.pays = true;  // first every time
    } else {
      NextRound(count_, probe_);
    }
    return true;
  }

 private:
  static void NextRound(const std::shared_ptr<std::size_t>& count, const std::shared_ptr<Probe>& probe) {
    Probe& p = *probe;
    p.again.reset();
    p.fresh.reset();
    p.sent = Clock::now();
    *count += 2;
    detail::Send(p.others[p.round++], new Lookup(count, Role::Fresh, probe));
    detail::Send(p.name, new Lookup(count, Role::Again, probe));
  }

  std::shared_ptr<std::size_t> count_;
  Role role_;
  std::shared_ptr<Probe> probe_;
};

WorkLane::WorkLane(std::function<bool()> cancelled)
    : cancelled_(std::move(cancelled)), lookups_(std::make_shared<std::size_t>(0)) {
  root_ = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  here_ = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  TrackLaneFolder(root_, true);
  TrackLaneFolder(here_, true);
  TrackLane(this, true);
}

WorkLane::~WorkLane() {
  Finish();
  TrackLane(this, false);
  for (const int fd : {root_, here_, folderFd_}) {
    if (fd < 0) continue;
    if (*lookups_ > 0) {
      Retire(fd);  // a lookup made ahead may still name it
      continue;
    }
    TrackLaneFolder(fd, false);
    close(fd);  // every request that named it is answered
  }
}

void WorkLane::Add(std::unique_ptr<LaneItem> item) {
  // A command that prepares its operations slower than the kernel makes
  // them never waits for an answer, and turns to its events here.
  HandleEventsWhenDue();
  while (items_.size() >= kRoomInChains * chainLength_ && !cancelled_()) AwaitAnswer();
  if (cancelled_()) {
    Stop();
    item->GiveUp();
    return;
  }
  items_.push_back(std::move(item));
  ++added_;
  LookFurther();
  Pump();
}

void WorkLane::InFolder(std::string prefix, int fd) {
  if (stopped_ || folderFd_ >= 0 || prefix.empty() || prefix.back() != '/') {
    close(fd);
    return;
  }
  folder_ = std::move(prefix);
  folderFd_ = fd;
  TrackLaneFolder(fd, true);
}

void WorkLane::LookAhead(std::function<bool(std::string&)> next) {
  ahead_ = std::move(next);
  LookFurther();
}

// Only where answers are slow, and only on io_uring: with the plain calls a
// lookup ahead would cost as much as the operation's own. The first name
// looked up is a probe, one batch ahead: where the file system turns out to
// let the kernel keep nothing, nothing more is looked up.
void WorkLane::LookFurther() {
  if (!ahead_ || stopped_ || fast_ || !QueueUsesRing()) return;
  std::string path;
  if (!probe_) {
    // The probe: the name a batch ahead, or the last of a shorter pass, and
    // those after it, one a round.
    std::string probe;
    std::vector<std::string> others;
    bool more = true;
    while (pulled_ < added_ + kLookAhead + kProbeRounds && (more = ahead_(path))) {
      if (pulled_++ < added_) continue;
      if (pulled_ <= added_ + kLookAhead || probe.empty()) {
        if (!probe.empty()) beforeProbe_.emplace_back(pulled_ - 1, std::move(probe));
        probe = path;
      } else {
        others.push_back(path);
      }
    }
    if (!more) ahead_ = nullptr;
    if (!probe.empty()) StartProbe(probe, others);
    return;
  }
  if (!probe_->pays) return;  // not answered yet
  if (!*probe_->pays) {
    ahead_ = nullptr;
    beforeProbe_.clear();
    return;
  }
  // The names pulled on the way to the probe's are looked up first, those
  // whose operations are not queued yet.
  for (auto& [index, name] : beforeProbe_) {
    if (index >= added_) SendLookUp(name);
  }
  beforeProbe_.clear();
  if (pulled_ >= added_ + kLookAhead / 2) return;  // enough ahead still
  while (pulled_ < added_ + kLookAhead && *lookups_ < kLookAhead) {
    if (!ahead_(path)) {
      ahead_ = nullptr;
      return;
    }
    if (pulled_++ < added_) continue;  // its operation is queued already
    SendLookUp(path);
  }
}

// The name only: its status would cost a request of its own where the
// kernel keeps names longer than their attributes.
FileRequest WorkLane::LookUpOf(const std::string& path) const {
  FileRequest lookup;
  lookup.kind = FileRequest::Kind::LookUp;
  lookup.path = path;
  return FromLaneFolders(lookup);
}

void WorkLane::SendLookUp(const std::string& path) {
  ++*lookups_;
  detail::Send(LookUpOf(path), new Lookup(lookups_));
}

void WorkLane::StartProbe(const std::string& name, const std::vector<std::string>& others) {
  probe_ = std::make_shared<Probe>();
  probe_->name = LookUpOf(name);
  for (const std::string& other : others) probe_->others.push_back(LookUpOf(other));
  probe_->sent = Clock::now();
  ++*lookups_;
  detail::Send(probe_->name, new Lookup(lookups_, Lookup::Role::First, probe_));
}

void WorkLane::Finish() {
  while (!items_.empty()) {
    if (cancelled_()) {
      Stop();
      return;
    }
    Pump();
    if (!items_.empty()) AwaitAnswer();
  }
}

void WorkLane::DeliverFront() {
  while (!items_.empty() && items_.front()->started && items_.front()->Done()) {
    std::unique_ptr<LaneItem> item = std::move(items_.front());
    items_.pop_front();
    --started_;
    item->Deliver();
  }
}

// Delivers what is done at the front, then sends what may go: the
// operations that go on after their first answer, once nothing is on its
// way before them; otherwise new chains, up to two on their way.
void WorkLane::Pump() {
  if (doneGoingOn_ > 0) {
    std::erase_if(goingOn_, [](const LaneItem* item) { return !item->goingOn; });
    doneGoingOn_ = 0;
  }
  DeliverFront();
  if (cancelled_() || stopped_) return;
  if (!goingOn_.empty()) {
    if (inFlight_ == 0) SendGoingOn();
    return;  // nothing goes past them
  }
  const std::size_t most = fast_ ? 2 : 1;
  while (chains_.size() < most && SendNextChain()) {
  }
}

// The first operation that goes on goes alone; where it is independent, so
// do those after it that are, up to a chain's length, the next request of
// each in one chain, so that the kernel goes from one to the next without
// waiting for this thread. That stops at the first whose request touches a
// name of one before it.
void WorkLane::SendGoingOn() {
  std::vector<LaneItem*> chain{goingOn_.front()};
  if (chain.front()->Independent()) {
    std::unordered_set<std::string> names;
    TakeNames(NamesOf(chain.front()->Request()), names);
    const std::size_t most = std::min(chainLength_, kIndependentChain);
    for (std::size_t k = 1; k < goingOn_.size() && chain.size() < most; ++k) {
      LaneItem* item = goingOn_[k];
      if (!item->Independent() || !TakeNames(NamesOf(item->Request()), names)) break;
      chain.push_back(item);
    }
  }
  Send(chain, false);
}

bool WorkLane::SendNextChain() {
  // Preparing a long chain takes a while: the one it goes behind may be
  // waiting for this thread to start.
  ResumeKernel();
  std::vector<LaneItem*> chain;
  std::unordered_set<std::string> names;
  // Joins the chain unless it touches a name of a request on its way.
  const auto admit = [&](LaneItem* item) {
    std::vector<std::string> touched = NamesOf(item->Request());
    if (Clashes(touched) || !TakeNames(std::move(touched), names)) return false;
    chain.push_back(item);
    return true;
  };
  if (held_) {
    if (!admit(held_)) return false;  // it waits for the chains before it
    held_ = nullptr;
  }
  // Items are started in order: those not yet started follow the others.
  // Independent ones go on together, so a chain holds only so many.
  std::size_t independent = 0;
  while (started_ < items_.size() && chain.size() < chainLength_ && independent < kIndependentChain) {
    LaneItem* item = items_[started_].get();
    item->Start();
    item->started = true;
    ++started_;
    if (item->Done()) continue;  // asked nothing; delivered in its turn
    if (!admit(item)) {
      held_ = item;  // the head of the next chain
      break;
    }
    if (item->Independent()) ++independent;
  }
  if (chain.empty()) {
    DeliverFront();
    return false;
  }
  Send(chain, inFlight_ > 0);
  chains_.back().names = std::move(names);
  return true;
}

bool WorkLane::Clashes(const std::vector<std::string>& names) const {
  for (const Chain& c : chains_) {
    for (const std::string& n : names) {
      if (c.names.contains(n)) return true;
    }
  }
  return false;
}

// Paths from the lane's own folders: an absolute path from its root, a
// relative one from its working folder, as the kernel would resolve them.
FileRequest WorkLane::FromLaneFolders(const FileRequest& request) const {
  FileRequest r = request;
  if (r.dirFd != AT_FDCWD) return r;
  // A name right in the command's folder, from its descriptor: the same
  // file as the whole path names, since the descriptor is that path's
  // folder. A path too long for the kernel stays whole, and fails as such.
  const auto inFolder = [&](const std::string& p) {
    return p.size() > folder_.size() && p.size() < PATH_MAX && p.compare(0, folder_.size(), folder_) == 0 &&
           p.find('/', folder_.size()) == std::string::npos;
  };
  if (folderFd_ >= 0 && inFolder(r.path) && (r.to.empty() || inFolder(r.to))) {
    r.path.erase(0, folder_.size());
    if (!r.to.empty()) r.to.erase(0, folder_.size());
    r.dirFd = folderFd_;
    return r;
  }
  if (root_ < 0 || here_ < 0) return r;
  const bool absolute = !r.path.empty() && r.path[0] == '/';
  if (!r.to.empty() && (r.to[0] == '/') != absolute) return r;
  if (!absolute) {
    r.dirFd = here_;
    return r;
  }
  const auto strip = [](std::string& p) { p.erase(0, p.find_first_not_of('/')); };
  std::string path = r.path, to = r.to;
  strip(path);
  strip(to);
  if (path.empty() || (!r.to.empty() && to.empty())) return r;  // the root itself
  r.path = std::move(path);
  r.to = std::move(to);
  r.dirFd = root_;
  return r;
}

void WorkLane::Send(const std::vector<LaneItem*>& items, bool drain) {
  chains_.push_back({nextChain_++, items.size(), {}});
  ++chainsSent;
  for (std::size_t k = 0; k < items.size(); ++k) {
    LaneItem* item = items[k];
    item->inFlight = true;
    item->chain = chains_.back().id;
    const FileRequest request = FromLaneFolders(item->Request());
    item->viaLaneFolder = request.dirFd != item->Request().dirFd;
    const bool last = k + 1 == items.size();
    item->ticket = detail::Send(request, new Request(*this, item), !last, drain && k == 0);
  }
  inFlight_ += items.size();
  if (inFlight_ == items.size()) lastAnswer_ = Clock::now();
}

void WorkLane::Answered(LaneItem* item, const FileAnswer& answer) {
  item->inFlight = false;
  --inFlight_;
  const auto chain =
      std::find_if(chains_.begin(), chains_.end(), [&](const Chain& c) { return c.id == item->chain; });
  if (chain != chains_.end() && --chain->waiting == 0) chains_.erase(chain);
  const auto now = Clock::now();
  // This thread may have been kept from the answers (its events, the
  // submission of a long chain), and takes in together all that came
  // meanwhile: a batch of n answers, the first n since the last one, says
  // each took at most a n-th of the time since. Judged by the batch's
  // first answer alone, a pause of this thread's own would pass for a
  // slow file system, and the lane would fall back to short chains.
  const std::uint64_t batch = AnswerBatch();
  if (batch != lastBatch_) fast_ = now - lastAnswer_ < kFastAnswer * static_cast<long>(AnswersInBatch());
  lastBatch_ = batch;
  chainLength_ = fast_ ? std::min(chainLength_ * 2, kLongestChain) : kSlowChain;
  lastAnswer_ = now;
  if (stopped_ && answer.error != 0 && item->viaLaneFolder && item->MustFinish()) {
    // The folder it named its files from names nothing since Cancel: the
    // move that must finish asks again by whole paths.
    SendFinishing(item);
    return;
  }
  item->lastError = answer.error;
  item->answeredAfterStop = stopped_;
  item->Answer(answer);
  if (stopped_) {
    if (!item->Done() && item->MustFinish()) SendFinishing(item);
    return;
  }
  if (item->goingOn) {
    if (item->Done()) {
      item->goingOn = false;  // out of the line at the next Pump, before it is delivered
      ++doneGoingOn_;
    }
  } else if (!item->Done()) {
    item->goingOn = true;
    goingOn_.push_back(item);  // answers come in the lane's order
  }
  Pump();
}

// Cancel: nothing more is sent, and the lane's folders name nothing from
// now on, but for the moves that must finish. Requests on their way are
// dropped where the kernel can; those answered within a short grace count
// as usual, the rest are left to finish on their own. The grace is waited
// out, not spun: the events go on meanwhile.
void WorkLane::Stop() {
  if (stopped_) return;
  stopped_ = true;
  for (int* fd : {&root_, &here_, &folderFd_}) {
    if (*fd >= 0) Retire(*fd);
    *fd = -1;
  }
  for (const auto& item : items_) {
    if (item->inFlight && !item->MustFinish()) Cancel(item->ticket);
  }
  const auto now = Clock::now();
  graceEnds_ = now + kCancelGrace;
  graceLimit_ = now + kLongestGrace;
  // A move answered halfway, waiting for its turn, goes on at once.
  for (const auto& item : items_) {
    if (item->started && !item->Done() && !item->inFlight && item->MustFinish()) SendFinishing(item.get());
  }
  while (inFlight_ > 0 && Clock::now() < graceEnds_) IterateUntil(graceEnds_);
  // An answer that came while this thread was kept from running (the
  // events it handled took long, or the machine ran other work) came
  // within the grace all the same.
  if (inFlight_ > 0) TakeAnswersGiven();
  while (!items_.empty()) {
    std::unique_ptr<LaneItem> item = std::move(items_.front());
    items_.pop_front();
    // Stop may run while an error ends the command: what the command's own
    // functions throw goes to the error report, not through the ending.
    // A request that failed after Cancel may have failed because of it
    // (the folders it named from name nothing now, or the kernel dropped
    // it): the operation counts as not made, unless it was finishing a
    // move, whose requests name their files by whole paths.
    const bool cancelsOwn = item->answeredAfterStop && item->lastError != 0 && !item->MustFinish();
    if (item->started && item->Done() && !item->inFlight && !cancelsOwn) {
      Dispatch([&] { item->Deliver(); });
      continue;
    }
    if (item->inFlight) {
      --inFlight_;
      item->Abandon(item->ticket);
    }
    Dispatch([&] { item->GiveUp(); });
  }
  chains_.clear();
  goingOn_.clear();
  doneGoingOn_ = 0;
  held_ = nullptr;
  started_ = 0;
}

// The next request of a move that must finish, alone and by its whole
// paths (the lane's folders name nothing any more).
void WorkLane::SendFinishing(LaneItem* item) {
  Send({item}, false);
  graceEnds_ = std::min(std::max(graceEnds_, Clock::now() + kCancelGrace), graceLimit_);
}

void WorkLane::LeaveToFinish() {
  stopped_ = true;
  for (const auto& item : items_) {
    if (item->inFlight) {
      item->inFlight = false;
      item->Abandon(item->ticket);
    } else if (item->started && !item->Done()) {
      item->AbandonWaiting();
    } else if (item->started) {
      // Done behind one that was not (operations that go on together end
      // in any order): its result still goes to whoever queued it.
      Dispatch([&] { item->Deliver(); });
    }
  }
  items_.clear();
  inFlight_ = 0;
  chains_.clear();
  goingOn_.clear();
  doneGoingOn_ = 0;
  held_ = nullptr;
  started_ = 0;
}

}  // namespace qm::detail
