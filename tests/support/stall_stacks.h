// SPDX-License-Identifier: MIT
// Where the window's thread was while it held its event loop: while a
// stall lasts, another thread of the test interrupts it every few
// milliseconds with a signal whose handler notes the code it was running
// and the calls that led there (frame pointers). A failure's message then
// names the functions that took the time, also where the failure is rare
// and seen only in CI.
#pragma once

#include <chrono>
#include <string>

namespace qmtest::stall {

using Clock = std::chrono::steady_clock;

// On the thread to be watched: it becomes the one SampleNow interrupts,
// and the samples so far are dropped.
void Watch();
// From another thread: notes where the watched thread is now.
void SampleNow();
// The stacks noted between `from` and `to`, the most frequent first,
// as "; where it ran: 40 samples in f < g < h, ...", or "".
std::string Describe(Clock::time_point from, Clock::time_point to);

}  // namespace qmtest::stall
