#include "core/rename_history.h"

#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "core/paths.h"

namespace qm {

void RenameStep::Add(std::string_view from, std::string_view to) {
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (from.size() > kMax || to.size() > kMax) throw std::length_error("path too long to record");
  renames_.push_back({bytes_.size(), static_cast<std::uint32_t>(from.size()),
                      static_cast<std::uint32_t>(to.size())});
  bytes_.append(from).append(to);
}

std::string_view RenameStep::From(std::size_t i) const noexcept {
  const Rename& r = renames_[i];
  return std::string_view(bytes_).substr(r.start, r.fromSize);
}

std::string_view RenameStep::To(std::size_t i) const noexcept {
  const Rename& r = renames_[i];
  return std::string_view(bytes_).substr(r.start + r.fromSize, r.toSize);
}

RenameStep RenameStep::Reversed() const {
  RenameStep reversed;
  reversed.bytes_.reserve(bytes_.size());
  reversed.renames_.reserve(renames_.size());
  for (std::size_t i = Size(); i-- > 0;) reversed.Add(To(i), From(i));
  return reversed;
}

void RenameStep::ShrinkToFit() {
  bytes_.shrink_to_fit();
  renames_.shrink_to_fit();
}

std::size_t RenameStep::MemoryBytes() const noexcept {
  // A string's own small buffer is not on the heap.
  const std::size_t text = bytes_.capacity() > std::string().capacity() ? bytes_.capacity() + 1 : 0;
  return text + renames_.capacity() * sizeof(Rename);
}

void RenameHistory::Record(RenameStep step) {
  if (step.Empty()) return;
  step.ShrinkToFit();
  redo_.clear();
  undo_.push_back(std::move(step));
}

RenameStep RenameHistory::Carry(const RenameStep& step) const {
  RenameStep done;
  for (std::size_t i = 0; i < step.Size(); ++i) {
    const std::string from(step.From(i)), to(step.To(i));
    if (RenameNoReplace(from, to, *ops_).outcome == RenameOutcome::Renamed) done.Add(from, to);
  }
  done.ShrinkToFit();
  return done;
}

RenameStep RenameHistory::Undo() {
  if (undo_.empty()) return {};
  const RenameStep step = std::move(undo_.back());
  undo_.pop_back();
  RenameStep moves = Carry(step.Reversed());
  if (!moves.Empty()) redo_.push_back(moves.Reversed());
  return moves;
}

RenameStep RenameHistory::Redo() {
  if (redo_.empty()) return {};
  const RenameStep step = std::move(redo_.back());
  redo_.pop_back();
  RenameStep moves = Carry(step);
  if (!moves.Empty()) undo_.push_back(moves);
  return moves;
}

std::size_t RenameHistory::MemoryBytes() const noexcept {
  std::size_t bytes = (undo_.capacity() + redo_.capacity()) * sizeof(RenameStep);
  for (const auto& s : undo_) bytes += s.MemoryBytes();
  for (const auto& s : redo_) bytes += s.MemoryBytes();
  return bytes;
}

MovedFiles::MovedFiles(const RenameStep& moves) {
  // Follows each file from move to move: present path -> where it started.
  std::unordered_map<std::string, std::pair<std::string, std::string_view>> startOf;
  startOf.reserve(moves.Size());
  for (std::size_t i = 0; i < moves.Size(); ++i) {
    std::string start = Key(moves.From(i));
    if (const auto it = startOf.find(start); it != startOf.end()) {
      start = std::move(it->second.first);
      startOf.erase(it);
    }
    startOf[Key(moves.To(i))] = {std::move(start), moves.To(i)};
  }
  finalPath_.reserve(startOf.size());
  for (auto& [now, start] : startOf) finalPath_.emplace(std::move(start.first), start.second);
}

std::optional<std::string_view> MovedFiles::Find(std::string_view path) {
  const auto it = finalPath_.find(Key(path));
  if (it == finalPath_.end()) return std::nullopt;
  return it->second;
}

std::string MovedFiles::Key(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder(slash == std::string_view::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto it = resolvedFolders_.find(folder);
  if (it == resolvedFolders_.end()) {
    // A folder that cannot be resolved (gone, or not searchable) keeps its
    // lexical spelling.
    char* resolved = realpath(folder.c_str(), nullptr);
    it = resolvedFolders_.emplace(folder, resolved ? std::string(resolved) : LexicalKey(folder)).first;
    std::free(resolved);
  }
  return FullPath(it->second == "/" ? "" : it->second, name);
}

}  // namespace qm
