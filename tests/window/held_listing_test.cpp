// SPDX-License-Identifier: MIT
// A fill whose folder listing the file system holds before its first
// entry, as a dead mount or a slow link does: the listing waits on a
// worker thread, so the window goes on answering the window manager,
// shows its progress window with Cancel, takes keys in the chooser and
// fills the newest text, while the held read stays where it is until the
// file system lets it go; what it reads then is dropped.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_list_rows.h"
#include "progress_watch.h"
#include "pump.h"
#include "shown_form.h"
#include "slow_fs.h"
#include "temp_dir.h"
#include "wm_ping.h"
#include "x_input.h"

namespace {

using qmtest::ProgressWatch;
using qmtest::ReleaseLater;
using qmtest::SlowFs;
using qmtest::SlowOp;
using Clock = std::chrono::steady_clock;
using Names = std::vector<std::string>;
using namespace std::chrono_literals;

// The sanitizers' checks make every step a few times slower; their run
// looks for memory faults, so its time limits grow alike.
#ifdef __SANITIZE_ADDRESS__
constexpr int kSanitizerSlowdown = 3;
#else
constexpr int kSanitizerSlowdown = 1;
#endif
// Nothing of the fill waits on the window's thread, with io_uring or on
// the plain calls: the held call is the worker's.
constexpr auto kPingLimit = 100ms * kSanitizerSlowdown;
constexpr double kCancelLimitMs = 100.0 * kSanitizerSlowdown;

constexpr int kHeldFiles = 40;
const Names kTopFiles{"t1", "t2", "t3"};

double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// This process's descriptors that name `path` (resolved as the kernel
// shows it in /proc/self/fd).
int DescriptorsOf(const std::string& path) {
  int found = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    char target[PATH_MAX];
    const ssize_t n = readlink(e.path().c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) ++found;
  }
  return found;
}

// The window, on a mount whose folder "held" (kHeldFiles files) has its
// first listing held until the test lets it go; the mount's root holds
// kTopFiles beside it.
struct HeldFolderWindow {
  HeldFolderWindow() {
    if (fs.state() != SlowFs::State::Mounted) return;
    mkdir(fs.BackingAt("held").c_str(), 0755);
    for (int i = 0; i < kHeldFiles; ++i) qmtest::Touch(fs.BackingAt("held/h" + std::to_string(100 + i)));
    for (const std::string& name : kTopFiles) qmtest::Touch(fs.BackingAt(name));
  }
  std::string Held() const { return fs.At("held"); }
  TFileListBox* list() const { return form->FileListBox1; }
  int HeldDescriptors() const { return DescriptorsOf(Held()); }

  SlowFs fs;
  qmtest::ShownForm form;
};

TEST(HeldListing, TheWindowAnswersShowsItsProgressAndCancelLeavesTheListEmpty) {
  HeldFolderWindow w;
  MOUNTED_OR_SKIP(w.fs);
  ASSERT_TRUE(w.fs.Block(SlowOp::ReaddirFirst, "held"));
  qmtest::WmPing ping(w.form.Window());
  ASSERT_TRUE(ping.Usable());
  ProgressWatch watch("Refresh");
  bool heldWhileShown = false;
  watch.onSight = [&](const ProgressWatch::Sight&) {
    if (!heldWhileShown) heldWhileShown = w.fs.Blocked() == 1;
  };
  watch.cancelWhen = [](const ProgressWatch::Sight& s) { return s.sinceStartMs >= 1500; };
  std::optional<ReleaseLater> safety(std::in_place, w.fs, 8s);

  ping.Start();
  watch.Start();
  w.form->DirectoryEdit1->SetDirectory(w.Held());
  const Clock::time_point returned = Clock::now();
  watch.Stop();
  ping.Stop();

  ASSERT_TRUE(watch.firstSeenMs) << "no progress window";
  EXPECT_GE(*watch.firstSeenMs, 500.0);
  EXPECT_LT(*watch.firstSeenMs, 800.0 * kSanitizerSlowdown);
  EXPECT_TRUE(heldWhileShown) << "the listing was never held";
  ASSERT_TRUE(watch.cancelClicked);
  const double cancelToReturn = MsBetween(*watch.cancelClicked, returned);
  EXPECT_LT(cancelToReturn, kCancelLimitMs);
  EXPECT_LT(ping.Longest(), kPingLimit) << ping.Report();
  EXPECT_GE(ping.Answered(), 10);
  std::printf(
      "[          ] progress window after %.0f ms; longest ping %lld ms (%d pings); "
      "Cancel to return %.1f ms\n",
      *watch.firstSeenMs, static_cast<long long>(ping.Longest().count()), ping.Sent(), cancelToReturn);
  EXPECT_EQ(w.list()->Items.Count(), 0);
  EXPECT_EQ(w.list()->Directory(), w.Held());

  // The read is left to its thread, which keeps the folder open.
  EXPECT_EQ(w.fs.Blocked(), 1);
  EXPECT_EQ(w.HeldDescriptors(), 1);
  safety.reset();
  ASSERT_TRUE(w.fs.Release());
  // Once it is done, its descriptor goes and what it read is dropped.
  EXPECT_TRUE(qmtest::WaitUntil([&] { return w.HeldDescriptors() == 0; })) << "the folder stayed open";
  qmtest::PumpFor(100ms);
  EXPECT_EQ(w.list()->Items.Count(), 0) << "the late listing was filled in";

  w.form->ButtonRefresh->Click();
  EXPECT_EQ(w.list()->Items.Count(), kHeldFiles);
  // The fill's descriptor is closed once no request that names it is on
  // its way, which with the plain calls may be a turn of the loop later.
  EXPECT_TRUE(qmtest::WaitUntil([&] { return w.HeldDescriptors() == 0; })) << "the fill left the folder open";
}

// Keys typed in the chooser while its fill is held reach it, and the text
// they make is filled at once, the held read going on by itself.
TEST(HeldListing, KeysTypedMeanwhileReachTheChooserAndTheNewestTextIsFilled) {
  HeldFolderWindow w;
  MOUNTED_OR_SKIP(w.fs);
  ASSERT_TRUE(w.fs.Block(SlowOp::ReaddirFirst, "held"));
  GtkWidget* entry = w.form->DirectoryEdit1->Entry();
  qmtest::FocusWindow(GTK_WIDGET(w.form.Window()));
  gtk_widget_grab_focus(entry);
  qmtest::Pump();
  ASSERT_TRUE(gtk_widget_has_focus(entry));
  const std::string top = w.fs.path() + "/";
  ProgressWatch typing("Refresh");
  bool sent = false;
  typing.onSight = [&](const ProgressWatch::Sight& s) {
    if (s.sinceStartMs < 700 || sent) return;
    sent = true;
    qmtest::SendKey(XK_End);
    for (int i = 0; i < 5; ++i) qmtest::SendKey(XK_BackSpace);  // "held/" goes
  };
  const ReleaseLater safety(w.fs, 8s);

  typing.Start();
  w.form->DirectoryEdit1->SetDirectory(top + "held/");
  ASSERT_TRUE(sent) << "the held fill ended before the keys were sent";
  ASSERT_TRUE(qmtest::WaitUntil([&] { return gtk_entry_get_text(GTK_ENTRY(entry)) == top; }))
      << "the keys did not reach the chooser: " << gtk_entry_get_text(GTK_ENTRY(entry));
  qmtest::Pump();
  typing.Stop();
  EXPECT_EQ(w.list()->Directory(), top);
  EXPECT_EQ(qmtest::Entries(w.list()), kTopFiles);
  // "…/held", on the way, names the folder too, and may have been read.
  EXPECT_GE(w.fs.Blocked(), 1) << "the held read was not left to its thread";

  ASSERT_TRUE(w.fs.Release());
  EXPECT_TRUE(qmtest::WaitUntil([&] { return w.HeldDescriptors() == 0; })) << "the folder stayed open";
  qmtest::PumpFor(100ms);
  EXPECT_EQ(qmtest::Entries(w.list()), kTopFiles) << "the late listing was filled in";
}

}  // namespace
