// SPDX-License-Identifier: MIT
// sshfs mounted for the benchmark's network rows: a private temporary
// folder served by this machine's SFTP server through qm-sftp-relay, which
// holds every chunk for a delay each way, so that the mount behaves as one
// across a network of that round trip. No ssh server is involved. The
// mount is always undone at the end of the scope, the daemon reaped.
#pragma once

#include <sys/types.h>

#include <string>

#include "relay_state.h"
#include "request_meter.h"
#include "temp_dir.h"

namespace qm::bench {

class SshfsMount {
 public:
  // `relay` is the path of qm-sftp-relay; `delayUs` its delay each way.
  SshfsMount(const std::string& relay, unsigned delayUs);
  ~SshfsMount();
  SshfsMount(const SshfsMount&) = delete;
  SshfsMount& operator=(const SshfsMount&) = delete;

  bool Mounted() const noexcept { return mounted_; }
  // Why it is not mounted.
  const std::string& why() const noexcept { return why_; }
  const std::string& path() const noexcept { return mount_; }
  // The relay's state file, for widget-bench (QM_BENCH_RELAY_STATE).
  const std::string& statePath() const noexcept { return statePath_; }

  // The delay each way, from now on.
  void SetDelay(unsigned us);
  // The requests the relay passed on since the last reset, and a reset.
  RequestCounts TakeCounts();

 private:
  void Stop();

  qmtest::TempDir folder_;
  std::string served_, mount_, statePath_, log_;
  qm_relay_state* state_ = nullptr;
  pid_t daemon_ = -1;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace qm::bench
