// SPDX-License-Identifier: MIT
#include "core/pass_preview.h"

#include <algorithm>
#include <bit>

#include "core/transforms.h"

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
  for (std::size_t s = HashName(name, folder_.caseRule) & mask_;; s = (s + 1) & mask_) {
    if (slots_[s] == kNone) return kNone;
    if (SameName(NameOf(slots_[s]), name, folder_.caseRule)) return slots_[s];
  }
}

// --- The pass ----------------------------------------------------------------------

PassPreview::PassPreview(const FolderNameIndex& index, NameTransform transform)
    : index_(index), transform_(std::move(transform)) {}

bool PassPreview::Step(std::size_t budget) {
  const std::vector<std::uint32_t>& selected = index_.Folder().selected;
  const std::size_t end = next_ + std::min(budget, selected.size() - next_);
  for (; next_ < end; ++next_) Consider(selected[next_]);
  return Done();
}

PassPreview::Now PassPreview::HolderNow(std::string_view name) const {
  if (!changed_.empty()) {
    const Changed& slot = changed_[SlotOf(name, HashName(name, index_.Folder().caseRule))];
    if (slot.name.data()) return slot.now;
  }
  return Now{index_.Holder(name), false};
}

// The slot that holds `name`, or the empty one where it would go.
std::size_t PassPreview::SlotOf(std::string_view name, std::size_t hash) const noexcept {
  const std::size_t mask = changed_.size() - 1;
  const CaseRule rule = index_.Folder().caseRule;
  for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
    const Changed& slot = changed_[s];
    if (!slot.name.data() || (slot.hash == hash && SameName(slot.name, name, rule))) return s;
  }
}

void PassPreview::Grow() {
  std::vector<Changed> old = std::move(changed_);
  changed_.assign(std::max<std::size_t>(1024, old.size() * 2), Changed{});
  for (const Changed& c : old)
    if (c.name.data()) changed_[SlotOf(c.name, c.hash)] = c;
}

void PassPreview::SetNow(std::string_view name, Now now) {
  if ((changedCount_ + 1) * 2 > changed_.size()) Grow();
  const std::size_t hash = HashName(name, index_.Folder().caseRule);
  Changed& slot = changed_[SlotOf(name, hash)];
  if (!slot.name.data()) {
    slot.name = name;
    slot.hash = hash;
    ++changedCount_;
  }
  slot.now = now;
}

std::string_view PassPreview::Keep(std::string_view name) {
  constexpr std::size_t kBlock = std::size_t{64} * 1024;  // far more than a file's name
  if (madeBlocks_.empty() || madeUsed_ + name.size() > kBlock) {
    // A name longer than a block gets a block of its own, which the next
    // name finds full.
    madeBlocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max(kBlock, name.size())));
    madeUsed_ = 0;
  }
  char* at = madeBlocks_.back().get() + madeUsed_;
  std::copy(name.begin(), name.end(), at);
  madeUsed_ += name.size();
  // A name's bytes are never empty here: a made name is never refused.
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
    kept_.push_back({entry, std::move(newName_), KeptBecause::RefusedName});
    return;
  }
  const Now now = HolderNow(newName_);
  if (now.holder != FolderNameIndex::kNone && now.holder != entry) {
    KeptBecause because = KeptBecause::TakenInFolder;
    if (now.moved) {
      because = KeptBecause::TakenByMoved;
    } else if (index_.IsEntry(now.holder) && index_.IsSelected(now.holder)) {
      because = KeptBecause::TakenBySelected;
    }
    kept_.push_back({entry, std::move(newName_), because});
    return;
  }
  SetNow(oldName, Now{FolderNameIndex::kNone, false});
  SetNow(Keep(newName_), Now{entry, true});
  // The transform's output moves into the list: it gives each new name
  // afresh.
  moves_.push_back({entry, std::move(newName_)});
}

NameTransform FindReplaceTransform(std::string search, std::string replacement) {
  return [search = std::move(search), replacement = std::move(replacement)](std::string_view name,
                                                                            std::string& newName) {
    if (search.empty() || name.find(search) == std::string_view::npos) return false;
    newName = FindReplace(name, search, replacement);
    return true;
  };
}

PassPreviewResult PreviewPass(const PreviewFolder& folder, const NameTransform& transform) {
  const FolderNameIndex index(folder);
  PassPreview preview(index, transform);
  preview.Step(folder.selected.size());
  return {preview.Moves(), preview.Kept()};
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
