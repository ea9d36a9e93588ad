// SPDX-License-Identifier: MIT
// Real file systems of the kinds a desktop meets, for tests: made in the
// test's own temporary folder and always unmounted at the end of the scope.
// exFAT (exfat-fuse) and btrfs and xfs (the kernel) on loop devices over
// images, NTFS (ntfs-3g) on an image, and an SMB share: a private Samba on
// 127.0.0.1 with its own smb.conf, mounted by GVfs (gvfsd on a private D-Bus
// session bus, `gio mount`) and reached through GVfs's FUSE bridge
// (gvfsd-fuse on a folder of the test's own), as GNOME Files hands a share
// to a program that does not speak GIO. Every process a volume starts runs
// in a process group of its own, which the volume ends, and nothing else.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "temp_dir.h"

// In a test: skips where the machine lacks what the volume needs, and fails
// where it has it but the volume did not come up.
#define VOLUME_OR_SKIP(volume)                                                                \
  do {                                                                                        \
    if ((volume).state() == ::qmtest::Volume::State::Missing) GTEST_SKIP() << (volume).why(); \
    ASSERT_EQ((volume).state(), ::qmtest::Volume::State::Mounted) << (volume).why();          \
  } while (0)

namespace qmtest {

enum class VolumeKind { Exfat, Ntfs, Btrfs, Xfs, SmbShare };

// "exfat", "ntfs", "btrfs", "xfs", "smb".
const char* NameOf(VolumeKind kind);
// Whether two spellings of a name that differ only in case find one file.
bool FoldsCase(VolumeKind kind);

class Volume {
 public:
  // Missing: no loop devices, no FUSE, or a package or kernel file system
  // is not there.
  enum class State { Mounted, Missing, Failed };
  explicit Volume(VolumeKind kind);
  ~Volume();
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;

  VolumeKind kind() const noexcept { return kind_; }
  State state() const noexcept { return state_; }
  // What is missing or went wrong when it is not mounted.
  const std::string& why() const noexcept { return why_; }
  // The folder to work in: the mount, or the share under the FUSE bridge.
  const std::string& path() const noexcept { return path_; }
  std::string At(const std::string& name) const { return path_ + "/" + name; }
  // The share's URI (smb://127.0.0.1:PORT/share/); "" for the others.
  const std::string& Uri() const noexcept { return uri_; }
  // What a child process needs to reach GVfs as the desktop would
  // ("NAME=value": the private session bus, the runtime folder); empty for
  // the volumes without GVfs.
  const std::vector<std::string>& Environment() const noexcept { return environment_; }

 private:
  void MakeLoopVolume();
  void MakeShare();
  bool Missing(const std::vector<std::string>& programs, const std::string& packages);
  // Starts a program in a process group of its own, with Environment()
  // added, its output into the log `name`: its process, or -1.
  pid_t Start(const std::string& name, std::vector<std::string> args);
  // Starts one and waits up to 15 s for it: its exit status, or -1.
  int Run(const std::string& name, std::vector<std::string> args);
  bool AwaitBusName(const std::string& name);
  bool AwaitPath(const std::string& path, const std::string& what, pid_t daemon, const std::string& log);
  void Unmount();

  VolumeKind kind_;
  TempDir folder_;
  std::string path_, mount_, uri_;
  std::vector<std::string> environment_;
  bool kernelMount_ = false;
  std::vector<pid_t> groups_;  // in the order started; ended in reverse
  State state_ = State::Failed;
  std::string why_;
};

}  // namespace qmtest
