// SPDX-License-Identifier: MIT
#include "as_nobody.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>

namespace qmtest {

namespace {

struct Identity {
  uid_t uid;
  gid_t gid;
};

// Nobody's ids, read from the user database before the fork: the child of a
// process with threads may call only what is safe after a fork.
std::optional<Identity> Nobody() {
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) return std::nullopt;
  return Identity{nobody->pw_uid, nobody->pw_gid};
}

// In the forked child: takes nobody's identity, then runs `child` with the
// pipe's end that goes back to the parent.
[[noreturn]] void RunChild(const std::optional<Identity>& nobody, const std::function<int(int out)>& child,
                           int out) {
  // A process that is not root has no rights to drop: it stays who it is.
  if (geteuid() == 0 &&
      (!nobody || setgroups(0, nullptr) != 0 || setresgid(nobody->gid, nobody->gid, nobody->gid) != 0 ||
       setresuid(nobody->uid, nobody->uid, nobody->uid) != 0)) {
    _exit(100);
  }
  _exit(child(out));
}

// Forks a child that runs `child` as nobody; gives its exit status and
// everything it wrote to `out`.
ChildResult ForkAsNobody(const std::function<int(int out)>& child) {
  const std::optional<Identity> nobody = Nobody();
  int fds[2];
  if (pipe(fds) != 0) return {-1, {}};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    RunChild(nobody, child, fds[1]);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return {-1, {}};
  }
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) != pid) {
    if (errno != EINTR) return {-1, output};
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), output};
}

}  // namespace

ChildResult RunAsNobody(const std::function<int(std::string& output)>& body) {
  return ForkAsNobody([&](int out) {
    std::string output;
    const int status = body(output);
    for (std::size_t done = 0; done < output.size();) {
      const ssize_t n = write(out, output.data() + done, output.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 101;
      done += static_cast<std::size_t>(n);
    }
    return status;
  });
}

int StatusAsNobody(const std::function<int()>& body) {
  return RunAsNobody([&](std::string&) { return body(); }).status;
}

namespace {

constexpr const char* kCaseOption = "--unprivileged-case";

std::map<std::string, UnprivilegedCase>& Cases() {
  static std::map<std::string, UnprivilegedCase> cases;
  return cases;
}

}  // namespace

bool RegisterUnprivilegedCase(const std::string& name, UnprivilegedCase run) {
  Cases()[name] = run;
  return true;
}

bool IsUnprivilegedCaseRun(int argc, char** argv) { return argc >= 2 && std::string(argv[1]) == kCaseOption; }

bool RunUnprivilegedCaseFromCommandLine(int argc, char** argv, int& status) {
  if (argc < 3 || !IsUnprivilegedCaseRun(argc, argv)) return false;
  const auto it = Cases().find(argv[2]);
  if (it == Cases().end()) {
    status = 125;
    return true;
  }
  status = it->second(std::vector<std::string>(argv + 3, argv + argc));
  return true;
}

ChildResult RunUnprivileged(const std::string& name, const std::vector<std::string>& args) {
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  EXPECT_GT(n, 0);
  std::vector<std::string> argv{self, kCaseOption, name};
  argv.insert(argv.end(), args.begin(), args.end());
  // Made before the fork: between the fork and the exec, the child calls
  // only what is safe there.
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  // The program is opened while this process may still reach it: as nobody
  // the child could not, when the tree sits in a folder only its owner may
  // enter. Executing the open file needs only its own execute permission.
  const int program = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(program, 0);
  const ChildResult result = ForkAsNobody([&](int out) {
    dup2(out, 1);
    close(out);
    fexecve(program, cargv.data(), environ);
    return 127;
  });
  if (program >= 0) close(program);
  return result;
}

}  // namespace qmtest
