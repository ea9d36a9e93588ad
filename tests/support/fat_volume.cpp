// SPDX-License-Identifier: MIT
#include "fat_volume.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace qmtest {

using Clock = std::chrono::steady_clock;

// The argument array is built before the fork, so the child only redirects, executes or exits. Its
// pointers refer to the strings in `args`, which this call owns by value.
pid_t StartProgram(std::vector<std::string> args, const std::string& output) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int out = output.empty() ? open("/dev/null", O_RDWR | O_CLOEXEC)
                                 : open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = fork();
  if (pid == 0) {
    if (out >= 0) {
      // The duplicates lose the close-on-exec flag, so they outlive the exec while `out` itself
      // closes.
      dup2(out, 1);
      dup2(out, 2);
    }
    execvp(argv[0], argv.data());
    // The parent sees a program that cannot be executed as exit status 127, not as -1.
    _exit(127);
  }
  if (out >= 0) close(out);
  return pid;
}

int RunProgram(std::vector<std::string> args) {
  const pid_t pid = StartProgram(std::move(args));
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Reap(pid_t pid, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t got = waitpid(pid, &status, WNOHANG);
    // ECHILD counts as ended: the child was already reaped elsewhere.
    if (got == pid || (got < 0 && errno == ECHILD)) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void EndProgram(pid_t pid) {
  kill(pid, SIGTERM);
  if (!Reap(pid, std::chrono::seconds(5))) {
    kill(pid, SIGKILL);
    Reap(pid, std::chrono::seconds(5));
  }
}

std::string AwaitMount(const std::string& name, pid_t& daemon, const std::string& log,
                       const std::function<bool()>& mounted, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (waitpid(daemon, &status, WNOHANG) == daemon) {
      // The process has just been reaped, so its id must not be signalled or waited for again.
      daemon = -1;
      return name + " ended at start: " + ReadFile(log);
    }
    if (mounted()) return "";
    if (Clock::now() >= end) return name + " did not mount in time: " + ReadFile(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool HasFuseDevice(std::string& why) {
  const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0) {
    why = "this kernel offers no FUSE device (/dev/fuse)";
    return false;
  }
  close(fuse);
  return true;
}

// `command -v` is built into the shell, hence the `sh -c`.
bool OnPath(const std::string& program) { return RunProgram({"sh", "-c", "command -v " + program}) == 0; }

// `state_` starts as Failed and becomes Mounted only after the last step, so each early return
// leaves the destructor nothing to unmount.
FatVolume::FatVolume() : image_(folder_ / "fat.img"), mount_(folder_ / "mnt") {
  if (!HasFuseDevice(why_)) {
    state_ = State::NoFuseDevice;
    return;
  }
  if (!OnPath("mkfs.vfat") || !OnPath("fusefat") || !OnPath("fusermount")) {
    why_ = "needs the packages dosfstools, fusefat and fuse";
    return;
  }
  WriteFile(image_, "");
  // `truncate` needs an existing file, so an empty one is written first; 8 << 20 is 8388608 bytes,
  // or 8 MiB.
  if (truncate(image_.c_str(), 8 << 20) != 0 || RunProgram({"mkfs.vfat", image_}) != 0 ||
      mkdir(mount_.c_str(), 0755) != 0 || RunProgram({"fusefat", "-o", "rw+,use_ino", image_, mount_}) != 0) {
    why_ = "could not make or mount the FAT image";
    return;
  }
  state_ = State::Mounted;
}

FatVolume::~FatVolume() {
  // Runs before the members are destroyed, so the volume is detached before `folder_` goes; -z
  // detaches it even while it is busy.
  if (state_ == State::Mounted) RunProgram({"fusermount", "-u", "-z", mount_});
}

}  // namespace qmtest
