// Runs a piece of a test as the unprivileged user nobody, in a forked child,
// so that file permissions apply although the tests run as root.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qmtest {

struct ChildResult {
  int status;          // the child's exit status; 128 + signal when killed
  std::string output;  // what the child sent back
};

// The child drops every supplementary group and takes nobody's user and
// group ids (from the user database), then runs `body`: its return value is
// the exit status, and what it leaves in `output` comes back to the parent
// through a pipe. Status 100: the identity could not be taken. Status -1:
// no child could be started or waited for. A test program that is not run
// as root is unprivileged already: its child keeps the present user.
ChildResult RunAsNobody(const std::function<int(std::string& output)>& body);
// The same for a body that sends nothing back: the exit status alone.
int StatusAsNobody(const std::function<int()>& body);

// Runs a case of this test program as the unprivileged user nobody, on the
// same display, in a child process: `name` is a case registered with
// RegisterUnprivilegedCase. Gives the child's exit status and its standard
// output.
ChildResult RunUnprivileged(const std::string& name, const std::vector<std::string>& args);
using UnprivilegedCase = int (*)(const std::vector<std::string>& args);
bool RegisterUnprivilegedCase(const std::string& name, UnprivilegedCase run);
// Called by main: runs the case named on the command line, if there is one.
bool RunUnprivilegedCaseFromCommandLine(int argc, char** argv, int& status);

}  // namespace qmtest
