// SPDX-License-Identifier: MIT
// memory_check: does refreshing a huge folder's list keep the memory that
// the first fill took, or does each fill leave more behind?
//
//   memory_check [--count N] [--refreshes K] [--tolerance PERCENT] [--root DIR]
//
// Builds the real main window on the display (run it through
// tools/memory-check, which starts a virtual one), points the chooser at a
// folder of N files (default 1,000,000), waits until the list holds them
// all and the window has drawn them, and reads the process's resident
// memory (VmRSS in /proc/self/status). Then it clicks Refresh K times
// (default 10), reading the resident memory after each fill. The folder is
// the benchmark's (bench/support/bench_folders.h), made under DIR (default
// /tmp/quillmark-bench) on the first run and reused after.
//
// Prints one line per fill and exits 1 when a refresh leaves the resident
// memory more than PERCENT (default 5) above the first fill's, 2 on a bad
// argument or when the list does not fill.
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "bench_folders.h"
#include "process_memory.h"
#include "toolkit_idle.h"
#include "unit1.h"
#include "widgets/application.h"

namespace {

struct Options {
  std::size_t count = 1000000;
  int refreshes = 10;
  double tolerancePercent = 5;
  std::string root = "/tmp/quillmark-bench";
};

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "memory_check: %s\n"
               "usage: memory_check [--count N] [--refreshes K] [--tolerance PERCENT] [--root DIR]\n",
               why);
  std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) Usage(("no value after " + arg).c_str());
    const std::string value = argv[++i];
    try {
      if (arg == "--count") {
        o.count = std::stoul(value);
      } else if (arg == "--refreshes") {
        o.refreshes = std::stoi(value);
      } else if (arg == "--tolerance") {
        o.tolerancePercent = std::stod(value);
      } else if (arg == "--root") {
        o.root = value;
      } else {
        Usage(("unknown option " + arg).c_str());
      }
    } catch (const std::logic_error&) {
      Usage(("bad value for " + arg + ": " + value).c_str());
    }
  }
  if (o.refreshes < 1) Usage("--refreshes must be at least 1");
  return o;
}

long ResidentKiB() { return qm::bench::StatusBytes("VmRSS:") / 1024; }

bool ListHolds(TForm1& form, std::size_t count) {
  return static_cast<std::size_t>(form.FileListBox1->Items.Count()) == count &&
         gtk_tree_view_get_model(form.FileListBox1->TreeView()) != nullptr;
}

// An empty temporary folder as the working directory, removed at the end.
class WorkingFolder {
 public:
  WorkingFolder() = default;
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;
  ~WorkingFolder() {
    if (!path_.empty() && chdir("/") == 0) rmdir(path_.c_str());
  }
  bool Enter() {
    std::string path = "/tmp/quillmark-memory-XXXXXX";
    if (!mkdtemp(path.data())) return false;
    path_ = path;
    return chdir(path_.c_str()) == 0;
  }

 private:
  std::string path_;
};

struct Reading {
  std::string what;
  double seconds;
  long rssKiB;
};

double MiB(long kib) { return static_cast<double>(kib) / 1024.0; }

void Print(const Reading& r, long firstFillKiB) {
  std::printf("%-12s %7.2f s   VmRSS %8.1f MiB", r.what.c_str(), r.seconds, MiB(r.rssKiB));
  if (firstFillKiB > 0) {
    std::printf("   %+6.2f %% of the first fill", 100.0 * (r.rssKiB - firstFillKiB) / firstFillKiB);
  }
  std::printf("\n");
  std::fflush(stdout);
}

int Run(const Options& o) {
  const std::string folder = qm::bench::EnsureBenchFolder(o.root, o.count);

  // A working folder of its own, so that no settings file is loaded.
  WorkingFolder work;
  if (!work.Enter()) {
    std::perror("memory_check: working folder");
    return 2;
  }

  auto form = std::make_unique<TForm1>();
  form->Create();
  form->Show();
  if (!form->WaitUntilLaidOut(std::chrono::seconds(10))) {
    std::fprintf(stderr, "memory_check: the main window was not shown\n");
    return 2;
  }
  qm::bench::RunToolkitUntilIdle();
  const long shownKiB = ResidentKiB();
  std::printf("folder %s, %zu entries expected\n", folder.c_str(), o.count);
  Print({"window shown", 0, shownKiB}, 0);

  std::vector<Reading> fills;
  const auto fill = [&](const std::string& what, auto&& action) {
    const auto start = std::chrono::steady_clock::now();
    action();
    qm::bench::RunToolkitUntilIdle();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fills.push_back({what, seconds, ResidentKiB()});
    return ListHolds(*form, o.count);
  };

  if (!fill("first fill", [&] { form->DirectoryEdit1->SetDirectory(folder); })) {
    std::fprintf(stderr, "memory_check: the list holds %d entries, not %zu\n",
                 form->FileListBox1->Items.Count(), o.count);
    return 2;
  }
  const long firstKiB = fills.front().rssKiB;
  Print(fills.front(), 0);
  for (int k = 1; k <= o.refreshes; ++k) {
    if (!fill("refresh " + std::to_string(k), [&] { form->ButtonRefresh->Click(); })) {
      std::fprintf(stderr, "memory_check: refresh %d: the list holds %d entries, not %zu\n", k,
                   form->FileListBox1->Items.Count(), o.count);
      return 2;
    }
    Print(fills.back(), firstKiB);
  }

  long highest = firstKiB;
  for (const Reading& r : fills) highest = std::max(highest, r.rssKiB);
  const long last = fills.back().rssKiB;
  const double growth = 100.0 * (highest - firstKiB) / firstKiB;
  std::printf(
      "fill took %.1f MiB over the shown window; after %d refreshes VmRSS is %.1f MiB "
      "(%+.2f %%), highest %.1f MiB (%+.2f %%); peak VmHWM %.1f MiB\n",
      MiB(firstKiB - shownKiB), o.refreshes, MiB(last), 100.0 * (last - firstKiB) / firstKiB, MiB(highest),
      growth, MiB(qm::bench::StatusBytes("VmHWM:") / 1024));
  if (growth > o.tolerancePercent) {
    std::printf("FAIL: the refreshes grew the resident memory by more than %.1f %%\n", o.tolerancePercent);
    return 1;
  }
  std::printf("OK: within %.1f %% of the first fill\n", o.tolerancePercent);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qm::StartApplication(argc, argv);
  const Options options = ParseOptions(argc, argv);
  try {
    return Run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "memory_check: %s\n", e.what());
    return 2;
  }
}
