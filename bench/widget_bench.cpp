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
//   widget-bench undo ROOT COUNT RUNS
//       Ctrl+Z after UPPER CASE on COUNT selected lower-case files, in turn
//       with a plain loop of rename() that makes the same renames in the
//       same order (last file first); also UPPER CASE itself, and the
//       recording of its undo step alone -> entries=N seconds=S,...
//       reference_seconds=S,... upper_seconds=S,... record_seconds=S,...
//       history_bytes=X path_bytes=X (the step's heap, its paths' bytes)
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
//
// upper, undo and delete take --loops-only after RUNS: the plain loops in
// the command's order are then the only references (no made-order loop, no
// find -delete), for the slow mounts where every run takes seconds.
// Every mode takes --no-journal last: the rename journal is then named
// under a regular file, so that the commands run without it, as where it
// cannot be kept.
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
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "bench_folders.h"
#include "bench_measure.h"
#include "core/journal.h"
#include "core/listing.h"
#include "core/rename_history.h"
#include "core/transforms.h"
#include "no_io_uring.h"
#include "process_memory.h"
#include "request_meter.h"
#include "toolkit_idle.h"
#include "unit1.h"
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

// Gives every file of `names` in `folder` its name back, from its upper-case
// form, so that each run starts from the same folder.
void RestoreLowerCase(const std::string& folder, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    const std::string upper = UpperCaseAscii(name);
    if (upper != name) std::rename((folder + "/" + upper).c_str(), (folder + "/" + name).c_str());
  }
}

std::size_t CountNames(const std::string& folder, const std::vector<std::string>& names, bool upper) {
  std::set<std::string> wanted;
  for (const auto& n : names) wanted.insert(upper ? UpperCaseAscii(n) : n);
  std::size_t found = 0;
  for (const auto& n : FolderNames(folder)) found += wanted.count(n);
  return found;
}

// A plain loop of rename() over the files, each to its upper-case name (or
// back): the seconds it took, metered under `key` unless it is null.
double RenameLoopSeconds(const std::string& folder, const std::vector<std::string>& order,
                         bool toUpper = true, const char* key = nullptr) {
  std::vector<std::string> from, to;
  for (const auto& name : order) {
    from.push_back(folder + "/" + name);
    to.push_back(folder + "/" + UpperCaseAscii(name));
  }
  if (!toUpper) std::swap(from, to);
  return Metered(key, [&] {
    for (std::size_t i = 0; i < from.size(); ++i) {
      if (std::rename(from[i].c_str(), to[i].c_str()) != 0) Fail("rename " + from[i]);
    }
  });
}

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

// A folder of `count` lower-case files of its own, listed in the shown
// window, and the list's order. The commands rename in list order, and so
// do the loops they are measured against: on ext4 the order alone changes
// the time of the renames (the order the files were made in is the
// quickest), which is no cost of ours.
struct RenameWork {
  std::string folder;
  std::vector<std::string> names;  // in the order they were made
  TForm1* form = nullptr;
  int expected = 0;
  std::vector<std::string> listOrder;

  // One UPPER CASE over every file, freshly listed and selected: the time
  // of the click until the list is drawn, metered under `key` unless null;
  // the longest ping answer of that part joins `pings`, if given.
  double UpperCaseSeconds(const char* key, std::vector<double>* pings = nullptr) const {
    ListAgain(*form, folder, expected);
    SelectAllRows(*form, expected);
    Settle();
    double seconds = 0;
    const auto command = [&] {
      seconds = Metered(key, [&] {
        form->ButtonUpperCase1->Click();
        RunToolkitUntilIdle();
      });
    };
    if (pings) {
      pings->push_back(LongestPingMs(*form, command));
    } else {
      command();
    }
    Require(CountNames(folder, names, true) == names.size(), "UPPER CASE missed files");
    return seconds;
  }
};

RenameWork ListRenameWork(const std::string& root, const char* kind, std::size_t count) {
  RenameWork w;
  w.folder = EmptyWorkFolder(root, kind, count);
  w.names = WorkNames(count, true);
  CreateFiles(w.folder, w.names);
  w.form = &ShowWindow();
  w.expected = static_cast<int>(w.names.size());
  FillSeconds(*w.form, w.folder, w.expected);
  for (int i = 0; i < w.expected; ++i) w.listOrder.push_back(w.form->FileListBox1->Items[i]);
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

int Upper(const std::string& root, std::size_t count, int runs, bool loopsOnly) {
  const RenameWork w = ListRenameWork(root, "upper", count);
  const auto& [folder, names, form, expected, listOrder] = w;
  std::vector<double> pings;
  const auto loop = [&](const char* key, const std::vector<std::string>& order) {
    ListAgain(*form, folder, expected);
    Settle();
    const double seconds = RenameLoopSeconds(folder, order, true, key);
    RestoreLowerCase(folder, names);
    Require(CountNames(folder, names, false) == names.size(), "the folder was not restored");
    return seconds;
  };
  Contenders c;
  c.Add("seconds", [&] {
    const double seconds = w.UpperCaseSeconds("seconds", &pings);
    RestoreLowerCase(folder, names);
    return seconds;
  });
  c.Add("reference_seconds", [&] { return loop("reference_seconds", listOrder); });
  if (!loopsOnly) c.Add("made_order_seconds", [&] { return loop("made_order_seconds", names); });
  const auto samples = Interleave(runs, c.runs);  // before the pings are read
  Report(expected, c.keys, samples, PingReport(pings));
  return 0;
}

// Ctrl+Z as the window gets it from the keyboard.
void PressUndo(TForm1& form) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(form.Window()))));
  event->key.keyval = GDK_z;
  event->key.state = GDK_CONTROL_MASK;
  event->key.time = GDK_CURRENT_TIME;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// What recording the undo step of an UPPER CASE over `names` costs alone:
// the paths are made for the renames anyway; the step takes them in and is
// stored. Its heap bytes go to `heapBytes`, its paths' bytes to `pathBytes`.
double RecordSeconds(const std::string& folder, const std::vector<std::string>& names, std::size_t& heapBytes,
                     std::size_t& pathBytes) {
  std::vector<std::pair<std::string, std::string>> paths;
  pathBytes = 0;
  for (const auto& name : names) {
    paths.emplace_back(folder + "/" + name, folder + "/" + UpperCaseAscii(name));
    pathBytes += paths.back().first.size() + paths.back().second.size();
  }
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

int Undo(const std::string& root, std::size_t count, int runs, bool loopsOnly) {
  const RenameWork w = ListRenameWork(root, "undo", count);
  const auto& [folder, names, form, expected, listOrder] = w;
  // The undo takes the renames back last one first: so does the loop.
  const std::vector<std::string> undoOrder(listOrder.rbegin(), listOrder.rend());

  double upperSeconds = 0;
  std::size_t heapBytes = 0, pathBytes = 0;
  Contenders c;
  c.Add("seconds", [&] {
    // UPPER CASE is the preparation here, at no delay.
    upperSeconds = w.UpperCaseSeconds(nullptr);
    Settle();
    const double seconds = Metered("seconds", [&] {
      PressUndo(*form);
      RunToolkitUntilIdle();
    });
    Require(CountNames(folder, names, false) == names.size(), "Undo missed files");
    Require(form->FileListBox1->Items[0] == undoOrder.back(), "Undo left the list behind");
    return seconds;
  });
  c.Add("reference_seconds", [&] {
    // The folder as UPPER CASE leaves it: renamed in list order.
    RenameLoopSeconds(folder, listOrder);
    ListAgain(*form, folder, expected);
    Settle();
    const double seconds = RenameLoopSeconds(folder, undoOrder, /*toUpper=*/false, "reference_seconds");
    Require(CountNames(folder, names, false) == names.size(), "the folder was not restored");
    return seconds;
  });
  if (!loopsOnly) {
    c.Add("upper_seconds", [&] { return upperSeconds; });
    c.Add("record_seconds", [&] { return RecordSeconds(folder, undoOrder, heapBytes, pathBytes); });
  }
  const auto samples = Interleave(runs, c.runs);
  Report(expected, c.keys, samples,
         loopsOnly
             ? ""
             : " history_bytes=" + std::to_string(heapBytes) + " path_bytes=" + std::to_string(pathBytes));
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

int Main(int argc, char** argv) {
  StartApplication(argc, argv);
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  const std::string path = argv[2];
  std::string dir = "/tmp/quillmark-widget-bench-XXXXXX";
  if (!mkdtemp(dir.data()) || chdir(dir.c_str()) != 0) Fail("cannot make a working folder");
  scratch = dir;
  // The rename journal of the window's commands goes there too, never
  // into the user's home; with --no-journal it is named under a regular
  // file, where it cannot be kept. (The folder itself stays empty: a
  // file there would be listed.)
  const bool noJournal = std::string(argv[argc - 1]) == "--no-journal";
  if (noJournal) --argc;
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
    else if ((mode == "upper" || mode == "undo" || mode == "delete") &&
             (argc == 5 || (argc == 6 && std::string(argv[5]) == "--loops-only"))) {
      const auto run = mode == "upper" ? Upper : mode == "undo" ? Undo : Delete;
      status = run(path, std::stoul(argv[3]), std::atoi(argv[4]), argc == 6);
    } else
      status = Usage();
    // The renaming commands kept their journal, unless told not to: the
    // figures with and without it compare what they say.
    struct stat journal;
    const bool journaled = stat((JournalFile::DefaultFolder() + "/journal").c_str(), &journal) == 0 &&
                           journal.st_size > static_cast<off_t>(journal_format::Header().size());
    if (status == 0 && (mode == "upper" || mode == "undo"))
      Require(journaled != noJournal, "the journal was not as asked");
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
