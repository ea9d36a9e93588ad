// SPDX-License-Identifier: MIT
// Mounts and unmounts sshfs through qm-sftp-relay (sshfs_mount.h).
#include "sshfs_mount.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "fat_volume.h"
#include "slow_fs.h"

namespace qm::bench {
namespace {

// Debian's openssh-sftp-server puts it here.
constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";

}  // namespace

SshfsMount::SshfsMount(const std::string& relay, unsigned delayUs)
    : served_(folder_ / "served"),
      mount_(folder_ / "mnt"),
      statePath_(folder_ / "relay.state"),
      log_(folder_ / "sshfs.log") {
  if (!qmtest::HasFuseDevice(why_)) return;
  if (!qmtest::OnPath("sshfs")) {
    why_ = "sshfs is not installed";
    return;
  }
  if (access(kSftpServer, X_OK) != 0) {
    why_ = std::string("no ") + kSftpServer + " (openssh-sftp-server is not installed)";
    return;
  }
  if (access(relay.c_str(), X_OK) != 0) {
    why_ = "no " + relay;
    return;
  }
  if (mkdir(served_.c_str(), 0755) != 0 || mkdir(mount_.c_str(), 0755) != 0) {
    why_ = "could not make the served folder and the mount point";
    return;
  }
  const int fd = open(statePath_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  void* map = MAP_FAILED;
  if (fd >= 0 && ftruncate(fd, sizeof *state_) == 0)
    map = mmap(nullptr, sizeof *state_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (fd >= 0) close(fd);
  if (map == MAP_FAILED) {
    why_ = "could not make the relay's state file";
    return;
  }
  state_ = static_cast<qm_relay_state*>(map);
  state_->magic = QM_RELAY_MAGIC;
  SetDelay(delayUs);

  // In the foreground, so that the daemon is our child and ends with the
  // mount; sshfs adds ssh's arguments to the command, which the relay
  // ignores. The paths are of a folder made by mkdtemp: no spaces.
  daemon_ = qmtest::StartProgram(
      {"sshfs", "-f", "-o", "ssh_command=" + relay + " --state " + statePath_ + " --server " + kSftpServer,
       "localhost:" + served_, mount_},
      log_);
  if (daemon_ < 0) {
    why_ = "could not start sshfs";
    return;
  }
  why_ = qmtest::AwaitMount(
      "sshfs", daemon_, log_,
      [&] {
        struct stat st;
        return qmtest::IsMountPoint(mount_) && stat(mount_.c_str(), &st) == 0;
      },
      std::chrono::seconds(20));
  if (!why_.empty()) {
    Stop();
    return;
  }
  mounted_ = true;
}

SshfsMount::~SshfsMount() {
  Stop();
  if (state_) munmap(state_, sizeof *state_);
}

void SshfsMount::Stop() {
  if (state_) SetDelay(0);  // nothing left waits for the delay
  if (qmtest::IsMountPoint(mount_)) qmtest::RunProgram({"fusermount3", "-u", mount_});
  if (daemon_ > 0) {
    // sshfs in the foreground ends once unmounted.
    if (!qmtest::Reap(daemon_, std::chrono::seconds(10))) qmtest::EndProgram(daemon_);
    daemon_ = -1;
  }
  // Still mounted (a file on it open, or the daemon gone): detached.
  if (qmtest::IsMountPoint(mount_)) qmtest::RunProgram({"fusermount3", "-u", "-z", mount_});
  mounted_ = false;
}

void SshfsMount::SetDelay(unsigned us) { __atomic_store_n(&state_->delay_us, us, __ATOMIC_RELAXED); }

RequestCounts SshfsMount::TakeCounts() {
  RequestCounts counts = RelayCounts(*state_);
  ResetRelayCounts(*state_);
  return counts;
}

}  // namespace qm::bench
