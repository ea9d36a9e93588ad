// SPDX-License-Identifier: MIT
#include "stall_stacks.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qmtest::stall {

namespace {

constexpr int kDepth = 24;
constexpr int kRecords = 4096;

struct Record {
  std::int64_t ns;  // CLOCK_MONOTONIC, as the steady clock
  int depth;
  std::uintptr_t pc[kDepth];
};

Record records[kRecords];
std::atomic<int> taken{0};    // slots handed out
std::atomic<int> written{0};  // slots filled, in order: one thread writes them
std::atomic<int> watched{0};  // the thread's id
std::uintptr_t stackLow = 0, stackHigh = 0;
int signalNumber = 0;

// Runs on the watched thread, in the middle of whatever it did: it only
// reads its registers and its own stack, and writes a slot of its own.
// The sanitizer must not look at those reads: a frame pointer may point
// anywhere on the stack.
__attribute__((no_sanitize("address", "undefined"))) void Noted(int, siginfo_t*, void* context) {
  const int slot = taken.fetch_add(1, std::memory_order_relaxed);
  if (slot >= kRecords) return;
  Record& r = records[slot];
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  std::uintptr_t pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  std::uintptr_t fp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RBP]);
#elif defined(__aarch64__)
  std::uintptr_t pc = uc->uc_mcontext.pc;
  std::uintptr_t fp = uc->uc_mcontext.regs[29];
#else
  std::uintptr_t pc = 0, fp = 0;
#endif
  int n = 0;
  r.pc[n++] = pc;
  // Frame pointers: [fp] is the caller's, [fp + 8] the return address.
  while (n < kDepth && fp >= stackLow && fp + 2 * sizeof(std::uintptr_t) <= stackHigh &&
         fp % sizeof(std::uintptr_t) == 0) {
    const auto* frame = reinterpret_cast<const std::uintptr_t*>(fp);
    const std::uintptr_t next = frame[0];
    const std::uintptr_t ret = frame[1];
    if (ret == 0) break;
    r.pc[n++] = ret - 1;  // within the call, not after it
    if (next <= fp) break;
    fp = next;
  }
  r.depth = n;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  r.ns = static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  written.store(slot + 1, std::memory_order_release);
}

std::int64_t Ns(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::string Hex(std::uintptr_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

std::string Demangled(const char* name) {
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string text = status == 0 && plain ? plain : name;
  std::free(plain);
  return text;
}

// Names for code addresses: the program's own through addr2line (its
// functions are mostly not exported), the libraries' from their symbols.
std::map<std::uintptr_t, std::string> Names(const std::vector<std::uintptr_t>& pcs) {
  std::map<std::uintptr_t, std::string> names;
  Dl_info self{};
  dladdr(reinterpret_cast<void*>(&Describe), &self);
  char exe[PATH_MAX] = {};
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> own;  // pc, offset in the file
  for (const std::uintptr_t pc : pcs) {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(pc), &info) || !info.dli_fname) {
      names[pc] = Hex(pc);
      continue;
    }
    const auto offset = pc - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    if (info.dli_fbase == self.dli_fbase && length > 0) {
      own.emplace_back(pc, offset);
      names[pc] = Hex(offset);
    } else if (info.dli_sname) {
      names[pc] = Demangled(info.dli_sname);
    } else {
      std::string file = info.dli_fname;
      names[pc] = file.substr(file.rfind('/') + 1) + "+" + Hex(offset);
    }
  }
  if (own.empty()) return names;
  std::string command = "addr2line -f -C -e '" + std::string(exe, static_cast<std::size_t>(length)) + "'";
  for (const auto& [pc, offset] : own) command += " " + Hex(offset);
  FILE* out = popen(command.c_str(), "r");
  if (!out) return names;
  char function[4096], place[4096];
  for (const auto& [pc, offset] : own) {
    if (!std::fgets(function, sizeof function, out) || !std::fgets(place, sizeof place, out)) break;
    std::string f = function, p = place;
    f.erase(f.find_last_not_of('\n') + 1);
    p.erase(p.find_last_not_of('\n') + 1);
    if (f == "??") continue;
    p = p.substr(p.rfind('/') + 1);
    p = p.substr(0, p.find(' '));  // without " (discriminator N)"
    names[pc] = f.substr(0, f.find('(')) + " (" + p + ")";
  }
  pclose(out);
  return names;
}

}  // namespace

void Watch() {
  if (signalNumber == 0) {
    signalNumber = SIGRTMIN + 3;
    struct sigaction action {};
    action.sa_sigaction = Noted;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
  }
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* low = nullptr;
    std::size_t size = 0;
    pthread_attr_getstack(&attr, &low, &size);
    stackLow = reinterpret_cast<std::uintptr_t>(low);
    stackHigh = stackLow + size;
    pthread_attr_destroy(&attr);
  }
  taken.store(0);
  written.store(0);
  watched.store(static_cast<int>(syscall(SYS_gettid)));
}

void SampleNow() {
  const int thread = watched.load();
  if (thread > 0) syscall(SYS_tgkill, getpid(), thread, signalNumber);
}

std::string Describe(Clock::time_point from, Clock::time_point to) {
  const int count = std::min(written.load(std::memory_order_acquire), kRecords);
  std::map<std::vector<std::uintptr_t>, int> stacks;
  int inWindow = 0;
  for (int i = 0; i < count; ++i) {
    const Record& r = records[i];
    if (r.ns < Ns(from) || r.ns > Ns(to)) continue;
    ++inWindow;
    ++stacks[std::vector<std::uintptr_t>(r.pc, r.pc + std::min(r.depth, 8))];
  }
  if (inWindow == 0) return "";
  std::vector<std::pair<int, std::vector<std::uintptr_t>>> top;
  for (auto& [stack, n] : stacks) top.emplace_back(n, stack);
  std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  top.resize(std::min<std::size_t>(top.size(), 3));
  std::vector<std::uintptr_t> pcs;
  for (const auto& [n, stack] : top) pcs.insert(pcs.end(), stack.begin(), stack.end());
  const std::map<std::uintptr_t, std::string> names = Names(pcs);
  std::string text = "; where it ran, of " + std::to_string(inWindow) + " samples:";
  for (const auto& [n, stack] : top) {
    text += " " + std::to_string(n) + " in ";
    for (std::size_t k = 0; k < stack.size(); ++k) text += (k ? " < " : "") + names.at(stack[k]);
    text += ";";
  }
  text.pop_back();
  return text;
}

}  // namespace qmtest::stall
