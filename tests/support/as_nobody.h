// SPDX-License-Identifier: MIT
// Runs part of a test as the unprivileged user nobody, in a forked child, so
// that file permissions apply although the tests run as root. The child
// drops every supplementary group and takes nobody's user and group ids
// (from the user database). A test program that is not run as root is
// unprivileged already: its child keeps the present user.
//
// Which of the two to use:
//   RunAsNobody / StatusAsNobody  code that needs no display (the core
//       tests): the forked child runs the test's own function directly.
//   RunUnprivileged               anything that uses the toolkit (the window
//       tests): a forked child cannot go on with its parent's connection to
//       the X server, so the child starts this test program afresh, which
//       opens a display of its own and runs a case registered by name.
// The process tests start the built program itself as nobody, with setpriv
// (tests/app/program.h): that is a program of its own, not a case of a test.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qmtest {

struct ChildResult {
  int status;          // the child's exit status; 128 + signal when killed
  std::string output;  // what the child sent back
};

// Status 100 from either: the identity could not be taken. Status -1: no
// child could be started or waited for.

// Runs `body` in the child: its return value is the exit status, and what
// it leaves in `output` comes back to the parent through a pipe.
ChildResult RunAsNobody(const std::function<int(std::string& output)>& body);
// The same for a body that sends nothing back: the exit status alone.
int StatusAsNobody(const std::function<int()>& body);

// Runs this test program again in the child, on the same display, with the
// case `name` registered by RegisterUnprivilegedCase and its `args`; gives
// the case's return value as the exit status (125: no such case; 127: the
// program could not be started) and its standard output.
ChildResult RunUnprivileged(const std::string& name, const std::vector<std::string>& args);
using UnprivilegedCase = int (*)(const std::vector<std::string>& args);
// Registers a case at start-up: `const bool kX = RegisterUnprivilegedCase(...)`.
bool RegisterUnprivilegedCase(const std::string& name, UnprivilegedCase run);
// Called by the test program's main before its tests: runs the case named
// on the command line, if there is one, and gives its status.
bool RunUnprivilegedCaseFromCommandLine(int argc, char** argv, int& status);
// Whether this run of the test program is such a case (the test framework
// is then left out).
bool IsUnprivilegedCaseRun(int argc, char** argv);

}  // namespace qmtest
