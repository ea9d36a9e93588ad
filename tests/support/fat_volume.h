// SPDX-License-Identifier: MIT
// A real FAT file system for tests, case-insensitive like any vfat stick: an
// image made by mkfs.vfat, mounted through FUSE by fusefat (with use_ino, so
// that two spellings of one name report one inode, as the kernel's vfat
// does), and unmounted at the end of the scope.
#pragma once

#include <string>
#include <vector>

#include "temp_dir.h"

namespace qmtest {

class FatVolume {
 public:
  enum class State { Mounted, NoFuseDevice, Failed };
  FatVolume();
  ~FatVolume();
  FatVolume(const FatVolume&) = delete;
  FatVolume& operator=(const FatVolume&) = delete;

  State state() const noexcept { return state_; }
  // What went wrong when it is not mounted.
  const std::string& why() const noexcept { return why_; }
  const std::string& path() const noexcept { return mount_; }
  std::string At(const std::string& name) const { return mount_ + "/" + name; }

 private:
  TempDir folder_;
  std::string image_, mount_;
  State state_ = State::Failed;
  std::string why_;
};

// Whether the kernel offers FUSE; otherwise `why` says so.
bool HasFuseDevice(std::string& why);

// Runs a program found on PATH, its output discarded: its exit status, or
// -1 when it could not be run.
int RunProgram(std::vector<std::string> args);
bool OnPath(const std::string& program);

}  // namespace qmtest
