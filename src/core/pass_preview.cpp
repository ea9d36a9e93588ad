// SPDX-License-Identifier: MIT
#include "core/pass_preview.h"

#include <algorithm>
#include <bit>

namespace qm {

namespace {

// The longest name a Linux file system takes in a folder (NAME_MAX).
constexpr std::size_t kLongestName = 255;

char Folded(char c, CaseRule rule) noexcept {
  return rule == CaseRule::FoldAscii && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool IsRefusedName(std::string_view name) noexcept {
  return name.empty() || name == "." || name == ".." || name.size() > kLongestName ||
         name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos;
}

// FNV-1a over the folded bytes.
std::size_t HashName(std::string_view name, CaseRule rule) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : name) {
    h ^= static_cast<unsigned char>(Folded(c, rule));
    h *= 0x100000001b3ull;
  }
  return static_cast<std::size_t>(h ^ (h >> 29));
}

bool SameName(std::string_view a, std::string_view b, CaseRule rule) noexcept {
  if (a.size() != b.size()) return false;
  if (rule == CaseRule::Exact) return a == b;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Folded(a[i], rule) != Folded(b[i], rule)) return false;
  return true;
}

// --- The folder's names ------------------------------------------------------------

FolderNameIndex::FolderNameIndex(const PreviewFolder& folder)
    : folder_(folder), entryCount_(static_cast<std::uint32_t>(folder.entries.size())) {
  selected_.assign(folder.entries.size(), false);
  for (const std::uint32_t i : folder.selected) selected_[i] = true;
  const std::size_t names = folder.entries.size() + folder.unlisted.size();
  // At most half full, so that a look-up probes few slots.
  const std::size_t size = std::bit_ceil(std::max<std::size_t>(16, names * 2));
  slots_.assign(size, kNone);
  mask_ = size - 1;
  for (std::uint32_t h = 0; h < names; ++h) Insert(h);
}

std::string_view FolderNameIndex::NameOf(std::uint32_t holder) const noexcept {
  return holder < entryCount_ ? folder_.entries[holder] : folder_.unlisted[holder - entryCount_];
}

// A name that the folder holds twice (which a folder that folds case
// cannot) keeps its first holder.
void FolderNameIndex::Insert(std::uint32_t holder) {
  const std::string_view name = NameOf(holder);
  for (std::size_t s = HashName(name, folder_.caseRule) & mask_;; s = (s + 1) & mask_) {
    if (slots_[s] == kNone) {
      slots_[s] = holder;
      return;
    }
    if (SameName(NameOf(slots_[s]), name, folder_.caseRule)) return;
  }
}

std::uint32_t FolderNameIndex::Holder(std::string_view name) const noexcept {
  return Holder(name, HashName(name, folder_.caseRule));
}

std::uint32_t FolderNameIndex::Holder(std::string_view name, std::size_t hash) const noexcept {
  for (std::size_t s = hash & mask_;; s = (s + 1) & mask_) {
    if (slots_[s] == kNone) return kNone;
    if (SameName(NameOf(slots_[s]), name, folder_.caseRule)) return slots_[s];
  }
}

// --- The pass ----------------------------------------------------------------------

namespace {

// The made names' table starts this small; it doubles as they come.
constexpr std::size_t kFirstTable = 1024;
// A block of new names' bytes: far more than a file's name.
constexpr std::size_t kBlock = std::size_t{64} * 1024;

}  // namespace

PassPreview::PassPreview(const FolderNameIndex& index, NameTransform transform) : index_(index) {
  StartOver(std::move(transform));
}

void PassPreview::StartOver(NameTransform transform) {
  transform_ = std::move(transform);
  next_ = 0;
  // clear() and assign() keep what the vectors hold: the next pass reuses it.
  moves_.clear();
  kept_.clear();
  freed_.assign(index_.HolderCount(), 0);
  made_.assign(kFirstTable, Made{});
  madeCount_ = 0;
  block_ = used_ = 0;
}

bool PassPreview::Step(std::size_t budget) {
  const std::vector<std::uint32_t>& selected = index_.Folder().selected;
  const std::size_t end = next_ + std::min(budget, selected.size() - next_);
  for (; next_ < end; ++next_) Consider(selected[next_]);
  return Done();
}

PassPreview::Now PassPreview::HolderNow(std::string_view name, std::size_t hash) const noexcept {
  const Made& made = made_[SlotOf(made_, name, static_cast<std::uint32_t>(hash))];
  if (made.move != FolderNameIndex::kNone) return Now{moves_[made.move].entry, true};
  const std::uint32_t holder = index_.Holder(name, hash);
  if (holder != FolderNameIndex::kNone && freed_[holder]) return Now{FolderNameIndex::kNone, false};
  return Now{holder, false};
}

// The slot of `table` that holds `name`, or the empty one where it would go.
std::size_t PassPreview::SlotOf(const std::vector<Made>& table, std::string_view name,
                                std::uint32_t hash) const noexcept {
  const std::size_t mask = table.size() - 1;
  const CaseRule rule = index_.Folder().caseRule;
  for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
    const Made& slot = table[s];
    if (slot.move == FolderNameIndex::kNone ||
        (slot.hash == hash && SameName(moves_[slot.move].newName, name, rule)))
      return s;
  }
}

// The larger table is built in spare_, whose memory a pass before may have
// left, and the two change places.
void PassPreview::Grow() {
  spare_.assign(made_.size() * 2, Made{});
  const std::size_t mask = spare_.size() - 1;
  for (const Made& m : made_) {
    if (m.move == FolderNameIndex::kNone) continue;
    std::size_t s = m.hash & mask;
    while (spare_[s].move != FolderNameIndex::kNone) s = (s + 1) & mask;
    spare_[s] = m;
  }
  made_.swap(spare_);
}

// A name is made once: a second move to it would be refused.
void PassPreview::AddMade(std::uint32_t move, std::uint32_t hash) {
  if ((madeCount_ + 1) * 2 > made_.size()) Grow();
  made_[SlotOf(made_, moves_[move].newName, hash)] = Made{move, hash};
  ++madeCount_;
}

std::string_view PassPreview::Keep(std::string_view name) {
  // A name longer than a block gets a block of its own.
  const std::size_t need = std::max(kBlock, name.size());
  while (block_ == blocks_.size() || used_ + name.size() > blocks_[block_].size) {
    if (block_ < blocks_.size()) {
      ++block_;
      used_ = 0;
    }
    if (block_ < blocks_.size() && blocks_[block_].size < name.size()) blocks_[block_] = Block{};
    if (block_ == blocks_.size() || !blocks_[block_].bytes) {
      Block fresh{std::make_unique_for_overwrite<char[]>(need), need};
      if (block_ == blocks_.size()) {
        blocks_.push_back(std::move(fresh));
      } else {
        blocks_[block_] = std::move(fresh);
      }
    }
  }
  char* at = blocks_[block_].bytes.get() + used_;
  std::copy(name.begin(), name.end(), at);
  used_ += name.size();
  return {at, name.size()};
}

// One rename of the pass: refused where the new name names a file at this
// moment, unless that file is the entry's own (a change of case alone in a
// folder that folds case); otherwise its old name is freed and its new
// name made.
void PassPreview::Consider(std::uint32_t entry) {
  const std::string_view oldName = index_.Folder().entries[entry];
  if (!transform_(oldName, newName_) || newName_ == oldName) return;
  if (IsRefusedName(newName_)) {
    kept_.push_back({entry, Keep(newName_), KeptBecause::RefusedName});
    return;
  }
  const std::size_t hash = HashName(newName_, index_.Folder().caseRule);
  const Now now = HolderNow(newName_, hash);
  if (now.holder != FolderNameIndex::kNone && now.holder != entry) {
    KeptBecause because = KeptBecause::TakenInFolder;
    if (now.moved) {
      because = KeptBecause::TakenByMoved;
    } else if (index_.IsEntry(now.holder) && index_.IsSelected(now.holder)) {
      because = KeptBecause::TakenBySelected;
    }
    kept_.push_back({entry, Keep(newName_), because});
    return;
  }
  // The old name is freed under the index's holder of it, which is the
  // entry's own unless the folder shows that name twice.
  freed_[index_.Holder(oldName)] = 1;
  moves_.push_back({entry, Keep(newName_)});
  AddMade(static_cast<std::uint32_t>(moves_.size() - 1), static_cast<std::uint32_t>(hash));
}

NameTransform FindReplaceTransform(std::string search, std::string replacement) {
  return [search = std::move(search), replacement = std::move(replacement)](std::string_view name,
                                                                            std::string& newName) {
    std::size_t hit = search.empty() ? std::string_view::npos : name.find(search);
    if (hit == std::string_view::npos) return false;
    // FindReplace, written into the caller's buffer: no allocation once the
    // buffer has grown to a name's length.
    newName.clear();
    std::size_t pos = 0;
    do {
      newName.append(name.substr(pos, hit - pos));
      newName.append(replacement);
      pos = hit + search.size();
    } while ((hit = name.find(search, pos)) != std::string_view::npos);
    newName.append(name.substr(pos));
    return true;
  };
}

PassPreviewResult PreviewPass(const PreviewFolder& folder, const NameTransform& transform) {
  const FolderNameIndex index(folder);
  PassPreview preview(index, transform);
  preview.Step(folder.selected.size());
  PassPreviewResult result;
  result.moves.reserve(preview.Moves().size());
  for (const PlannedMove& m : preview.Moves()) result.moves.push_back({m.entry, std::string(m.newName)});
  result.kept.reserve(preview.Kept().size());
  for (const PlannedKept& k : preview.Kept())
    result.kept.push_back({k.entry, std::string(k.newName), k.because});
  return result;
}

std::size_t CountHolding(const PreviewFolder& folder, std::string_view text, std::size_t from,
                         std::size_t budget) {
  if (text.empty()) return 0;
  const std::size_t end =
      from + std::min(budget, folder.selected.size() - std::min(from, folder.selected.size()));
  std::size_t count = 0;
  for (std::size_t k = from; k < end; ++k)
    if (folder.entries[folder.selected[k]].find(text) != std::string_view::npos) ++count;
  return count;
}

}  // namespace qm
