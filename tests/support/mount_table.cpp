// SPDX-License-Identifier: MIT
#include "mount_table.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace qmtest {

ScratchMount::ScratchMount() {
  if (Mount("tmpfs")) {
    struct stat st {};
    if (stat(path().c_str(), &st) == 0) device_ = st.st_dev;
  }
}

// The body runs before folder_ is destroyed, so the mount is gone when the folder is removed.
// MNT_DETACH succeeds even while a file there is open.
ScratchMount::~ScratchMount() {
  if (mounted_) umount2(path().c_str(), MNT_DETACH);
}

bool ScratchMount::Mount(const char* type) {
  if (mount("qm-scratch", path().c_str(), type, 0, nullptr) != 0) {
    why_ = std::string("mount of a ") + type + " on " + path() + ": " + std::strerror(errno);
    return false;
  }
  mounted_ = true;
  why_.clear();
  return true;
}

bool ScratchMount::Remount() {
  // Without MNT_DETACH, a busy mount is refused with EBUSY; mounted_ then stays true, so the
  // destructor still detaches it.
  if (mounted_ && umount2(path().c_str(), 0) != 0) {
    why_ = std::string("unmount of ") + path() + ": " + std::strerror(errno);
    return false;
  }
  mounted_ = false;
  return Mount("ramfs");
}

}  // namespace qmtest
