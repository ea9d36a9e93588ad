// SPDX-License-Identifier: MIT
// Starts, steers and stops qm-slowfs for a test (slow_fs.h).
#include "slow_fs.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "fat_volume.h"

namespace qmtest {

namespace {

using Clock = std::chrono::steady_clock;

const char* OpWord(SlowOp kind) {
  switch (kind) {
    case SlowOp::Rename: return "rename";
    case SlowOp::Unlink: return "unlink";
    case SlowOp::Rmdir: return "rmdir";
    case SlowOp::Stat: return "stat";
    case SlowOp::Readdir: return "readdir";
    case SlowOp::ReaddirFirst: return "readdir-first";
  }
  return "";
}

}  // namespace

bool IsMountPoint(const std::string& path) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    // Fields: id, parent, device, root, mount point, ...
    std::istringstream fields(line);
    std::string field;
    // The fifth read leaves the mount point in `field`: "36 35 98:0 / /mnt rw" ends on "/mnt".
    for (int i = 0; i < 5 && fields >> field; i++) {
    }
    if (field == path) return true;
  }
  return false;
}

SlowFs::SlowFs(const SlowFsOptions& options)
    : backing_(options.backing.empty() ? folder_ / "backing" : options.backing),
      mount_(folder_ / "mnt"),
      control_(folder_ / "control.sock"),
      log_(folder_ / "slowfs.log") {
  Start(options, /*first=*/true);
}

// Each early return leaves why_ set and state_ short of Mounted, which is set only on the last
// line, once the daemon answers.
void SlowFs::Start(const SlowFsOptions& options, bool first) {
  if (!HasFuseDevice(why_)) {
    state_ = State::NoFuseDevice;
    return;
  }
#ifdef QM_SLOWFS
  const std::string program = QM_SLOWFS;
#else
  const std::string program;
#endif
  if (program.empty() || access(program.c_str(), X_OK) != 0) {
    state_ = State::NotBuilt;
    why_ = "qm-slowfs was not built (it needs libfuse3-dev)";
    return;
  }
  // A remount skips this: both folders are there already, and mkdir would fail with EEXIST. A
  // backing folder named by the caller is not made here.
  if (first &&
      ((options.backing.empty() && mkdir(backing_.c_str(), 0755) != 0) || mkdir(mount_.c_str(), 0755) != 0)) {
    why_ = "could not make the backing folder and the mount point";
    return;
  }

  std::ostringstream o;
  o << "control=" << control_ << ",delay=" << options.delay_us << ",entry_timeout=" << options.entry_timeout
    << ",attr_timeout=" << options.attr_timeout;
  if (options.untyped) o << ",untyped";
  if (options.refuse_noreplace) o << ",refuse_noreplace";
  if (options.case_insensitive) o << ",case_insensitive";
  if (options.serial_dirops) o << ",serial_dirops";
  daemon_ = StartProgram({program, "-o", o.str(), backing_, mount_}, log_);
  if (daemon_ < 0) {
    why_ = "could not start qm-slowfs";
    return;
  }
  // The mount table shows that the file system is attached, and the ping that the control socket
  // answers too. Each ping gets only 500 ms, so that a silent daemon cannot use up the ten seconds
  // in one try.
  why_ = AwaitMount(
      "qm-slowfs", daemon_, log_,
      [&] { return IsMountPoint(mount_) && Command("ping", std::chrono::milliseconds(500)) == "ok"; },
      std::chrono::seconds(10));
  if (!why_.empty()) {
    Stop();
    return;
  }
  state_ = State::Mounted;
}

// The backing folder and its files stay, as do the mount point and the socket path:
// options.backing is not read here, only the daemon's settings change.
bool SlowFs::Remount(const SlowFsOptions& options) {
  if (state_ != State::Mounted) return false;
  Stop();
  Start(options, /*first=*/false);
  return state_ == State::Mounted;
}

SlowFs::~SlowFs() { Stop(); }

void SlowFs::Stop() {
  if (daemon_ > 0) {
    // Held requests go on first, so that nothing waits on the mount when
    // it goes.
    Command("release", std::chrono::seconds(1));
  }
  // Detached at once, even while a file on it is open; the connection
  // ends when the daemon does.
  if (IsMountPoint(mount_)) {
    // umount2 needs root; another user goes through fusermount3, where -z detaches lazily as
    // MNT_DETACH does.
    if (geteuid() != 0 || umount2(mount_.c_str(), MNT_DETACH) != 0)
      RunProgram({"fusermount3", "-u", "-z", mount_});
  }
  if (daemon_ > 0) {
    EndProgram(daemon_);
    // Forgetting the process makes a second Stop, as from the destructor after a failed Start,
    // signal nothing.
    daemon_ = -1;
  }
  // A daemon that died leaves a dead mount behind.
  if (IsMountPoint(mount_) && umount2(mount_.c_str(), MNT_DETACH) != 0)
    RunProgram({"fusermount3", "-u", "-z", mount_});
  // Only Mounted turns into Failed; NoFuseDevice and NotBuilt stay, since they tell why there was
  // no mount.
  state_ = state_ == State::Mounted ? State::Failed : state_;
}

// Sends one line on a new connection and returns the first line of the answer without its newline.
// Connecting, sending or receiving that fails, or time running out, gives nullopt. All the waits
// share one deadline.
std::optional<std::string> SlowFs::Command(const std::string& line, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  const auto left = [&] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    // Never negative, because poll takes a negative timeout as waiting for ever.
    return ms > 0 ? static_cast<int>(ms) : 0;
  };
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its closing NUL: with Linux's 108 bytes, 107 characters still fit.
  if (control_.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, control_.c_str(), control_.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> answer;
  std::string sent = line + "\n", got;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    while (!sent.empty()) {
      // If the daemon has closed the connection, MSG_NOSIGNAL makes this an error instead of a
      // SIGPIPE that would end the test process.
      const ssize_t put = send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
      if (put > 0) {
        sent.erase(0, static_cast<size_t>(put));
        continue;
      }
      pollfd p{fd, POLLOUT, 0};
      if ((put < 0 && errno != EAGAIN) || poll(&p, 1, left()) <= 0) break;
    }
    // Skipped when the request was not sent whole. An answer may come in pieces, so it is gathered
    // until a newline.
    while (sent.empty() && got.find('\n') == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, left()) <= 0) break;
      char buf[4096];
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    const size_t newline = got.find('\n');
    if (newline != std::string::npos) answer = got.substr(0, newline);
  }
  close(fd);
  return answer;
}

// An empty optional never equals "ok", so no answer counts as false, here and in the commands
// below.
bool SlowFs::SetDelay(unsigned us) { return Command("delay " + std::to_string(us)) == "ok"; }

// With a name the line reads like "block rename a.txt", without one "block rename".
bool SlowFs::Block(SlowOp kind, const std::string& name) {
  std::string line = std::string("block ") + OpWord(kind);
  if (!name.empty()) line += " " + name;
  return Command(line) == "ok";
}

bool SlowFs::Release() { return Command("release") == "ok"; }

bool SlowFs::ResetCounts() { return Command("reset") == "ok"; }

int SlowFs::Blocked() {
  const auto answer = Command("blocked");
  // Checked before stoi, which would throw on text that is not a number; -1 means that no count
  // was had.
  if (!answer || answer->empty() || answer->find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoi(*answer);
}

bool SlowFs::WaitUntilBlocked(int count, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    // A failed query gives -1, below any count from 0 up, so it is simply tried again. The query
    // comes before the time check, so even a zero timeout asks once.
    if (Blocked() >= count) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Parses words such as "rename=3 unlink=1" into one entry each. An empty result can also mean that
// the daemon did not answer.
SlowFsCounts SlowFs::Counts() {
  SlowFsCounts counts;
  const auto answer = Command("counts");
  if (!answer) return counts;
  std::istringstream pairs(*answer);
  std::string pair;
  while (pairs >> pair) {
    const size_t eq = pair.find('=');
    if (eq == std::string::npos) continue;
    counts[pair.substr(0, eq)] = std::stoull(pair.substr(eq + 1));
  }
  return counts;
}

}  // namespace qmtest
