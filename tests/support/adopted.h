// SPDX-License-Identifier: MIT
// Seeing at once whether a detached process was started: while an
// AdoptOrphans lives, this process adopts the orphans of its descendants (it
// is a child subreaper), so a process that is started detached stays a
// child of ours, and "nothing was started" is "no child left" instead of
// "nothing happened for a while".
#pragma once

#include <chrono>

namespace qmtest {

class AdoptOrphans {
 public:
  AdoptOrphans();
  ~AdoptOrphans();  // the previous setting comes back
  AdoptOrphans(const AdoptOrphans&) = delete;
  AdoptOrphans& operator=(const AdoptOrphans&) = delete;

  // Reaps the children that have ended; whether none is left at all.
  static bool NoChildLeft();
  // Waits until no child is left; false when one still runs after `timeout`.
  static bool WaitUntilNoChildLeft(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

 private:
  int previous_ = 0;
};

}  // namespace qmtest
