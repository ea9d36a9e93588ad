#include "as_nobody.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace qmtest
