// The file-list benchmark: in C.UTF-8 and en_US.UTF-8, on folders of
// 10,000, 100,000 and 1,000,000 files, one fill of the core and one through
// the real window (under Xvfb, by widget-bench), next to `ls -1` and
// `find -L`; the peak memory per entry of a million entries; and UPPER CASE,
// Select all and Delete on big selections through the real window, next to
// the plain system calls or commands that do the same. Everything goes into
// one table, with the targets and whether they are met.
//
//   run-bench [--sizes N,N,...] [--locales L,L,...] [--runs K] [--root DIR]
//             [--memory-size N] [--op-size N] [--no-window]
//             [--column TITLE=COMMAND]...
//
// --memory-size is the folder of the memory figures and of Select all,
// --op-size the number of files of UPPER CASE and Delete (0 leaves the
// operations out); --no-window leaves out everything that needs the window.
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
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_folders.h"
#include "bench_measure.h"
#include "core/listing.h"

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
  int runs = 3;
  std::size_t memorySize = 1000000;
  std::size_t opSize = 100000;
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
// the target. A time is compared as a ratio to the reference; a memory
// figure (bytes per entry) by its value.
struct Line {
  std::string measure;
  std::string locale;
  std::size_t entries = 0;
  double ours = -1;
  bool bytes = false;             // ours is bytes per entry, not seconds
  std::string reference;          // "" when there is none
  double referenceSeconds = -1;
  std::optional<double> target;   // bound on the ratio (on the value for bytes)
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

double CoreFillSeconds(const std::string& folder, int runs, std::size_t& entries) {
  entries = ReadFolder(folder).size();  // warms the caches
  return BestOf(runs, [&] {
    const double start = NowSeconds();
    const NameList names = ReadFolder(folder);
    const double seconds = NowSeconds() - start;
    entries = names.size();
    return seconds;
  });
}

CommandOutcome RunColumn(const ExtraColumn& column, const std::string& folder, std::size_t size,
                         const std::string& locale) {
  return RunCommand({"/bin/sh", "-c", column.command}, locale, true,
                    {"QM_BENCH_DIR=" + folder, "QM_BENCH_ENTRIES=" + std::to_string(size)});
}

double ColumnSeconds(const ExtraColumn& column, const std::string& folder, std::size_t size,
                     const std::string& locale, int runs) {
  return BestOf(runs, [&] {
    const CommandOutcome run = RunColumn(column, folder, size, locale);
    const double reported = FindValue(run.out, "seconds");
    return reported >= 0 ? reported : run.seconds;
  });
}

// Runs one measurement of widget-bench on its own display, in `locale`,
// and gives its report line.
std::string RunWindow(const WindowBench& w, const std::vector<std::string>& args,
                      const std::string& locale) {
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
    std::printf("%-24s %-12s %9s %14s  %-26s %10s %8s %8s  %s\n", "measure", "locale", "entries",
                "ours", "reference", "ref time", "ratio", "target", "met");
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
  static double Ratio(const Line& l) {
    return l.referenceSeconds > 0 && !l.bytes ? l.ours / l.referenceSeconds : -1;
  }
  // 1 met, 0 missed, -1 no target.
  static int Met(const Line& l) {
    if (!l.target) return -1;
    return (l.bytes ? l.ours : Ratio(l)) <= *l.target ? 1 : 0;
  }
  static void Print(const Line& l) {
    char ours[32], ref[32] = "", ratio[32] = "", target[32] = "";
    if (l.bytes) {
      std::snprintf(ours, sizeof ours, "%.1f B/entry", l.ours);
    } else {
      std::snprintf(ours, sizeof ours, "%.4fs", l.ours);
    }
    if (l.referenceSeconds >= 0) std::snprintf(ref, sizeof ref, "%.4fs", l.referenceSeconds);
    if (Ratio(l) >= 0) std::snprintf(ratio, sizeof ratio, "%.3f", Ratio(l));
    if (l.target) std::snprintf(target, sizeof target, l.bytes ? "<= %.0f B" : "<= %.2g", *l.target);
    const int met = Met(l);
    std::printf("%-24s %-12s %9zu %14s  %-26s %10s %8s %8s  %s\n", l.measure.c_str(),
                l.locale.c_str(), l.entries, ours, l.reference.c_str(), ref, ratio, target,
                met < 0 ? "" : met ? "yes" : "NO");
    std::fflush(stdout);
  }

  std::vector<Line> lines_;
};

void MeasureFills(const Options& o, const WindowBench* window, const std::string& locale,
                  std::size_t size, Table& table, double& lsSeconds) {
  const std::string folder = EnsureBenchFolder(o.root, size);
  std::size_t entries = 0;
  const double core = CoreFillSeconds(folder, o.runs, entries);
  const double ls = BestOf(o.runs, [&] { return RunCommand({"ls", "-1", folder}, locale, false).seconds; });
  const double find = BestOf(o.runs, [&] {
    return RunCommand({"find", "-L", folder, "-maxdepth", "1", "-type", "f"}, locale, false).seconds;
  });
  lsSeconds = ls;
  const bool big = size >= kHundredThousand;
  table.Add({"core fill", locale, size, core, false, "ls -1", ls, big ? std::optional(0.5) : std::nullopt});
  if (window) {
    const std::string out = RunWindow(*window, {"fill", folder, std::to_string(o.runs)}, locale);
    table.Add({"window fill", locale, size, FindValue(out, "seconds"), false, "ls -1", ls,
               big ? std::optional(1.0) : std::nullopt});
    table.Add({"  first in a new window", locale, size, FindValue(out, "first_seconds"), false, "ls -1", ls,
               std::nullopt});
  }
  table.Add({"find -L", locale, size, find, false, "ls -1", ls, std::nullopt});
  for (const auto& column : o.columns) {
    table.Add({column.title, locale, size, ColumnSeconds(column, folder, size, locale, o.runs), false,
               "ls -1", ls, std::nullopt});
  }
}

void MeasureMemory(const Options& o, const std::string& self, const WindowBench* window,
                   const std::string& locale, Table& table) {
  const std::string folder = EnsureBenchFolder(o.root, o.memorySize);
  const FillReport core = RunFillChild(self, folder, locale);
  const double n = static_cast<double>(core.entries ? core.entries : 1);
  table.Add({"peak memory, core fill", locale, core.entries, core.peakBytes / n, true, "", -1, std::nullopt});
  if (window) {
    const std::string out = RunWindow(*window, {"memory", folder}, locale);
    table.Add({"peak memory, program", locale, core.entries, FindValue(out, "peak_bytes") / n, true,
               "(above the empty window)", -1, TargetAt(o.memorySize, kMillion, 200.0)});
  }
  for (const auto& column : o.columns) {
    const double peak = FindValue(RunColumn(column, folder, o.memorySize, locale).out, "peak_bytes");
    if (peak >= 0) table.Add({"peak memory, " + column.title, locale, core.entries, peak / n, true, "", -1, std::nullopt});
  }
}

void MeasureOperations(const Options& o, const WindowBench& window, const std::string& locale,
                       double lsOfMemoryFolder, Table& table) {
  const std::string runs = std::to_string(o.runs);
  if (o.memorySize > 0) {
    const std::string folder = EnsureBenchFolder(o.root, o.memorySize);
    const std::string out = RunWindow(window, {"select-all", folder, runs}, locale);
    const auto entries = static_cast<std::size_t>(FindValue(out, "entries"));
    table.Add({"Select all", locale, entries, FindValue(out, "seconds"), false, "ls -1",
               lsOfMemoryFolder, TargetAt(o.memorySize, kMillion, 0.1)});
    table.Add({"  toolkit's call alone", locale, entries, FindValue(out, "toolkit_seconds"), false,
               "ls -1", lsOfMemoryFolder, std::nullopt});
  }
  if (o.opSize > 0) {
    const std::string count = std::to_string(o.opSize);
    std::string out = RunWindow(window, {"upper", o.root, count, runs}, locale);
    const auto renamed = static_cast<std::size_t>(FindValue(out, "entries"));
    table.Add({"UPPER CASE, selected", locale, renamed, FindValue(out, "seconds"), false,
               "rename() loop, same order", FindValue(out, "reference_seconds"),
               TargetAt(o.opSize, kHundredThousand, 1.5)});
    table.Add({"", locale, renamed, FindValue(out, "seconds"), false, "rename() loop, made order",
               FindValue(out, "made_order_seconds"), std::nullopt});
    out = RunWindow(window, {"delete", o.root, count, runs}, locale);
    const auto deleted = static_cast<std::size_t>(FindValue(out, "entries"));
    table.Add({"Delete, selected", locale, deleted, FindValue(out, "seconds"), false,
               "find -type f -delete", FindValue(out, "reference_seconds"),
               TargetAt(o.opSize, kHundredThousand, 1.5)});
    table.Add({"", locale, deleted, FindValue(out, "seconds"), false, "unlink() loop, same order",
               FindValue(out, "same_order_seconds"), std::nullopt});
  }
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
  std::vector<std::size_t> sizes = o.sizes;
  if (o.memorySize > 0 && std::find(sizes.begin(), sizes.end(), o.memorySize) == sizes.end()) {
    sizes.push_back(o.memorySize);  // Select all needs its ls -1
  }
  for (const std::size_t size : sizes) EnsureBenchFolder(o.root, size);
  std::printf("best of %d runs each; folders under %s; window figures on Xvfb at 96 dpi; %s\n",
              o.runs, o.root.c_str(), LoadAverage().c_str());
  Table table;
  table.Header();
  for (const auto& locale : o.locales) {
    if (!std::setlocale(LC_ALL, locale.c_str())) throw std::runtime_error("no locale " + locale);
    double lsOfMemoryFolder = -1;
    for (const std::size_t size : sizes) {
      double ls = -1;
      MeasureFills(o, window ? &*window : nullptr, locale, size, table, ls);
      if (size == o.memorySize) lsOfMemoryFolder = ls;
    }
    if (o.memorySize > 0) MeasureMemory(o, self, window ? &*window : nullptr, locale, table);
    if (window) MeasureOperations(o, *window, locale, lsOfMemoryFolder, table);
  }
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
    return qm::bench::Run(qm::bench::ParseOptions(argc, argv), std::string(self, static_cast<std::size_t>(n)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "run-bench: %s\n", e.what());
    return 1;
  }
}
