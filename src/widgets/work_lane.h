// SPDX-License-Identifier: MIT
// A lane: the operations of one command, each made after the one before it
// was answered, in their order, while the command goes on queueing more.
//
// Where answers come fast, the first requests of many operations go out at
// once as one hard-linked chain, which the kernel makes one after the
// other while this thread takes in the answers, and a second chain waits
// behind it (drained: started only once everything before it is
// answered). Where answers are slow, a chain of a few goes at a time. No two
// requests on their way touch the same name, as a case-insensitive file
// system may see it, so that an operation that goes on after its first
// answer (a refused rename that turns out to be a case-only change) finds
// its names as it would have alone; it goes on alone once the chains
// before it are answered. Operations that go on independently of one
// another (FileOp::Independent: case-only renames in a folder that folds)
// go on together instead, the next request of each in one chain.
//
// Where answers are slow and the queue is io_uring's, the lane also looks
// up the names that its next operations will touch, a few files ahead of
// them and many at once (see LookAhead), so that their own lookups find the
// names in the kernel's cache where the file system lets it keep them.
//
// Every request names its paths from descriptors of the lane's own (the
// root folder and the working folder, and the command's folder where it
// gave one). Cancel makes them name nothing, so
// that requests queued in the kernel behind one that a dead file system
// holds fail instead of being made later.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "widgets/request_engine.h"

namespace qm::detail {

// The chains that lanes have sent so far (an operation that goes on alone
// is a chain of one), for tests that look at how a command's requests went
// out.
std::uint64_t ChainsSent() noexcept;

// One operation of a lane.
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
  // Leaves an operation that was answered, and waits to send its next
  // request, to go on by itself if it must finish.
  virtual void AbandonWaiting() = 0;
  // Whether its requests so far leave a file in between (FileOp::MustFinish).
  virtual bool MustFinish() const noexcept = 0;
  // Whether its further requests may go interleaved with those of other
  // independent operations (FileOp::Independent).
  virtual bool Independent() const noexcept = 0;

  bool started = false;
  bool inFlight = false;
  // Answered after Stop, and the error of its last answer: Stop makes the
  // lane's folders name nothing, so an error then may be Cancel's own.
  bool answeredAfterStop = false;
  int lastError = 0;
  bool viaLaneFolder = false;  // its request on its way names its files from a lane's folder
  bool goingOn = false;        // answered, not done, and waiting in the lane's line of those
  std::size_t chain = 0;       // the chain it went out in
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
  void AbandonWaiting() override { RunningOp<T>::AdoptWaiting(std::move(op_), std::move(late_)); }
  bool MustFinish() const noexcept override { return op_.MustFinish(); }
  bool Independent() const noexcept override { return op_.Independent(); }

 private:
  FileOp<T> op_;
  std::function<void(std::optional<T>)> answered_;
  std::function<void(T)> late_;
};

class WorkLane {
 public:
  explicit WorkLane(std::function<bool()> cancelled);
  ~WorkLane();
  WorkLane(const WorkLane&) = delete;
  WorkLane& operator=(const WorkLane&) = delete;

  // Queues an operation, waiting first while the lane is full.
  void Add(std::unique_ptr<LaneItem> item);
  // Waits until every operation is delivered, or stopped by Cancel.
  void Finish();
  // Stops at once, as Cancel does. An operation whose requests so far
  // leave a file in between (the link of a link and unlink, the first move
  // through a temporary name) still goes on to its end: within a short
  // grace as part of the command, or after it on its own.
  void Stop();
  // The program is ending: every operation on its way, or answered and
  // waiting to go on, is left to finish on its own if it must.
  void LeaveToFinish();
  // The path each operation will touch first, one per operation, in the
  // order they will be queued: `next` gives the next one, or false when
  // there are no more. While answers are slow, the lane asks for the status
  // of those paths some files ahead of the operations, many at once, and
  // drops the answers: lookups in one folder run side by side in the
  // kernel, while the operations themselves take the folder's lock one at
  // a time.
  void LookAhead(std::function<bool(std::string& path)> next);
  // A descriptor of the folder whose path is `prefix` (up to and including
  // its last "/"), which the lane now owns: requests for names right in it
  // name them from the descriptor, so that no request looks the folder's
  // own path up again (on a file system that lets the kernel keep nothing,
  // every element of a path is a request of its own, every time).
  void InFolder(std::string prefix, int fd);
  // That descriptor, or -1.
  int FolderFd() const noexcept { return folderFd_; }

 private:
  class Request;
  class Lookup;
  struct Probe;
  struct Chain {
    std::size_t id;
    std::size_t waiting;                    // its requests not yet answered
    std::unordered_set<std::string> names;  // the names its requests touch
  };

  void Pump();
  void SendGoingOn();
  void DeliverFront();
  bool SendNextChain();
  void Send(const std::vector<LaneItem*>& items, bool drain);
  void Answered(LaneItem* item, const FileAnswer& answer);
  void SendFinishing(LaneItem* item);
  FileRequest FromLaneFolders(const FileRequest& request) const;
  bool Clashes(const std::vector<std::string>& names) const;
  void LookFurther();
  FileRequest LookUpOf(const std::string& path) const;
  void SendLookUp(const std::string& path);
  void StartProbe(const std::string& name, const std::vector<std::string>& others);

  std::function<bool()> cancelled_;
  std::deque<std::unique_ptr<LaneItem>> items_;  // in order; the oldest not yet delivered first
  std::deque<Chain> chains_;                     // on their way, the oldest first
  std::size_t started_ = 0;                      // items at the front that were started
  std::deque<LaneItem*> goingOn_;                // answered but not done, in order; see SendGoingOn
  std::size_t doneGoingOn_ = 0;                  // of those, how many are done since
  LaneItem* held_ = nullptr;                     // started, waiting to head the next chain
  std::size_t nextChain_ = 0;
  std::size_t inFlight_ = 0;
  std::size_t chainLength_ = 1;  // grows while answers come fast
  bool fast_ = false;            // whether the last answer came fast
  std::uint64_t lastBatch_ = 0;  // the batch of answers the last one came in
  std::chrono::steady_clock::time_point lastAnswer_;
  std::function<bool(std::string&)> ahead_;  // the paths to look up ahead
  std::size_t added_ = 0;                    // operations queued so far
  std::size_t pulled_ = 0;                   // paths taken from ahead_
  std::shared_ptr<std::size_t> lookups_;     // lookups on their way
  std::shared_ptr<Probe> probe_;             // whether lookups ahead pay off here
  // The paths pulled on the way to the probe's, by their operations'
  // places, to be looked up once the probe says it pays.
  std::vector<std::pair<std::size_t, std::string>> beforeProbe_;
  std::string folder_;  // the prefix of the paths named from folderFd_
  int folderFd_ = -1;
  int root_ = -1;  // "/" and ".", as the lane's requests name them
  int here_ = -1;
  bool stopped_ = false;
  std::chrono::steady_clock::time_point graceEnds_;  // after Stop: the requests on their way count until then
  std::chrono::steady_clock::time_point graceLimit_;
};

}  // namespace qm::detail
