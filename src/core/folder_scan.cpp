// SPDX-License-Identifier: MIT
#include "core/folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace qm {

namespace {

// One getdents64 step: big enough that a local folder of a million names
// takes few calls, small enough that a slow file system answers it soon.
constexpr std::size_t kStepBytes = std::size_t{64} * 1024;

struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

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

}  // namespace

FolderScan::FolderScan(const std::string& listFolder) {
  const SplitPatternResult split = SplitSearchPattern(SearchPattern(listFolder));
  folder_ = split.folder.empty() ? std::string(".") : split.folder;
  namePattern_ = split.namePattern;
  everyName_ = namePattern_ == "*";
}

FolderScan::~FolderScan() {
  if (fd_ >= 0) close(fd_);
}

void FolderScan::Opened(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  ReserveForFolder(fd_, names_);
  buffer_ = std::make_unique_for_overwrite<char[]>(kStepBytes);
}

bool FolderScan::ReadStep(std::vector<std::string>& lookups) {
  if (fd_ < 0) return false;
  const long got = syscall(SYS_getdents64, fd_, buffer_.get(), kStepBytes);
  if (got <= 0) return false;
  for (long at = 0; at < got;) {
    const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer_.get() + at);
    at += entry->d_reclen;
    const std::string_view name(entry->d_name);
    if (!everyName_ && !MatchesNamePattern(namePattern_, name)) continue;
    if (IsHiddenName(name) || name == "." || name == "..") {
      // "." and ".." are folders; ".." is not hidden but never a file.
      continue;
    }
    Add(name, entry->d_type, lookups);
  }
  return true;
}

void FolderScan::Add(std::string_view name, unsigned char type, std::vector<std::string>& lookups) {
  switch (type) {
    case DT_REG:
      if (searchable_) {
        names_.Append(name);
      } else if (!probing_) {
        probing_ = true;
        probe_.assign(name);
        lookups.emplace_back(name);
      } else {
        parked_.emplace_back(name);
      }
      return;
    case DT_LNK:
    case DT_UNKNOWN: lookups.emplace_back(name); return;
    default: return;  // a folder, FIFO, socket or device, whatever stat says
  }
}

void FolderScan::LookedUp(const std::string& name, const FileAnswer& answer,
                          std::vector<std::string>& lookups) {
  const bool isProbe = probing_ && name == probe_;
  if (answer.error == 0) {
    if (S_ISREG(answer.st.st_mode)) names_.Append(name);
    if (!searchable_) {
      searchable_ = true;
      for (const std::string& parked : parked_) names_.Append(parked);
      parked_.clear();
    }
  }
  if (!isProbe) return;
  probing_ = false;
  if (searchable_ || parked_.empty()) return;
  probing_ = true;
  probe_ = std::move(parked_.back());
  parked_.pop_back();
  lookups.push_back(probe_);
}

NameList FolderScan::Finish() {
  names_.SortInNameOrder();
  names_.ShrinkToFit();
  return std::move(names_);
}

// The plain fill: each lookup with fstatat, as the scan hands it out.
NameList ReadFolder(const std::string& listFolder) {
  FolderScan scan(listFolder);
  const int fd = open(scan.FolderToOpen().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  scan.Opened(fd);
  std::vector<std::string> lookups, more;
  while (scan.ReadStep(lookups)) {
    while (!lookups.empty()) {
      for (const std::string& name : lookups) {
        FileAnswer answer;
        if (fstatat(fd, name.c_str(), &answer.st, 0) != 0) answer.error = errno;
        scan.LookedUp(name, answer, more);
      }
      lookups.swap(more);
      more.clear();
    }
  }
  return scan.Finish();
}

}  // namespace qm
