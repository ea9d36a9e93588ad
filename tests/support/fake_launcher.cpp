// SPDX-License-Identifier: MIT
#include "fake_launcher.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "pump.h"

namespace qmtest {

FakeLauncher::FakeLauncher(const std::string& folder, bool executable, bool lingers)
    : folder_(folder.empty() ? own_.path() : folder),
      record_(folder_ + "/args"),
      pids_(folder_ + "/pids"),
      oldPath_(getenv("PATH") ? getenv("PATH") : "") {
  const std::string script = folder_ + "/xdg-open";
  WriteFile(script, "#!/bin/sh\necho $$ >> '" + pids_ + "'\n" +
                        "{ printf '%s\\0' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > '" +
                        record_ + ".tmp'\nmv '" + record_ + ".tmp' '" + record_ + "'\n" +
                        (lingers ? "exec sleep 3\n" : ""));
  chmod(script.c_str(), executable ? 0755 : 0644);
  setenv("PATH", (folder_ + ":" + oldPath_).c_str(), 1);
}

FakeLauncher::~FakeLauncher() {
  setenv("PATH", oldPath_.c_str(), 1);
  // The launchers' own ids ("exec sleep" keeps the id of a lingering one);
  // only one still running as a child of ours is stopped, never an id that
  // another process may have taken since.
  std::istringstream pids(ReadFile(pids_));
  for (pid_t pid; pids >> pid;) {
    if (waitpid(pid, nullptr, WNOHANG) != 0) continue;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  AdoptOrphans::NoChildLeft();
}

bool FakeLauncher::Settle(std::chrono::milliseconds wait) const {
  // A launcher that has ended has written its whole record, if any.
  return WaitUntil([&] { return AdoptOrphans::NoChildLeft() || Exists(record_); }, wait);
}

std::vector<std::string> FakeLauncher::Recorded(std::chrono::milliseconds wait) {
  Settle(wait);
  const std::string bytes = ReadFile(record_);
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
    fields.push_back(bytes.substr(start, end - start));
  unlink(record_.c_str());
  return fields;
}

bool FakeLauncher::Ran() const {
  EXPECT_TRUE(Settle(std::chrono::milliseconds(5000))) << "a launcher started but neither recorded nor ended";
  return Exists(record_);
}

}  // namespace qmtest
