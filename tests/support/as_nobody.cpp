#include "as_nobody.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>

namespace qmtest {

namespace {

[[noreturn]] void RunChild(const std::function<int(std::string&)>& body, int out) {
  // A process that is not root has no rights to drop: it stays who it is.
  const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
  if (geteuid() == 0 && (!nobody || setgroups(0, nullptr) != 0 ||
      setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
      setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)) {
    _exit(100);
  }
  std::string output;
  const int status = body(output);
  for (std::size_t done = 0; done < output.size();) {
    const ssize_t n = write(out, output.data() + done, output.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(101);
    done += static_cast<std::size_t>(n);
  }
  _exit(status);
}

}  // namespace

ChildResult RunAsNobody(const std::function<int(std::string& output)>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, {}};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    RunChild(body, fds[1]);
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

int StatusAsNobody(const std::function<int()>& body) {
  return RunAsNobody([&](std::string&) { return body(); }).status;
}

namespace {

std::map<std::string, UnprivilegedCase>& Cases() {
  static std::map<std::string, UnprivilegedCase> cases;
  return cases;
}

}  // namespace

bool RegisterUnprivilegedCase(const std::string& name, UnprivilegedCase run) {
  Cases()[name] = run;
  return true;
}

bool RunUnprivilegedCaseFromCommandLine(int argc, char** argv, int& status) {
  if (argc < 3 || std::string(argv[1]) != "--unprivileged-case") return false;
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
  std::vector<std::string> argv{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                self, "--unprivileged-case", name};
  argv.insert(argv.end(), args.begin(), args.end());
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execvp("setpriv", cargv.data());
    _exit(127);
  }
  close(out[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, got);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), output};
}

}  // namespace qmtest
