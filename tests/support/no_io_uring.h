// SPDX-License-Identifier: MIT
// Runs a test process as on a system that forbids io_uring (an old kernel,
// kernel.io_uring_disabled, a container's seccomp filter): a seccomp filter
// makes io_uring_setup fail with ENOSYS for this process and its children.
#pragma once

namespace qmtest {

// Installs the filter; false when the kernel refused it.
bool ForbidIoUring();
// Installs it when the environment has QM_TEST_NO_IO_URING=1, as the test
// entries that run a whole suite on the plain calls set it.
void ForbidIoUringIfAsked();

}  // namespace qmtest
