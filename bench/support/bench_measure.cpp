// SPDX-License-Identifier: MIT
#include "bench_measure.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "bench_folders.h"
#include "core/listing.h"
#include "core/name_order.h"
#include "process_memory.h"

// Times folder reads and child commands, and passes figures between processes as "key=number"
// text. The two read floors run in this process and share one static buffer, so they must not run
// at the same time. The memory figures come from a fresh child instead: the parent starts it and
// captures its standard output, the child warms up, takes a baseline, fills the list and prints
// one line, and the parent picks the numbers out by key. Failures are thrown as
// std::runtime_error, except in the child's locale check, which reports through its exit status.
extern char** environ;

namespace qm::bench {

// The monotonic clock is not moved by setting the system time, so the difference of two readings
// is an elapsed time; one reading alone is no date.
double NowSeconds() noexcept {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Takes the samples by value because it sorts them. An even count averages the two middle ones: 3,
// 1, 10, 2 sorts to 1, 2, 3, 10 and gives median 2.5, min 1, max 10. No samples give the default
// Spread, whose median of -1 makes Known() false.
Spread Summarise(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  const double median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
  return {median, samples.front(), samples.back(), static_cast<int>(n)};
}

std::vector<std::vector<double>> Interleave(int rounds,
                                            const std::vector<std::function<double()>>& contenders) {
  // Indexed by contender first, then by round: samples[c][k] is contender c in round k.
  std::vector<std::vector<double>> samples(contenders.size());
  for (int k = 0; k < rounds; ++k) {
    for (std::size_t c = 0; c < contenders.size(); ++c) samples[c].push_back(contenders[c]());
  }
  return samples;
}

std::string FormatSamples(const std::vector<double>& samples) {
  std::string text;
  char number[32];
  for (const double s : samples) {
    std::snprintf(number, sizeof number, "%s%.6f", text.empty() ? "" : ",", s);
    text += number;
  }
  return text;
}

std::vector<double> FindSamples(const std::string& text, const std::string& key) {
  const std::string marker = key + "=";
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    // The key must start the text, a line or a word, so that a search for "bytes" does not stop
    // inside "peak_bytes=".
    if (at != 0 && text[at - 1] != '\n' && text[at - 1] != ' ') continue;
    std::vector<double> samples;
    const char* p = text.c_str() + at + marker.size();
    // For "0.5,0.25,1" strtod stops at each comma and the next number starts one past it; any
    // other character ends the list. A key with no number after it throws, while an absent key
    // gives an empty list.
    for (char* end = nullptr;; p = end + 1) {
      samples.push_back(std::strtod(p, &end));
      if (end == p) throw std::runtime_error("no number after " + marker);
      if (*end != ',') return samples;
    }
  }
  return {};
}

namespace {

// The head of an entry that getdents64 returns; its name follows.
struct linux_dirent64_view {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

// The folder's entries read with plain getdents64 calls into `buffer`: the
// bytes used.
std::size_t ReadEntries(const std::string& folder, std::vector<char>& buffer) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + folder);
  std::size_t used = 0;
  for (;;) {
    // Each call gets at least 1 MiB of room. A 64 MiB buffer doubles once more than 63 MiB are
    // used; resize keeps the entries already read.
    if (buffer.size() - used < (1 << 20)) buffer.resize(buffer.size() * 2);
    const long n = syscall(SYS_getdents64, fd, buffer.data() + used, buffer.size() - used);
    if (n < 0) throw std::runtime_error("getdents64 failed on " + folder);
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  close(fd);
  return used;
}

// Big enough for a million entries of the benchmark's names; it grows if not.
std::vector<char>& EntryBuffer() {
  static std::vector<char> buffer(64 << 20);
  return buffer;
}

}  // namespace

double ReadFloorSeconds(const std::string& folder) {
  const double start = NowSeconds();
  ReadEntries(folder, EntryBuffer());
  return NowSeconds() - start;
}

double ReadAndSortSeconds(const std::string& folder) {
  // Fetched before the clock starts, so that allocating and zeroing the buffer on first use is not
  // timed.
  std::vector<char>& buffer = EntryBuffer();
  const double start = NowSeconds();
  const std::size_t used = ReadEntries(folder, buffer);
  std::vector<std::string> keys;
  std::string upper;
  for (std::size_t at = 0; at < used;) {
    const auto* entry = reinterpret_cast<const linux_dirent64_view*>(buffer.data() + at);
    // offsetof rather than sizeof: the struct is padded at its end, while the name starts right
    // after d_type.
    const char* name = buffer.data() + at + offsetof(linux_dirent64_view, d_name);
    // Records vary in length, so d_reclen leads to the next one; it is added before the dot test
    // so that a skipped name still advances.
    at += entry->d_reclen;
    if (name[0] == '.') continue;
    upper = UpperKey(name);
    // With a null target strxfrm only returns the key's length. The second call writes size + 1
    // bytes, the last being the terminator that std::string already holds there.
    const std::size_t size = std::strxfrm(nullptr, upper.c_str(), 0);
    std::string key(size, '\0');
    std::strxfrm(key.data(), upper.c_str(), size + 1);
    keys.push_back(std::move(key));
  }
  // strxfrm keys compare byte by byte in the locale's collation order, so a plain string sort is
  // enough.
  std::sort(keys.begin(), keys.end());
  return NowSeconds() - start;
}

namespace {

std::vector<std::string> ChildEnvironment(const std::string& locale, const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("LC_", 0) == 0 || entry.rfind("LANG=", 0) == 0 || entry.rfind("LANGUAGE=", 0) == 0) {
      continue;
    }
    env.push_back(entry);
  }
  env.push_back("LC_ALL=" + locale);
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The pointers borrow from `strings`, which must outlive them and stay unmodified. The closing
// null marks the end of the array for posix_spawnp.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

int WaitFor(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

CommandOutcome RunCommand(const std::vector<std::string>& argv, const std::string& locale, bool captureOutput,
                          const std::vector<std::string>& extraEnv) {
  std::vector<std::string> args = argv;
  std::vector<std::string> env = ChildEnvironment(locale, extraEnv);
  std::vector<char*> argp = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  int pipeFds[2] = {-1, -1};
  // Close-on-exec keeps both pipe ends out of the child, except for the copy that dup2 makes as
  // its standard output.
  if (captureOutput && pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (captureOutput) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  CommandOutcome outcome;
  const double start = NowSeconds();
  pid_t pid = -1;
  const int err = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed before reading, or ReadAll would never see the end of
  // the output.
  if (captureOutput) close(pipeFds[1]);
  if (err != 0) {
    if (captureOutput) close(pipeFds[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(err));
  }
  if (captureOutput) {
    // Read to the end before waiting: a child that fills the pipe would otherwise block while the
    // parent waits for its exit.
    outcome.out = ReadAll(pipeFds[0]);
    close(pipeFds[0]);
  }
  outcome.status = WaitFor(pid);
  outcome.seconds = NowSeconds() - start;
  return outcome;
}

double FindValue(const std::string& text, const std::string& key) {
  const std::vector<double> samples = FindSamples(text, key);
  return samples.empty() ? -1 : samples.front();
}

namespace {

// Sorts a few thousand names like the folder's ones, so that the locale's
// tables and the allocator are warmed up before the baseline is taken.
void WarmUp() {
  NameList names;
  for (std::size_t i = 0; i < 4000; ++i) names.Append(BenchFileName(i));
  names.SortInNameOrder();
}

}  // namespace

int FillChildMain(const std::string& folder, const std::string& locale) {
  if (!std::setlocale(LC_ALL, locale.c_str())) {
    std::fprintf(stderr, "locale %s is not installed\n", locale.c_str());
    return 2;
  }
  WarmUp();
  // The order matters: warm-up allocations come first, then the peak is lowered to the present
  // size, then the baseline is read. With a baseline of 10 MiB, a peak of 16 and a final 14, the
  // report says 6 MiB and 4 MiB.
  ResetPeak();
  const long before = StatusBytes("VmRSS:");
  const double start = NowSeconds();
  const NameList names = ReadFolder(folder);
  const double seconds = NowSeconds() - start;
  const long peak = StatusBytes("VmHWM:");
  // `names` is still alive here, so the resident size includes the filled list.
  const long resident = StatusBytes("VmRSS:");
  std::printf("entries=%zu seconds=%.6f peak_bytes=%ld resident_bytes=%ld kept_bytes=%zu\n", names.size(),
              seconds, peak - before, resident - before, names.HeapBytes());
  return 0;
}

FillReport RunFillChild(const std::string& self, const std::string& folder, const std::string& locale) {
  const CommandOutcome run = RunCommand({self, "--fill-child", folder, locale}, locale, true);
  // Covers the child's missing locale (status 2) as well as an abnormal end (-1).
  if (run.status != 0) throw std::runtime_error("fill child failed for " + folder);
  FillReport report;
  report.entries = static_cast<std::size_t>(FindValue(run.out, "entries"));
  report.seconds = FindValue(run.out, "seconds");
  report.peakBytes = FindValue(run.out, "peak_bytes");
  report.residentBytes = FindValue(run.out, "resident_bytes");
  report.keptBytes = FindValue(run.out, "kept_bytes");
  return report;
}

}  // namespace qm::bench
