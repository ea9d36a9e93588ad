// SPDX-License-Identifier: MIT
#include "stall_stacks.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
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
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qmtest::stall {

namespace {

constexpr int kDepth = 48;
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
struct Range {
  std::uintptr_t low = 0, high = 0;
  bool Holds(std::uintptr_t a) const { return a >= low && a < high; }
};
Range program;  // the program's own code
// The toolkit's libraries' code: found on the stack, they tell which of its
// paths the program was on.
Range toolkit[32];
int toolkitRanges = 0;
bool InProgram(std::uintptr_t a) { return program.Holds(a); }
bool InToolkit(std::uintptr_t a) {
  return std::any_of(toolkit, toolkit + toolkitRanges, [&](const Range& r) { return r.Holds(a); });
}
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
  const std::uintptr_t sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  std::uintptr_t pc = uc->uc_mcontext.pc;
  std::uintptr_t fp = uc->uc_mcontext.regs[29];
  const std::uintptr_t sp = uc->uc_mcontext.sp;
#else
  std::uintptr_t pc = 0, fp = 0, sp = 0;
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
  // Code built without frame pointers (the libraries) ends the walk before
  // it reaches the program: then the stack is scanned for addresses in
  // the program's code, the return addresses of its calls (and now and
  // then a stale one).
  if (std::none_of(r.pc, r.pc + n, InProgram)) {
    for (std::uintptr_t p = sp;
         p >= stackLow && p + sizeof(std::uintptr_t) <= stackHigh && p < sp + (1 << 18) && n < kDepth;
         p += sizeof(std::uintptr_t)) {
      const std::uintptr_t value = *reinterpret_cast<const std::uintptr_t*>(p);
      if (InProgram(value) || InToolkit(value)) r.pc[n++] = value - 1;
    }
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
    if (InProgram(pc) && length > 0) {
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
  // The first object is the program itself; of the others, the toolkit's.
  toolkitRanges = 0;
  bool first = true;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        static const char* const kLibraries[] = {"libgtk-x11", "libgdk-x11",    "libgdk_pixbuf", "libpango",
                                                 "libcairo",   "libfontconfig", "libglib-2",     "libgobject",
                                                 "libgio-2",   "libharfbuzz",   "libfreetype",   "libatk"};
        bool& isProgram = *static_cast<bool*>(data);
        const char* name = info->dlpi_name ? info->dlpi_name : "";
        const bool wanted =
            isProgram || std::any_of(std::begin(kLibraries), std::end(kLibraries),
                                     [&](const char* l) { return std::strstr(name, l) != nullptr; });
        for (int i = 0; wanted && i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& h = info->dlpi_phdr[i];
          if (h.p_type != PT_LOAD || !(h.p_flags & PF_X)) continue;
          const Range code{info->dlpi_addr + h.p_vaddr, info->dlpi_addr + h.p_vaddr + h.p_memsz};
          if (isProgram) {
            program = code;
          } else if (toolkitRanges < static_cast<int>(std::size(toolkit))) {
            toolkit[toolkitRanges++] = code;
          }
        }
        isProgram = false;
        return 0;
      },
      &first);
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
  const std::int64_t low = Ns(from), high = Ns(to);
  std::vector<const Record*> in;
  std::set<std::uintptr_t> unique;
  for (int i = 0; i < count; ++i) {
    const Record& r = records[i];
    if (r.ns < low || r.ns > high) continue;
    in.push_back(&r);
    unique.insert(r.pc, r.pc + r.depth);
  }
  if (in.empty()) return "";
  const std::map<std::uintptr_t, std::string> names = Names({unique.begin(), unique.end()});
  const auto function = [](const std::string& name) { return name.substr(0, name.find(" (")); };
  // Where the thread was, and the functions below it in the most samples.
  std::map<std::string, int> places, innermost, innermostToolkit, below;
  for (const Record* r : in) {
    ++places[names.at(r->pc[0])];
    for (int k = 0; k < r->depth; ++k) {
      if (!InProgram(r->pc[k])) continue;
      ++innermost[names.at(r->pc[k])];
      break;
    }
    for (int k = 1; k < r->depth; ++k) {
      if (!InToolkit(r->pc[k])) continue;
      ++innermostToolkit[names.at(r->pc[k])];
      break;
    }
    std::set<std::string> seen;
    for (int k = 1; k < r->depth; ++k) seen.insert(function(names.at(r->pc[k])));
    for (const std::string& f : seen) ++below[f];
  }
  // " label: a 40%, b 10%," for the `n` most frequent of `tally`.
  std::string text = "; where it ran, of " + std::to_string(in.size()) + " samples:";
  const auto list = [&](const char* label, const std::map<std::string, int>& tally, std::size_t n) {
    if (tally.empty()) return;
    std::vector<std::pair<int, std::string>> sorted;
    for (const auto& [name, k] : tally) sorted.emplace_back(k, name);
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    sorted.resize(std::min(sorted.size(), n));
    text += label;
    for (const auto& [k, name] : sorted) {
      text += " " + name + " " + std::to_string(k * 100 / static_cast<int>(in.size())) + "%,";
    }
    text.back() = ';';
  };
  list("", places, 3);
  list(" the program's innermost function:", innermost, 3);
  list(" the toolkit's innermost function:", innermostToolkit, 3);
  list(" below it (from frame pointers, or else found on the stack):", below, 12);
  text.pop_back();
  return text;
}

}  // namespace qmtest::stall
