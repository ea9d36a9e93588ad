// SPDX-License-Identifier: MIT
#include "fat_volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qmtest {

int RunProgram(std::vector<std::string> args) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

bool OnPath(const std::string& program) { return RunProgram({"sh", "-c", "command -v " + program}) == 0; }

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
  if (truncate(image_.c_str(), 8 << 20) != 0 || RunProgram({"mkfs.vfat", image_}) != 0 ||
      mkdir(mount_.c_str(), 0755) != 0 || RunProgram({"fusefat", "-o", "rw+,use_ino", image_, mount_}) != 0) {
    why_ = "could not make or mount the FAT image";
    return;
  }
  state_ = State::Mounted;
}

FatVolume::~FatVolume() {
  if (state_ == State::Mounted) RunProgram({"fusermount", "-u", "-z", mount_});
}

}  // namespace qmtest
