// SPDX-License-Identifier: MIT
#include "adopted.h"

#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

namespace qmtest {

// Makes the calling process a child subreaper for the object's lifetime and polls `waitpid` until
// no child is left; the old setting is read first, because the second call overwrites it.
AdoptOrphans::AdoptOrphans() {
  prctl(PR_GET_CHILD_SUBREAPER, &previous_);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

AdoptOrphans::~AdoptOrphans() { prctl(PR_SET_CHILD_SUBREAPER, previous_); }

bool AdoptOrphans::NoChildLeft() {
  for (;;) {
    const pid_t pid = waitpid(-1, nullptr, WNOHANG);
    if (pid > 0) continue;
    // Zero from `waitpid` means that children exist but none has ended; only ECHILD proves there
    // is none.
    return pid < 0 && errno == ECHILD;
  }
}

bool AdoptOrphans::WaitUntilNoChildLeft(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!NoChildLeft()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace qmtest
