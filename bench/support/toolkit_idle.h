// SPDX-License-Identifier: MIT
// Running the toolkit until it has nothing left to do, for the programs
// that drive the real window: the benchmarks, the memory check and the
// window tests.
#pragma once

namespace qm::bench {

// Handles every pending event and idle handler, draws every queued window
// update, and waits for the X server to catch up with all that was sent,
// until nothing new has arrived.
void RunToolkitUntilIdle();

}  // namespace qm::bench
