// SPDX-License-Identifier: MIT
// What the window tests on the slow file system share: the window on a
// mount of it and the folder as read from its backing; the progress window
// watched and the safety release of held requests come from
// progress_watch.h.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "answer_dialogs.h"
#include "core/fileops.h"
#include "file_list_rows.h"
#include "progress_watch.h"
#include "shown_form.h"
#include "slow_fs.h"
#include "temp_dir.h"
#include "unit1.h"
#include "widgets/application.h"
#include "widgets/long_work.h"
#include "wm_ping.h"
#include "x_input.h"

namespace qmtest::slow_window {

using qmtest::Entries;
using qmtest::SlowFs;
using qmtest::SlowFsOptions;
using Clock = std::chrono::steady_clock;
using Names = std::vector<std::string>;
using namespace std::chrono_literals;

// With the plain calls a held call holds the main thread with it: nothing
// can answer meanwhile, so a test of a held call has nothing to look at.
#define RING_OR_SKIP()                                                     \
  do {                                                                     \
    if (!qm::LongWork::Queue().UsesRing())                                 \
      GTEST_SKIP() << "no io_uring: a held call holds the window with it"; \
  } while (0)

inline double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The files of a folder by name, sorted.
inline Names FolderNames(const std::string& folder) {
  Names names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

inline Names Sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

inline bool IsUpper(const std::string& name) { return !name.empty() && name[0] == 'F'; }

inline std::size_t CountUpper(const Names& names) {
  return std::count_if(names.begin(), names.end(), IsUpper);
}

inline std::string FileName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "f%04d", i);
  return name;
}

// `count` empty files f0000, f0001, ... made in `folder`.
inline void MakeFiles(const std::string& folder, int count) {
  for (int i = 0; i < count; ++i) qmtest::Touch(folder + "/" + FileName(i), "");
}

// Rename requests the mount received (one with RENAME_NOREPLACE counts
// under "rename" as well).
inline std::uint64_t Renames(SlowFs& fs) {
  const qmtest::SlowFsCounts counts = fs.Counts();
  const auto it = counts.find("rename");
  return it == counts.end() ? 0 : it->second;
}

using qmtest::FirstWidget;
using qmtest::ProgressWatch;
using qmtest::ReleaseLater;
using qmtest::SendClick;
using qmtest::SendKey;
using qmtest::ShownWindowTitled;

// The window on a mount of the slow file system, its chooser on the mount.
struct SlowFolderWindow {
  // A new mount may get the device number of one an earlier test mounted:
  // what the program learnt of that one's refusals is forgotten.
  explicit SlowFolderWindow(const SlowFsOptions& options) : fs(options) { qm::ForgetNoReplaceRefusals(); }
  bool Fill(int files) {
    if (fs.state() != SlowFs::State::Mounted) return false;
    MakeFiles(fs.backing(), files);
    form->DirectoryEdit1->SetDirectory(fs.path());
    return list()->Items.Count() == files;
  }
  TFileListBox* list() const { return form->FileListBox1; }
  void SelectAll() { form->ButtonSelectAll->Click(); }
  void Keys(unsigned keysym, std::initializer_list<unsigned> modifiers) {
    qmtest::FocusWindow(GTK_WIDGET(form.Window()));
    qmtest::PressKeys(keysym, modifiers);
  }
  // Every entry names a file of the folder and every file is listed.
  void ExpectListIsTheFolder() { EXPECT_EQ(Sorted(Entries(list())), FolderNames(fs.backing())); }

  SlowFs fs;
  qmtest::ShownForm form;
};

// The sanitizers' checks make every step of the program a few times
// slower; their run looks for memory faults, so its time limits grow alike.
#ifdef __SANITIZE_ADDRESS__
inline constexpr int kSanitizerSlowdown = 3;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

}  // namespace qmtest::slow_window
