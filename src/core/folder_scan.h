// SPDX-License-Identifier: MIT
// One fill, taken in steps: the folder is read one getdents64 buffer at a
// time, and the entries whose kind the listing does not tell (symbolic
// links, and every entry of a file system that gives no types) are handed
// out for a status lookup, which the caller may make in any order and in
// parallel. The answers decide exactly as a stat of every entry would.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_op.h"
#include "core/listing.h"

namespace qm {

class FolderScan {
 public:
  explicit FolderScan(const std::string& listFolder);
  ~FolderScan();
  FolderScan(const FolderScan&) = delete;
  FolderScan& operator=(const FolderScan&) = delete;

  // The folder to open ("." for the working directory).
  const std::string& FolderToOpen() const noexcept { return folder_; }
  // Takes the opened folder (O_RDONLY | O_DIRECTORY); the scan closes it.
  void Opened(int fd);
  int Fd() const noexcept { return fd_; }

  // Reads the next step of the folder. Appends the names that need a
  // status lookup (through links, from the folder) to `lookups`. False at
  // the end of the folder, or when it cannot be read further.
  bool ReadStep(std::vector<std::string>& lookups);
  // The answer to the lookup of a name that ReadStep or LookedUp handed
  // out; may hand out more lookups.
  void LookedUp(const std::string& name, const FileAnswer& answer, std::vector<std::string>& lookups);
  // The names found, in name order, once every lookup is answered.
  NameList Finish();

 private:
  void Add(std::string_view name, unsigned char type, std::vector<std::string>& lookups);

  std::string folder_;
  std::string namePattern_;
  bool everyName_ = true;
  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  NameList names_;
  // An entry that the listing shows to be a regular file still fails its
  // lookup in a folder that may be read but not searched. Regular files are
  // looked up one at a time (the probe) until one lookup succeeds, which
  // shows the folder searchable; the others wait for that answer.
  bool searchable_ = false;
  std::string probe_;
  bool probing_ = false;
  std::vector<std::string> parked_;
};

}  // namespace qm
