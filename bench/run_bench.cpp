// SPDX-License-Identifier: MIT
// The file-list benchmark: in C.UTF-8 and en_US.UTF-8, on folders of
// 10,000, 100,000 and 1,000,000 files, one fill of the core and one through
// the real window (under Xvfb, by widget-bench), next to `ls -1` and
// `find -L`; the peak memory per entry of a million entries; and UPPER CASE,
// Select all and Delete on big selections through the real window, next to
// the plain system calls or commands that do the same, with io_uring and on
// the plain calls that run where it is missing; what the rename journal
// costs them (each against the same command where the journal cannot be
// kept, its bytes for a million moves, and Ctrl+Z after a restart, which
// reads it); UPPER CASE, Undo and Delete again on slow FUSE mounts and on sshfs with a network's delay,
// against the loops of the same calls there. Each figure is
// measured in turn with what it is compared to (ours, then the reference,
// again and again), so that the load of other work on the machine falls on
// both alike, and is given as the median of the runs with their range.
// Everything goes into one table, with the targets, each set against a
// floor (below), and whether they are met, and into the results file
// (bench_results.h), from which bench/bench_report.py writes the report.
//
//   run-bench [--sizes N,N,...] [--locales L,L,...] [--runs K] [--root DIR]
//             [--memory-size N] [--op-size N] [--no-window]
//             [--slow-size N] [--slow-delay US] [--slow-runs K]
//             [--slow-mounts typed,untyped,noreplace,kept,noreplace-kept]
//             [--sshfs-size N] [--sshfs-delay US] [--smb-size N] [--exfat-size N] [--exfat-runs K]
//             [--only fill,memory,ops,slow,sshfs,smb,exfat] [--column TITLE=COMMAND]...
//             [--smallest] [--json PATH]
//
// --memory-size is the folder of the memory figures and of Select all, and
// the number of moves of the rename journal's bytes for one command;
// --op-size the number of files of UPPER CASE, Undo and Delete (also with
// the journal against without it, and Ctrl+Z after a restart), and the
// folder of which one file in ten is handed over (0 leaves the operations
// out). --only runs those groups of rows alone (the default
// is all of them): fill, the fills of --sizes; memory, the peak memory of
// --memory-size; ops, Select all and the local operations, with io_uring
// and again on the plain calls, as where io_uring is missing, and the
// rename journal's cost (its bytes need no window); slow, the rows on
// qm-slowfs; sshfs, the rows on sshfs through qm-sftp-relay.
//
// slow: UPPER CASE, Undo and Delete of --slow-size files (default 2000; 0
// leaves them out) on qm-slowfs with --slow-delay microseconds in every
// request (default 1000), each against the plain loop of the same calls on
// the same mount, with the longest ping answer and the requests per file
// by kind. --slow-mounts chooses the mounts: typed (listings with file
// types), untyped (DT_UNKNOWN; also Refresh against find -L -type f),
// noreplace (EINVAL for RENAME_NOREPLACE, as sshfs gives); kept and
// noreplace-kept are typed and noreplace again with the kernel keeping
// looked-up names and attributes for 1 s, libfuse's own default (the
// others let it keep nothing, so that every lookup reaches the file
// system). --slow-runs
// rounds each (default 3), on the slow rows and the sshfs ones.
// sshfs: the same on --sshfs-size files (default 2000; 0 leaves them out)
// with --sshfs-delay microseconds each way in the relay (default 1000), and
// the round trip of one stat; left out, with the reason, where sshfs, the
// SFTP server or /dev/fuse is missing.
// smb: UPPER CASE, Undo, Redo, lower case and Refresh of --smb-size files
// (default 1000; 0 leaves them out) on an SMB share through GVfs's FUSE
// bridge (a private Samba on 127.0.0.1, tests/support/volumes.h), against
// the rename() loop and find -L, and whether lookups run side by side
// there; exfat: the same commands on --exfat-size files (default 1000) of
// an exFAT volume through exfat-fuse on a loop device, --exfat-runs rounds
// each (default 9: a round takes about a second, and its figures and its
// floor's wander by a tenth from round to round). Each is left out,
// with the reason, where what it needs is missing.
//
// Every target is set against a floor, the least that a safe way of doing
// the same can take there, measured in the same run where it can be: for
// a rename command the plain loop of the mount's safe route in the same
// order (renameat2 with RENAME_NOREPLACE; two of them, aside and on, where
// the folder folds case; link() and unlink() where NOREPLACE is refused;
// rename aside, lstat and rename on where neither is there); for a fill,
// the folder read and sorted the plain way; for Select all and a start on
// files handed over, the toolkit's own calls alone; elsewhere the
// reference itself. A target is then at most a tenth over its floor
// (Table::Add); a target on a value (ms, s, B/entry) is a budget.
//
// ops also has the Replace prompt's preview after one keystroke, with 10,000,
// 100,000 and 1,000,000 names selected (--no-preview leaves it out), in the
// first locale.
//
// --smallest runs every row on folders of 100 files (20 on the slow and
// network mounts), for a first look or a check of the report; the options
// after it still change what they name. --json names the results file
// (default: results.json beside this program, build/bench/results.json).
//
// --no-window leaves out everything that needs the window.
// --column adds a fill of its own: COMMAND runs through /bin/sh with LC_ALL
// set and QM_BENCH_DIR naming the folder (QM_BENCH_ENTRIES its size). Its
// time is the figure it prints as "seconds=X" on standard output, or else
// its wall time; "peak_bytes=X" on the --memory-size folder is reported per
// entry.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_folders.h"
#include "bench_measure.h"
#include "bench_results.h"
#include "bench_table.h"
#include "core/journal.h"
#include "core/listing.h"
#include "core/transforms.h"
#include "request_meter.h"
#include "slow_fs.h"
#include "sshfs_mount.h"
#include "volumes.h"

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
  int slowRuns = 3;
  std::vector<std::string> slowMounts{"typed", "untyped", "noreplace", "kept", "noreplace-kept"};
  std::size_t sshfsSize = 2000;
  unsigned sshfsDelayUs = 1000;
  std::size_t smbSize = 1000;
  std::size_t exfatSize = 1000;
  int exfatRuns = 9;
  std::vector<std::size_t> previewSizes{10000, 100000, 1000000};  // selected names; none with --no-preview
  std::set<std::string> only{"fill", "memory", "ops", "slow", "sshfs", "smb", "exfat"};
  bool window = true;
  std::vector<ExtraColumn> columns;
  std::string json;                    // the results file; "" for results.json beside this program
  std::vector<std::string> arguments;  // as given, for the results file
};

// Where the window's measurements run: widget-bench beside this program, on
// a display of its own.
struct WindowBench {
  std::string program;
  std::string withXvfb = QM_WITH_XVFB;
};

constexpr std::size_t kHundredThousand = 100000, kMillion = 1000000;
// --smallest: every row of the benchmark, on folders so small that the
// whole run takes a minute or two. It checks the benchmark and its report,
// not speed.
constexpr std::size_t kSmallest = 100, kSmallestSlow = 20;

// A target holds at the size it was set for: the memory and Select all at
// a million entries, UPPER CASE and Delete at a hundred thousand.
std::optional<double> TargetAt(std::size_t size, std::size_t targetSize, double target) {
  return size == targetSize ? std::optional(target) : std::nullopt;
}

// A target of 0 is set a tenth over the floor measured in the run
// (Table::Add): where the target is the floor's, not a figure of its own.
constexpr double kAtFloor = 0;

// The safe routes of a rename, as plain loops (widget-bench's --floor),
// and how the report names them, in the command's order and in Undo's.
struct FloorRoute {
  const char* route;  // widget-bench's
  const char* what;
  const char* whatUndo;
};
constexpr FloorRoute kNoReplaceLoop{"noreplace", "renameat2 NOREPLACE loop, same order",
                                    "renameat2 NOREPLACE loop, same renames"};
constexpr FloorRoute kAsideOnLoop{"aside-on", "loop of two NOREPLACE renames, aside and on",
                                  "loop of two NOREPLACE renames, same renames"};
constexpr FloorRoute kCheckedLoop{"checked", "loop of rename aside, lstat, rename on",
                                  "loop of rename aside, lstat, rename on, same renames"};
constexpr FloorRoute kLinkLoop{"link", "link() and unlink() loop, same order",
                               "link() and unlink() loop, same renames"};

// A figure of widget-bench compared with another of the same run: one entry
// here per compared pair. A `measure` of "" continues the line above.
struct Comparison {
  const char* mode;  // widget-bench's mode
  const char* measure;
  const char* oursKey;
  const char* reference;
  const char* referenceKey;
  double target;               // bound on the ratio at the size it is set for; < 0: none
  bool headline = false;       // in the README's figures (in the first locale)
  const char* unit = nullptr;  // ours is a value in this unit, the target its bound; no reference
  // The reference is the same command in runs of widget-bench where the
  // rename journal cannot be kept (--no-journal), taken in turn with runs
  // of one round each with it (MeasureJournalCost).
  bool journalOff = false;
  // The floor: widget-bench's samples under this key, or, where the key is
  // null, the reference itself; named `floorWhat` in the report.
  const char* floorKey = nullptr;
  const char* floorWhat = nullptr;
  const char* whyMissed = nullptr;  // where it is known
};

// Why a local rename command misses its floor, as measured outside the
// program.
constexpr const char* kRingRenames =
    "each rename runs on one of io_uring's kernel workers, which costs more than the plain call: 100,000 "
    "renameat2 with RENAME_NOREPLACE in io_uring chains of 1024, without the window, took 1.33 times the "
    "plain "
    "loop here (medians of 7, taken in turn)";

// Select all runs on the --memory-size folder; the operations on
// --op-size files of their own.
const Comparison kSelectAll[] = {
    {.mode = "select-all",
     .measure = "Select all",
     .oursKey = "seconds",
     .reference = "ls -1",
     .referenceKey = "reference_seconds",
     .target = kAtFloor,
     .floorKey = "toolkit_seconds",
     .floorWhat = "the toolkit's select-all alone"},
    {"select-all", "  toolkit's call alone", "toolkit_seconds", "ls -1", "reference_seconds", -1},
};
// Files handed over: one in ten of a folder of --op-size files.
const Comparison kHandover[] = {
    {.mode = "handover",
     .measure = "start on 1 in 10 files",
     .oursKey = "seconds",
     .reference = "start on the folder",
     .referenceKey = "fill_seconds",
     .target = kAtFloor,
     .floorKey = "toolkit_seconds",
     .floorWhat = "the toolkit's calls alone"},
    {"handover", "  toolkit's calls alone", "toolkit_seconds", "start on the folder", "fill_seconds", -1},
    {"handover", "  the same files dropped", "drop_seconds", "the window's fill", "drop_fill_seconds", -1},
};
const Comparison kOperations[] = {
    {.mode = "upper",
     .measure = "UPPER CASE, selected",
     .oursKey = "seconds",
     .reference = "rename() loop, same order",
     .referenceKey = "reference_seconds",
     .target = kAtFloor,
     .headline = true,
     .floorKey = "floor_seconds",
     .floorWhat = kNoReplaceLoop.what,
     .whyMissed = kRingRenames},
    {"upper", "", "seconds", "rename() loop, made order", "made_order_seconds", -1},
    {.mode = "undo",
     .measure = "Undo of UPPER CASE, selected",
     .oursKey = "seconds",
     .reference = "rename() loop, same order",
     .referenceKey = "reference_seconds",
     .target = kAtFloor,
     .headline = true,
     .floorKey = "floor_seconds",
     .floorWhat = kNoReplaceLoop.whatUndo,
     .whyMissed = kRingRenames},
    {.mode = "undo",
     .measure = "its recording",
     .oursKey = "record_seconds",
     .reference = "UPPER CASE, selected",
     .referenceKey = "upper_seconds",
     .target = kAtFloor,
     .floorKey = "record_floor_seconds",
     .floorWhat = "the same paths' bytes copied into one buffer",
     .whyMissed = "the step keeps each move's list entry and its paths' lengths beside the bytes"},
    {.mode = "delete",
     .measure = "Delete, selected",
     .oursKey = "seconds",
     .reference = "find -type f -delete",
     .referenceKey = "reference_seconds",
     .target = kAtFloor,
     .floorKey = "same_order_seconds",
     .floorWhat = "unlink() loop, same order",
     .whyMissed =
         "each removal runs on one of io_uring's kernel workers, which costs more than the plain "
         "call: 100,000 unlinkat in io_uring chains of 1024, without the window, took 1.18 times the "
         "plain loop here (medians of 5, taken in turn)"},
    {"delete", "", "seconds", "unlink() loop, same order", "same_order_seconds", -1, true},
    // What the rename journal costs each command, against the same command
    // where the journal cannot be kept, which is its floor. Delete keeps
    // none, so there it must cost nothing.
    {.mode = "upper",
     .measure = "UPPER CASE, journal available",
     .oursKey = "seconds",
     .reference = "same, journal unavailable",
     .referenceKey = "journal_off_seconds",
     .target = 1.03,
     .journalOff = true,
     .floorWhat = "the reference itself"},
    {.mode = "undo",
     .measure = "Undo, journal available",
     .oursKey = "seconds",
     .reference = "same, journal unavailable",
     .referenceKey = "journal_off_seconds",
     .target = 1.03,
     .journalOff = true,
     .floorWhat = "the reference itself"},
    {.mode = "delete",
     .measure = "Delete, journal available",
     .oursKey = "seconds",
     .reference = "same, journal unavailable",
     .referenceKey = "journal_off_seconds",
     .target = 1.03,
     .journalOff = true,
     .floorWhat = "the reference itself"},
    // Ctrl+Z in a new window on the folder, which brings the history back
    // from the journal first, against Ctrl+Z in the window that made the
    // command; and the time from the key to the first move.
    {"undo-restart", "Ctrl+Z after a restart", "seconds", "Ctrl+Z in the same window", "same_window_seconds",
     -1},
    {"undo-restart", "  key to its first move", "first_move_seconds", "", nullptr, 0.5, false, "s"},
    {"undo-restart", "  the same in the same window", "same_window_first_move_seconds", "", nullptr, -1,
     false, "s"},
};
// The same commands where io_uring is missing: on the plain calls.
const Comparison kPlainOperations[] = {
    {"upper", "UPPER CASE, plain calls", "seconds", "rename() loop, same order", "reference_seconds", -1},
    {"undo", "Undo of it, plain calls", "seconds", "rename() loop, same order", "reference_seconds", -1},
    {"delete", "Delete, plain calls", "seconds", "unlink() loop, same order", "same_order_seconds", -1},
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
  o.arguments.assign(argv + 1, argv + argc);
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
    } else if (arg == "--slow-runs" && hasValue) {
      o.slowRuns = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--slow-mounts" && hasValue) {
      o.slowMounts = SplitList(argv[++i]);
      for (const auto& m : o.slowMounts) {
        if (m != "typed" && m != "untyped" && m != "noreplace" && m != "kept" && m != "noreplace-kept")
          throw std::runtime_error(
              "--slow-mounts takes typed, untyped, noreplace, kept and noreplace-kept, not " + m);
      }
    } else if (arg == "--sshfs-size" && hasValue) {
      o.sshfsSize = std::stoul(argv[++i]);
    } else if (arg == "--sshfs-delay" && hasValue) {
      o.sshfsDelayUs = static_cast<unsigned>(std::stoul(argv[++i]));
    } else if (arg == "--smb-size" && hasValue) {
      o.smbSize = std::stoul(argv[++i]);
    } else if (arg == "--no-preview") {
      o.previewSizes.clear();
    } else if (arg == "--exfat-size" && hasValue) {
      o.exfatSize = std::stoul(argv[++i]);
    } else if (arg == "--exfat-runs" && hasValue) {
      o.exfatRuns = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--only" && hasValue) {
      o.only.clear();
      for (const auto& group : SplitList(argv[++i])) {
        if (group != "fill" && group != "memory" && group != "ops" && group != "slow" && group != "sshfs" &&
            group != "smb" && group != "exfat")
          throw std::runtime_error("--only takes fill, memory, ops, slow, sshfs, smb and exfat, not " +
                                   group);
        o.only.insert(group);
      }
    } else if (arg == "--no-window") {
      o.window = false;
    } else if (arg == "--smallest") {
      o.sizes = {kSmallest};
      o.memorySize = o.opSize = kSmallest;
      o.previewSizes = {kSmallest};
      o.slowSize = o.sshfsSize = o.smbSize = o.exfatSize = kSmallestSlow;
    } else if (arg == "--json" && hasValue) {
      o.json = argv[++i];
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
// `env` holds NAME=VALUE settings of its own.
std::string RunWindow(const WindowBench& w, const std::vector<std::string>& args, const std::string& locale,
                      const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv{w.withXvfb, "96", w.program};
  argv.insert(argv.end(), args.begin(), args.end());
  const CommandOutcome run = RunCommand(argv, locale, true, env);
  if (run.status != 0 || FindValue(run.out, "entries") < 0) {
    throw std::runtime_error("widget-bench " + args.front() + " failed in " + locale);
  }
  return run.out;
}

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
      [&] { return ReadAndSortSeconds(folder); }};
  for (const auto& column : o.columns) {
    contenders.push_back([&] { return ColumnSeconds(column, folder, size, locale); });
  }
  const auto samples = Interleave(o.runs, contenders);
  const Spread ls = Summarise(samples[1]), floor = Summarise(samples[3]);
  const std::string floorWhat = "getdents64 read and sort";
  const bool big = size >= kHundredThousand;
  // The README shows the fills of the largest folder.
  const bool headline = size == *std::max_element(o.sizes.begin(), o.sizes.end());
  Line core{"core fill", locale, size, Summarise(samples[0]), false, "ls -1", ls};
  core.target = big ? std::optional(kAtFloor) : std::nullopt;
  core.floorSeconds = floor;
  core.floorWhat = floorWhat;
  core.headline = headline;
  table.Add(std::move(core));
  if (window) {
    const std::string out = RunWindow(*window, {"fill", folder, std::to_string(o.runs)}, locale);
    Line shown{"window fill",
               locale,
               size,
               Summarise(FindSamples(out, "seconds")),
               false,
               "ls -1",
               Summarise(FindSamples(out, "reference_seconds")),
               big ? std::optional(kAtFloor) : std::nullopt,
               floor};
    shown.headline = headline;
    shown.floorWhat = floorWhat + std::string(", beside the core fill");
    shown.whyMissed = "the toolkit's model and drawing, which the floor leaves out";
    table.Add(std::move(shown));
    const double first = FindValue(out, "first_seconds");
    table.Add(
        {"  first in a new window", locale, size, {first, first, first}, false, "", {}, std::nullopt, {}});
  }
  Line find{"find -L", locale, size, Summarise(samples[2]), false, "ls -1", ls, std::nullopt, floor};
  find.floorWhat = floorWhat;
  table.Add(find);
  for (std::size_t c = 0; c < o.columns.size(); ++c) {
    Line column = find;
    column.measure = o.columns[c].title;
    column.ours = Summarise(samples[4 + c]);
    table.Add(std::move(column));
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
// `journalRows`: the rows that compare with runs without the journal, or
// the others.
template <std::size_t N>
void AddComparisons(const Comparison (&rows)[N], const std::string& mode, const std::string& out,
                    const std::string& locale, std::size_t targetSize, std::size_t size, Table& table,
                    bool headlines = false, bool journalRows = false) {
  const auto entries = static_cast<std::size_t>(FindValue(out, "entries"));
  for (const Comparison& row : rows) {
    if (row.mode != mode || row.journalOff != journalRows) continue;
    const std::optional<double> target =
        row.target >= 0 ? TargetAt(size, targetSize, row.target) : std::nullopt;
    if (row.unit) {
      table.Add({row.measure,
                 locale,
                 entries,
                 Summarise(FindSamples(out, row.oursKey)),
                 true,
                 "",
                 {},
                 target,
                 {},
                 row.unit});
      continue;
    }
    Line line{row.measure,
              locale,
              entries,
              Summarise(FindSamples(out, row.oursKey)),
              false,
              row.reference,
              Summarise(FindSamples(out, row.referenceKey)),
              target,
              row.floorKey ? Summarise(FindSamples(out, row.floorKey)) : Spread{}};
    line.headline = headlines && row.headline;
    if (row.whyMissed) line.whyMissed = row.whyMissed;
    if (row.floorWhat) {
      line.floorWhat = row.floorWhat;
      if (!row.floorKey) line.floorLevel = 1;
    }
    table.Add(std::move(line));
  }
}

// The widget-bench modes of `rows`, each once, in their order: of the rows
// against runs without the journal, or of the others.
template <std::size_t N>
std::vector<std::string> ModesOf(const Comparison (&rows)[N], bool journalRows) {
  std::vector<std::string> modes;
  for (const Comparison& row : rows) {
    if (row.journalOff == journalRows && std::find(modes.begin(), modes.end(), row.mode) == modes.end())
      modes.push_back(row.mode);
  }
  return modes;
}

// The journal's cost to a command: widget-bench runs of one round each,
// with the journal and then with --no-journal, again and again, so that
// the two are taken in turn although each process keeps the journal or
// not from its start.
void MeasureJournalCost(const Options& o, const WindowBench& window, const std::string& mode,
                        const std::string& locale, Table& table) {
  std::vector<std::string> args{mode, o.root, std::to_string(o.opSize), "1", "--loops-only"};
  double entries = -1;
  const auto once = [&](const std::vector<std::string>& how) {
    const std::string out = RunWindow(window, how, locale);
    entries = FindValue(out, "entries");
    return FindValue(out, "seconds");
  };
  std::vector<std::string> without = args;
  without.push_back("--no-journal");
  const auto samples = Interleave(o.runs, {[&] { return once(args); }, [&] { return once(without); }});
  const std::string out = "entries=" + std::to_string(static_cast<std::size_t>(entries)) +
                          " seconds=" + FormatSamples(samples[0]) +
                          " journal_off_seconds=" + FormatSamples(samples[1]);
  AddComparisons(kOperations, mode, out, locale, kHundredThousand, o.opSize, table, false,
                 /*journalRows=*/true);
}

// One keystroke in the Replace prompt of Find & replace, with every file of
// a folder selected: the time until the count is whole and the first rows
// of the preview are drawn, at 10,000, 100,000 and 1,000,000 names. Their
// targets are budgets: one frame of 60 Hz, then what a typist does not
// notice; at a million the count fills in slices, so there the budget is
// on the window's answers and the key shown in the field meanwhile.
void MeasurePreview(const Options& o, const WindowBench& window, const std::string& locale, Table& table) {
  for (const std::size_t names : o.previewSizes) {
    const std::string out =
        RunWindow(window, {"preview", o.root, std::to_string(names), std::to_string(o.runs)}, locale);
    const auto entries = static_cast<std::size_t>(FindValue(out, "entries"));
    const std::optional<double> budget = names == 10000              ? std::optional(0.016)
                                         : names == kHundredThousand ? std::optional(0.05)
                                                                     : std::nullopt;
    table.Add({"Replace preview, one keystroke",
               locale,
               entries,
               Summarise(FindSamples(out, "seconds")),
               true,
               "",
               {},
               budget,
               {},
               "s"});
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
    table.Add({"  key shown in the field",
               locale,
               entries,
               Summarise(FindSamples(out, "key_shown_ms")),
               true,
               "",
               {},
               std::optional(16.0),
               {},
               "ms"});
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
  {
    const std::string folder = EnsureBenchFolder(o.root, o.opSize);
    const std::string out = RunWindow(window, {"handover", folder, runs}, locale);
    AddComparisons(kHandover, "handover", out, locale, kHundredThousand, o.opSize, table);
  }
  for (const auto& mode : ModesOf(kOperations, false)) {
    std::vector<std::string> args{mode, o.root, std::to_string(o.opSize), runs};
    if (mode == "upper" || mode == "undo") args.insert(args.end(), {"--floor", kNoReplaceLoop.route});
    const std::string out = RunWindow(window, args, locale);
    AddComparisons(kOperations, mode, out, locale, kHundredThousand, o.opSize, table,
                   locale == o.locales.front());
    if (FindValue(out, "ping_ms") >= 0) AddLongestPing(out, locale, table);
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
  for (const auto& mode : ModesOf(kOperations, true)) MeasureJournalCost(o, window, mode, locale, table);
  for (const auto& mode : ModesOf(kPlainOperations, false)) {
    const std::string out = RunWindow(window, {mode, o.root, std::to_string(o.opSize), runs, "--loops-only"},
                                      locale, {"QM_TEST_NO_IO_URING=1"});
    AddComparisons(kPlainOperations, mode, out, locale, kHundredThousand, o.opSize, table);
    if (FindValue(out, "ping_ms") >= 0) AddLongestPing(out, locale, table);
  }
}

// The bytes that the rename journal takes for one command of `moves` moves,
// over the bytes of their names, old and new: the benchmark's names, each
// lower-cased and to its upper-case name, as UPPER CASE renames a folder
// of them, and every move made. The command is journaled as the window
// journals one, into a journal file of a scratch folder of its own.
void MeasureJournalBytes(const Options& o, const std::string& locale, std::size_t moves, Table& table) {
  if (mkdir(o.root.c_str(), 0755) != 0 && errno != EEXIST) throw std::runtime_error("cannot make " + o.root);
  std::string folder = o.root + "/journal-XXXXXX";
  if (!mkdtemp(folder.data())) throw std::runtime_error("cannot make a folder in " + o.root);
  auto file = std::make_shared<JournalFile>();
  if (!file->Open(folder)) throw std::runtime_error("no journal in " + folder + ": " + file->Why());
  const std::string prefix = folder + "/";
  double nameBytes = 0;
  {
    CommandJournal command(file, JournalKind::Command, folder, prefix);
    for (std::size_t i = 0; i < moves; ++i) {
      const std::string from = LowerCaseAscii(BenchFileName(i)), to = UpperCaseAscii(from);
      nameBytes += static_cast<double>(from.size() + to.size());
      if (!command.Plan(prefix + from, prefix + to)) throw std::runtime_error("a move was not planned");
    }
    if (!command.Begin()) throw std::runtime_error("the plan was not written: " + file->Why());
    for (std::size_t i = 0; i < moves; ++i) command.Fate(static_cast<std::uint32_t>(i), MoveFate::Renamed);
  }  // its end is written here
  const std::vector<JournaledCommand> kept = file->ReadAll();
  if (kept.size() != 1 || !kept[0].Whole() || !kept[0].ended || kept[0].planned != moves)
    throw std::runtime_error("the journal does not hold the command whole");
  struct stat st;
  if (stat(file->Path().c_str(), &st) != 0) throw std::runtime_error("no " + file->Path());
  const double ratio =
      static_cast<double>(st.st_size - static_cast<off_t>(journal_format::Header().size())) / nameBytes;
  std::filesystem::remove_all(folder);
  Line line{"journal bytes over its names' bytes", locale, moves, {ratio, ratio, ratio}, true, "", {},
            TargetAt(moves, kMillion, kAtFloor),   {},     "×"};
  line.floorWhat = "the names' own bytes";
  line.floorLevel = 1;
  table.Add(std::move(line));
}

// --- Slow and network mounts ------------------------------------------------

// A command on a slow mount against the loop of the same calls there, and
// against its floor: the plain loop of the mount's safe route (the
// reference itself for Delete, whose unlink() loop is that route).
struct SlowRow {
  const char* mode;  // widget-bench's
  const char* measure;
  const char* reference;
  const char* referenceKey;
  bool ping;       // the window's longest ping answer too
  bool undoOrder;  // the floor loop in the order of Undo's renames
  double target;   // on the ratio
  bool floorLoop;  // the floor is the route's loop, not the reference itself
};
const SlowRow kSlowRows[] = {
    {"upper", "UPPER CASE", "rename() loop, same order", "reference_seconds", true, false, kAtFloor, true},
    {"undo", "Undo", "rename() loop, same renames", "reference_seconds", false, true, kAtFloor, true},
    {"redo", "Redo", "rename() loop, same renames", "reference_seconds", false, true, kAtFloor, true},
    {"lower", "lower case", "rename() loop, same order", "reference_seconds", false, false, kAtFloor, true},
    {"delete", "Delete", "unlink() loop, same order", "same_order_seconds", true, false, 1.05, false},
};

// A slow mount: the commands measured there and its safe route.
struct SlowMount {
  std::string tag;  // in the measure's name
  FloorRoute floor;
  std::vector<std::string> modes{"upper", "undo", "delete"};
  bool refresh = false;  // Refresh against find -L, where listings give no types
  double refreshTarget = kAtFloor;
  std::string refreshWhyMissed{};
  std::string whyMissed{};  // of its rename commands, where it is known
  bool headline = false;    // its commands' rows in the README's figures
};

// Two decimals, or four below 0.01 (a listing's few requests per file).
std::string PerFile(double n) {
  char text[32];
  std::snprintf(text, sizeof text, n > 0 && n < 0.01 ? "%.4f" : "%.2f", n);
  return text;
}

// "7.00 round trips: lookup 3.00, getattr 2.00, rename 1.00"
std::string CountsText(const RequestCounts& counts) {
  std::string text = PerFile(RoundTrips(counts)) + " round trips:";
  for (std::size_t i = 0; i < counts.size(); ++i)
    text += (i ? ", " : " ") + counts[i].first + " " + PerFile(counts[i].second);
  return text;
}

void NoteCounts(const std::string& measure, const std::string& who, const std::string& out,
                const std::string& key, Notes& notes) {
  notes.requests.push_back({measure, who, FindCounts(out, "requests_" + key)});
}

// A group of rows that this run cannot measure, and why.
void LeaveOut(const std::string& rows, const std::string& why, Notes& notes) {
  std::printf("%s rows left out: %s\n", rows.c_str(), why.c_str());
  notes.leftOut.push_back(rows + ": " + why);
}

// The commands on one slow mount: widget-bench runs on it with `env`
// telling it how to steer the mount.
void MeasureOnSlowMount(const Options& o, const WindowBench& window, const std::string& locale,
                        const std::string& root, std::size_t size, const SlowMount& mount,
                        const std::vector<std::string>& env, Table& table, Notes& notes) {
  const std::string count = std::to_string(size), runs = std::to_string(o.slowRuns);
  for (const SlowRow& row : kSlowRows) {
    if (std::find(mount.modes.begin(), mount.modes.end(), row.mode) == mount.modes.end()) continue;
    std::vector<std::string> args{row.mode, root, count, runs, "--loops-only"};
    if (row.floorLoop) args.insert(args.end(), {"--floor", mount.floor.route});
    const std::string out = RunWindow(window, args, locale, env);
    const std::string measure = std::string(row.measure) + ", " + mount.tag;
    const char* floorWhat = row.undoOrder ? mount.floor.whatUndo : mount.floor.what;
    Line line{measure,
              locale,
              static_cast<std::size_t>(FindValue(out, "entries")),
              Summarise(FindSamples(out, "seconds")),
              false,
              row.reference,
              Summarise(FindSamples(out, row.referenceKey)),
              std::optional(row.target),
              row.floorLoop ? Summarise(FindSamples(out, "floor_seconds")) : Spread{}};
    line.floorWhat = row.floorLoop ? floorWhat : "the reference itself";
    if (row.floorLoop) line.whyMissed = mount.whyMissed;
    if (!row.floorLoop) line.floorLevel = 1;
    line.headline = mount.headline;
    table.Add(std::move(line));
    if (row.ping) AddLongestPing(out, locale, table);
    if (env.empty()) continue;  // no file system to count the requests
    NoteCounts(measure, "ours", out, "seconds", notes);
    NoteCounts("", row.reference, out, row.referenceKey, notes);
    if (row.floorLoop) NoteCounts("", floorWhat, out, "floor_seconds", notes);
  }
  if (!mount.refresh) return;
  // A fill that looks every name up one after another, as find does, takes
  // a round trip a file: that plain loop is the floor, and ours, which
  // looks them up side by side, goes far under it; its time is bounded too.
  const std::string out = RunWindow(window, {"refresh", root, count, runs}, locale, env);
  const std::string measure = "Refresh, " + mount.tag;
  const auto entries = static_cast<std::size_t>(FindValue(out, "entries"));
  const Spread ours = Summarise(FindSamples(out, "seconds"));
  Line line{measure,
            locale,
            entries,
            ours,
            false,
            "find -L -maxdepth 1 -type f",
            Summarise(FindSamples(out, "reference_seconds")),
            std::optional(mount.refreshTarget),
            {}};
  line.floorWhat = "the reference itself";
  line.floorLevel = 1;
  line.whyMissed = mount.refreshWhyMissed;
  table.Add(std::move(line));
  if (env.empty()) return;
  table.Add({"  its time", locale, entries, ours, true, "", {}, std::optional(0.3), {}, "s"});
  NoteCounts(measure, "ours", out, "seconds", notes);
  NoteCounts("", "find -L -maxdepth 1 -type f", out, "reference_seconds", notes);
}

// The operations again on the slow test file system, mounted afresh for
// each kind with the delay in every request.
void MeasureSlowOperations(const Options& o, const WindowBench& window, const std::string& locale,
                           Table& table, Notes& notes) {
#ifdef QM_SLOWFS
  if (o.slowSize == 0) return;
  for (const auto& kind : o.slowMounts) {
    qmtest::SlowFsOptions options{.delay_us = o.slowDelayUs};
    SlowMount mount{"slowfs typed", kNoReplaceLoop};
    if (kind == "untyped") {
      options.untyped = true;
      mount = {"slowfs untyped", kNoReplaceLoop};
      mount.refresh = true;
    } else if (kind == "noreplace") {
      options.refuse_noreplace = true;
      mount = {"slowfs refuses NOREPLACE", kLinkLoop};
    } else if (kind == "kept") {
      options.entry_timeout = options.attr_timeout = 1.0;
      mount = {"slowfs typed, names kept 1 s", kNoReplaceLoop};
    } else if (kind == "noreplace-kept") {
      options.refuse_noreplace = true;
      options.entry_timeout = options.attr_timeout = 1.0;
      mount = {"slowfs refuses NOREPLACE, names kept 1 s", kLinkLoop};
    }
    qmtest::SlowFs fs(options);
    if (fs.state() != qmtest::SlowFs::State::Mounted) {
      LeaveOut(mount.tag, fs.why(), notes);
      continue;
    }
    // The daemon's control socket lies beside the mount point.
    const std::string control = fs.path().substr(0, fs.path().rfind('/')) + "/control.sock";
    if (access(control.c_str(), F_OK) != 0) throw std::runtime_error("no control socket at " + control);
    MeasureOnSlowMount(
        o, window, locale, fs.path(), o.slowSize, mount,
        {"QM_BENCH_SLOWFS_CONTROL=" + control, "QM_BENCH_DELAY_US=" + std::to_string(o.slowDelayUs)}, table,
        notes);
  }
#else
  (void)o, (void)window, (void)locale, (void)table;
  LeaveOut("slow file system", "built without qm-slowfs", notes);
#endif
}

// The round trip of the mount: one stat of a name that is not there goes
// to the server every time (sshfs keeps no negative entries), `samples`
// times over; the seconds of each, and the requests it took.
std::vector<double> StatSeconds(const std::string& folder, int samples) {
  std::vector<double> seconds;
  struct stat st;
  for (int i = 0; i < samples; ++i) {
    const std::string path = folder + "/no-such-file-" + std::to_string(i);
    const double start = NowSeconds();
    const int result = stat(path.c_str(), &st);
    seconds.push_back(NowSeconds() - start);
    if (result == 0 || errno != ENOENT) throw std::runtime_error("stat found " + path);
  }
  return seconds;
}

// The operations on sshfs, through the relay's delay each way.
void MeasureSshfs(const Options& o, const WindowBench& window, const std::string& relay,
                  const std::string& locale, Table& table, Notes& notes) {
  if (o.sshfsSize == 0) return;
  SshfsMount mount(relay, o.sshfsDelayUs);
  if (!mount.Mounted()) {
    LeaveOut("sshfs", mount.why(), notes);
    return;
  }
  constexpr int kStats = 50;
  mount.TakeCounts();
  const Spread stat = Summarise(StatSeconds(mount.path(), kStats));
  const RequestCounts statRequests = MedianCounts({mount.TakeCounts()}, kStats);
  char line[256];
  std::snprintf(line, sizeof line,
                "sshfs through qm-sftp-relay, %u us each way: one stat of a missing name %.2f ms "
                "[%.2f-%.2f], median of %d; %s each",
                o.sshfsDelayUs, stat.median * 1e3, stat.min * 1e3, stat.max * 1e3, kStats,
                CountsText(statRequests).c_str());
  notes.mounts.push_back(line);
  char tag[64];
  std::snprintf(tag, sizeof tag, "sshfs, %g ms round trip", 2 * o.sshfsDelayUs / 1000.0);
  SlowMount slow{tag, kLinkLoop, {"upper"}};
  slow.headline = true;
  MeasureOnSlowMount(
      o, window, locale, mount.path(), o.sshfsSize, slow,
      {"QM_BENCH_RELAY_STATE=" + mount.statePath(), "QM_BENCH_DELAY_US=" + std::to_string(o.sshfsDelayUs)},
      table, notes);
}

// Whether lookups of one folder run side by side on a mount: `kNames` new
// names looked up one after another, in turn with as many looked up at
// once, each thread one name; the medians of the rounds.
std::string ParallelLookups(const std::string& mount) {
  constexpr int kNames = 64, kRounds = 5;
  const std::string folder = mount + "/lookups";
  mkdir(folder.c_str(), 0755);
  for (int i = 0; i < 2 * kNames * kRounds; ++i) qmtest::Touch(folder + "/f" + std::to_string(i));
  std::vector<double> serial, parallel;
  int next = 0;
  for (int round = 0; round < kRounds; ++round) {
    struct stat st;
    double start = NowSeconds();
    for (int i = 0; i < kNames; ++i) lstat((folder + "/f" + std::to_string(next++)).c_str(), &st);
    serial.push_back(NowSeconds() - start);
    std::vector<std::thread> threads;
    start = NowSeconds();
    for (int i = 0; i < kNames; ++i)
      threads.emplace_back([path = folder + "/f" + std::to_string(next++)] {
        struct stat s;
        lstat(path.c_str(), &s);
      });
    for (auto& t : threads) t.join();
    parallel.push_back(NowSeconds() - start);
  }
  const double one = Summarise(serial).median, many = Summarise(parallel).median;
  char line[256];
  std::snprintf(line, sizeof line,
                "SMB share through GVfs's FUSE bridge: %d lookups of new names %.1f ms one after another, "
                "%.1f ms all at once (medians of %d in turn): they %s",
                kNames, one * 1e3, many * 1e3, kRounds,
                many < 0.5 * one ? "run side by side" : "do not run side by side");
  return line;
}

// UPPER CASE, Undo, Redo, lower case and Refresh of --smb-size files on
// an SMB share that a private Samba serves on 127.0.0.1, mounted by GVfs and
// reached through its FUSE bridge, as GNOME Files hands a share over. The
// share folds case and takes RENAME_NOREPLACE, so the safe route of a
// case-only rename is two of them, aside and on. Its listings give no
// types, and the bridge lets the kernel send one lookup of a folder at a
// time, so a fill cannot beat find there, only match it.
void MeasureShare(const Options& o, const WindowBench& window, const std::string& locale, Table& table,
                  Notes& notes) {
  if (o.smbSize == 0) return;
  qmtest::Volume share(qmtest::VolumeKind::SmbShare);
  if (share.state() != qmtest::Volume::State::Mounted) {
    LeaveOut("SMB share", share.why(), notes);
    return;
  }
  notes.mounts.push_back(ParallelLookups(share.path()));
  SlowMount mount{"SMB share through GVfs", kAsideOnLoop, {"upper", "undo", "redo", "lower"}, true, 1.0};
  mount.headline = true;
  mount.refreshWhyMissed =
      "the bridge sends one lookup of a folder at a time (see the notes), so a fill can match find there, "
      "not "
      "beat it";
  MeasureOnSlowMount(o, window, locale, share.path(), o.smbSize, mount, {}, table, notes);
}

// The same commands on --exfat-size files of an exFAT volume on a loop
// device through exfat-fuse, as a USB stick or a camera card is mounted:
// it folds case and has neither RENAME_NOREPLACE nor hard links, so the
// safe route is a rename aside, a look at the new name and a rename on.
void MeasureExfat(const Options& o, const WindowBench& window, const std::string& locale, Table& table,
                  Notes& notes) {
  if (o.exfatSize == 0) return;
  qmtest::Volume volume(qmtest::VolumeKind::Exfat);
  if (volume.state() != qmtest::Volume::State::Mounted) {
    LeaveOut("exFAT", volume.why(), notes);
    return;
  }
  SlowMount mount{"exFAT through exfat-fuse", kCheckedLoop, {"upper", "undo", "redo", "lower"}};
  mount.whyMissed =
      "each request runs on one of io_uring's kernel workers, which costs more than the plain call on this "
      "mount: the same requests in io_uring chains of 64, without the window, took 1.09 to 1.20 times the "
      "plain loop here (medians of 15, taken in turn)";
  Options rounds = o;
  rounds.slowRuns = o.exfatRuns;
  MeasureOnSlowMount(rounds, window, locale, volume.path(), o.exfatSize, mount, {}, table, notes);
}

// The machine's load, printed with the figures: other work on the machine
// slows every figure, ours and the references alike, but not evenly.
std::string LoadAverage(const LoadAverages& load) {
  if (load[0] < 0) return "load average unknown";
  char text[64];
  std::snprintf(text, sizeof text, "load average %.2f (1 min), %.2f (5 min)", load[0], load[1]);
  return text;
}

int Run(const Options& o, const std::string& self) {
  std::optional<WindowBench> window;
  if (o.window) {
    window = WindowBench{self.substr(0, self.rfind('/') + 1) + "widget-bench"};
    if (access(window->program.c_str(), X_OK) != 0) throw std::runtime_error("no " + window->program);
    if (access(window->withXvfb.c_str(), X_OK) != 0) throw std::runtime_error("no " + window->withXvfb);
  }
  const bool fills = o.only.count("fill") > 0, memory = o.only.count("memory") > 0 && o.memorySize > 0;
  const bool operations = window && o.only.count("ops") > 0;
  if (fills) {
    for (const std::size_t size : o.sizes) EnsureBenchFolder(o.root, size);
  }
  if (memory || (operations && o.memorySize > 0)) EnsureBenchFolder(o.root, o.memorySize);
  RunFacts facts{.started = UtcNow(),
                 .rounds = o.runs,
                 .slowRounds = o.slowRuns,
                 .exfatRounds = o.exfatRuns,
                 .root = o.root,
                 .arguments = o.arguments};
  ReadMachineFacts(facts, QM_SOURCE_DIR);
  facts.loadBefore = ReadLoadAverages();
  std::printf(
      "median [min-max] of %d runs each (%d on slow and network mounts, %d on exFAT), taken in turn with the "
      "reference;\n"
      "folders under %s; window figures on Xvfb at 96 dpi; %s\n",
      o.runs, o.slowRuns, o.exfatRuns, o.root.c_str(), LoadAverage(facts.loadBefore).c_str());
  Table table;
  table.Header();
  for (const auto& locale : o.locales) {
    if (!std::setlocale(LC_ALL, locale.c_str())) throw std::runtime_error("no locale " + locale);
    table.Group("fill");
    if (fills) {
      for (const std::size_t size : o.sizes)
        MeasureFills(o, window ? &*window : nullptr, locale, size, table);
    }
    table.Group("memory");
    if (memory) MeasureMemory(o, self, window ? &*window : nullptr, locale, table);
    table.Group("ops");
    if (operations) MeasureOperations(o, *window, locale, table);
    if (o.only.count("ops") && o.memorySize > 0 && locale == o.locales.front())
      MeasureJournalBytes(o, locale, o.memorySize, table);
    if (operations && locale == o.locales.front()) MeasurePreview(o, *window, locale, table);
  }
  Notes notes;
  table.Group("slow");
  if (window && o.only.count("slow")) MeasureSlowOperations(o, *window, o.locales.front(), table, notes);
  table.Group("sshfs");
  if (window && o.only.count("sshfs")) {
    const std::string relay = self.substr(0, self.rfind('/') + 1) + "qm-sftp-relay";
    MeasureSshfs(o, *window, relay, o.locales.front(), table, notes);
  }
  table.Group("volumes");
  if (window && o.only.count("smb")) MeasureShare(o, *window, o.locales.front(), table, notes);
  if (window && o.only.count("exfat")) MeasureExfat(o, *window, o.locales.front(), table, notes);
  if (!notes.requests.empty()) {
    std::printf(
        "\nrequests per file of each measured run, median of the runs (qm-slowfs's counts; on sshfs\n"
        "the SFTP requests that the relay passed on):\n");
    for (const auto& note : notes.requests) {
      std::printf("  %-36s %-28s %s\n", note.measure.c_str(), note.who.c_str(),
                  CountsText(note.counts).c_str());
    }
  }
  for (const auto& note : notes.mounts) std::printf("%s\n", note.c_str());
  facts.loadAfter = ReadLoadAverages();
  facts.finished = UtcNow();
  std::printf("%s; %s\n",
              !table.AnyTarget() ? "no target measured"
              : table.AllMet()   ? "every target met"
                                 : "some targets missed (NO above)",
              LoadAverage(facts.loadAfter).c_str());
  const std::string json = o.json.empty() ? self.substr(0, self.rfind('/') + 1) + "results.json" : o.json;
  WriteResultsJson(json, facts, table, notes);
  std::printf("results written to %s\n", json.c_str());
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
