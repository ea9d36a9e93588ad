// SPDX-License-Identifier: MIT
#include "no_io_uring.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qmtest {

// Installs a seccomp filter that answers io_uring_setup with ENOSYS, so a caller sees a kernel
// without io_uring. The architecture is compared first because call numbers differ between
// architectures; on a mismatch the jump of 3 lands on the final ALLOW.
bool ForbidIoUring() {
  // Every other call, and every call of another architecture, is allowed.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // An unprivileged process may install a filter only after PR_SET_NO_NEW_PRIVS, so the order
  // matters. Threads already running are not covered.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

void ForbidIoUringIfAsked() {
  const char* asked = std::getenv("QM_TEST_NO_IO_URING");
  if (!asked || std::strcmp(asked, "1") != 0) return;
  if (!ForbidIoUring()) {
    std::perror("QM_TEST_NO_IO_URING: the seccomp filter");
    // Going on would run the suite with io_uring still available.
    std::exit(2);
  }
}

}  // namespace qmtest
