// SPDX-License-Identifier: MIT
// Letting the toolkit catch up: running its events until the X server has
// answered everything sent so far, and waiting on a condition while it runs.
#pragma once

#include <chrono>
#include <functional>

namespace qmtest {

// Runs the toolkit's events until nothing is pending and the X server has
// answered everything sent so far.
void Pump();
// Pumps until `done` holds or the time is up; returns whether it held.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
// Pumps for a while whatever happens (for "nothing must happen" checks).
void PumpFor(std::chrono::milliseconds duration);

}  // namespace qmtest
