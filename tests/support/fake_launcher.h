// SPDX-License-Identifier: MIT
// A stand-in for the desktop's launcher, to see what Open starts.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "adopted.h"
#include "temp_dir.h"

namespace qmtest {

// A fake "xdg-open" first on PATH (PATH is restored at the end of the
// scope) that records its argument count and arguments, each ended by a NUL
// byte, so that a newline inside an argument cannot be mistaken for the end
// of one.
//   folder      where the script goes (it must exist); "" for a folder of its own
//   executable  false: a launcher that cannot be executed
//   lingers     true: stays running for 3 s after recording
// While it lives, this process adopts the launchers the program starts
// detached (it is a child subreaper), so that "nothing was started" is seen
// at once, as no adopted process left, instead of by waiting for a while.
// Launchers still running at the end of the scope are killed.
class FakeLauncher {
 public:
  explicit FakeLauncher(const std::string& folder = "", bool executable = true, bool lingers = false);
  ~FakeLauncher();
  FakeLauncher(const FakeLauncher&) = delete;
  FakeLauncher& operator=(const FakeLauncher&) = delete;

  // The count, then each argument; empty when nothing was started, or when
  // what was started recorded nothing within `wait`. The record is consumed.
  std::vector<std::string> Recorded(std::chrono::milliseconds wait = std::chrono::milliseconds(5000));
  // Whether a launcher has run (and its record is not consumed yet), once
  // the record is there or every launcher started has ended.
  bool Ran() const;

 private:
  // Waits for the record, or for every adopted launcher to have ended.
  bool Settle(std::chrono::milliseconds wait) const;

  TempDir own_;
  std::string folder_;
  std::string record_;
  std::string pids_;
  std::string oldPath_;
  AdoptOrphans adopted_;
};

}  // namespace qmtest
