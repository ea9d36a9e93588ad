// SPDX-License-Identifier: MIT
#include "process_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace qm::bench {

// The peak is read here rather than from getrusage, whose figure a process
// started through vfork inherits from its parent.
long StatusBytes(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) throw std::runtime_error("cannot read /proc/self/status");
  char line[256];
  long kib = -1;
  const std::size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, n) == 0) kib = std::strtol(line + n, nullptr, 10);
  }
  std::fclose(f);
  if (kib < 0) throw std::runtime_error(std::string("no ") + field + " in /proc/self/status");
  return kib * 1024;
}

void ResetPeak() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) throw std::runtime_error("cannot reset the peak resident size");
  std::fputs("5", f);
  std::fclose(f);
}

}  // namespace qm::bench
