// SPDX-License-Identifier: MIT
// Taking renames back: every command that renames files records the renames
// that the file system carried out as one step, and a step can be undone
// (reversed, last rename first) and redone (first rename first). The steps
// name files by path, so they stay right after the list is read again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/fileops.h"

namespace qm {

// Renames in the order they were made, each as (old path, new path) with the
// exact bytes used. The paths lie one after the other in a few large blocks,
// which are never moved while the step grows, and each rename adds 16 bytes
// of index (20 with its list entry), so a step of 100,000 renames costs
// little more than its paths.
class RenameStep {
 public:
  RenameStep() = default;
  RenameStep(const RenameStep& other);
  RenameStep& operator=(const RenameStep& other);
  RenameStep(RenameStep&&) noexcept = default;
  RenameStep& operator=(RenameStep&&) noexcept = default;

  // The list entry a rename was made from, where the command knew it: the
  // place where an undo of it looks first for the entry to show it in.
  static constexpr std::uint32_t kNoEntry = ~std::uint32_t{0};

  void Add(std::string_view from, std::string_view to, std::uint32_t entry = kNoEntry);
  std::size_t Size() const noexcept { return renames_.size(); }
  bool Empty() const noexcept { return renames_.empty(); }
  std::string_view From(std::size_t i) const noexcept;
  std::string_view To(std::size_t i) const noexcept;
  std::uint32_t Entry(std::size_t i) const noexcept { return entries_.empty() ? kNoEntry : entries_[i]; }

  // The folder prefix that every path of the step starts with (the
  // command's folder, up to and including its last "/"), where known: the
  // journal names the step's files from it.
  const std::string& Prefix() const noexcept { return prefix_; }
  void SetPrefix(std::string prefix) { prefix_ = std::move(prefix); }

  // The same renames the other way round, last one first: what takes this
  // step back.
  RenameStep Reversed() const;
  // Gives back the spare room that growing left behind.
  void ShrinkToFit();
  // Heap bytes held.
  std::size_t MemoryBytes() const noexcept;

 private:
  struct Rename {
    const char* from;  // `to` follows it
    std::uint32_t fromSize, toSize;
  };
  static_assert(sizeof(Rename) == 16);
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size;
  };
  std::vector<Block> blocks_;
  std::size_t used_ = 0;   // bytes taken in the last block
  std::size_t total_ = 0;  // path bytes in all blocks
  std::vector<Rename> renames_;
  std::vector<std::uint32_t> entries_;  // one a rename, or none while no rename has one
  std::string prefix_;
};

class RenameHistory {
 public:
  explicit RenameHistory(const FileSystemOps& ops = SystemFileSystemOps()) : ops_(&ops) {}

  // A command's renames. A step without renames changes nothing; any other
  // drops every step that could be redone.
  void Record(RenameStep step);
  // What a rename command, an Undo or a Redo was, for moves of it that
  // took effect only after it ended (it was cancelled while they were on
  // their way).
  enum class Made { ByCommand, ByUndo, ByRedo };
  // Such late moves, as they were made: a command's become a step of
  // their own, as Record; an Undo's can be redone, and a Redo's undone,
  // as if the Undo or Redo had made them, and nothing else is dropped.
  void RecordLate(RenameStep moves, Made by);

  // Gets the outcome of one rename, or nothing when it was not made (the
  // command was stopped first).
  using MoveDone = std::function<void(std::optional<RenameOutcome>)>;
  // Asks for one never-replacing rename (`entry` is the rename's recorded
  // list entry). `done` is called, at once or later, for each rename in the
  // order they were asked for; `finish` waits until every `done` has been
  // called.
  using Mover =
      std::function<void(const std::string& from, const std::string& to, std::uint32_t entry, MoveDone done)>;

  // Reverses the latest step through the never-replacing rename, last rename
  // first. A reversal that the file system refuses is passed over; what was
  // reversed can be redone. Gives the moves carried out, in their order
  // (nothing when there is nothing to undo).
  RenameStep Undo();
  // Makes the latest undone step's renames again, first rename first; what
  // was renamed can be undone again. Gives the moves carried out.
  RenameStep Redo();
  // The same, each rename asked of `move`. The renames that were not made
  // because the command stopped stay where they were, as a step of their
  // own, so that the next Undo (or Redo) goes on with them.
  RenameStep Undo(const Mover& move, const std::function<void()>& finish);
  RenameStep Redo(const Mover& move, const std::function<void()>& finish);

  // The number of renames that the next Undo or Redo would make.
  std::size_t UndoSize() const noexcept { return undo_.empty() ? 0 : undo_.back().Size(); }
  std::size_t RedoSize() const noexcept { return redo_.empty() ? 0 : redo_.back().Size(); }

  // The renames of the step that the next Undo or Redo takes (only while
  // it can).
  const RenameStep& NextUndo() const noexcept { return undo_.back(); }
  const RenameStep& NextRedo() const noexcept { return redo_.back(); }

  bool CanUndo() const noexcept { return !undo_.empty(); }
  bool CanRedo() const noexcept { return !redo_.empty(); }
  std::size_t MemoryBytes() const noexcept;

 private:
  // Makes each rename of `step`, in order or last one first, in the given
  // direction; gives those that took effect, as they were made. The renames
  // not made go to `untried`, in the step's order.
  static RenameStep Carry(const RenameStep& step, bool backwards, const Mover& move,
                          const std::function<void()>& finish, RenameStep& untried);
  // Takes the latest step of `from` (backwards: undoing it) and puts what
  // took effect on `onto`.
  RenameStep Replay(std::vector<RenameStep>& from, std::vector<RenameStep>& onto, bool backwards,
                    const Mover& move, const std::function<void()>& finish);
  Mover PlainMover() const;

  const FileSystemOps* ops_;
  std::vector<RenameStep> undo_, redo_;
};

// Where the files that a sequence of moves touched are now: for each path a
// file was moved away from, the path that file ended at after all the moves
// (a file moved twice, or two files trading names through a third, come out
// right). Paths are compared by the file they name: the folder part resolved
// through the file system (each folder once), the last element as it
// stands, so "d//a", "d/./a" and "d/sub/../a" all find what moved from "d/a".
// It keeps views into `moves`, which must outlive it.
class MovedFiles {
 public:
  explicit MovedFiles(const RenameStep& moves);
  // The file's present path, when a move started from the path `path` names.
  std::optional<std::string_view> Find(std::string_view path);

 private:
  // A path as the file it names: its resolved folder, by number, and its
  // last element (a view into the moves, or into the path looked up).
  struct Key {
    std::uint32_t folder;
    std::string_view name;
    bool operator==(const Key&) const = default;
  };
  static std::size_t Hash(const Key& key) noexcept;
  Key KeyOf(std::string_view path);
  std::uint32_t FolderNumber(std::string_view folder);
  // The start of each file's moves and where it is now, in an open table:
  // one slot array, no node per entry, since a step may move 100,000 files.
  void Insert(const Key& start, std::string_view now);
  const std::pair<Key, std::string_view>* Lookup(const Key& key) const;

  std::unordered_map<std::string, std::uint32_t> spellings_;  // folder as written -> number
  std::unordered_map<std::string, std::uint32_t> resolved_;   // resolved folder -> number
  std::string lastSpelling_;
  std::uint32_t lastNumber_ = 0;
  std::vector<std::pair<Key, std::string_view>> finalPath_;  // start -> present path
  std::vector<std::uint32_t> slots_;                         // 1 + index into finalPath_, 0: free
  // Without chains finalPath_ holds the moves in their order, and a list
  // walked in order meets them one after the other, forwards or backwards:
  // the neighbours of the last one found are tried first.
  bool chained_ = false;
  std::size_t last_ = 0;
};

}  // namespace qm
