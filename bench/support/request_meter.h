// SPDX-License-Identifier: MIT
// The slow file system under a measurement, steered by the benchmark:
// qm-slowfs through its control socket, or sshfs through the state file of
// the relay it talks through. The delay of every request is on only while
// a measured part runs, so that the preparation between two runs (making
// the files, giving them their names back) takes no time worth waiting
// for; and the requests of each measured part are counted by kind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "relay_state.h"

namespace qm::bench {

// Requests by kind, in the file system's own order, the kinds it names.
using RequestCounts = std::vector<std::pair<std::string, double>>;

class RequestMeter {
 public:
  // From the environment that run-bench sets: QM_BENCH_SLOWFS_CONTROL (the
  // daemon's control socket) or QM_BENCH_RELAY_STATE (the relay's state
  // file), and QM_BENCH_DELAY_US. Null when neither is set. The delay is
  // off when it returns. Throws when the file system does not answer.
  static std::unique_ptr<RequestMeter> FromEnvironment();
  virtual ~RequestMeter() = default;

  // A measured part begins: the counts reset, the delay on.
  virtual void Begin() = 0;
  // It has ended: the delay off, and the requests since Begin.
  virtual RequestCounts End() = 0;
};

// The requests counted in the relay's state, by SFTP request name, and
// their reset.
RequestCounts RelayCounts(const qm_relay_state& state);
void ResetRelayCounts(qm_relay_state& state);

// Per kind, the median of the runs' counts divided by `per`; kinds whose
// median is 0 are left out. A kind missing from a run counts 0 there.
RequestCounts MedianCounts(const std::vector<RequestCounts>& runs, double per);

// Counts as they go between the programs: "lookup:2;getattr:0.5" after
// "key=", and back. A key that is not there reads as no counts.
std::string FormatCounts(const RequestCounts& counts);
RequestCounts FindCounts(const std::string& text, const std::string& key);

// The round trips among the counts: every request but those that get no
// answer (forget) and the sub-counts of another (rename_noreplace,
// rename_refused count renames already counted).
double RoundTrips(const RequestCounts& counts);

}  // namespace qm::bench
