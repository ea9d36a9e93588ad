// SPDX-License-Identifier: MIT
#include "core/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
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

namespace {

struct DirCloser {
  void operator()(DIR* dir) const noexcept { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Room for the names of a folder, judged from its size: on ext4 and most
// other file systems a folder's size bounds the bytes of its names, and
// each entry takes at least 12 bytes of it. Large blocks are mappings, so
// room that goes unused costs address space only.
void ReserveForFolder(int folderFd, NameList& names) {
  struct stat status;
  if (fstat(folderFd, &status) != 0 || status.st_size <= 0) return;
  const auto bytes = static_cast<std::size_t>(std::min<off_t>(status.st_size, off_t{1} << 30));
  names.Reserve(bytes, bytes / 12);
}

DirHandle OpenFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = fdopendir(fd);
  if (!dir) close(fd);
  return DirHandle(dir);
}

// Tells whether an entry is a regular file, reached directly or through
// links, with the answer a status lookup (stat) of every entry would give,
// while looking up as few as it can. A non-link entry's own type is what
// stat would report, so only links and entries of unknown type need the
// lookup; one that the entry already shows to be a regular file can still
// fail it, in a folder that may be read but not searched, where every
// lookup fails. So regular files are looked up until one lookup succeeds,
// which shows the folder searchable, and trusted from then on.
class RegularFileTest {
 public:
  explicit RegularFileTest(int folderFd) noexcept : folderFd_(folderFd) {}

  bool operator()(const dirent& entry) noexcept {
    switch (entry.d_type) {
      case DT_REG: return searchable_ || LooksRegular(entry.d_name);
      case DT_LNK:
      case DT_UNKNOWN: return LooksRegular(entry.d_name);
      default: return false;  // a folder, FIFO, socket or device, whatever stat says
    }
  }

 private:
  bool LooksRegular(const char* name) noexcept {
    struct stat status;
    if (fstatat(folderFd_, name, &status, 0) != 0) return false;
    searchable_ = true;
    return S_ISREG(status.st_mode);
  }

  int folderFd_;
  bool searchable_ = false;
};

}  // namespace

NameList ReadFolder(const std::string& listFolder) {
  const SplitPatternResult split = SplitSearchPattern(SearchPattern(listFolder));
  NameList names;
  const DirHandle dir = OpenFolder(split.folder.empty() ? std::string(".") : split.folder);
  if (!dir) return names;
  const bool everyName = split.namePattern == "*";
  ReserveForFolder(dirfd(dir.get()), names);
  RegularFileTest isRegular(dirfd(dir.get()));
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (!everyName && !MatchesNamePattern(split.namePattern, name)) continue;
    if (IsHiddenName(name) || !isRegular(*entry)) continue;
    names.Append(name);
  }
  names.SortInNameOrder();
  names.ShrinkToFit();
  return names;
}

}  // namespace qm
