// SPDX-License-Identifier: MIT
// What a renaming pass over the selected entries would do, worked out
// without touching the file system: which names change, and which stay and
// why. It follows the pass exactly: the same transform over the same
// entries in list order, and a move is refused where the never-replacing
// rename would refuse it at that moment of the pass, counting the names
// that the moves before it have freed and made. The folder is known from
// the list's entries and one listing of the names the list does not show
// (hidden files, folders), made by the caller.
//
// The work can be done in slices (PassPreview::Step), so that a window can
// show a long selection's preview while it goes on answering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/listing.h"

namespace qm {

// Whether the folder names a file `name` under its own spelling or, where
// it folds case, under any spelling that differs in the case of ASCII
// letters alone (as the never-replacing rename's case-only check folds).
enum class CaseRule : std::uint8_t { Exact, FoldAscii };

// The folder as the preview knows it, gathered once for a prompt.
struct PreviewFolder {
  NameList entries;                     // the list's entries, in list order
  std::vector<std::uint32_t> selected;  // the selected entries' indices, ascending
  NameList unlisted;  // the folder's names that no entry shows; a name an entry shows counts as the entry's
  CaseRule caseRule = CaseRule::Exact;
};

// Why a selected entry keeps its name although the transform changes it.
enum class KeptBecause : std::uint8_t {
  TakenInFolder,    // a file the pass leaves alone has the new name
  TakenBySelected,  // a selected file still has it at that point of the pass
  TakenByMoved,     // an earlier move of the pass has made it
  RefusedName,      // the file system takes no such name: empty, ".", "..", with "/" or NUL, too long
};

struct PreviewMove {
  std::uint32_t entry;  // index in the list
  std::string newName;
};

struct PreviewKept {
  std::uint32_t entry;
  std::string newName;  // the name the transform gave, which the file does not get
  KeptBecause because;
};

// A move and a kept name as a PassPreview holds them while it works: the
// new name's bytes are the preview's own, and stay put until it starts
// over, so that a view can show them as they come.
struct PlannedMove {
  std::uint32_t entry;
  std::string_view newName;
};
struct PlannedKept {
  std::uint32_t entry;
  std::string_view newName;
  KeptBecause because;
};

// Whether the file system refuses `name` as a name within a folder.
bool IsRefusedName(std::string_view name) noexcept;

// The names of a folder, each tied to the file that has it, found by name
// in constant time; built once per prompt (a million names take a fraction
// of a second) and shared by every preview made over the folder.
class FolderNameIndex {
 public:
  explicit FolderNameIndex(const PreviewFolder& folder);

  static constexpr std::uint32_t kNone = ~std::uint32_t{0};
  // The file that has `name` (an entry's index, or entries.size() plus an
  // unlisted name's index), or kNone.
  std::uint32_t Holder(std::string_view name) const noexcept;
  // The same, for a name whose HashName under the folder's rule is `hash`.
  std::uint32_t Holder(std::string_view name, std::size_t hash) const noexcept;
  // How many holders there are: the entries, then the unlisted names.
  std::size_t HolderCount() const noexcept { return entryCount_ + folder_.unlisted.size(); }
  bool IsEntry(std::uint32_t holder) const noexcept { return holder < entryCount_; }
  bool IsSelected(std::uint32_t entry) const noexcept { return selected_[entry]; }
  const PreviewFolder& Folder() const noexcept { return folder_; }

 private:
  std::string_view NameOf(std::uint32_t holder) const noexcept;
  void Insert(std::uint32_t holder);

  const PreviewFolder& folder_;
  std::uint32_t entryCount_;
  std::vector<bool> selected_;
  std::vector<std::uint32_t> slots_;  // open addressing, kNone where empty
  std::size_t mask_ = 0;
};

// Hash and equality of names under a case rule.
std::size_t HashName(std::string_view name, CaseRule rule) noexcept;
bool SameName(std::string_view a, std::string_view b, CaseRule rule) noexcept;

// The renaming transform: writes the name it gives `name` into `newName`
// (a buffer the caller reuses from name to name, so that a name left as it
// is costs no allocation) and says whether it may differ from `name`; where
// it says not, `newName` is not read.
using NameTransform = std::function<bool(std::string_view name, std::string& newName)>;

// Find & replace's transform (FindReplace) as a NameTransform: a name that
// does not hold `search` is left at once.
NameTransform FindReplaceTransform(std::string search, std::string replacement);

class PassPreview {
 public:
  // The index (and its folder) outlive the preview.
  PassPreview(const FolderNameIndex& index, NameTransform transform);

  // Starts again from the first selected entry with another transform. The
  // memory of the moves, the names and the tables is kept for the new
  // pass, so that a prompt that starts over at each key neither frees nor
  // allocates per name.
  void StartOver(NameTransform transform);

  // Goes through up to `budget` more selected entries, in list order; true
  // once every selected entry is done.
  bool Step(std::size_t budget);
  bool Done() const noexcept { return next_ == index_.Folder().selected.size(); }
  // How many selected entries are done so far.
  std::size_t Reached() const noexcept { return next_; }
  std::size_t SelectedCount() const noexcept { return index_.Folder().selected.size(); }

  // The moves the pass makes, and the entries whose name the transform
  // changes but which keep it, each in list order. An entry whose name the
  // transform leaves as it is is in neither. Both hold until StartOver.
  const std::vector<PlannedMove>& Moves() const noexcept { return moves_; }
  const std::vector<PlannedKept>& Kept() const noexcept { return kept_; }

 private:
  // Who has a name once the moves so far are made: the folder's file, none
  // (freed), or an entry that a move brought there.
  struct Now {
    std::uint32_t holder;
    bool moved;
  };
  // A name the moves so far have made, in an open table of at least twice
  // their number: the move that made it (kNone in an empty slot) and the
  // low bits of its hash.
  struct Made {
    std::uint32_t move = FolderNameIndex::kNone;
    std::uint32_t hash = 0;
  };
  // A block of the bytes of the new names.
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };

  void Consider(std::uint32_t entry);
  Now HolderNow(std::string_view name, std::size_t hash) const noexcept;
  std::size_t SlotOf(const std::vector<Made>& table, std::string_view name,
                     std::uint32_t hash) const noexcept;
  void AddMade(std::uint32_t move, std::uint32_t hash);
  void Grow();
  // A copy of `name` that stays put until StartOver.
  std::string_view Keep(std::string_view name);

  const FolderNameIndex& index_;
  NameTransform transform_;
  std::size_t next_ = 0;
  std::vector<PlannedMove> moves_;
  std::vector<PlannedKept> kept_;
  std::string newName_;  // the transform's output, reused from name to name
  // The names the moves have freed, by their holder in the index: a name
  // freed and made again is found among the made ones first, and a name
  // once made is never freed (its holder is the moved entry, considered
  // already).
  std::vector<std::uint8_t> freed_;
  std::vector<Made> made_, spare_;  // spare_: the next size's table, while it grows
  std::size_t madeCount_ = 0;
  // The new names' bytes, in blocks that never move; a new pass writes over
  // them from the first.
  std::vector<Block> blocks_;
  std::size_t block_ = 0, used_ = 0;
};

// The whole preview at once.
struct PassPreviewResult {
  std::vector<PreviewMove> moves;
  std::vector<PreviewKept> kept;
};
PassPreviewResult PreviewPass(const PreviewFolder& folder, const NameTransform& transform);

// How many of the selected entries' names hold `text`; none for an empty
// text. `from` and the return value let a caller count in slices: the
// count of the selected entries [from, from + budget).
std::size_t CountHolding(const PreviewFolder& folder, std::string_view text, std::size_t from,
                         std::size_t budget);

}  // namespace qm
