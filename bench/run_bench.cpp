// SPDX-License-Identifier: MIT
// The file-list benchmark: in C.UTF-8 and en_US.UTF-8, on folders of
// 10,000, 100,000 and 1,000,000 files, one fill of the core and one through
// the real window (under Xvfb, by widget-bench), next to `ls -1` and
// `find -L`; the peak memory per entry of a million entries; and UPPER CASE,
// Select all and Delete on big selections through the real window, next to
// the plain system calls or commands that do the same. Each figure is
// measured in turn with what it is compared to (ours, then the reference,
// again and again), so that the load of other work on the machine falls on
// both alike, and is given as the median of the runs with their range. Every
// fill is also given as a ratio to the read floor, a plain getdents64 read of
// the folder that no fill can go under. Everything goes into one table, with
// the targets and whether they are met.
//
//   run-bench [--sizes N,N,...] [--locales L,L,...] [--runs K] [--root DIR]
//             [--memory-size N] [--op-size N] [--no-window]
//             [--column TITLE=COMMAND]...
//
// --memory-size is the folder of the memory figures and of Select all,
// --op-size the number of files of UPPER CASE and Delete (0 leaves the
// operations out); --slow-size the same on the slow test file system,
// mounted with --slow-delay microseconds in every request (defaults 2000
// files, 1000 us; 0 files leaves them out); --no-window leaves out everything that needs the window.
// --column adds a fill of its own: COMMAND runs through /bin/sh with LC_ALL
// set and QM_BENCH_DIR naming the folder (QM_BENCH_ENTRIES its size). Its
// time is the figure it prints as "seconds=X" on standard output, or else
// its wall time; "peak_bytes=X" on the --memory-size folder is reported per
// entry.
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_folders.h"
#include "bench_measure.h"
#include "core/listing.h"
#include "slow_fs.h"

namespace qm::bench {
namespace {

struct ExtraColumn {
  std::string title;
  std::string command;
};

struct Options {
  std::vector<std::size_t> sizes{10000, 100000, 1000000};
  std::vector<std::string> locales{"C.UTF-8", "en_US.UTF-8"};
  std::string root = "/tmp/quillmark-bench";
  int runs = 5;
  std::size_t memorySize = 1000000;
  std::size_t opSize = 100000;
  std::size_t slowSize = 2000;
  unsigned slowDelayUs = 1000;
  bool window = true;
  std::vector<ExtraColumn> columns;
};

// Where the window's measurements run: widget-bench beside this program, on
// a display of its own.
struct WindowBench {
  std::string program;
  std::string withXvfb = QM_WITH_XVFB;
};

constexpr std::size_t kHundredThousand = 100000, kMillion = 1000000;

// A target holds at the size it was set for: the memory and Select all at
// a million entries, UPPER CASE and Delete at a hundred thousand.
std::optional<double> TargetAt(std::size_t size, std::size_t targetSize, double target) {
  return size == targetSize ? std::optional(target) : std::nullopt;
}

// One line of the table: a figure of ours, what it is measured against, and
// the target. A time is compared as a ratio of the medians to the reference
// (and to the read floor, for a fill); a memory figure (bytes per entry) by
// its value.
struct Line {
  std::string measure;
  std::string locale;
  std::size_t entries = 0;
  Spread ours;
  bool bytes = false;     // ours is a value (bytes per entry, or `unit`), not seconds
  std::string reference;  // "" when there is none
  Spread referenceSeconds;
  std::optional<double> target;  // bound on the ratio (on the value for bytes)
  Spread floorSeconds;           // the read floor, for a fill
  const char* unit = "B";        // of a value
};

// A figure of widget-bench compared with another of the same run: one entry
// here per compared pair. A `measure` of "" continues the line above.
struct Comparison {
  const char* mode;  // widget-bench's mode
  const char* measure;
  const char* oursKey;
  const char* reference;
  const char* referenceKey;
  double target;  // bound on the ratio at the size it is set for; < 0: none
};

// Select all runs on the --memory-size folder; the operations on
// --op-size files of their own.
const Comparison kSelectAll[] = {
    {"select-all", "Select all", "seconds", "ls -1", "reference_seconds", 0.1},
    {"select-all", "  toolkit's call alone", "toolkit_seconds", "ls -1", "reference_seconds", -1},
};
const Comparison kOperations[] = {
    {"upper", "UPPER CASE, selected", "seconds", "rename() loop, same order", "reference_seconds", 1.5},
    {"upper", "", "seconds", "rename() loop, made order", "made_order_seconds", -1},
    {"undo", "Undo of UPPER CASE, selected", "seconds", "rename() loop, same order", "reference_seconds",
     1.15},
    {"undo", "its recording", "record_seconds", "UPPER CASE, selected", "upper_seconds", 0.05},
    {"delete", "Delete, selected", "seconds", "find -type f -delete", "reference_seconds", 1.5},
    {"delete", "", "seconds", "unlink() loop, same order", "same_order_seconds", -1},
};

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1) {
    items.push_back(text.substr(start, comma - start));
  }
  items.push_back(text.substr(start));
  return items;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--sizes" && hasValue) {
      o.sizes.clear();
      for (const auto& s : SplitList(argv[++i])) o.sizes.push_back(std::stoul(s));
    } else if (arg == "--locales" && hasValue) {
      o.locales = SplitList(argv[++i]);
    } else if (arg == "--runs" && hasValue) {
      o.runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--root" && hasValue) {
      o.root = argv[++i];
    } else if (arg == "--memory-size" && hasValue) {
      o.memorySize = std::stoul(argv[++i]);
    } else if (arg == "--op-size" && hasValue) {
      o.opSize = std::stoul(argv[++i]);
    } else if (arg == "--slow-size" && hasValue) {
      o.slowSize = std::stoul(argv[++i]);
    } else if (arg == "--slow-delay" && hasValue) {
      o.slowDelayUs = static_cast<unsigned>(std::stoul(argv[++i]));
    } else if (arg == "--no-window") {
      o.window = false;
    } else if (arg == "--column" && hasValue) {
      const std::string column = argv[++i];
      const std::size_t eq = column.find('=');
      if (eq == std::string::npos) throw std::runtime_error("--column wants TITLE=COMMAND");
      o.columns.push_back({column.substr(0, eq), column.substr(eq + 1)});
    } else {
      throw std::runtime_error("unknown option " + arg + " (see the top of run_bench.cpp)");
    }
  }
  return o;
}

double CoreFillSeconds(const std::string& folder) {
  const double start = NowSeconds();
  const NameList names = ReadFolder(folder);
  return NowSeconds() - start;
}

CommandOutcome RunColumn(const ExtraColumn& column, const std::string& folder, std::size_t size,
                         const std::string& locale) {
  return RunCommand({"/bin/sh", "-c", column.command}, locale, true,
                    {"QM_BENCH_DIR=" + folder, "QM_BENCH_ENTRIES=" + std::to_string(size)});
}

double ColumnSeconds(const ExtraColumn& column, const std::string& folder, std::size_t size,
                     const std::string& locale) {
  const CommandOutcome run = RunColumn(column, folder, size, locale);
  const double reported = FindValue(run.out, "seconds");
  return reported >= 0 ? reported : run.seconds;
}

// Runs one measurement of widget-bench on its own display, in `locale`,
// and gives its report line.
std::string RunWindow(const WindowBench& w, const std::vector<std::string>& args, const std::string& locale) {
  std::vector<std::string> argv{w.withXvfb, "96", w.program};
  argv.insert(argv.end(), args.begin(), args.end());
  const CommandOutcome run = RunCommand(argv, locale, true);
  if (run.status != 0 || FindValue(run.out, "entries") < 0) {
    throw std::runtime_error("widget-bench " + args.front() + " failed in " + locale);
  }
  return run.out;
}

// The table, printed line by line as the figures come in.
class Table {
 public:
  void Header() const {
    std::printf("%-24s %-12s %9s  %-26s  %-26s %-26s %7s  %-22s %7s %8s  %s\n", "measure", "locale",
                "entries", "ours: median [min-max]", "reference", "its median [min-max]", "ratio",
                "read floor [min-max]", "/floor", "target", "met");
  }
  void Add(Line line) {
    Print(line);
    lines_.push_back(std::move(line));
  }
  // Whether every line with a target met it.
  bool AllMet() const {
    return std::all_of(lines_.begin(), lines_.end(), [](const Line& l) { return Met(l) != 0; });
  }

 private:
  static double Ratio(double ours, const Spread& to) { return to.median > 0 ? ours / to.median : -1; }
  static double Ratio(const Line& l) { return l.bytes ? -1 : Ratio(l.ours.median, l.referenceSeconds); }
  // 1 met, 0 missed, -1 no target.
  static int Met(const Line& l) {
    if (!l.target) return -1;
    return (l.bytes ? l.ours.median : Ratio(l)) <= *l.target ? 1 : 0;
  }
  static std::string Shown(const Spread& s, bool bytes = false, const std::string& unit = "B") {
    if (!s.Known()) return "";
    char text[64];
    const std::string valueFormat = "%.1f " + (unit == "B" ? std::string("B/entry") : unit) + " [%.1f-%.1f]";
    std::snprintf(text, sizeof text, bytes ? valueFormat.c_str() : "%.4fs [%.4f-%.4f]", s.median, s.min,
                  s.max);
    return text;
  }
  static std::string Number(double value, const char* format) {
    if (value < 0) return "";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
  }
  static void Print(const Line& l) {
    const std::string target =
        l.target ? Number(*l.target, l.bytes ? ("<= %.0f " + std::string(l.unit)).c_str() : "<= %.3g")
                 : std::string();
    const int met = Met(l);
    std::printf("%-24s %-12s %9zu  %-26s  %-26s %-26s %7s  %-22s %7s %8s  %s\n", l.measure.c_str(),
                l.locale.c_str(), l.entries, Shown(l.ours, l.bytes, l.unit).c_str(), l.reference.c_str(),
                Shown(l.referenceSeconds).c_str(), Number(Ratio(l), "%.3f").c_str(),
                Shown(l.floorSeconds).c_str(),
                Number(l.bytes ? -1 : Ratio(l.ours.median, l.floorSeconds), "%.2f").c_str(), target.c_str(),
                met < 0 ? ""
                : met   ? "yes"
                        : "NO");
    std::fflush(stdout);
  }

  std::vector<Line> lines_;
};

// The core fill in this process, in turn with ls -1, find -L, the read
// floor and the extra columns, then the window's fill with its own.
void MeasureFills(const Options& o, const WindowBench* window, const std::string& locale, std::size_t size,
                  Table& table) {
  const std::string folder = EnsureBenchFolder(o.root, size);
  ReadFolder(folder);  // warms the caches
  std::vector<std::function<double()>> contenders{
      [&] { return CoreFillSeconds(folder); },
      [&] {
        return RunCommand({"ls", "-1", folder}, locale, false).seconds;
      },
      [&] {
        return RunCommand({"find", "-L", folder, "-maxdepth", "1", "-type", "f"}, locale, false).seconds;
      },
      [&] { return ReadFloorSeconds(folder); }};
  for (const auto& column : o.columns) {
    contenders.push_back([&] { return ColumnSeconds(column, folder, size, locale); });
  }
  const auto samples = Interleave(o.runs, contenders);
  const Spread ls = Summarise(samples[1]), floor = Summarise(samples[3]);
  const bool big = size >= kHundredThousand;
  table.Add({"core fill", locale, size, Summarise(samples[0]), false, "ls -1", ls,
             big ? std::optional(0.5) : std::nullopt, floor});
  if (window) {
    const std::string out = RunWindow(*window, {"fill", folder, std::to_string(o.runs)}, locale);
    table.Add({"window fill", locale, size, Summarise(FindSamples(out, "seconds")), false, "ls -1",
               Summarise(FindSamples(out, "reference_seconds")), big ? std::optional(1.0) : std::nullopt,
               Summarise(FindSamples(out, "floor_seconds"))});
    const double first = FindValue(out, "first_seconds");
    table.Add(
        {"  first in a new window", locale, size, {first, first, first}, false, "", {}, std::nullopt, {}});
  }
  table.Add({"find -L", locale, size, Summarise(samples[2]), false, "ls -1", ls, std::nullopt, floor});
  for (std::size_t c = 0; c < o.columns.size(); ++c) {
    table.Add({o.columns[c].title, locale, size, Summarise(samples[4 + c]), false, "ls -1", ls, std::nullopt,
               floor});
  }
}

// Each memory figure is the median of `runs` fresh processes.
void MeasureMemory(const Options& o, const std::string& self, const WindowBench* window,
                   const std::string& locale, Table& table) {
  const std::string folder = EnsureBenchFolder(o.root, o.memorySize);
  std::vector<double> core, program;
  std::size_t entries = 0;
  for (int k = 0; k < o.runs; ++k) {
    const FillReport report = RunFillChild(self, folder, locale);
    entries = report.entries;
    core.push_back(report.peakBytes);
    if (window) program.push_back(FindValue(RunWindow(*window, {"memory", folder}, locale), "peak_bytes"));
  }
  const double n = static_cast<double>(entries ? entries : 1);
  for (auto* samples : {&core, &program}) {
    for (double& bytes : *samples) bytes /= n;
  }
  table.Add({"peak memory, core fill", locale, entries, Summarise(core), true, "", {}, std::nullopt, {}});
  if (window) {
    table.Add({"peak memory, program",
               locale,
               entries,
               Summarise(program),
               true,
               "(above the empty window)",
               {},
               TargetAt(o.memorySize, kMillion, 200.0),
               {}});
  }
  for (const auto& column : o.columns) {
    const double peak = FindValue(RunColumn(column, folder, o.memorySize, locale).out, "peak_bytes");
    if (peak >= 0) {
      table.Add({"peak memory, " + column.title,
                 locale,
                 entries,
                 {peak / n, peak / n, peak / n},
                 true,
                 "",
                 {},
                 std::nullopt,
                 {}});
    }
  }
}

// On the slow test file system: the commands against the loops of the
// same requests on the same mount, and how long the window took at most to
// answer a window manager's ping meanwhile (target: 100 ms).
const Comparison kSlowOperations[] = {
    {"upper", "UPPER CASE, slow FUSE", "seconds", "rename() loop, same order", "reference_seconds", 2.0},
    {"delete", "Delete, slow FUSE", "seconds", "unlink() loop, same order", "same_order_seconds", 1.4},
};

// How long the window took at most to answer a window manager's ping.
void AddLongestPing(const std::string& out, const std::string& locale, Table& table) {
  const auto entries = static_cast<std::size_t>(FindValue(out, "entries"));
  table.Add({"  longest ping answer",
             locale,
             entries,
             Summarise(FindSamples(out, "ping_ms")),
             true,
             "",
             {},
             std::optional(100.0),
             {},
             "ms"});
}

// The lines of one widget-bench run: each row of `rows` whose mode it is.
template <std::size_t N>
void AddComparisons(const Comparison (&rows)[N], const std::string& mode, const std::string& out,
                    const std::string& locale, std::size_t targetSize, std::size_t size, Table& table) {
  const auto entries = static_cast<std::size_t>(FindValue(out, "entries"));
  for (const Comparison& row : rows) {
    if (row.mode != mode) continue;
    table.Add({row.measure,
               locale,
               entries,
               Summarise(FindSamples(out, row.oursKey)),
               false,
               row.reference,
               Summarise(FindSamples(out, row.referenceKey)),
               row.target >= 0 ? TargetAt(size, targetSize, row.target) : std::nullopt,
               {}});
  }
}

void MeasureOperations(const Options& o, const WindowBench& window, const std::string& locale, Table& table) {
  const std::string runs = std::to_string(o.runs);
  if (o.memorySize > 0) {
    const std::string folder = EnsureBenchFolder(o.root, o.memorySize);
    const std::string out = RunWindow(window, {"select-all", folder, runs}, locale);
    AddComparisons(kSelectAll, "select-all", out, locale, kMillion, o.memorySize, table);
  }
  if (o.opSize == 0) return;
  std::vector<std::string> modes;
  for (const Comparison& row : kOperations) {
    if (std::find(modes.begin(), modes.end(), row.mode) == modes.end()) modes.push_back(row.mode);
  }
  for (const auto& mode : modes) {
    const std::string out = RunWindow(window, {mode, o.root, std::to_string(o.opSize), runs}, locale);
    AddComparisons(kOperations, mode, out, locale, kHundredThousand, o.opSize, table);
    if (mode != "undo") AddLongestPing(out, locale, table);
    if (mode == "undo") {
      // What the undo history holds beyond the bytes of the two paths.
      const double entries = FindValue(out, "entries");
      const double extra = (FindValue(out, "history_bytes") - FindValue(out, "path_bytes")) / entries;
      table.Add({"undo history beyond its paths",
                 locale,
                 static_cast<std::size_t>(entries),
                 {extra, extra, extra},
                 true,
                 "",
                 {},
                 TargetAt(o.opSize, kHundredThousand, 32.0),
                 {}});
    }
  }
}

// The operations again on the slow test file system, mounted for the run
// with a delay in every request.
void MeasureSlowOperations(const Options& o, const WindowBench& window, const std::string& locale,
                           Table& table) {
#ifdef QM_SLOWFS
  if (o.slowSize == 0) return;
  qmtest::SlowFs fs(qmtest::SlowFsOptions{.delay_us = o.slowDelayUs});
  if (fs.state() != qmtest::SlowFs::State::Mounted) {
    std::printf("slow file system rows left out: %s\n", fs.why().c_str());
    return;
  }
  for (const char* mode : {"upper", "delete"}) {
    const std::string out =
        RunWindow(window, {mode, fs.path(), std::to_string(o.slowSize), std::to_string(o.runs)}, locale);
    for (const Comparison& row : kSlowOperations) {
      if (row.mode != std::string(mode)) continue;
      table.Add({row.measure,
                 locale,
                 static_cast<std::size_t>(FindValue(out, "entries")),
                 Summarise(FindSamples(out, row.oursKey)),
                 false,
                 row.reference,
                 Summarise(FindSamples(out, row.referenceKey)),
                 std::optional(row.target),
                 {}});
    }
    AddLongestPing(out, locale, table);
  }
#else
  (void)o, (void)window, (void)locale, (void)table;
  std::printf("slow file system rows left out: built without qm-slowfs\n");
#endif
}

// The machine's load, printed with the figures: other work on the machine
// slows every figure, ours and the references alike, but not evenly.
std::string LoadAverage() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (!f) return "load average unknown";
  double one = 0, five = 0;
  const bool read = std::fscanf(f, "%lf %lf", &one, &five) == 2;
  std::fclose(f);
  if (!read) return "load average unknown";
  char text[64];
  std::snprintf(text, sizeof text, "load average %.2f (1 min), %.2f (5 min)", one, five);
  return text;
}

int Run(const Options& o, const std::string& self) {
  std::optional<WindowBench> window;
  if (o.window) {
    window = WindowBench{self.substr(0, self.rfind('/') + 1) + "widget-bench"};
    if (access(window->program.c_str(), X_OK) != 0) throw std::runtime_error("no " + window->program);
    if (access(window->withXvfb.c_str(), X_OK) != 0) throw std::runtime_error("no " + window->withXvfb);
  }
  for (const std::size_t size : o.sizes) EnsureBenchFolder(o.root, size);
  if (o.memorySize > 0) EnsureBenchFolder(o.root, o.memorySize);
  std::printf(
      "median [min-max] of %d runs each, taken in turn with the reference; folders under %s;\n"
      "window figures on Xvfb at 96 dpi; %s\n",
      o.runs, o.root.c_str(), LoadAverage().c_str());
  Table table;
  table.Header();
  for (const auto& locale : o.locales) {
    if (!std::setlocale(LC_ALL, locale.c_str())) throw std::runtime_error("no locale " + locale);
    for (const std::size_t size : o.sizes) MeasureFills(o, window ? &*window : nullptr, locale, size, table);
    if (o.memorySize > 0) MeasureMemory(o, self, window ? &*window : nullptr, locale, table);
    if (window) MeasureOperations(o, *window, locale, table);
  }
  if (window) MeasureSlowOperations(o, *window, o.locales.front(), table);
  std::printf("%s; %s\n", table.AllMet() ? "every target met" : "some targets missed (NO above)",
              LoadAverage().c_str());
  return 0;
}

}  // namespace
}  // namespace qm::bench

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::string(argv[1]) == "--fill-child") {
      return qm::bench::FillChildMain(argv[2], argv[3]);
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) throw std::runtime_error("cannot find this program's path");
    return qm::bench::Run(qm::bench::ParseOptions(argc, argv),
                          std::string(self, static_cast<std::size_t>(n)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "run-bench: %s\n", e.what());
    return 1;
  }
}
