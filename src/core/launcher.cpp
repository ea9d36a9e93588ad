// SPDX-License-Identifier: MIT
#include "core/launcher.h"

#include <fcntl.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX sigaction is declared here
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif

extern char** environ;

namespace qm {

namespace {

constexpr const char* kLauncherNames[] = {"xdg-open", "kfmclient", "gnome-open"};

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string_view> SplitSearchPath(SearchPath unsetOrValue) {
  std::vector<std::string_view> folders;
  if (!unsetOrValue) return folders;
  std::string_view searchPath = *unsetOrValue;
  for (;;) {
    const std::size_t colon = searchPath.find(':');
    folders.push_back(searchPath.substr(0, colon));
    if (colon == std::string_view::npos) return folders;
    searchPath.remove_prefix(colon + 1);
  }
}

std::string InFolder(std::string_view folder, std::string_view name) {
  std::string path(folder.empty() ? std::string_view(".") : folder);
  if (path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// Everything the started process needs, prepared before fork(): after it,
// in a program that may have other threads, only async-signal-safe calls
// are allowed.
struct SpawnPlan {
  std::vector<std::string> argv;
  std::vector<char*> argvPointers;
  int lastFd;  // the highest descriptor number to mark close-on-exec by hand
};

SpawnPlan MakePlan(const Launcher& launcher, const std::string& document) {
  SpawnPlan plan;
  plan.argv.push_back(launcher.path);
  for (auto& argument : LauncherArguments(launcher, document)) plan.argv.push_back(argument);
  for (auto& argument : plan.argv) plan.argvPointers.push_back(argument.data());
  plan.argvPointers.push_back(nullptr);
  struct rlimit limit {};
  const bool known = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
  plan.lastFd = known && limit.rlim_cur < 65536 ? static_cast<int>(limit.rlim_cur) - 1 : 65535;
  return plan;
}

// Every descriptor from 3 up is closed by the coming exec; the error pipe,
// already close-on-exec, stays usable until then.
void MarkDescriptorsCloseOnExec(int lastFd) {
#ifdef CLOSE_RANGE_CLOEXEC
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  for (int fd = 3; fd <= lastFd; ++fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

[[noreturn]] void ReportAndExit(int errorPipe, int error) {
  [[maybe_unused]] const ssize_t n = write(errorPipe, &error, sizeof error);
  _exit(127);
}

// The grandchild: its own session, plain signal state, then the launcher.
[[noreturn]] void ExecLauncher(const SpawnPlan& plan, int errorPipe) {
  setsid();
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &standard, nullptr);
  MarkDescriptorsCloseOnExec(plan.lastFd);
  execve(plan.argvPointers[0], plan.argvPointers.data(), environ);
  ReportAndExit(errorPipe, errno);
}

// The child forks the launcher's process and ends at once, so the launcher
// is adopted by init and never becomes a zombie of ours.
[[noreturn]] void RunIntermediateChild(const SpawnPlan& plan, int errorPipe) {
  const pid_t pid = fork();
  if (pid == 0) ExecLauncher(plan, errorPipe);
  if (pid < 0) ReportAndExit(errorPipe, errno);
  _exit(0);
}

void ReapChild(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Waits for the exec to happen (the pipe closes) or to fail (an errno comes).
int ReadSpawnError(int readEnd) {
  int error = 0;
  ssize_t n;
  while ((n = read(readEnd, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

// Starts the launcher detached; 0 when it runs, else the errno that stopped it.
int SpawnDetached(const SpawnPlan& plan) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return errno;
  const pid_t pid = fork();
  if (pid == 0) RunIntermediateChild(plan, pipeFds[1]);
  const int forkError = pid < 0 ? errno : 0;
  close(pipeFds[1]);
  const int error = pid < 0 ? forkError : ReadSpawnError(pipeFds[0]);
  close(pipeFds[0]);
  if (pid > 0) ReapChild(pid);
  return error;
}

bool NamesSomethingButAFolder(const std::string& document) {
  struct stat st {};
  return stat(document.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<Launcher> FindLauncher(SearchPath searchPath) {
  const auto folders = SplitSearchPath(searchPath);
  for (const char* name : kLauncherNames) {
    for (const auto folder : folders) {
      std::string path = InFolder(folder, name);
      if (IsRegularFile(path)) return Launcher{std::move(path), name};
    }
  }
  return std::nullopt;
}

std::vector<std::string> LauncherArguments(const Launcher& launcher, const std::string& document) {
  // A relative path that begins with "-" (a list folder such as "-drafts")
  // would be taken for an option; "./" in front names the same file.
  const std::string path = document.starts_with('-') ? "./" + document : document;
  if (launcher.name == "kfmclient") return {"exec", path};
  return {path};
}

bool OpenDocument(const std::string& document, SearchPath searchPath) {
  if (!NamesSomethingButAFolder(document)) return false;
  const auto launcher = FindLauncher(searchPath);
  if (!launcher) return false;
  const int error = SpawnDetached(MakePlan(*launcher, document));
  if (error != 0) {
    throw LauncherError("Cannot execute \"" + launcher->path + "\": " + std::strerror(error));
  }
  return true;
}

}  // namespace qm
