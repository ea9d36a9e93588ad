// SPDX-License-Identifier: MIT
// A slow, controllable file system for tests: qm-slowfs (tools/slowfs)
// mounted over a backing folder of its own in a fresh temporary folder, and
// always unmounted at the end of the scope, its daemon reaped.
//
// The daemon is a process of its own. A test whose thread waits on the
// mount (in a system call, or on io_uring) can therefore still steer it,
// from another thread of the same process: the control calls talk to the
// daemon over its Unix socket, and each gives up after its time limit
// rather than wait for ever.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "temp_dir.h"

// In a test: skips where FUSE or qm-slowfs is missing, and fails where it
// is there but the mount did not come up.
#define MOUNTED_OR_SKIP(fs)                                                  \
  do {                                                                       \
    if ((fs).state() == ::qmtest::SlowFs::State::NoFuseDevice ||             \
        (fs).state() == ::qmtest::SlowFs::State::NotBuilt)                   \
      GTEST_SKIP() << (fs).why();                                            \
    ASSERT_EQ((fs).state(), ::qmtest::SlowFs::State::Mounted) << (fs).why(); \
  } while (0)

namespace qmtest {

struct SlowFsOptions {
  unsigned delay_us = 0;          // wait in every request
  bool untyped = false;           // listings without file types: DT_UNKNOWN
  bool refuse_noreplace = false;  // rename with RENAME_NOREPLACE: EINVAL, as sshfs
  bool case_insensitive = false;  // names folded, an inode for each spelling, no links
  double entry_timeout = 0;       // seconds the kernel keeps a looked-up name
  double attr_timeout = 0;        // seconds the kernel keeps attributes
  bool serial_dirops = false;     // one lookup or listing of a folder at a time
  std::string backing = {};       // the folder it passes through to; empty: a fresh one
};

// What a block holds, until Release(): the rename whose old name is the
// name, its unlink or rmdir, its lookup or getattr (Stat), every listing
// request after the first chunk (Readdir), or the first listing request,
// before any entry is sent (ReaddirFirst: a getdents64 that waits with
// nothing read). The listing blocks hold the folder so named, or any folder
// when the name is empty (the mount's root has no name).
enum class SlowOp { Rename, Unlink, Rmdir, Stat, Readdir, ReaddirFirst };

// The requests the daemon received, by kind ("lookup", "getattr",
// "rename", "rename_noreplace", "rename_refused", "link", "unlink",
// "readdir", "readdirplus", ...). A kind it did not name reads as absent.
using SlowFsCounts = std::map<std::string, std::uint64_t>;

class SlowFs {
 public:
  enum class State { Mounted, NoFuseDevice, NotBuilt, Failed };
  explicit SlowFs(const SlowFsOptions& options = {});
  ~SlowFs();
  SlowFs(const SlowFs&) = delete;
  SlowFs& operator=(const SlowFs&) = delete;

  State state() const noexcept { return state_; }
  // What went wrong when it is not mounted.
  const std::string& why() const noexcept { return why_; }
  const std::string& path() const noexcept { return mount_; }
  const std::string& backing() const noexcept { return backing_; }
  std::string At(const std::string& name) const { return mount_ + "/" + name; }
  std::string BackingAt(const std::string& name) const { return backing_ + "/" + name; }

  // Unmounts and mounts qm-slowfs again at the same path over the same
  // backing folder, with `options` (their `backing` is not read): the
  // folder a program knows by its path turns into another file system.
  // The counts start again from zero. False, with why(), when the new
  // mount did not come up.
  bool Remount(const SlowFsOptions& options);

  // Each is false when the daemon did not answer "ok" in time.
  bool SetDelay(unsigned us);
  bool Block(SlowOp kind, const std::string& name = "");
  // Drops every block and lets every held request go on.
  bool Release();
  bool ResetCounts();
  // Whether `count` requests are held at once within `timeout`.
  bool WaitUntilBlocked(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // How many requests are held right now; -1 without an answer.
  int Blocked();
  // Empty without an answer.
  SlowFsCounts Counts();
  // One command line and its answer line, or nothing in time.
  std::optional<std::string> Command(const std::string& line,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  void Start(const SlowFsOptions& options, bool first);
  void Stop();

  TempDir folder_;
  std::string backing_, mount_, control_, log_;
  pid_t daemon_ = -1;
  State state_ = State::Failed;
  std::string why_;
};

// Whether a file system is mounted at `path` (as /proc/self/mountinfo
// spells it).
bool IsMountPoint(const std::string& path);

}  // namespace qmtest
