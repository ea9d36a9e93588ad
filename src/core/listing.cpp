// SPDX-License-Identifier: MIT
#include "core/listing.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "core/name_sort.h"

namespace qm {

void NameList::Replace(std::size_t i, std::string_view text) {
  const NameSpan old = spans_[i];
  if (text.size() <= old.length()) {
    // Fits where the old text was; memmove, since the text may be a view
    // into this very arena.
    if (!text.empty()) std::memmove(bytes_.data() + old.offset(), text.data(), text.size());
    spans_[i] = NameSpan(old.offset(), text.size());
    unusedBytes_ += old.length() - text.size();
  } else {
    const std::string copy(text);  // the arena may move while it grows
    const NameSpan moved(bytes_.size(), copy.size());
    bytes_.Append(copy.data(), copy.size());
    spans_[i] = moved;
    unusedBytes_ += old.length();
  }
  if (unusedBytes_ > 4096 && unusedBytes_ > bytes_.size() / 2) Compact();
}

// Copies the texts still referred to into a fresh arena, so that many
// replacements do not let the arena grow without bound.
void NameList::Compact() {
  GrowBuffer<char> fresh;
  fresh.Reserve(bytes_.size() - unusedBytes_);
  for (std::size_t i = 0; i < spans_.size(); ++i) {
    const std::string_view text = (*this)[i];
    const NameSpan moved(fresh.size(), text.size());
    fresh.Append(text.data(), text.size());
    spans_[i] = moved;
  }
  bytes_ = std::move(fresh);
  unusedBytes_ = 0;
}

void NameList::Clear() noexcept {
  bytes_.Release();
  spans_.Release();
  unusedBytes_ = 0;
}

void NameList::Append(std::string_view text) {
  const NameSpan span(bytes_.size(), text.size());
  spans_.Reserve(spans_.size() + 1);
  bytes_.Append(text.data(), text.size());
  spans_.PushBack(span);
}

void NameList::Reserve(std::size_t textBytes, std::size_t entries) {
  bytes_.Reserve(textBytes);
  spans_.Reserve(entries);
}

void NameList::SortInNameOrder() {
  SortNames(bytes_.data(), std::span<NameSpan>(spans_.data(), spans_.size()));
}

void NameList::ShrinkToFit() noexcept {
  bytes_.ShrinkToFit();
  spans_.ShrinkToFit();
}

std::size_t NameList::HeapBytes() const noexcept { return bytes_.size() + spans_.size() * sizeof(NameSpan); }

std::string SearchPattern(const std::string& listFolder) {
  std::string pattern = listFolder;
  if (pattern.empty() || (pattern.back() != '/' && pattern.back() != '\\')) pattern += '/';
  pattern += '*';
  return pattern;
}

SplitPatternResult SplitSearchPattern(const std::string& pattern) {
  const std::size_t slash = pattern.rfind('/');
  if (slash == std::string::npos) return {"", pattern};
  return {pattern.substr(0, slash + 1), pattern.substr(slash + 1)};
}

// Greedy matching that remembers only the last "*": when a later part
// fails, that "*" takes one byte more. Earlier stars never need to give
// back bytes, so there is no exponential backtracking.
bool MatchesNamePattern(std::string_view pattern, std::string_view name) noexcept {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = kNone;
  std::size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != kNone) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool IsHiddenName(std::string_view name) noexcept {
  return name.size() >= 2 && name[0] == '.' && name[1] != '.';
}

}  // namespace qm
