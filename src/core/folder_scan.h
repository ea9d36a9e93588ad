// SPDX-License-Identifier: MIT
// One fill, taken in steps: the folder is read one getdents64 buffer at a
// time, and the entries whose kind the listing does not tell (symbolic
// links, and every entry of a file system that gives no types) are handed
// out for a status lookup, which the caller may make in any order and in
// parallel. The answers decide exactly as a stat of every entry would.
//
// Reading a step (ReadFolderStep) touches only the descriptor and the
// buffer it is given, so that the caller may make it on another thread
// and hand the bytes to the scan (TakeStep) where the scan lives.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_op.h"
#include "core/listing.h"

namespace qm {

// The bytes of one getdents64 step: big enough that a local folder of a
// million names takes few calls, small enough that a slow file system
// answers it soon.
inline constexpr std::size_t kFolderStepBytes = std::size_t{64} * 1024;

// Reads the next step of the open folder `fd` into `buffer` (`size`
// bytes): the bytes filled, 0 at the end of the folder, or -1 (errno set)
// when it cannot be read further.
long ReadFolderStep(int fd, char* buffer, std::size_t size) noexcept;
// The size of the open folder `fd` as its status gives it; 0 when unknown.
std::size_t FolderBytes(int fd) noexcept;

// Appends every name of one step that ReadFolderStep read, hidden ones
// included, but for "." and "..".
void AppendListedNames(const char* bytes, std::size_t size, std::vector<std::string>& names);

class FolderScan {
 public:
  explicit FolderScan(const std::string& listFolder);

  // The folder to open ("." for the working directory), O_RDONLY |
  // O_DIRECTORY; the caller reads it and closes it.
  const std::string& FolderToOpen() const noexcept { return folder_; }
  // Makes room for the names of a folder of `folderBytes` (FolderBytes).
  void Reserve(std::size_t folderBytes);

  // Takes in one step that ReadFolderStep read. Appends the names that need
  // a status lookup (through links, from the folder) to `lookups`.
  void TakeStep(const char* bytes, std::size_t size, std::vector<std::string>& lookups);
  // The answer to the lookup of a name that TakeStep or LookedUp handed
  // out; may hand out more lookups.
  void LookedUp(const std::string& name, const FileAnswer& answer, std::vector<std::string>& lookups);
  // The names found, in name order, once every lookup is answered.
  NameList Finish();

 private:
  void Add(std::string_view name, unsigned char type, std::vector<std::string>& lookups);

  std::string folder_;
  std::string namePattern_;
  bool everyName_ = true;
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
