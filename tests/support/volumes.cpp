// SPDX-License-Identifier: MIT
#include "volumes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "fat_volume.h"
#include "slow_fs.h"

namespace qmtest {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Builds a file system while the Volume is constructed and leaves the outcome in state_ and why_.
// A loop volume goes from checks to an image, a mkfs and a mount; a share is a chain of daemons,
// in which the bus and gvfsd must answer before the bridge starts. state_ begins as Failed, so an
// early return that sets nothing else counts as a failure; failed prerequisite checks set Missing,
// and Mounted comes last. Start records process groups in groups_, and Unmount ends them after the
// mounts are released.
const char* const kGvfsd = "/usr/libexec/gvfsd";
const char* const kGvfsdFuse = "/usr/libexec/gvfsd-fuse";
const char* const kGvfsdSmb = "/usr/libexec/gvfsd-smb";

// A line there is an optional "nodev", a tab and the name. The name must therefore end the line
// and follow a tab: "xfs" does not match a longer name that merely ends in it.
bool KernelHas(const std::string& fileSystem) {
  std::ifstream in("/proc/filesystems");
  std::string line;
  while (std::getline(in, line))
    if (line.size() > fileSystem.size() &&
        line.compare(line.size() - fileSystem.size(), fileSystem.size(), fileSystem) == 0 &&
        line[line.size() - fileSystem.size() - 1] == '\t')
      return true;
  return false;
}

// A port on 127.0.0.1 that nothing listens on right now.
int FreeLocalPort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = -1;
  // sin_port is still 0, so bind lets the kernel pick a free port and getsockname reads it back
  // into the same address. If either fails, the result stays -1.
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  if (s >= 0) close(s);
  return port;
}

// Ends a process group that a volume started: SIGTERM, then SIGKILL for
// whatever of it is left once its first process is gone or 5 s passed.
void EndGroup(pid_t group) {
  kill(-group, SIGTERM);
  Reap(group, std::chrono::seconds(5));
  // Signal 0 is not delivered; it only tells whether the group still has a member. Those that
  // outlived the first process get 200 ms more before SIGKILL.
  if (kill(-group, 0) == 0) {
    std::this_thread::sleep_for(milliseconds(200));
    kill(-group, SIGKILL);
  }
  Reap(group, std::chrono::seconds(5));
}

const char* SmbConf() {
  // A template: Fill puts in the folder and the port. Guest access is what lets the anonymous `gio
  // mount -a` of MakeShare in without a password.
  return "[global]\n"
         "  server role = standalone server\n"
         "  interfaces = 127.0.0.1\n"
         "  bind interfaces only = yes\n"
         "  smb ports = @PORT@\n"
         "  disable netbios = yes\n"
         "  private dir = @DIR@/private\n"
         "  lock directory = @DIR@/lock\n"
         "  state directory = @DIR@/state\n"
         "  cache directory = @DIR@/cache\n"
         "  pid directory = @DIR@/pid\n"
         "  ncalrpc dir = @DIR@/ncalrpc\n"
         "  log file = @DIR@/smbd.log\n"
         "  map to guest = Bad User\n"
         "  load printers = no\n"
         "  printing = bsd\n"
         "  printcap name = /dev/null\n"
         "  disable spoolss = yes\n"
         "[share]\n"
         "  path = @DIR@/served\n"
         "  read only = no\n"
         "  guest ok = yes\n"
         "  force user = root\n";
}

// A session bus of the test's own: nothing is started on demand, so the
// only GVfs processes are the ones the volume starts.
const char* BusConf() {
  // No service directory is listed, so the bus has nothing to activate. The socket must stay the
  // one that environment_ names and that MakeShare waits for.
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:path=@DIR@/bus</listen>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

// The search restarts at the beginning after a replacement, so `dir` must not itself contain a
// placeholder, or the loop would not end. With port 40123, "smb ports = @PORT@" becomes "smb ports
// = 40123".
std::string Fill(std::string text, const std::string& dir, int port) {
  for (std::size_t at; (at = text.find("@DIR@")) != std::string::npos;) text.replace(at, 5, dir);
  for (std::size_t at; (at = text.find("@PORT@")) != std::string::npos;)
    text.replace(at, 6, std::to_string(port));
  return text;
}

}  // namespace

// For btrfs and xfs the name is also the kernel's type name, passed to KernelHas and to `mount
// -t`, so it is more than a label.
const char* NameOf(VolumeKind kind) {
  switch (kind) {
    case VolumeKind::Exfat: return "exfat";
    case VolumeKind::Ntfs: return "ntfs";
    case VolumeKind::Btrfs: return "btrfs";
    case VolumeKind::Xfs: return "xfs";
    case VolumeKind::SmbShare: return "smb";
  }
  return "?";
}

bool FoldsCase(VolumeKind kind) { return kind == VolumeKind::Exfat || kind == VolumeKind::SmbShare; }

// folder_ is declared before mount_ in the class, so it already exists when the mount path is
// built from it.
Volume::Volume(VolumeKind kind) : kind_(kind), mount_(folder_ / "mnt") {
  if (kind == VolumeKind::SmbShare)
    MakeShare();
  else
    MakeLoopVolume();
}

// This body runs before folder_ is destroyed. In the other order TempDir would delete its way into
// a file system that is still mounted.
Volume::~Volume() { Unmount(); }

// Stops at the first program that is absent and then returns true with state_ and why_ set, so a
// caller has only to return. A name with a leading slash is checked as a path, others through
// OnPath.
bool Volume::Missing(const std::vector<std::string>& programs, const std::string& packages) {
  for (const std::string& p : programs) {
    if (p[0] == '/' ? access(p.c_str(), X_OK) == 0 : OnPath(p)) continue;
    state_ = State::Missing;
    why_ = "needs " + p + " (Debian packages " + packages + ")";
    return true;
  }
  return false;
}

pid_t Volume::Start(const std::string& name, std::vector<std::string> args) {
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which is taken by value and so lives until the
  // exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string log = folder_ / (name + ".log");
  // O_TRUNC starts the log anew on each start under the same name. O_CLOEXEC drops the extra
  // descriptor at exec, while the dup2 copies on 1 and 2 stay open.
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = fork();
  if (pid == 0) {
    // Parent and child both set the group: whichever runs first, it exists before the program
    // starts and before EndGroup could signal it.
    setpgid(0, 0);
    // putenv keeps the pointer instead of copying; the strings belong to environment_, which the
    // child still has until it execs.
    for (const std::string& e : environment_) putenv(const_cast<char*>(e.c_str()));
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    execvp(argv[0], argv.data());
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // process.
    _exit(127);
  }
  if (out >= 0) close(out);
  if (pid > 0) {
    setpgid(pid, pid);
    groups_.push_back(pid);
  }
  return pid;
}

bool Volume::AwaitPath(const std::string& path, const std::string& what, pid_t daemon,
                       const std::string& log) {
  // AwaitMount's message becomes why_, and an empty one means that the path appeared.
  why_ = AwaitMount(
      what, daemon, folder_ / log, [&] { return Exists(path); }, std::chrono::seconds(20));
  return why_.empty();
}

int Volume::Run(const std::string& name, std::vector<std::string> args) {
  const pid_t pid = Start(name, std::move(args));
  if (pid < 0) return -1;
  // Start has just added this group at the end. Run waits for the process itself, and a group left
  // in the list would have Unmount signal a number that may by then belong to another.
  groups_.pop_back();
  const auto end = Clock::now() + std::chrono::seconds(15);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= end) {
      EndGroup(pid);
      return -1;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  // A program ended by a signal has no exit status and gives -1; one that could not be executed
  // gives 127.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Volume::AwaitBusName(const std::string& name) {
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < end) {
    // Exit status 0 says only that the bus answered. The answer, true or false, is in the log,
    // which holds this call's output alone.
    if (Run("gdbus", {"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                      "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name}) == 0 &&
        ReadFile(folder_ / "gdbus.log").find("true") != std::string::npos)
      return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

void Volume::MakeLoopVolume() {
  const bool fuse = kind_ == VolumeKind::Exfat || kind_ == VolumeKind::Ntfs;
  if (fuse && !HasFuseDevice(why_)) {
    state_ = State::Missing;
    return;
  }
  // ntfs-3g mounts the image file directly, so NTFS needs FUSE but no loop device; exFAT needs
  // both, btrfs and xfs only the loop device.
  const bool loop = kind_ != VolumeKind::Ntfs;
  if (loop && access("/dev/loop-control", F_OK) != 0) {
    state_ = State::Missing;
    why_ = "this machine has no loop devices (/dev/loop-control)";
    return;
  }
  const std::string image = folder_ / "volume.img";
  std::vector<std::string> make;
  long long size = 64 << 20;
  switch (kind_) {
    case VolumeKind::Exfat:
      if (Missing({"mkfs.exfat", "mount.exfat-fuse", "losetup"}, "exfatprogs, exfat-fuse")) return;
      make = {"mkfs.exfat", image};
      break;
    case VolumeKind::Ntfs:
      if (Missing({"mkfs.ntfs", "ntfs-3g"}, "ntfs-3g")) return;
      // -F accepts a plain file in place of a block device, and -Q skips zeroing the volume.
      make = {"mkfs.ntfs", "-F", "-Q", "-q", image};
      break;
    case VolumeKind::Btrfs:
      if (Missing({"mkfs.btrfs"}, "btrfs-progs")) return;
      make = {"mkfs.btrfs", "-q", image};
      size = 256LL << 20;
      break;
    case VolumeKind::Xfs:
      if (Missing({"mkfs.xfs"}, "xfsprogs")) return;
      make = {"mkfs.xfs", "-q", image};
      // 320 MiB, as recent versions of mkfs.xfs refuse anything under 300 MB.
      size = 320LL << 20;
      break;
    // The constructor sends this kind to MakeShare; the case keeps the switch complete.
    case VolumeKind::SmbShare: return;
  }
  if (!fuse && !KernelHas(NameOf(kind_))) {
    state_ = State::Missing;
    why_ = std::string("this kernel offers no ") + NameOf(kind_);
    return;
  }
  WriteFile(image, "");
  // The order counts: mkfs needs the image at its full size, which truncate gives it without
  // writing data. From here on a failure leaves state_ at Failed, since the prerequisites were
  // met.
  if (truncate(image.c_str(), size) != 0 || RunProgram(make) != 0 || mkdir(mount_.c_str(), 0755) != 0) {
    why_ = std::string("could not make the ") + NameOf(kind_) + " image";
    return;
  }
  int mounted = -1;
  if (kind_ == VolumeKind::Ntfs) {
    mounted = RunProgram({"ntfs-3g", image, mount_});
  } else if (kind_ == VolumeKind::Exfat) {
    // The device detaches itself once the mount lets go of it.
    const std::string device = folder_ / "device";
    // losetup prints the device it chose, and the shell stores that in a file to be read back. The
    // paths go in as $1 and $2, so the shell does not parse them; the second "sh" is $0.
    if (RunProgram({"sh", "-c", "losetup --find --show \"$1\" > \"$2\"", "sh", image, device}) == 0) {
      std::string name = ReadFile(device);
      while (!name.empty() && name.back() == '\n') name.pop_back();
      mounted = RunProgram({"mount.exfat-fuse", name, mount_});
      // Done whether or not the mount worked, so that a failed one does not keep the device bound.
      RunProgram({"losetup", "--detach", name});
    }
  } else {
    kernelMount_ = true;
    // With `-o loop`, mount sets up the loop device itself and umount releases it.
    mounted = RunProgram({"mount", "-t", NameOf(kind_), "-o", "loop", image, mount_});
  }
  if (mounted != 0) {
    kernelMount_ = false;
    why_ = std::string("could not mount the ") + NameOf(kind_) + " image on a loop device";
    return;
  }
  path_ = mount_;
  state_ = State::Mounted;
}

void Volume::MakeShare() {
  if (!HasFuseDevice(why_)) {
    state_ = State::Missing;
    return;
  }
  if (Missing({"smbd", "dbus-daemon", "gio", "gdbus", kGvfsd, kGvfsdFuse, kGvfsdSmb, "fusermount3"},
              "samba, dbus, libglib2.0-bin, gvfs-backends, gvfs-fuse, fuse3"))
    return;
  const std::string dir = folder_.path();
  const int port = FreeLocalPort();
  for (const char* sub : {"private", "lock", "state", "cache", "pid", "ncalrpc", "served", "home", "run"})
    mkdir((folder_ / sub).c_str(), 0700);
  folder_.Write("smb.conf", Fill(SmbConf(), dir, port));
  folder_.Write("bus.conf", Fill(BusConf(), dir, port));
  // Filled before the first Start, since children get the environment as it is when they are
  // forked.
  environment_ = {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir + "/bus", "XDG_RUNTIME_DIR=" + dir + "/run",
                  "HOME=" + dir + "/home", "GIO_USE_VOLUME_MONITOR=unix"};
  uri_ = "smb://127.0.0.1:" + std::to_string(port) + "/share/";
  const std::string bridge = folder_ / "run/gvfs";
  mkdir(bridge.c_str(), 0700);
  path_ = bridge + "/smb-share:port=" + std::to_string(port) + ",server=127.0.0.1,share=share";

  // In the foreground and without a process group of its own, smbd stays in the group that Start
  // made, where EndGroup reaches it.
  const pid_t smbd = Start(
      "smbd", {"smbd", "--foreground", "--no-process-group", "--debug-stdout", "-s", folder_ / "smb.conf"});
  const pid_t bus = Start("bus", {"dbus-daemon", "--nofork", "--config-file=" + (folder_ / "bus.conf")});
  if (smbd < 0 || bus < 0 || !AwaitPath(folder_ / "bus", "dbus-daemon", bus, "bus.log")) return;
  // The bridge asks gvfsd for its mounts as it starts: gvfsd must be on
  // the bus by then.
  const pid_t gvfsd = Start("gvfsd", {kGvfsd, "--no-fuse"});
  if (gvfsd < 0 || !AwaitBusName("org.gtk.vfs.Daemon")) {
    why_ = "gvfsd did not come up: " + ReadFile(folder_ / "gvfsd.log");
    return;
  }
  const pid_t fuse = Start("gvfsd-fuse", {kGvfsdFuse, "-f", bridge});
  pid_t watched = fuse;
  // The bridge folder was made above, so its existence proves nothing: the wait is for a mount on
  // it.
  if (gvfsd < 0 || fuse < 0 ||
      !(why_ = AwaitMount(
            "gvfsd-fuse", watched, folder_ / "gvfsd-fuse.log", [&] { return IsMountPoint(bridge); },
            std::chrono::seconds(20)))
           .empty())
    return;
  // smbd may take a moment to listen; gio mount is asked until it answers.
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (!Exists(path_) && Clock::now() < end) {
    // After a success the bridge gets up to 100 times 20 ms, 2 s, to show the share; if it does
    // not, the next round asks again.
    if (Run("gio-mount", {"gio", "mount", "-a", uri_}) == 0) {
      // The bridge shows the mount once it has heard of it.
      for (int i = 0; i < 100 && !Exists(path_); ++i) std::this_thread::sleep_for(milliseconds(20));
    }
    if (!Exists(path_)) std::this_thread::sleep_for(milliseconds(100));
  }
  if (!Exists(path_)) {
    // gio-mount.log holds the last attempt only, as each Run overwrites it.
    why_ = "gio mount did not mount " + uri_ + ": " + ReadFile(folder_ / "gio-mount.log") +
           ReadFile(folder_ / "smbd.log");
    return;
  }
  state_ = State::Mounted;
}

void Volume::Unmount() {
  if (kind_ == VolumeKind::SmbShare) {
    // Needs the bus, gvfsd and smbd alive, so it comes before their groups are ended.
    if (state_ == State::Mounted) Run("gio-unmount", {"gio", "mount", "-u", uri_});
    const std::string bridge = folder_ / "run/gvfs";
    // Checked whatever state_ is, because the share can fail after the bridge is already mounted.
    // -z detaches it even while in use.
    if (IsMountPoint(bridge)) RunProgram({"fusermount3", "-u", "-z", bridge});
  } else if (state_ == State::Mounted) {
    // If the mount is busy, -l takes it out of the tree now and finishes once its last user lets
    // go.
    if (RunProgram({"umount", mount_}) != 0) RunProgram({"umount", "-l", mount_});
  }
  // In reverse, the bridge goes before gvfsd, and gvfsd before the bus it talks over.
  for (auto g = groups_.rbegin(); g != groups_.rend(); ++g) EndGroup(*g);
  groups_.clear();
}

}  // namespace qmtest
