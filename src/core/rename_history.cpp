// SPDX-License-Identifier: MIT
#include "core/rename_history.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>

#include "core/paths.h"

namespace qm {

// Stores renames in compact steps and replays them backwards or forwards through a mover. A step
// packs each pair of paths into blocks of characters and indexes them by pointer. The history
// keeps an undo and a redo stack; both directions run through Replay, which pops a step, has Carry
// ask for its renames, and pushes what took effect onto the other stack. MovedFiles works out from
// such moves where each file is now, keeping views into them.
RenameStep::RenameStep(const RenameStep& other) : prefix_(other.prefix_) {
  renames_.reserve(other.Size());
  // The index holds pointers into the other step's blocks, so copying it as it stands would leave
  // this step pointing at memory it does not own. Adding each rename again gives this step its own
  // bytes.
  for (std::size_t i = 0; i < other.Size(); ++i) Add(other.From(i), other.To(i), other.Entry(i));
  ShrinkToFit();
}

RenameStep& RenameStep::operator=(const RenameStep& other) {
  // The copy is built in full before anything here changes, so running out of memory leaves this
  // step as it was.
  if (this != &other) *this = RenameStep(other);
  return *this;
}

void RenameStep::Add(std::string_view from, std::string_view to, std::uint32_t entry) {
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (from.size() > kMax || to.size() > kMax) throw std::length_error("path too long to record");
  const std::size_t need = from.size() + to.size();
  // used_ only has a meaning while there is a last block, so emptiness is tested first. After
  // ShrinkToFit that block is full, and the next non-empty pair opens a new one.
  if (blocks_.empty() || blocks_.back().size - used_ < need) {
    // Blocks grow with the step, up to 1 MiB, so a big step takes few of
    // them and a small one little room.
    constexpr std::size_t kMaxBlock = std::size_t{1} << 20;
    // A pair is never split, so need outranks the bounds: with 200 path bytes recorded a 300-byte
    // pair gets a block of 300, with 5,000 recorded it gets one of 5,000.
    const std::size_t size = std::max(need, std::clamp<std::size_t>(total_, 256, kMaxBlock));
    blocks_.push_back({std::make_unique_for_overwrite<char[]>(size), size});
    used_ = 0;
  }
  char* at = blocks_.back().bytes.get() + used_;
  std::copy(from.begin(), from.end(), at);
  std::copy(to.begin(), to.end(), at + from.size());
  renames_.push_back({at, static_cast<std::uint32_t>(from.size()), static_cast<std::uint32_t>(to.size())});
  if (entry != kNoEntry || !entries_.empty()) {
    // The first known entry fills the gap for the renames before it: if only the third has one,
    // say 7, the list becomes kNoEntry, kNoEntry, 7. From then on each rename adds an element,
    // which keeps both lists in step.
    entries_.resize(renames_.size() - 1, kNoEntry);
    entries_.push_back(entry);
  }
  used_ += need;
  total_ += need;
}

std::string_view RenameStep::From(std::size_t i) const noexcept {
  const Rename& r = renames_[i];
  return {r.from, r.fromSize};
}

std::string_view RenameStep::To(std::size_t i) const noexcept {
  const Rename& r = renames_[i];
  return {r.from + r.fromSize, r.toSize};
}

RenameStep RenameStep::Reversed() const {
  RenameStep reversed;
  reversed.prefix_ = prefix_;
  reversed.renames_.reserve(renames_.size());
  // Order matters as well as direction: a to b, then b to c, becomes c to b, then b to a.
  for (std::size_t i = Size(); i-- > 0;) reversed.Add(To(i), From(i), Entry(i));
  reversed.ShrinkToFit();
  return reversed;
}

void RenameStep::ShrinkToFit() {
  renames_.shrink_to_fit();
  entries_.shrink_to_fit();
  blocks_.shrink_to_fit();
  if (blocks_.empty() || blocks_.back().size == used_) return;
  // The last block to its used size; its renames are the last ones.
  Block& last = blocks_.back();
  auto bytes = std::make_unique_for_overwrite<char[]>(used_);
  std::copy(last.bytes.get(), last.bytes.get() + used_, bytes.get());
  // The index must point into the new buffer before the old one is freed by the assignment below.
  // Each rename keeps its offset, and the walk ends at the first one that lies in an earlier
  // block.
  for (auto r = renames_.rbegin(); r != renames_.rend(); ++r) {
    if (r->from < last.bytes.get() || r->from >= last.bytes.get() + last.size) break;
    r->from = bytes.get() + (r->from - last.bytes.get());
  }
  last = {std::move(bytes), used_};
}

std::size_t RenameStep::MemoryBytes() const noexcept {
  std::size_t bytes = blocks_.capacity() * sizeof(Block) + renames_.capacity() * sizeof(Rename) +
                      entries_.capacity() * sizeof(std::uint32_t);
  for (const Block& b : blocks_) bytes += b.size;
  return bytes;
}

void RenameHistory::Record(RenameStep step) {
  if (step.Empty()) return;
  step.ShrinkToFit();
  redo_.clear();
  undo_.push_back(std::move(step));
}

void RenameHistory::RecordLate(RenameStep moves, Made by) {
  if (moves.Empty()) return;
  switch (by) {
    case Made::ByCommand: Record(std::move(moves)); return;
    // An Undo's moves run from new path to old, last rename first, while the stacks hold renames
    // as first made. A late move from b to a is therefore stored as a to b.
    case Made::ByUndo: redo_.push_back(moves.Reversed()); return;
    case Made::ByRedo:
      moves.ShrinkToFit();
      undo_.push_back(std::move(moves));
      return;
  }
}

RenameStep RenameHistory::Carry(const RenameStep& step, bool backwards, const Mover& move,
                                const std::function<void()>& finish, RenameStep& untried) {
  // What became of each rename, by its place in `step`.
  enum class Fate : unsigned char { Asked, Made, NotMade, Passed };
  // Shared with the answers, which may come after an error ended the loop.
  const auto fates = std::make_shared<std::vector<Fate>>(step.Size(), Fate::Asked);
  std::vector<Fate>& fate = *fates;
  std::string from, to;
  for (std::size_t n = 0; n < step.Size(); ++n) {
    const std::size_t i = backwards ? step.Size() - 1 - n : n;
    from.assign(backwards ? step.To(i) : step.From(i));
    to.assign(backwards ? step.From(i) : step.To(i));
    move(from, to, step.Entry(i), [fates, i](std::optional<RenameOutcome> outcome) {
      (*fates)[i] = !outcome ? Fate::NotMade : *outcome == RenameOutcome::Renamed ? Fate::Made : Fate::Passed;
    });
  }
  // Outcomes are read only after this, since answers may arrive late. A rename still marked Asked
  // then counts as untried.
  finish();
  RenameStep done;
  done.SetPrefix(step.Prefix());
  untried.SetPrefix(step.Prefix());
  for (std::size_t n = 0; n < step.Size(); ++n) {
    const std::size_t i = backwards ? step.Size() - 1 - n : n;
    // These follow the order of asking, so a step of three undone in full gives renames 2, 1, 0. A
    // Passed rename enters neither list and is dropped from the history.
    if (fate[i] == Fate::Made)
      done.Add(backwards ? step.To(i) : step.From(i), backwards ? step.From(i) : step.To(i), step.Entry(i));
  }
  for (std::size_t i = 0; i < step.Size(); ++i) {
    if (fate[i] == Fate::NotMade || fate[i] == Fate::Asked)
      untried.Add(step.From(i), step.To(i), step.Entry(i));
  }
  done.ShrinkToFit();
  return done;
}

RenameStep RenameHistory::Undo() {
  return Undo(PlainMover(), [] {});
}

RenameStep RenameHistory::Redo() {
  return Redo(PlainMover(), [] {});
}

RenameStep RenameHistory::Undo(const Mover& move, const std::function<void()>& finish) {
  return Replay(undo_, redo_, /*backwards=*/true, move, finish);
}

RenameStep RenameHistory::Redo(const Mover& move, const std::function<void()>& finish) {
  return Replay(redo_, undo_, /*backwards=*/false, move, finish);
}

RenameHistory::Mover RenameHistory::PlainMover() const {
  // The mover holds the pointer to the operations, not the history. It answers before returning,
  // so its callers can pass a finish that does nothing.
  return [ops = ops_](const std::string& from, const std::string& to, std::uint32_t, const MoveDone& done) {
    done(RenameNoReplace(from, to, *ops).outcome);
  };
}

RenameStep RenameHistory::Replay(std::vector<RenameStep>& from, std::vector<RenameStep>& onto, bool backwards,
                                 const Mover& move, const std::function<void()>& finish) {
  if (from.empty()) return {};
  const RenameStep step = std::move(from.back());
  from.pop_back();
  RenameStep untried;
  RenameStep moves = Carry(step, backwards, move, finish, untried);
  if (!untried.Empty()) {
    untried.ShrinkToFit();
    // The rest goes back on the stack it came from. If an undo of five renames stops after two,
    // renames 4 and 3 go to the other stack and 0 to 2 wait here for the next Undo.
    from.push_back(std::move(untried));
  }
  // Both sides hold renames as they were first made, in their order.
  if (!moves.Empty()) onto.push_back(backwards ? moves.Reversed() : moves);
  return moves;
}

std::size_t RenameHistory::MemoryBytes() const noexcept {
  std::size_t bytes = (undo_.capacity() + redo_.capacity()) * sizeof(RenameStep);
  for (const auto& s : undo_) bytes += s.MemoryBytes();
  for (const auto& s : redo_) bytes += s.MemoryBytes();
  return bytes;
}

MovedFiles::MovedFiles(const RenameStep& moves) {
  // A file moved again starts its next move where its last one ended. Most
  // steps have no such chain: each move is then its own file's start and
  // end. Otherwise each file is followed from move to move.
  std::vector<Key> from, to;
  from.reserve(moves.Size());
  to.reserve(moves.Size());
  // The slot count stays a power of two, so that a mask can replace a division, and at least twice
  // the moves, so that probing always meets a free slot. 100 moves give 256 slots.
  std::size_t slots = 16;
  while (slots < 2 * moves.Size()) slots *= 2;
  slots_.assign(slots, 0);
  finalPath_.reserve(moves.Size());
  for (std::size_t i = 0; i < moves.Size(); ++i) {
    from.push_back(KeyOf(moves.From(i)));
    to.push_back(KeyOf(moves.To(i)));
    Insert(from.back(), moves.To(i));
  }
  chained_ = finalPath_.size() < moves.Size();  // a path moved from twice
  for (std::size_t i = 0; i < moves.Size() && !chained_; ++i) chained_ = Lookup(to[i]) != nullptr;
  if (!chained_) return;

  // Present place -> (start, present path), in the order the moves ran.
  std::unordered_map<Key, std::pair<Key, std::string_view>, decltype(&Hash)> startOf(moves.Size(), &Hash);
  for (std::size_t i = 0; i < moves.Size(); ++i) {
    // If an earlier move ended here, this one carries the same file on, so its first start is
    // kept. For a to t, b to a, t to b, the third move finds t started at a, and the result is a
    // now at b and b now at a.
    Key start = from[i];
    if (const auto it = startOf.find(start); it != startOf.end()) {
      start = it->second.first;
      startOf.erase(it);
    }
    startOf[to[i]] = {start, moves.To(i)};
  }
  finalPath_.clear();
  slots_.assign(slots, 0);
  for (const auto& [now, start] : startOf) Insert(start.first, start.second);
}

std::optional<std::string_view> MovedFiles::Find(std::string_view path) {
  const Key key = KeyOf(path);
  if (!chained_) {
    // With last_ at 0, last_ - 1 wraps to the largest value and fails the bounds test below.
    for (const std::size_t i : {last_ + 1, last_ - 1}) {
      if (i < finalPath_.size() && finalPath_[i].first == key) {
        last_ = i;
        return finalPath_[i].second;
      }
    }
  }
  const auto* found = Lookup(key);
  if (!found) return std::nullopt;
  last_ = static_cast<std::size_t>(found - finalPath_.data());
  return found->second;
}

std::size_t MovedFiles::Hash(const Key& key) noexcept {
  // Multiplying the folder number makes the same name in neighbouring folders start probing at
  // different slots.
  return std::hash<std::string_view>()(key.name) ^ (key.folder * 0x9E3779B97F4A7C15ull);
}

// Keeps the first entry for a key.
void MovedFiles::Insert(const Key& start, std::string_view now) {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t s = Hash(start) & mask;; s = (s + 1) & mask) {
    if (slots_[s] == 0) {
      finalPath_.emplace_back(start, now);
      // The size after the insertion is the index plus one, so the first entry is stored as 1 and
      // 0 keeps meaning free.
      slots_[s] = static_cast<std::uint32_t>(finalPath_.size());
      return;
    }
    if (finalPath_[slots_[s] - 1].first == start) return;
  }
}

const std::pair<MovedFiles::Key, std::string_view>* MovedFiles::Lookup(const Key& key) const {
  const std::size_t mask = slots_.size() - 1;
  // A free slot proves the key absent, because entries are never removed singly; the table is only
  // cleared as a whole.
  for (std::size_t s = Hash(key) & mask; slots_[s] != 0; s = (s + 1) & mask) {
    const auto& entry = finalPath_[slots_[s] - 1];
    if (entry.first == key) return &entry;
  }
  return nullptr;
}

MovedFiles::Key MovedFiles::KeyOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {FolderNumber("."), path};
  // "d//a" splits into "d/" and "a", and "/a" into "/" and "a". Only the folder is resolved, so a
  // link as the last element stands for itself.
  return {FolderNumber(slash == 0 ? "/" : path.substr(0, slash)), path.substr(slash + 1)};
}

std::uint32_t MovedFiles::FolderNumber(std::string_view folder) {
  // Nearly every path of a step, and of the list, lies in one folder.
  if (!spellings_.empty() && folder == lastSpelling_) return lastNumber_;
  lastSpelling_.assign(folder);
  if (const auto it = spellings_.find(lastSpelling_); it != spellings_.end()) {
    lastNumber_ = it->second;
    return lastNumber_;
  }
  // A folder that cannot be resolved (gone, or not searchable) keeps its
  // lexical spelling.
  char* real = realpath(lastSpelling_.c_str(), nullptr);
  const std::string resolved = real ? std::string(real) : LexicalKey(folder);
  std::free(real);
  // A new folder takes the next number, from 0; one already known keeps its own, so two spellings
  // that resolve alike, such as "d" and "./d", share a number.
  lastNumber_ = resolved_.emplace(resolved, static_cast<std::uint32_t>(resolved_.size())).first->second;
  spellings_.emplace(lastSpelling_, lastNumber_);
  return lastNumber_;
}

}  // namespace qm
