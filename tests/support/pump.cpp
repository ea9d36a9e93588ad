// SPDX-License-Identifier: MIT
#include "pump.h"

#include <thread>

#include "toolkit_idle.h"

namespace qmtest {

// Runs the toolkit until idle, alone or between polls of a condition, on the calling thread.
void Pump() { qm::bench::RunToolkitUntilIdle(); }

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    Pump();
    // Tested before the deadline, so even a zero timeout checks once.
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void PumpFor(std::chrono::milliseconds duration) {
  WaitUntil([] { return false; }, duration);
}

}  // namespace qmtest
