// SPDX-License-Identifier: MIT
// The file list through the real window, on an X display (run-bench starts
// it under tools/with-xvfb): the window is created and shown as the program
// does it, and every figure covers the handler and the drawing that follows
// it, until no event is pending and every window update has been processed.
//
//   widget-bench fill DIR RUNS
//       sets the chooser text to DIR until its rows are drawn, in turn with
//       `ls -1 DIR` and the read floor -> entries=N seconds=S,S,...
//       reference_seconds=S,... floor_seconds=S,... first_seconds=X (the
//       first fill of the new window, before the runs)
//   widget-bench memory DIR
//       the peak resident size of the whole process for that fill, above
//       the shown empty window -> entries=N peak_bytes=X resident_bytes=X
//   widget-bench select-all DIR RUNS
//       Select all on the filled list, in turn with gtk_tree_selection_
//       select_all called directly and `ls -1 DIR` -> entries=N
//       seconds=S,... toolkit_seconds=S,... reference_seconds=S,...
//   widget-bench upper ROOT COUNT RUNS
//       UPPER CASE on COUNT selected lower-case files, in turn with a plain
//       loop of rename() over the same files in the same order and in the
//       order they were made -> entries=N seconds=S,...
//       reference_seconds=S,... made_order_seconds=S,... ping_ms=X,... (the
//       longest answer to a window manager's ping during each of ours)
//   widget-bench lower ROOT COUNT RUNS
//       the same for lower case on COUNT selected UPPER-CASE files, the
//       folder put back in upper case after each run -> the same keys
//   widget-bench undo ROOT COUNT RUNS
//       Ctrl+Z after UPPER CASE on COUNT selected lower-case files, in turn
//       with a plain loop of rename() that makes the same renames in the
//       same order (last file first); also UPPER CASE itself, the
//       recording of its undo step alone, and its floor: the bytes of the
//       same paths copied into one buffer reserved for them -> entries=N
//       seconds=S,... reference_seconds=S,... upper_seconds=S,...
//       record_seconds=S,... record_floor_seconds=S,... history_bytes=X
//       path_bytes=X (the step's heap, its paths' bytes)
//   widget-bench redo ROOT COUNT RUNS
//       Ctrl+Shift+Z after UPPER CASE and Ctrl+Z on COUNT selected
//       lower-case files (neither timed), in turn with a plain loop of
//       rename() that makes the same renames in the same order (first file
//       first, as UPPER CASE made them) -> entries=N seconds=S,...
//       reference_seconds=S,...
//   widget-bench delete ROOT COUNT RUNS
//       Delete (answered Yes) of COUNT selected files until the list is read
//       again, in turn with `find DIR -maxdepth 1 -type f -delete` and a
//       loop of unlink() in Delete's order -> entries=N seconds=S,...
//       reference_seconds=S,... same_order_seconds=S,... ping_ms=X,...
//   widget-bench handover DIR RUNS
//       a new window started on one file in ten of DIR, as the command
//       line hands them over (the folder filled, those files selected, the
//       first one current), until drawn, in turn with one started on DIR;
//       then the same files dropped onto a shown window, in turn with its
//       fill of DIR -> entries=N handed=N seconds=S,... fill_seconds=S,...
//       drop_seconds=S,... drop_fill_seconds=S,...
//   widget-bench refresh ROOT COUNT RUNS
//       Refresh of the shown list of COUNT files until it is drawn again, in
//       turn with `find -L DIR -maxdepth 1 -type f` -> entries=N
//       seconds=S,... reference_seconds=S,...
//
//   widget-bench undo-restart ROOT COUNT RUNS
//       UPPER CASE on COUNT selected lower-case files in a new window, that
//       window destroyed and another made on the folder, as the next start,
//       and Ctrl+Z there, which brings the folder's history back from the
//       journal; in turn with the same Ctrl+Z in the window that made the
//       command. Each starts from an empty journal -> entries=N seconds=S,...
//       same_window_seconds=S,... (the key to the end of the drawing after
//       it) first_move_seconds=S,... same_window_first_move_seconds=S,...
//       (the key to the first move, as an inotify watch on the folder sees
//       it)
//   widget-bench preview ROOT COUNT RUNS
//       Find & replace on COUNT selected files, the Find prompt answered with
//       a text in every name, then RUNS keys typed one at a time into the
//       Replace prompt, each a different letter; then Cancel, and no file is
//       renamed -> entries=N seconds=S,... (the key to the count complete for
//       the new text, no longer "so far", and the list's first rows drawn)
//       ping_ms=X,... (the longest answer to a window manager's ping
//       meanwhile) key_shown_ms=X,... (the key to the field drawn with it)
//
// The options come after the mode's words, in any order.
// upper, lower, undo, redo and delete take --loops-only: the plain loops in
// the command's order are then the only references (no made-order loop, no
// record figures, no find -delete), for the slow mounts where every run
// takes seconds.
// upper, lower, undo and redo take --floor ROUTE: one more loop in the
// command's order, floor_seconds, makes the same renames by the plainest
// route that never replaces a file on that mount, each call's failure
// fatal:
//   noreplace  renameat2 with RENAME_NOREPLACE
//   aside-on   RENAME_NOREPLACE to a name of its own in the folder, then
//              RENAME_NOREPLACE to the new name (a case-only rename where
//              names fold case: an SMB share through GVfs)
//   checked    rename() aside, lstat() of the new name (it must be
//              absent), rename() to it (no RENAME_NOREPLACE, no hard
//              links: exFAT through FUSE)
//   link       link() to the new name, then unlink() of the old one
//              (RENAME_NOREPLACE refused, hard links there: sshfs)
// Every mode takes --no-journal: the rename journal is then named under a
// regular file, so that the commands run without it, as where it cannot be
// kept.
//
// Every S is one run: the caller takes the median and the range. Each
// reference starts as the command does, from the folder just listed in the
// window. The working folders of upper, undo, delete and refresh are made
// under ROOT. The locale is the one in the environment, as for the program.
//
// With QM_TEST_NO_IO_URING=1 in the environment a seccomp filter forbids
// io_uring to the process, as on a system without it: the commands then
// make the plain calls (no_io_uring.h).
//
// On a slow mount that run-bench steers (QM_BENCH_SLOWFS_CONTROL or
// QM_BENCH_RELAY_STATE, with QM_BENCH_DELAY_US; request_meter.h) the delay
// is on only while a measured part runs, and each measured part's requests
// are counted: the report then has requests_KEY=kind:N;kind:N;... for each
// KEY of seconds, the median per file over the runs.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "bench_folders.h"
#include "bench_measure.h"
#include "core/fileops.h"
#include "core/journal.h"
#include "core/listing.h"
#include "core/rename_history.h"
#include "core/transforms.h"
#include "no_io_uring.h"
#include "process_memory.h"
#include "request_meter.h"
#include "toolkit_idle.h"
#include "unit1.h"
#include "widget_bench_preview.h"
#include "widgets/application.h"
#include "wm_ping.h"

namespace qm::bench {
namespace {

// A system call failed: the error with errno's text.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void Require(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error(what);
}

// --- Folders -----------------------------------------------------------------

void MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Fail("cannot make " + path);
}

// The names in a folder but "." and "..", in no particular order.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) Fail("cannot read " + folder);
  while (const dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(dir);
  return names;
}

void RemoveAllIn(const std::string& folder) {
  for (const auto& name : FolderNames(folder)) unlink((folder + "/" + name).c_str());
}

// `count` distinct names of the benchmark's kind, links left out (find
// -type f deletes none), each lower-cased when `lower` is set.
std::vector<std::string> WorkNames(std::size_t count, bool lower) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (std::size_t i = 0; names.size() < count; ++i) {
    if (IsBenchLink(i)) continue;
    std::string name = BenchFileName(i);
    if (lower) name = LowerCaseAscii(name);
    if (seen.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

void CreateFiles(const std::string& folder, const std::vector<std::string>& names) {
  const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) Fail("cannot open " + folder);
  for (const auto& name : names) {
    const int fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) Fail("cannot make " + folder + "/" + name);
    close(fd);
  }
  close(dirFd);
}

// Writes out what the file system still holds back (the files just made,
// the renames just done), so that no measurement pays for the one before.
void Settle() { sync(); }

// --- The window ------------------------------------------------------------------

TForm1& ShowWindow() {
  Application.CreateForm(Form1);
  Form1->Show();
  if (!Form1->WaitUntilLaidOut(std::chrono::seconds(20)))
    throw std::runtime_error("the window was not shown");
  RunToolkitUntilIdle();
  return *Form1;
}

// Sets the chooser text and waits until the list holds `expected` rows and
// they are drawn; returns the seconds it took.
double FillSeconds(TForm1& form, const std::string& folder, int expected) {
  const double start = NowSeconds();
  form.DirectoryEdit1->SetDirectory(folder);
  while (form.FileListBox1->Items.Count() != expected) {
    if (NowSeconds() - start > 600) throw std::runtime_error("the list never got its rows");
    gtk_main_iteration_do(FALSE);
  }
  RunToolkitUntilIdle();
  return NowSeconds() - start;
}

int SelectedCount(TForm1& form) {
  return gtk_tree_selection_count_selected_rows(gtk_tree_view_get_selection(form.FileListBox1->TreeView()));
}

// Select all on the filled list, drawn, with every row selected.
void SelectAllRows(TForm1& form, int expected) {
  form.ButtonSelectAll->Click();
  RunToolkitUntilIdle();
  Require(SelectedCount(form) == expected, "Select all left rows unselected");
}

// The working directory: a fresh empty folder of our own, so that no
// settings file fills the list at start, and the folder that the list
// shows between two fills of the same folder.
std::string scratch;

const std::string& EmptyFolder() { return scratch; }

// --- The slow mount's delay and requests -----------------------------------------

// The mount that run-bench steers, or null.
std::unique_ptr<RequestMeter> meter;
// The requests of each measured part, by its key of seconds, a list per run.
std::map<std::string, std::vector<RequestCounts>> requests;

// Runs the measured part of a run and gives the seconds it took, the
// mount's delay on and its requests counted under `key`. A null key is a
// preparation: no delay, nothing counted.
double Metered(const char* key, const std::function<void()>& part) {
  const bool metered = meter && key;
  if (metered) meter->Begin();
  const double start = NowSeconds();
  part();
  const double seconds = NowSeconds() - start;
  if (metered) requests[key].push_back(meter->End());
  return seconds;
}

// " requests_KEY=..." for every key measured, per file.
std::string RequestReport(int entries) {
  std::string text;
  for (const auto& [key, runs] : requests)
    text += " requests_" + key + "=" + FormatCounts(MedianCounts(runs, entries));
  return text;
}

// --- The modes -------------------------------------------------------------------

// `ls -1 DIR` in the locale of the environment, as run-bench gives it.
double LsSeconds(const std::string& folder) {
  const char* locale = std::getenv("LC_ALL");
  return RunCommand({"ls", "-1", folder}, locale ? locale : "C", false).seconds;
}

// Prints "entries=N" and then each contender's samples as "key=S,S,...".
void Report(int entries, const std::vector<const char*>& keys,
            const std::vector<std::vector<double>>& samples, const std::string& more = "") {
  std::printf("entries=%d", entries);
  for (std::size_t i = 0; i < keys.size(); ++i)
    std::printf(" %s=%s", keys[i], FormatSamples(samples[i]).c_str());
  std::printf("%s%s\n", more.c_str(), RequestReport(entries).c_str());
}

int Fill(const std::string& folder, int runs) {
  TForm1& form = ShowWindow();
  const std::string& empty = EmptyFolder();
  const int expected = static_cast<int>(ReadFolder(folder).size());
  const double first = FillSeconds(form, folder, expected);
  const auto samples =
      Interleave(runs, {[&] {
                          FillSeconds(form, empty, 0);
                          return FillSeconds(form, folder, expected);
                        },
                        [&] { return LsSeconds(folder); }, [&] { return ReadFloorSeconds(folder); }});
  Report(expected, {"seconds", "reference_seconds", "floor_seconds"}, samples,
         " first_seconds=" + std::to_string(first));
  return 0;
}

int Memory(const std::string& folder) {
  TForm1& form = ShowWindow();
  RunToolkitUntilIdle();
  ResetPeak();
  const long base = StatusBytes("VmRSS:");
  form.DirectoryEdit1->SetDirectory(folder);
  RunToolkitUntilIdle();
  const long peak = StatusBytes("VmHWM:");
  const long resident = StatusBytes("VmRSS:");
  std::printf("entries=%d peak_bytes=%ld resident_bytes=%ld\n", form.FileListBox1->Items.Count(), peak - base,
              resident - base);
  return 0;
}

int SelectAll(const std::string& folder, int runs) {
  TForm1& form = ShowWindow();
  const int expected = static_cast<int>(ReadFolder(folder).size());
  FillSeconds(form, folder, expected);
  GtkTreeSelection* selection = gtk_tree_view_get_selection(form.FileListBox1->TreeView());
  const auto selectAll = [&](const std::function<void()>& select) {
    gtk_tree_selection_unselect_all(selection);
    RunToolkitUntilIdle();
    const double start = NowSeconds();
    select();
    RunToolkitUntilIdle();
    const double seconds = NowSeconds() - start;
    Require(SelectedCount(form) == expected, "Select all left rows unselected");
    return seconds;
  };
  // The toolkit's own call on the same view bounds what the button can do.
  const auto samples =
      Interleave(runs, {[&] { return selectAll([&] { form.ButtonSelectAll->Click(); }); },
                        [&] { return selectAll([&] { gtk_tree_selection_select_all(selection); }); },
                        [&] { return LsSeconds(folder); }});
  Report(expected, {"seconds", "toolkit_seconds", "reference_seconds"}, samples);
  return 0;
}

// Gives every file of `names` (their lower-case names) in `folder` its name
// in upper case when `upper` is set, otherwise in lower case, from the
// other, so that each run starts from the same folder.
void RestoreCase(const std::string& folder, const std::vector<std::string>& names, bool upper) {
  for (const auto& name : names) {
    const std::string upperName = UpperCaseAscii(name);
    if (upperName == name) continue;
    const std::string from = folder + "/" + (upper ? name : upperName);
    const std::string to = folder + "/" + (upper ? upperName : name);
    std::rename(from.c_str(), to.c_str());
  }
}

std::size_t CountNames(const std::string& folder, const std::vector<std::string>& names, bool upper) {
  std::set<std::string> wanted;
  for (const auto& n : names) wanted.insert(upper ? UpperCaseAscii(n) : n);
  std::size_t found = 0;
  for (const auto& n : FolderNames(folder)) found += wanted.count(n);
  return found;
}

// Whether the folder holds every file of `names` in that case and nothing
// else: a loop that left a file under a name of its own in between fails.
bool AllNamed(const std::string& folder, const std::vector<std::string>& names, bool upper) {
  const std::vector<std::string> present = FolderNames(folder);
  std::set<std::string> wanted;
  for (const auto& n : names) wanted.insert(upper ? UpperCaseAscii(n) : n);
  return present.size() == names.size() &&
         std::all_of(present.begin(), present.end(),
                     [&](const std::string& n) { return wanted.count(n) != 0; });
}

// The paths of a case-only rename of the files `order` names (in lower
// case), each to its upper-case name or, unless `toUpper`, back.
struct RenamePaths {
  std::vector<std::string> from, to;
};

RenamePaths CaseRenamePaths(const std::string& folder, const std::vector<std::string>& order, bool toUpper) {
  RenamePaths p;
  p.from.reserve(order.size());
  p.to.reserve(order.size());
  for (const auto& name : order) {
    p.from.push_back(folder + "/" + name);
    p.to.push_back(folder + "/" + UpperCaseAscii(name));
  }
  if (!toUpper) std::swap(p.from, p.to);
  return p;
}

// A plain loop of rename() over the files, each to its upper-case name (or
// back): the seconds it took, metered under `key` unless it is null.
double RenameLoopSeconds(const std::string& folder, const std::vector<std::string>& order,
                         bool toUpper = true, const char* key = nullptr) {
  const RenamePaths p = CaseRenamePaths(folder, order, toUpper);
  return Metered(key, [&] {
    for (std::size_t i = 0; i < p.from.size(); ++i) {
      if (std::rename(p.from[i].c_str(), p.to[i].c_str()) != 0) Fail("rename " + p.from[i]);
    }
  });
}

// --- The floor of a rename that replaces nothing ----------------------------------

// rename() replaces a file that holds the new name, which the program never
// does; a rename that cannot replace one costs what its mount makes it
// cost. Each route is the plainest loop of calls that is safe on the mounts
// it is named for, and so the least any rename command there can take.
enum class FloorRoute {
  NoReplace,  // renameat2 with RENAME_NOREPLACE
  AsideOn,    // aside to a name of its own, then on, each with RENAME_NOREPLACE:
              // a case-only rename where the file system folds case
  Checked,    // rename() aside, the new name looked up (it must be absent),
              // rename() on: no RENAME_NOREPLACE and no hard links (exFAT)
  Link,       // link() then unlink(): RENAME_NOREPLACE refused, hard links
              // there (sshfs)
};

std::optional<FloorRoute> FloorRouteNamed(const std::string& name) {
  if (name == "noreplace") return FloorRoute::NoReplace;
  if (name == "aside-on") return FloorRoute::AsideOn;
  if (name == "checked") return FloorRoute::Checked;
  if (name == "link") return FloorRoute::Link;
  return std::nullopt;
}

void RenameNoReplaceOrFail(const std::string& from, const std::string& to) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
  const long rc = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
#else
  const long rc = syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
#endif
  if (rc != 0) Fail("renameat2 RENAME_NOREPLACE " + from + " -> " + to);
}

void RenameOrFail(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) Fail("rename " + from + " -> " + to);
}

// One file's rename by the route, from `from` to `to` by way of `aside`
// where the route goes aside.
using FloorStep = void (*)(const std::string& from, const std::string& aside, const std::string& to);

FloorStep FloorStepOf(FloorRoute route) {
  switch (route) {
    case FloorRoute::NoReplace:
      return [](const std::string& from, const std::string&, const std::string& to) {
        RenameNoReplaceOrFail(from, to);
      };
    case FloorRoute::AsideOn:
      return [](const std::string& from, const std::string& aside, const std::string& to) {
        RenameNoReplaceOrFail(from, aside);
        RenameNoReplaceOrFail(aside, to);
      };
    case FloorRoute::Checked:
      return [](const std::string& from, const std::string& aside, const std::string& to) {
        RenameOrFail(from, aside);
        struct stat st;
        if (lstat(to.c_str(), &st) == 0) throw std::runtime_error("the new name is taken: " + to);
        if (errno != ENOENT) Fail("lstat " + to);
        RenameOrFail(aside, to);
      };
    case FloorRoute::Link:
      return [](const std::string& from, const std::string&, const std::string& to) {
        if (link(from.c_str(), to.c_str()) != 0) Fail("link " + from + " -> " + to);
        if (unlink(from.c_str()) != 0) Fail("unlink " + from);
      };
  }
  throw std::logic_error("no such floor route");
}

bool GoesAside(FloorRoute route) { return route == FloorRoute::AsideOn || route == FloorRoute::Checked; }

// The loop of the route over the files, as RenameLoopSeconds goes: the
// paths (and the names aside, one for each file) are made before the clock
// starts.
double FloorLoopSeconds(FloorRoute route, const std::string& folder, const std::vector<std::string>& order,
                        bool toUpper, const char* key) {
  const RenamePaths p = CaseRenamePaths(folder, order, toUpper);
  std::vector<std::string> aside(p.from.size());
  if (GoesAside(route)) {
    // The names aside are those a command's journaled moves take (a token
    // of 16 hex digits, then the move's index): on a file system that keeps
    // a name's length in its folder's entries (exFAT), a longer name costs
    // more to write.
    const std::string token = "0123456789abcdef";
    for (std::size_t i = 0; i < aside.size(); ++i)
      aside[i] = folder + "/" + qm::TemporaryStem(token, i) + ".tmp";
  }
  const FloorStep step = FloorStepOf(route);
  return Metered(key, [&] {
    for (std::size_t i = 0; i < p.from.size(); ++i) step(p.from[i], aside[i], p.to[i]);
  });
}

// What the renaming modes take after RUNS.
struct RenameOptions {
  bool loopsOnly = false;
  std::optional<FloorRoute> floor;
};

// --- The renaming modes ----------------------------------------------------------

// The folder an operation works in, made if missing and emptied.
std::string EmptyWorkFolder(const std::string& root, const std::string& kind, std::size_t count) {
  const std::string folder = root + "/" + kind + "-" + std::to_string(count);
  MakeFolder(root);
  MakeFolder(folder);
  RemoveAllIn(folder);
  return folder;
}

// Lists `folder` afresh in the window, as every run starts: on a mount
// that keeps what it has read (sshfs), the command and the loop then find
// the same names known.
void ListAgain(TForm1& form, const std::string& folder, int expected) {
  FillSeconds(form, EmptyFolder(), 0);
  FillSeconds(form, folder, expected);
}

double LongestPingMs(TForm1& form, const std::function<void()>& command);

// A folder of `count` files of its own, all in lower case, or all in upper
// case for a command towards lower case, listed in the shown window, and
// the list's order. The commands rename in list order, and so do the loops
// they are measured against: on ext4 the order alone changes the time of
// the renames (the order the files were made in is the quickest), which is
// no cost of ours.
struct RenameWork {
  std::string folder;
  std::vector<std::string> names;  // in lower case, in the order they were made
  TForm1* form = nullptr;
  int expected = 0;
  std::vector<std::string> listOrder;  // the list's names, in lower case
  bool toUpper = true;                 // the command's direction

  // One UPPER CASE (or lower case) over every file, freshly listed and
  // selected: the time of the click until the list is drawn, metered under
  // `key` unless null; the longest ping answer of that part joins `pings`,
  // if given.
  double CaseCommandSeconds(const char* key, std::vector<double>* pings = nullptr) const {
    ListAgain(*form, folder, expected);
    SelectAllRows(*form, expected);
    Settle();
    double seconds = 0;
    const auto command = [&] {
      seconds = Metered(key, [&] {
        (toUpper ? form->ButtonUpperCase1 : form->ButtonLowerCase)->Click();
        RunToolkitUntilIdle();
      });
    };
    if (pings) {
      pings->push_back(LongestPingMs(*form, command));
    } else {
      command();
    }
    Require(CountNames(folder, names, toUpper) == names.size(),
            toUpper ? "UPPER CASE missed files" : "lower case missed files");
    return seconds;
  }

  // A loop of renames in the command's direction, from the folder as the
  // command starts (just listed in the window), checked and the folder
  // restored afterwards.
  double LoopSeconds(const std::function<double()>& renames) const {
    ListAgain(*form, folder, expected);
    Settle();
    const double seconds = renames();
    Require(AllNamed(folder, names, toUpper), "the loop did not give every file its new name");
    RestoreCase(folder, names, !toUpper);
    Require(AllNamed(folder, names, !toUpper), "the folder was not restored");
    return seconds;
  }
};

RenameWork ListRenameWork(const std::string& root, const char* kind, std::size_t count, bool toUpper = true) {
  RenameWork w;
  w.folder = EmptyWorkFolder(root, kind, count);
  w.names = WorkNames(count, true);
  w.toUpper = toUpper;
  if (toUpper) {
    CreateFiles(w.folder, w.names);
  } else {
    std::vector<std::string> upper;
    for (const auto& name : w.names) upper.push_back(UpperCaseAscii(name));
    CreateFiles(w.folder, upper);
  }
  w.form = &ShowWindow();
  w.expected = static_cast<int>(w.names.size());
  FillSeconds(*w.form, w.folder, w.expected);
  for (int i = 0; i < w.expected; ++i) w.listOrder.push_back(LowerCaseAscii(w.form->FileListBox1->Items[i]));
  return w;
}

// The longest answer to a window manager's ping while `command` runs, in ms.
double LongestPingMs(TForm1& form, const std::function<void()>& command) {
  qmtest::WmPing ping(form.Window());
  Require(ping.Usable(), "the window cannot be pinged");
  ping.Start();
  command();
  ping.Stop();
  return static_cast<double>(ping.Longest().count());
}

std::string PingReport(const std::vector<double>& pings) { return " ping_ms=" + FormatSamples(pings); }

// The contenders of a mode and the keys their samples are reported under.
struct Contenders {
  std::vector<const char*> keys;
  std::vector<std::function<double()>> runs;
  void Add(const char* key, std::function<double()> run) {
    keys.push_back(key);
    runs.push_back(std::move(run));
  }
};

// UPPER CASE, or lower case unless `toUpper`, over every file.
int CaseCommand(const std::string& root, std::size_t count, int runs, const RenameOptions& options,
                bool toUpper) {
  const RenameWork w = ListRenameWork(root, toUpper ? "upper" : "lower", count, toUpper);
  std::vector<double> pings;
  Contenders c;
  c.Add("seconds", [&] {
    const double seconds = w.CaseCommandSeconds("seconds", &pings);
    RestoreCase(w.folder, w.names, !toUpper);
    return seconds;
  });
  const auto renameLoop = [&](const char* key, const std::vector<std::string>& order) {
    return w.LoopSeconds([&] { return RenameLoopSeconds(w.folder, order, toUpper, key); });
  };
  c.Add("reference_seconds", [&] { return renameLoop("reference_seconds", w.listOrder); });
  if (!options.loopsOnly)
    c.Add("made_order_seconds", [&] { return renameLoop("made_order_seconds", w.names); });
  if (options.floor) {
    c.Add("floor_seconds", [&] {
      return w.LoopSeconds(
          [&] { return FloorLoopSeconds(*options.floor, w.folder, w.listOrder, toUpper, "floor_seconds"); });
    });
  }
  const auto samples = Interleave(runs, c.runs);  // before the pings are read
  Report(w.expected, c.keys, samples, PingReport(pings));
  return 0;
}

int Upper(const std::string& root, std::size_t count, int runs, const RenameOptions& options) {
  return CaseCommand(root, count, runs, options, /*toUpper=*/true);
}

int Lower(const std::string& root, std::size_t count, int runs, const RenameOptions& options) {
  return CaseCommand(root, count, runs, options, /*toUpper=*/false);
}

// A key as the window gets it from the keyboard, with the modifiers held.
void PressKey(TForm1& form, guint keyval, guint state) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(form.Window()))));
  event->key.keyval = keyval;
  event->key.state = state;
  event->key.time = GDK_CURRENT_TIME;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// Ctrl+Z, and Ctrl+Shift+Z (Shift turns z into Z, as on a keyboard).
void PressUndo(TForm1& form) { PressKey(form, GDK_z, GDK_CONTROL_MASK); }
void PressRedo(TForm1& form) { PressKey(form, GDK_Z, GDK_CONTROL_MASK | GDK_SHIFT_MASK); }

// The (old path, new path) pairs of an UPPER CASE over `names`, as the
// renames make them anyway; their bytes go to `pathBytes`.
std::vector<std::pair<std::string, std::string>> StepPaths(const std::string& folder,
                                                           const std::vector<std::string>& names,
                                                           std::size_t& pathBytes) {
  std::vector<std::pair<std::string, std::string>> paths;
  pathBytes = 0;
  for (const auto& name : names) {
    paths.emplace_back(folder + "/" + name, folder + "/" + UpperCaseAscii(name));
    pathBytes += paths.back().first.size() + paths.back().second.size();
  }
  return paths;
}

// What recording the undo step of an UPPER CASE over `names` costs alone:
// the paths are made for the renames anyway; the step takes them in and is
// stored. Its heap bytes go to `heapBytes`, its paths' bytes to `pathBytes`.
double RecordSeconds(const std::string& folder, const std::vector<std::string>& names, std::size_t& heapBytes,
                     std::size_t& pathBytes) {
  const auto paths = StepPaths(folder, names, pathBytes);
  const double start = NowSeconds();
  RenameHistory history;
  RenameStep step;
  // Each with its list entry, as the rename commands record them.
  std::uint32_t entry = 0;
  for (const auto& [from, to] : paths) step.Add(from, to, entry++);
  history.Record(std::move(step));
  const double seconds = NowSeconds() - start;
  heapBytes = history.MemoryBytes();
  return seconds;
}

// The floor of that recording: the bytes of the same paths copied once into
// one buffer made big enough for them at once, timed as RecordSeconds times
// the step; no step can hold its paths for less.
double RecordFloorSeconds(const std::string& folder, const std::vector<std::string>& names) {
  std::size_t pathBytes = 0;
  const auto paths = StepPaths(folder, names, pathBytes);
  const double start = NowSeconds();
  std::string copy;
  copy.reserve(pathBytes);
  for (const auto& [from, to] : paths) copy.append(from).append(to);
  const double seconds = NowSeconds() - start;
  Require(copy.size() == pathBytes, "the paths were not all copied");
  return seconds;
}

int Undo(const std::string& root, std::size_t count, int runs, const RenameOptions& options) {
  const RenameWork w = ListRenameWork(root, "undo", count);
  const auto& [folder, names, form, expected, listOrder, toUpper] = w;
  // The undo takes the renames back last one first: so do the loops.
  const std::vector<std::string> undoOrder(listOrder.rbegin(), listOrder.rend());

  double upperSeconds = 0;
  std::size_t heapBytes = 0, pathBytes = 0;
  Contenders c;
  c.Add("seconds", [&] {
    // UPPER CASE is the preparation here, at no delay.
    upperSeconds = w.CaseCommandSeconds(nullptr);
    Settle();
    const double seconds = Metered("seconds", [&] {
      PressUndo(*form);
      RunToolkitUntilIdle();
    });
    Require(CountNames(folder, names, false) == names.size(), "Undo missed files");
    Require(form->FileListBox1->Items[0] == undoOrder.back(), "Undo left the list behind");
    return seconds;
  });
  // A loop from the folder as UPPER CASE leaves it (renamed in list order)
  // back to lower case.
  const auto undoLoop = [&](const std::function<double()>& renames) {
    RenameLoopSeconds(folder, listOrder);
    ListAgain(*form, folder, expected);
    Settle();
    const double seconds = renames();
    Require(AllNamed(folder, names, false), "the folder was not restored");
    return seconds;
  };
  c.Add("reference_seconds", [&] {
    return undoLoop(
        [&] { return RenameLoopSeconds(folder, undoOrder, /*toUpper=*/false, "reference_seconds"); });
  });
  if (options.floor) {
    c.Add("floor_seconds", [&] {
      return undoLoop(
          [&] { return FloorLoopSeconds(*options.floor, folder, undoOrder, false, "floor_seconds"); });
    });
  }
  if (!options.loopsOnly) {
    c.Add("upper_seconds", [&] { return upperSeconds; });
    c.Add("record_seconds", [&] { return RecordSeconds(folder, undoOrder, heapBytes, pathBytes); });
    c.Add("record_floor_seconds", [&] { return RecordFloorSeconds(folder, undoOrder); });
  }
  const auto samples = Interleave(runs, c.runs);
  Report(expected, c.keys, samples,
         options.loopsOnly
             ? ""
             : " history_bytes=" + std::to_string(heapBytes) + " path_bytes=" + std::to_string(pathBytes));
  return 0;
}

// Ctrl+Shift+Z after UPPER CASE and Ctrl+Z over every file: the renames of
// UPPER CASE made again, first one first, in the order UPPER CASE made
// them (list order), as the loops make them.
int Redo(const std::string& root, std::size_t count, int runs, const RenameOptions& options) {
  const RenameWork w = ListRenameWork(root, "redo", count);
  const auto& [folder, names, form, expected, listOrder, toUpper] = w;
  Contenders c;
  c.Add("seconds", [&] {
    // UPPER CASE and its undo are the preparation, at no delay.
    w.CaseCommandSeconds(nullptr);
    Settle();
    PressUndo(*form);
    RunToolkitUntilIdle();
    Require(AllNamed(folder, names, false), "Undo missed files");
    Settle();
    const double seconds = Metered("seconds", [&] {
      PressRedo(*form);
      RunToolkitUntilIdle();
    });
    Require(AllNamed(folder, names, true), "Redo missed files");
    for (int i = 0; i < form->FileListBox1->Items.Count(); ++i) {
      const std::string& shown = form->FileListBox1->Items[i];
      Require(shown == UpperCaseAscii(shown), "the list does not show the names Redo gave");
    }
    RestoreCase(folder, names, false);
    return seconds;
  });
  c.Add("reference_seconds", [&] {
    return w.LoopSeconds([&] { return RenameLoopSeconds(folder, listOrder, true, "reference_seconds"); });
  });
  if (options.floor) {
    c.Add("floor_seconds", [&] {
      return w.LoopSeconds(
          [&] { return FloorLoopSeconds(*options.floor, folder, listOrder, true, "floor_seconds"); });
    });
  }
  Report(expected, c.keys, Interleave(runs, c.runs));
  return 0;
}

// --- Ctrl+Z after a restart ---------------------------------------------------------

// When the first file of a folder is moved, as an inotify watch on the
// folder sees it from a thread of its own: the kernel reports a rename
// once it is made, so the time is, if anything, late. The watch goes as
// soon as it has seen one, so that the moves after it cost nothing more.
class FirstMoveWatch {
 public:
  explicit FirstMoveWatch(const std::string& folder) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO) < 0)
      Fail("cannot watch " + folder);
    thread_ = std::thread([this] {
      pollfd watched{fd_, POLLIN, 0};
      while (!stop_ && poll(&watched, 1, 10) <= 0) {
      }
      if (!stop_) seenAt_ = NowSeconds();
      close(fd_);
    });
  }
  ~FirstMoveWatch() { SeenAt(); }
  FirstMoveWatch(const FirstMoveWatch&) = delete;
  FirstMoveWatch& operator=(const FirstMoveWatch&) = delete;

  // When the first move was seen, or a negative time where none was.
  double SeenAt() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return seenAt_;
  }

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  double seenAt_ = -1;
  std::thread thread_;
};

// A new window on `folder`, as the program starts on it, shown and drawn.
TForm1& StartOn(const std::string& folder, int expected) {
  TForm1::StartItems = {folder};
  TForm1& form = ShowWindow();
  TForm1::StartItems.clear();
  Require(form.FileListBox1->Items.Count() == expected, "the new window did not list the folder");
  return form;
}

// Ctrl+Z over the window's last command on `names`: the seconds from the
// key to the first move and to the end of the drawing after it.
std::pair<double, double> UndoSeconds(TForm1& form, const std::string& folder,
                                      const std::vector<std::string>& names) {
  Settle();
  FirstMoveWatch watch(folder);
  const double start = NowSeconds();
  PressUndo(form);
  RunToolkitUntilIdle();
  const double end = NowSeconds();
  const double firstMove = watch.SeenAt();
  Require(firstMove >= 0, "Ctrl+Z moved nothing");
  Require(CountNames(folder, names, false) == names.size(), "Ctrl+Z missed files");
  for (int i = 0; i < form.FileListBox1->Items.Count(); ++i) {
    const std::string& shown = form.FileListBox1->Items[i];
    Require(shown == LowerCaseAscii(shown), "the list does not show the names Ctrl+Z gave back");
  }
  return {firstMove - start, end - start};
}

// UPPER CASE over every file in a new window on the folder, then Ctrl+Z,
// either after the window was destroyed and another made on the folder, as
// the next start, which brings the folder's history back from the journal,
// or in the same window. Each starts from an empty journal, so that it
// reads this command alone.
std::pair<double, double> UpperThenUndo(const std::string& folder, const std::vector<std::string>& names,
                                        bool restart) {
  std::error_code ignored;
  std::filesystem::remove_all(JournalFile::DefaultFolder(), ignored);
  const int expected = static_cast<int>(names.size());
  TForm1* form = &StartOn(folder, expected);
  SelectAllRows(*form, expected);
  Settle();
  form->ButtonUpperCase1->Click();
  RunToolkitUntilIdle();
  Require(CountNames(folder, names, true) == names.size(), "UPPER CASE missed files");
  if (restart) {
    Application.DestroyForm(Form1);
    RunToolkitUntilIdle();
    form = &StartOn(folder, expected);
  }
  const auto seconds = UndoSeconds(*form, folder, names);
  Application.DestroyForm(Form1);
  RunToolkitUntilIdle();
  return seconds;
}

int UndoAfterRestart(const std::string& root, std::size_t count, int runs) {
  const std::string folder = EmptyWorkFolder(root, "undo-restart", count);
  const std::vector<std::string> names = WorkNames(count, true);
  CreateFiles(folder, names);
  std::vector<double> firstMoves, sameWindowFirstMoves;
  Contenders c;
  c.Add("seconds", [&] {
    const auto [first, whole] = UpperThenUndo(folder, names, /*restart=*/true);
    firstMoves.push_back(first);
    return whole;
  });
  c.Add("same_window_seconds", [&] {
    const auto [first, whole] = UpperThenUndo(folder, names, /*restart=*/false);
    sameWindowFirstMoves.push_back(first);
    return whole;
  });
  const auto samples = Interleave(runs, c.runs);
  Report(static_cast<int>(names.size()), c.keys, samples,
         " first_move_seconds=" + FormatSamples(firstMoves) +
             " same_window_first_move_seconds=" + FormatSamples(sameWindowFirstMoves));
  return 0;
}

// Answers the next message box with Yes and notes when it was answered.
struct YesAnswer {
  double answeredAt = 0;
  guint source = 0;
};

gboolean AnswerYes(gpointer data) {
  auto* answer = static_cast<YesAnswer*>(data);
  GList* list = gtk_window_list_toplevels();
  GtkWidget* yes = nullptr;
  for (GList* l = list; l && !yes; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
      yes = gtk_dialog_get_widget_for_response(GTK_DIALOG(l->data), IDYES);
  }
  g_list_free(list);
  if (!yes) return TRUE;
  answer->answeredAt = NowSeconds();
  answer->source = 0;
  gtk_button_clicked(GTK_BUTTON(yes));
  return FALSE;
}

// The locale of the environment, for the commands measured.
std::string EnvironmentLocale() {
  const char* locale = std::getenv("LC_ALL");
  return locale ? locale : "C";
}

int Delete(const std::string& root, std::size_t count, int runs, bool loopsOnly) {
  const std::string folder = EmptyWorkFolder(root, "delete", count);
  const std::vector<std::string> names = WorkNames(count, false);
  TForm1& form = ShowWindow();
  const int expected = static_cast<int>(names.size());

  // Delete goes from the last entry to the first; find goes in the order
  // the folder gives its entries. The plain loop of unlink() in the
  // command's order tells the two apart.
  CreateFiles(folder, names);
  FillSeconds(form, folder, expected);
  std::vector<std::string> listOrder;
  for (int i = 0; i < expected; ++i) listOrder.push_back(folder + "/" + form.FileListBox1->Items[i]);
  // Each run starts from the files made again and listed in the window.
  const auto prepare = [&] {
    CreateFiles(folder, names);
    ListAgain(form, folder, expected);
  };

  std::vector<double> pings;
  Contenders c;
  c.Add("seconds", [&] {
    prepare();
    SelectAllRows(form, expected);
    Settle();
    YesAnswer answer;
    answer.source = g_timeout_add(1, AnswerYes, &answer);
    double end = 0;
    pings.push_back(LongestPingMs(form, [&] {
      Metered("seconds", [&] {
        form.ButtonDelete->Click();  // returns once the list is read again
        RunToolkitUntilIdle();
        end = NowSeconds();
      });
    }));
    if (answer.source) g_source_remove(answer.source);
    Require(answer.answeredAt > 0, "the confirmation was not shown");
    Require(form.FileListBox1->Items.Count() == 0 && FolderNames(folder).empty(), "Delete left files");
    return end - answer.answeredAt;
  });
  if (!loopsOnly) {
    c.Add("reference_seconds", [&] {
      prepare();
      Settle();
      CommandOutcome find;
      Metered("reference_seconds", [&] {
        find = RunCommand({"find", folder, "-maxdepth", "1", "-type", "f", "-delete"}, EnvironmentLocale(),
                          false);
      });
      Require(find.status == 0 && FolderNames(folder).empty(), "find -delete failed");
      return find.seconds;
    });
  }
  c.Add("same_order_seconds", [&] {
    prepare();
    Settle();
    const double seconds = Metered("same_order_seconds", [&] {
      for (auto it = listOrder.rbegin(); it != listOrder.rend(); ++it) unlink(it->c_str());
    });
    Require(FolderNames(folder).empty(), "the unlink() loop left files");
    return seconds;
  });
  const auto samples = Interleave(runs, c.runs);  // before the pings are read
  Report(expected, c.keys, samples, PingReport(pings));
  return 0;
}

// A new window started as the program starts, on `items` (the command
// line's), until it is shown and drawn; the seconds that took. The window
// is destroyed again before the next run. `beforeShow` runs on the filled
// window before it is shown, as a handover's selection does.
double StartSeconds(const std::vector<std::string>& items, int rows, int selected,
                    const std::function<void(TForm1&)>& beforeShow = {}) {
  TForm1::StartItems = items;
  const double start = NowSeconds();
  Application.CreateForm(Form1);
  if (beforeShow) beforeShow(*Form1);
  Form1->Show();
  if (!Form1->WaitUntilLaidOut(std::chrono::seconds(20)))
    throw std::runtime_error("the window was not shown");
  RunToolkitUntilIdle();
  const double seconds = NowSeconds() - start;
  Require(Form1->FileListBox1->Items.Count() == rows && SelectedCount(*Form1) == selected,
          "the window did not start on the rows and the selection it was given");
  Application.DestroyForm(Form1);
  RunToolkitUntilIdle();
  TForm1::StartItems.clear();
  return seconds;
}

// One file in ten of the folder handed over at the program's start (the
// files on the command line), against the start on the folder alone; then
// the same files dropped onto a shown window, against the fill of that
// window from its chooser. Each drop and fill starts from an empty folder.
int Handover(const std::string& folder, int runs) {
  const NameList names = ReadFolder(folder);
  const int expected = static_cast<int>(names.size());
  std::vector<std::string> handed;
  for (std::size_t i = 0; i < names.size(); i += 10) handed.push_back(folder + "/" + std::string(names[i]));
  const int selected = static_cast<int>(handed.size());
  StartSeconds({folder}, expected, 0);  // warms the caches
  Contenders c;
  c.Add("seconds", [&] { return StartSeconds(handed, expected, selected); });
  c.Add("fill_seconds", [&] { return StartSeconds({folder}, expected, 0); });
  // The floor of any handover through the toolkit: a start on the folder
  // that then makes the same selection by the toolkit's own calls alone,
  // the cursor on the first row and each row added, with no names matched.
  c.Add("toolkit_seconds", [&] {
    return StartSeconds({folder}, expected, selected, [&](TForm1& form) {
      GtkTreeView* view = form.FileListBox1->TreeView();
      GtkTreeSelection* selection = gtk_tree_view_get_selection(view);
      GtkTreePath* first = gtk_tree_path_new_from_indices(0, -1);
      gtk_tree_view_set_cursor(view, first, nullptr, FALSE);
      gtk_tree_path_free(first);
      for (int row = 0; row < expected; row += 10) {
        GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
        gtk_tree_selection_select_range(selection, path, path);
        gtk_tree_path_free(path);
      }
    });
  });
  auto startup = Interleave(runs, c.runs);
  TForm1& form = ShowWindow();
  const auto drops = Interleave(
      runs, {[&] {
               FillSeconds(form, EmptyFolder(), 0);
               const double start = NowSeconds();
               form.FormDropFiles(nullptr, handed);
               RunToolkitUntilIdle();
               const double seconds = NowSeconds() - start;
               Require(form.FileListBox1->Items.Count() == expected && SelectedCount(form) == selected,
                       "the dropped files were not all selected");
               return seconds;
             },
             [&] {
               FillSeconds(form, EmptyFolder(), 0);
               return FillSeconds(form, folder, expected);
             }});
  startup.insert(startup.end(), drops.begin(), drops.end());
  Report(expected, {"seconds", "fill_seconds", "toolkit_seconds", "drop_seconds", "drop_fill_seconds"},
         startup, " handed=" + std::to_string(selected));
  return 0;
}

// Refresh reads the shown folder again; on a mount whose listing gives no
// file types every name must be looked up to know the plain files, as find
// -type f does, one name after another.
int Refresh(const std::string& root, std::size_t count, int runs) {
  const std::string folder = EmptyWorkFolder(root, "refresh", count);
  const std::vector<std::string> names = WorkNames(count, false);
  CreateFiles(folder, names);
  TForm1& form = ShowWindow();
  const int expected = static_cast<int>(names.size());
  FillSeconds(form, folder, expected);
  Contenders c;
  c.Add("seconds", [&] {
    Settle();
    const double seconds = Metered("seconds", [&] {
      form.ButtonRefresh->Click();  // returns once the list is read again
      RunToolkitUntilIdle();
    });
    Require(form.FileListBox1->Items.Count() == expected, "Refresh lost rows");
    return seconds;
  });
  c.Add("reference_seconds", [&] {
    Settle();
    CommandOutcome find;
    Metered("reference_seconds", [&] {
      find = RunCommand({"find", "-L", folder, "-maxdepth", "1", "-type", "f"}, EnvironmentLocale(), true);
    });
    Require(find.status == 0 && std::count(find.out.begin(), find.out.end(), '\n') == expected,
            "find -L did not list every file");
    return find.seconds;
  });
  Report(expected, c.keys, Interleave(runs, c.runs));
  return 0;
}

int Usage() {
  std::fprintf(stderr, "usage: see the top of bench/widget_bench.cpp\n");
  return 2;
}

// The options after a mode's words, in any order.
struct Options {
  bool noJournal = false;
  RenameOptions rename;
};

// Takes the options from the end of the command line, cutting `argc` to
// the mode's words before them; nothing when one is unknown or lacks its
// value.
std::optional<Options> TakeOptions(int& argc, char** argv) {
  int words = 1;
  while (words < argc && std::strncmp(argv[words], "--", 2) != 0) ++words;
  Options options;
  for (int i = words; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--no-journal") {
      options.noJournal = true;
    } else if (option == "--loops-only") {
      options.rename.loopsOnly = true;
    } else if (option == "--floor" && i + 1 < argc) {
      options.rename.floor = FloorRouteNamed(argv[++i]);
      if (!options.rename.floor) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  argc = words;
  return options;
}

int Main(int argc, char** argv) {
  StartApplication(argc, argv);
  const std::optional<Options> options = TakeOptions(argc, argv);
  if (!options || argc < 3) return Usage();
  const std::string mode = argv[1];
  // The case commands, their undo and their redo take --floor and
  // --loops-only; delete takes --loops-only too.
  const bool caseModes = mode == "upper" || mode == "lower" || mode == "undo" || mode == "redo";
  if ((options->rename.loopsOnly && !caseModes && mode != "delete") || (options->rename.floor && !caseModes))
    return Usage();
  const std::string path = argv[2];
  std::string dir = "/tmp/quillmark-widget-bench-XXXXXX";
  if (!mkdtemp(dir.data()) || chdir(dir.c_str()) != 0) Fail("cannot make a working folder");
  scratch = dir;
  // The rename journal of the window's commands goes there too, never
  // into the user's home; with --no-journal it is named under a regular
  // file, where it cannot be kept. (The folder itself stays empty: a
  // file there would be listed.)
  const bool noJournal = options->noJournal;
  std::string state = scratch + "/state";
  if (noJournal) {
    MakeFolder(state);
    CreateFiles(state, {"not-a-folder"});
    state += "/not-a-folder/state";
  }
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  const auto removeScratch = [] {
    std::filesystem::remove_all(scratch + "/state");
    rmdir(scratch.c_str());
  };
  int status = 2;
  try {
    meter = RequestMeter::FromEnvironment();
    if (mode == "fill" && argc == 4)
      status = Fill(path, std::atoi(argv[3]));
    else if (mode == "memory" && argc == 3)
      status = Memory(path);
    else if (mode == "select-all" && argc == 4)
      status = SelectAll(path, std::atoi(argv[3]));
    else if (mode == "handover" && argc == 4)
      status = Handover(path, std::atoi(argv[3]));
    else if (mode == "refresh" && argc == 5)
      status = Refresh(path, std::stoul(argv[3]), std::atoi(argv[4]));
    else if (mode == "undo-restart" && argc == 5)
      status = UndoAfterRestart(path, std::stoul(argv[3]), std::atoi(argv[4]));
    else if (mode == "preview" && argc == 5)
      status = Preview(path, std::stoul(argv[3]), std::atoi(argv[4]),
                       {ShowWindow, FillSeconds, SelectAllRows, WorkNames, CreateFiles, EmptyWorkFolder,
                        FolderNames, Report});
    else if (mode == "delete" && argc == 5)
      status = Delete(path, std::stoul(argv[3]), std::atoi(argv[4]), options->rename.loopsOnly);
    else if (caseModes && argc == 5) {
      const auto run = mode == "upper" ? Upper : mode == "lower" ? Lower : mode == "undo" ? Undo : Redo;
      status = run(path, std::stoul(argv[3]), std::atoi(argv[4]), options->rename);
    } else
      status = Usage();
    // The renaming commands kept their journal, unless told not to: the
    // figures with and without it compare what they say.
    struct stat journal;
    const bool journaled = stat((JournalFile::DefaultFolder() + "/journal").c_str(), &journal) == 0 &&
                           journal.st_size > static_cast<off_t>(journal_format::Header().size());
    if (status == 0 && caseModes) Require(journaled != noJournal, "the journal was not as asked");
  } catch (...) {
    removeScratch();
    throw;
  }
  removeScratch();
  return status;
}

}  // namespace
}  // namespace qm::bench

int main(int argc, char** argv) {
  qmtest::ForbidIoUringIfAsked();
  try {
    return qm::bench::Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "widget-bench: %s\n", e.what());
    return 1;
  }
}
