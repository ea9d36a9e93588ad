// SPDX-License-Identifier: MIT
// Reading a folder for the file list: the search pattern made from the list
// folder, the name pattern, the hidden rule, and the whole fill, which
// yields the plain files' names in name order.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/name_blocks.h"

namespace qm {

// The entries of one fill, held compactly: every name's bytes, exactly as
// the folder gave them, in one arena, and one packed {offset, length} word
// per entry, so a million entries cost little more than their bytes.
class NameList {
 public:
  NameList() = default;
  NameList(NameList&&) noexcept = default;
  NameList& operator=(NameList&&) noexcept = default;

  std::size_t size() const noexcept { return spans_.size(); }
  bool empty() const noexcept { return spans_.size() == 0; }
  // The text of entry i (unchecked). The view lasts until the list changes.
  std::string_view operator[](std::size_t i) const noexcept {
    return {bytes_.data() + spans_[i].offset(), spans_[i].length()};
  }
  // Puts a new text in place of entry i's; the entry keeps its position.
  void Replace(std::size_t i, std::string_view text);
  // Removes every entry and gives back the memory.
  void Clear() noexcept;

  // Adds an entry at the end, with no regard to order.
  void Append(std::string_view text);
  // Makes room for about this many text bytes and entries, so that a big
  // fill does not grow its arrays step by step.
  void Reserve(std::size_t textBytes, std::size_t entries);
  // Puts the entries in name order (see SortNames).
  void SortInNameOrder();
  // Gives back capacity kept for growth.
  void ShrinkToFit() noexcept;
  // The bytes its entries take: their texts and their index.
  std::size_t HeapBytes() const noexcept;

 private:
  void Compact();

  GrowBuffer<char> bytes_;
  GrowBuffer<NameSpan> spans_;
  std::size_t unusedBytes_ = 0;  // arena bytes no entry refers to any more
};

// The search pattern of a fill: the list folder, then "/" unless it ends in
// "/" or a backslash (an empty folder always gets it), then "*".
std::string SearchPattern(const std::string& listFolder);

struct SplitPatternResult {
  std::string folder;       // up to and including the last "/"; "" is the working directory
  std::string namePattern;  // after the last "/"
};
// Splits a search pattern after its last "/".
SplitPatternResult SplitSearchPattern(const std::string& pattern);

// Whether a name matches a name pattern: "*" stands for any run of bytes,
// none included, "?" for any one byte, every other byte for itself.
// Time at most proportional to pattern length times name length.
bool MatchesNamePattern(std::string_view pattern, std::string_view name) noexcept;

// Hidden names are at least two bytes long, begin with "." and have a
// second byte other than ".": ".profile" is hidden, "..notes" is not.
bool IsHiddenName(std::string_view name) noexcept;

// One fill: the names of the regular files (reached directly or through
// symbolic links) of the folder that the list folder names, hidden names
// left out, in name order. A folder that cannot be opened gives no names.
// Made with the plain calls (see FolderScan for the fill in steps).
NameList ReadFolder(const std::string& listFolder);

}  // namespace qm
