// SPDX-License-Identifier: MIT
// A real FAT file system for tests, case-insensitive like any vfat stick: an
// image made by mkfs.vfat, mounted through FUSE by fusefat (with use_ino, so
// that two spellings of one name report one inode, as the kernel's vfat
// does), and unmounted at the end of the scope.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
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

// Starts a program found on PATH (or named by its path), its standard
// output and error written to the file `output` ("": discarded): its
// process, or -1.
pid_t StartProgram(std::vector<std::string> args, const std::string& output = "");
// Runs a program as StartProgram does, its output discarded: its exit
// status, or -1 when it could not be run.
int RunProgram(std::vector<std::string> args);
bool OnPath(const std::string& program);
// Waits up to `timeout` for the child to end; whether it has.
bool Reap(pid_t pid, std::chrono::milliseconds timeout);
// Ends a child: SIGTERM, and SIGKILL when it is still there 5 s later.
void EndProgram(pid_t pid);
// Waits until `mounted()` holds for the FUSE daemon `name` just started:
// "" then; otherwise why not, with the daemon's log: it ended (`daemon`
// becomes -1), or `timeout` passed.
std::string AwaitMount(const std::string& name, pid_t& daemon, const std::string& log,
                       const std::function<bool()>& mounted, std::chrono::milliseconds timeout);

}  // namespace qmtest
