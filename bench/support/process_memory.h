// SPDX-License-Identifier: MIT
// The process's own memory as the kernel counts it, for the benchmarks and
// the memory check.
#pragma once

namespace qm::bench {

// A "VmHWM:" (peak) or "VmRSS:" (resident) figure of /proc/self/status, in
// bytes. Throws std::runtime_error when it cannot be read.
long StatusBytes(const char* field);

// Lowers the recorded peak (VmHWM) to the present resident size, so that
// the next reading of the peak covers only what runs after it. Throws
// std::runtime_error when the kernel refuses.
void ResetPeak();

}  // namespace qm::bench
