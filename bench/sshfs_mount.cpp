// SPDX-License-Identifier: MIT
// Mounts and unmounts sshfs through qm-sftp-relay (sshfs_mount.h).
#include "sshfs_mount.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "fat_volume.h"
#include "slow_fs.h"

namespace qm::bench {
namespace {

// Debian's openssh-sftp-server puts it here.
constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";

using Clock = std::chrono::steady_clock;

// Waits up to `timeout` for the child to end; whether it has.
bool Reap(pid_t pid, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid || (got < 0 && errno == ECHILD)) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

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
  std::vector<std::string> args = {
      "sshfs",
      "-f",
      "-o",
      "ssh_command=" + relay + " --state " + statePath_ + " --server " + kSftpServer,
      "localhost:" + served_,
      mount_};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  daemon_ = fork();
  if (daemon_ == 0) {
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (log >= 0) close(log);
  if (daemon_ < 0) {
    why_ = "could not start sshfs";
    return;
  }
  const auto end = Clock::now() + std::chrono::seconds(20);
  for (;;) {
    int status = 0;
    if (waitpid(daemon_, &status, WNOHANG) == daemon_) {
      daemon_ = -1;
      why_ = "sshfs ended at start: " + qmtest::ReadFile(log_);
      Stop();
      return;
    }
    struct stat st;
    if (qmtest::IsMountPoint(mount_) && stat(mount_.c_str(), &st) == 0) break;
    if (Clock::now() >= end) {
      why_ = "sshfs did not mount in time: " + qmtest::ReadFile(log_);
      Stop();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
    if (!Reap(daemon_, std::chrono::seconds(10))) {
      kill(daemon_, SIGTERM);
      if (!Reap(daemon_, std::chrono::seconds(5))) {
        kill(daemon_, SIGKILL);
        Reap(daemon_, std::chrono::seconds(5));
      }
    }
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
