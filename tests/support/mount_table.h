// SPDX-License-Identifier: MIT
// A tmpfs mounted on a fresh folder for one test, and unmounted at the end
// of its scope: a device number whose mounts a test can change, as a stick
// unplugged and plugged in again changes them. Needs root, as the tests run.
#pragma once

#include <sys/types.h>

#include <string>

#include "temp_dir.h"

namespace qmtest {

class ScratchMount {
 public:
  ScratchMount();
  ~ScratchMount();
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  // Empty while mounted; else what failed.
  const std::string& why() const noexcept { return why_; }
  const std::string& path() const noexcept { return folder_.path(); }
  // The device of the mount made first.
  dev_t device() const noexcept { return device_; }
  // Unmounts it and mounts another file system there, empty (ramfs): the
  // first one's device has no mount any more, or, where the kernel gives
  // its number again, a mount of another type. False, with why(), where
  // that fails.
  bool Remount();

 private:
  bool Mount(const char* type);

  TempDir folder_;
  bool mounted_ = false;
  dev_t device_ = 0;
  std::string why_;
};

}  // namespace qmtest
