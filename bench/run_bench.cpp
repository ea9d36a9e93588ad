// The file-list benchmark: how long one fill of the core takes on folders
// of 10,000, 100,000 and 1,000,000 files, next to `ls -1` and `find -L`,
// in C.UTF-8 and en_US.UTF-8, and how much memory the fill needs per entry.
//
//   run-bench [--sizes N,N,...] [--locales L,L,...] [--runs K] [--root DIR]
//             [--memory-size N] [--column TITLE=COMMAND]...
//
// --column adds a column: COMMAND runs through /bin/sh with LC_ALL set and
// QM_BENCH_DIR naming the folder (QM_BENCH_ENTRIES its size). Its time is
// the figure it prints as "seconds=X" on standard output, or else its wall
// time; "peak_bytes=X" on the 1,000,000 folder is reported per entry. This
// is where the fill through the real window (under Xvfb) plugs in.
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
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
  std::vector<ExtraColumn> columns;  // the widget fill under Xvfb goes here
};

struct Row {
  std::string locale;
  std::size_t size = 0;
  std::size_t entries = 0;
  double core = 0;
  double ls = 0;
  double find = 0;
  std::vector<double> extra;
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

Row MeasureRow(const Options& o, const std::string& folder, std::size_t size,
               const std::string& locale) {
  Row row;
  row.locale = locale;
  row.size = size;
  row.core = CoreFillSeconds(folder, o.runs, row.entries);
  row.ls = BestOf(o.runs, [&] { return RunCommand({"ls", "-1", folder}, locale, false).seconds; });
  row.find = BestOf(o.runs, [&] {
    return RunCommand({"find", "-L", folder, "-maxdepth", "1", "-type", "f"}, locale, false).seconds;
  });
  for (const auto& column : o.columns) {
    row.extra.push_back(ColumnSeconds(column, folder, size, locale, o.runs));
  }
  return row;
}

void PrintHeader(const Options& o) {
  std::printf("%-12s %9s %10s %10s %10s %8s %8s", "locale", "entries", "core fill", "ls -1",
              "find -L", "core/ls", "find/ls");
  for (const auto& column : o.columns) std::printf(" %12s %8s", column.title.c_str(), "/ls");
  std::printf("\n");
}

void PrintRow(const Row& r) {
  std::printf("%-12s %9zu %9.4fs %9.4fs %9.4fs %8.3f %8.3f", r.locale.c_str(), r.size, r.core,
              r.ls, r.find, r.core / r.ls, r.find / r.ls);
  for (const double t : r.extra) std::printf(" %11.4fs %8.3f", t, t / r.ls);
  std::printf("\n");
  std::fflush(stdout);
}

void PrintTargets(const std::vector<Row>& rows) {
  bool met = true;
  for (const auto& r : rows) {
    if (r.size >= 100000 && r.core > 0.5 * r.ls) {
      met = false;
      std::printf("target missed: core fill %.3f x ls -1 at %zu in %s (want <= 0.5)\n",
                  r.core / r.ls, r.size, r.locale.c_str());
    }
  }
  if (met) std::printf("target met: core fill <= 0.5 x ls -1 at 100,000 entries and above\n");
}

void PrintMemory(const Options& o, const std::string& self, const std::string& folder) {
  for (const auto& locale : o.locales) {
    const FillReport r = RunFillChild(self, folder, locale);
    const double n = static_cast<double>(r.entries ? r.entries : 1);
    std::printf("memory %-12s %9zu entries: peak %.1f bytes/entry above start, %.1f resident"
                " after the fill (the list's own data %.1f); fill %.4fs in a fresh process\n",
                locale.c_str(), r.entries, r.peakBytes / n, r.residentBytes / n, r.keptBytes / n,
                r.seconds);
    for (const auto& column : o.columns) {
      const double peak = FindValue(RunColumn(column, folder, o.memorySize, locale).out, "peak_bytes");
      if (peak >= 0) std::printf("memory %-12s %s: peak %.1f bytes/entry\n", locale.c_str(),
                                 column.title.c_str(), peak / n);
    }
  }
}

int Run(const Options& o, const std::string& self) {
  std::vector<Row> rows;
  for (const std::size_t size : o.sizes) EnsureBenchFolder(o.root, size);
  std::printf("best of %d runs each; folders under %s\n", o.runs, o.root.c_str());
  PrintHeader(o);
  for (const auto& locale : o.locales) {
    if (!std::setlocale(LC_ALL, locale.c_str())) throw std::runtime_error("no locale " + locale);
    for (const std::size_t size : o.sizes) {
      rows.push_back(MeasureRow(o, EnsureBenchFolder(o.root, size), size, locale));
      PrintRow(rows.back());
    }
  }
  PrintTargets(rows);
  if (o.memorySize > 0) PrintMemory(o, self, EnsureBenchFolder(o.root, o.memorySize));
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
