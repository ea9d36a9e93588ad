// SPDX-License-Identifier: MIT
// Steers qm-slowfs or the SFTP relay for widget-bench (request_meter.h).
#include "request_meter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "bench_measure.h"

namespace qm::bench {
namespace {

// qm-slowfs: one command a line on its control socket, one answer line.
class SlowFsMeter : public RequestMeter {
 public:
  // Switching the delay off also checks that the daemon answers, since Expect throws on anything
  // but ok.
  SlowFsMeter(std::string socket, unsigned delayUs) : socket_(std::move(socket)), delayUs_(delayUs) {
    Expect("delay 0");
  }
  void Begin() override {
    // The reset goes out while the delay is still off, and the delay is the last thing to change
    // before the measured part.
    Expect("reset");
    Expect("delay " + std::to_string(delayUs_));
  }
  RequestCounts End() override {
    Expect("delay 0");
    RequestCounts counts;
    // The answer is one line of kind=number words separated by spaces, kept in the order given. A
    // word without an equals sign is passed over.
    std::istringstream pairs(Command("counts"));
    for (std::string pair; pairs >> pair;) {
      const std::size_t eq = pair.find('=');
      if (eq != std::string::npos) counts.emplace_back(pair.substr(0, eq), std::stod(pair.substr(eq + 1)));
    }
    return counts;
  }

 private:
  void Expect(const std::string& line) {
    const std::string answer = Command(line);
    if (answer != "ok") throw std::runtime_error("qm-slowfs answered \"" + answer + "\" to " + line);
  }
  // Each command opens a connection of its own and returns the first line of the answer without
  // its newline. Failed connections, short sends, timeouts and an early close all end in the same
  // exception, because no newline has arrived.
  std::string Command(const std::string& line) const {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its terminating zero as well, so a path exactly as long as sun_path
    // is refused.
    if (socket_.size() >= sizeof addr.sun_path) throw std::runtime_error("control socket path too long");
    std::memcpy(addr.sun_path, socket_.c_str(), socket_.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("no socket: " + std::string(std::strerror(errno)));
    // The daemon answers at once; a dead one must not hold the run.
    const timeval limit{5, 0};
    // The limit holds for each call, not for the whole exchange. When it runs out, recv returns -1
    // and the loop below ends.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::string got;
    const std::string sent = line + "\n";
    // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE could end the
    // benchmark.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
        send(fd, sent.data(), sent.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(sent.size())) {
      char buf[4096];
      ssize_t n;
      while (got.find('\n') == std::string::npos && (n = recv(fd, buf, sizeof buf, 0)) > 0)
        got.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    const std::size_t newline = got.find('\n');
    if (newline == std::string::npos) throw std::runtime_error("qm-slowfs did not answer " + line);
    return got.substr(0, newline);
  }

  std::string socket_;
  unsigned delayUs_;
};

// The SFTP packet types that a client sends, by number.
const char* SftpRequestName(unsigned type) {
  // A null result makes RelayCounts fall back to a name made from the number, such as type2.
  switch (type) {
    case 1: return "init";
    case 3: return "open";
    case 4: return "close";
    case 5: return "read";
    case 6: return "write";
    case 7: return "lstat";
    case 8: return "fstat";
    case 9: return "setstat";
    case 10: return "fsetstat";
    case 11: return "opendir";
    case 12: return "readdir";
    case 13: return "remove";
    case 14: return "mkdir";
    case 15: return "rmdir";
    case 16: return "realpath";
    case 17: return "stat";
    case 18: return "rename";
    case 19: return "readlink";
    case 20: return "symlink";
    default: return nullptr;
  }
}

// Indexed by qm_relay_extension, so the order must follow that enum.
const char* const kExtensionNames[QM_RELAY_EXT_COUNT] = {"posix-rename", "hardlink", "statvfs", "fsync",
                                                         "extended-other"};

// The relay: its state file mapped, the delay and the counts in it.
class RelayMeter : public RequestMeter {
 public:
  RelayMeter(const std::string& path, unsigned delayUs) : delayUs_(delayUs) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    // The mapping has to be shared: the relay sees the new delay, and this side its counts, only
    // through the same pages.
    void* map =
        fd >= 0 ? mmap(nullptr, sizeof *state_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    // The mapping stays valid once the descriptor is closed.
    if (fd >= 0) close(fd);
    if (map == MAP_FAILED) throw std::runtime_error("cannot map the relay state " + path);
    state_ = static_cast<qm_relay_state*>(map);
    if (state_->magic != QM_RELAY_MAGIC) throw std::runtime_error(path + " is no relay state file");
    // Preparation before the first Begin should run without delay.
    SetDelay(0);
  }
  ~RelayMeter() override { munmap(state_, sizeof *state_); }
  void Begin() override {
    ResetRelayCounts(*state_);
    SetDelay(delayUs_);
  }
  RequestCounts End() override {
    // The delay goes off before the counts are read, so what follows the measured part is not
    // slowed.
    SetDelay(0);
    return RelayCounts(*state_);
  }

 private:
  // The relay is another process that may read this at the same moment, hence the atomic store.
  // Relaxed order is enough, as no other data depends on it. The relay reads the delay as a chunk
  // arrives, so chunks already queued keep their old due time.
  void SetDelay(unsigned us) { __atomic_store_n(&state_->delay_us, us, __ATOMIC_RELAXED); }

  qm_relay_state* state_ = nullptr;
  unsigned delayUs_;
};

}  // namespace

RequestCounts RelayCounts(const qm_relay_state& state) {
  RequestCounts counts;
  for (unsigned type = 0; type < 256; ++type) {
    const auto n = static_cast<double>(__atomic_load_n(&state.requests[type], __ATOMIC_RELAXED));
    // Type 200 is the extended request. Its own total is left out because the relay counts each
    // such packet in one of the extended kinds too, and listing both would count it twice.
    if (type == 200) {
      for (int e = 0; e < QM_RELAY_EXT_COUNT; ++e)
        counts.emplace_back(kExtensionNames[e],
                            static_cast<double>(__atomic_load_n(&state.extended[e], __ATOMIC_RELAXED)));
    } else if (const char* name = SftpRequestName(type)) {
      // Named kinds are listed even at 0, unlike the unnamed types below, which appear only once
      // seen.
      counts.emplace_back(name, n);
    } else if (n > 0) {
      counts.emplace_back("type" + std::to_string(type), n);
    }
  }
  return counts;
}

// The counters are cleared one at a time, not as one step, so a request passing during the reset
// may be kept or lost.
void ResetRelayCounts(qm_relay_state& state) {
  for (auto& n : state.requests) __atomic_store_n(&n, 0, __ATOMIC_RELAXED);
  for (auto& n : state.extended) __atomic_store_n(&n, 0, __ATOMIC_RELAXED);
}

std::unique_ptr<RequestMeter> RequestMeter::FromEnvironment() {
  const char* delay = std::getenv("QM_BENCH_DELAY_US");
  // An unset delay means 0, and so does text that does not start with a number.
  const unsigned delayUs = delay ? static_cast<unsigned>(std::strtoul(delay, nullptr, 10)) : 0;
  // The control socket wins when both variables are set.
  if (const char* control = std::getenv("QM_BENCH_SLOWFS_CONTROL"))
    return std::make_unique<SlowFsMeter>(control, delayUs);
  if (const char* state = std::getenv("QM_BENCH_RELAY_STATE"))
    return std::make_unique<RelayMeter>(state, delayUs);
  return nullptr;
}

RequestCounts MedianCounts(const std::vector<RequestCounts>& runs, double per) {
  RequestCounts kinds;  // every kind of every run, in first-seen order
  for (const auto& run : runs) {
    for (const auto& [kind, n] : run) {
      if (std::none_of(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == kind; }))
        kinds.emplace_back(kind, 0);
    }
  }
  RequestCounts medians;
  for (const auto& [kind, unused] : kinds) {
    std::vector<double> values;
    for (const auto& run : runs) {
      const auto it = std::find_if(run.begin(), run.end(), [&](const auto& k) { return k.first == kind; });
      // Absent kinds must enter as 0, or the median would cover only the runs that had them.
      // Counts of 4 and 6 and one run without the kind give 0, 4, 6, so a median of 4; with per at
      // 2 the result is 2.
      values.push_back(it == run.end() ? 0 : it->second);
    }
    // A per of zero or less divides by 1 instead.
    const double median = Summarise(values).median / (per > 0 ? per : 1);
    if (median > 0) medians.emplace_back(kind, median);
  }
  return medians;
}

std::string FormatCounts(const RequestCounts& counts) {
  std::string text;
  char number[32];
  for (const auto& [kind, n] : counts) {
    // Four significant digits are kept, so a third is written as 0.3333 and larger counts are
    // rounded.
    std::snprintf(number, sizeof number, ":%.4g", n);
    text += (text.empty() ? "" : ";") + kind + number;
  }
  return text;
}

RequestCounts FindCounts(const std::string& text, const std::string& key) {
  const std::string marker = key + "=";
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    // The same rule as in FindSamples: a key that is only the tail of a longer one does not match.
    if (at != 0 && text[at - 1] != '\n' && text[at - 1] != ' ') continue;
    const std::size_t start = at + marker.size();
    // The field runs to the next space or newline. Without one, the huge length is cut by substr
    // to the end of the text.
    const std::string field = text.substr(start, text.find_first_of(" \n", start) - start);
    RequestCounts counts;
    std::istringstream items(field);
    for (std::string item; std::getline(items, item, ';');) {
      // The last colon separates the number, so a kind may itself contain colons.
      const std::size_t colon = item.rfind(':');
      char* end = nullptr;
      const double n = colon == std::string::npos ? 0 : std::strtod(item.c_str() + colon + 1, &end);
      // The order of the tests matters: end stays null when there is no colon, and the first test
      // keeps *end from being reached then. An empty kind, a missing number and trailing
      // characters are refused too.
      if (colon == std::string::npos || colon == 0 || end == item.c_str() + colon + 1 || *end)
        throw std::runtime_error("bad request count \"" + item + "\" after " + marker);
      counts.emplace_back(item.substr(0, colon), n);
    }
    return counts;
  }
  return {};
}

// For example, lookup 2, forget 5, rename 1 and rename_noreplace 1 make 3 round trips. RelayCounts
// yields none of the excluded names, so its counts add up in full.
double RoundTrips(const RequestCounts& counts) {
  double total = 0;
  for (const auto& [kind, n] : counts) {
    if (kind != "forget" && kind != "rename_noreplace" && kind != "rename_refused") total += n;
  }
  return total;
}

}  // namespace qm::bench
