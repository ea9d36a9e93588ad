// SPDX-License-Identifier: MIT
#include "core/folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace qm {

namespace {

// One variable-length getdents64 record: d_name ends in a NUL, and the next record starts d_reclen
// bytes after this one, which is how AppendListedNames and TakeStep walk a step.
struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

}  // namespace

long ReadFolderStep(int fd, char* buffer, std::size_t size) noexcept {
  return syscall(SYS_getdents64, fd, buffer, size);
}

std::size_t FolderBytes(int fd) noexcept {
  struct stat status;
  if (fstat(fd, &status) != 0 || status.st_size <= 0) return 0;
  // The cap of 1 GiB bounds the room that Reserve asks for, whatever size the file system reports.
  return static_cast<std::size_t>(std::min<off_t>(status.st_size, off_t{1} << 30));
}

void AppendListedNames(const char* bytes, std::size_t size, std::vector<std::string>& names) {
  for (std::size_t at = 0; at < size;) {
    const auto* entry = reinterpret_cast<const LinuxDirent64*>(bytes + at);
    at += entry->d_reclen;
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

FolderScan::FolderScan(const std::string& listFolder) {
  const SplitPatternResult split = SplitSearchPattern(SearchPattern(listFolder));
  folder_ = split.folder.empty() ? std::string(".") : split.folder;
  namePattern_ = split.namePattern;
  everyName_ = namePattern_ == "*";
}

// On ext4 and most other file systems a folder's size bounds the bytes of
// its names, and each entry takes at least 12 bytes of it. Large blocks are
// mappings, so room that goes unused costs address space only.
void FolderScan::Reserve(std::size_t folderBytes) {
  // A folder of 4096 bytes gets room for 4096 / 12 = 341 names.
  if (folderBytes > 0) names_.Reserve(folderBytes, folderBytes / 12);
}

void FolderScan::TakeStep(const char* bytes, std::size_t size, std::vector<std::string>& lookups) {
  for (std::size_t at = 0; at < size;) {
    const auto* entry = reinterpret_cast<const LinuxDirent64*>(bytes + at);
    // Moves on before the filters, so that a skipped entry cannot stall the loop.
    at += entry->d_reclen;
    const std::string_view name(entry->d_name);
    if (!everyName_ && !MatchesNamePattern(namePattern_, name)) continue;
    if (IsHiddenName(name) || name == "." || name == "..") {
      // "." and ".." are folders; ".." is not hidden but never a file.
      continue;
    }
    Add(name, entry->d_type, lookups);
  }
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
    // These never wait for the probe, since only their lookup tells whether they are regular
    // files.
    case DT_UNKNOWN: lookups.emplace_back(name); return;
    default: return;  // a folder, FIFO, socket or device, whatever stat says
  }
}

void FolderScan::LookedUp(const std::string& name, const FileAnswer& answer,
                          std::vector<std::string>& lookups) {
  // Decided first, because probe_ may take the next parked name below.
  const bool isProbe = probing_ && name == probe_;
  if (answer.error == 0) {
    if (S_ISREG(answer.st.st_mode)) names_.Append(name);
    // Any success proves the folder searchable, even a link to a folder, which is not listed
    // itself. The parked names are known regular files, so they go in without a lookup.
    if (!searchable_) {
      searchable_ = true;
      for (const std::string& parked : parked_) names_.Append(parked);
      parked_.clear();
    }
  }
  if (!isProbe) return;
  probing_ = false;
  // A failed probe hands over to the last parked name. With files a, b and c, a is probed first;
  // if it fails, c is next, and if c succeeds, b joins it while a stays out.
  if (searchable_ || parked_.empty()) return;
  probing_ = true;
  probe_ = std::move(parked_.back());
  parked_.pop_back();
  lookups.push_back(probe_);
}

NameList FolderScan::Finish() {
  names_.SortInNameOrder();
  names_.ShrinkToFit();
  // Moves the list out, so call this once.
  return std::move(names_);
}

// The plain fill: each lookup with fstatat, as the scan hands it out.
NameList ReadFolder(const std::string& listFolder) {
  FolderScan scan(listFolder);
  const int fd = open(scan.FolderToOpen().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  scan.Reserve(FolderBytes(fd));
  const auto buffer = std::make_unique_for_overwrite<char[]>(kFolderStepBytes);
  std::vector<std::string> lookups, more;
  // An error ends the loop as the end of the folder does, keeping the names read so far.
  for (long got; (got = ReadFolderStep(fd, buffer.get(), kFolderStepBytes)) > 0;) {
    scan.TakeStep(buffer.get(), static_cast<std::size_t>(got), lookups);
    while (!lookups.empty()) {
      for (const std::string& name : lookups) {
        FileAnswer answer;
        if (fstatat(fd, name.c_str(), &answer.st, 0) != 0) answer.error = errno;
        // New lookups go to `more`, since growing `lookups` here would invalidate the loop over
        // it.
        scan.LookedUp(name, answer, more);
      }
      lookups.swap(more);
      more.clear();
    }
  }
  // Closed only now, as the lookups resolve names against this descriptor.
  close(fd);
  return scan.Finish();
}

}  // namespace qm
