// SPDX-License-Identifier: MIT
// The state that qm-sftp-relay shares with the benchmark through a file
// that both map: the delay it puts on every chunk, which the benchmark
// takes off while it prepares a run and sets again for the measured part,
// and the SFTP requests the relay has passed on, by packet type. The relay
// is C and the benchmark C++: both reach the fields through the compiler's
// atomic built-ins.
#ifndef QM_RELAY_STATE_H
#define QM_RELAY_STATE_H

#include <stdint.h>

#define QM_RELAY_MAGIC 0x716d7231u /* "qmr1" */

// The extended requests told apart by name; the rest count as "other".
enum qm_relay_extension {
  QM_RELAY_EXT_POSIX_RENAME,  // posix-rename@openssh.com
  QM_RELAY_EXT_HARDLINK,      // hardlink@openssh.com
  QM_RELAY_EXT_STATVFS,       // statvfs@openssh.com, fstatvfs@openssh.com
  QM_RELAY_EXT_FSYNC,         // fsync@openssh.com
  QM_RELAY_EXT_OTHER,
  QM_RELAY_EXT_COUNT
};

struct qm_relay_state {
  uint32_t magic;
  uint32_t delay_us;       // each way, read for every chunk as it arrives
  uint64_t requests[256];  // client-to-server packets by SFTP type
  uint64_t extended[QM_RELAY_EXT_COUNT];
};

#endif
