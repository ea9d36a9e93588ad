// SPDX-License-Identifier: MIT
// Cancel in the middle of a move leaves every file under exactly one name.
// Where a never-replacing move takes two requests (a link, then the unlink
// of the old name; or a move to a temporary name, then on to the new one),
// a Cancel that comes between the two must still make the second, and the
// undo step must hold exactly the moves that took effect. The commands run
// on the real window, on mounts of the slow file system, with Cancel
// clicked at many moments of the pass.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pump.h"
#include "slow_window.h"
#include "volumes.h"

namespace {

using namespace qmtest::slow_window;

// Each of the files 0 .. count-1 is under exactly one name, "f%04d" or
// "F%04d", with one link, and nothing else is in the folder (no temporary
// name, no second name). On a case-insensitive volume the folder holds
// one spelling of each.
void ExpectEachFileUnderOneName(const std::string& folder, int count) {
  const Names names = FolderNames(folder);
  std::vector<int> seen(static_cast<std::size_t>(count), 0);
  for (const std::string& name : names) {
    int i = -1;
    if (name.size() != 5 || (name[0] != 'f' && name[0] != 'F') ||
        std::sscanf(name.c_str() + 1, "%4d", &i) != 1 || i < 0 || i >= count) {
      ADD_FAILURE() << "a name that is none of the files': " << name;
      continue;
    }
    ++seen[static_cast<std::size_t>(i)];
    struct stat st {};
    ASSERT_EQ(lstat((folder + "/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_nlink, 1u) << name << " has another name too";
  }
  for (int i = 0; i < count; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], 1) << FileName(i);
}

// The files of the list are the folder's, and each is under one name.
void ExpectOneNameEach(SlowFolderWindow& w, int count) {
  ExpectEachFileUnderOneName(w.fs.backing(), count);
  w.ExpectListIsTheFolder();
}

// Ctrl+Z until every file has its lower-case name again: the steps the
// history holds are exactly the moves that were made, so this takes at
// most `steps` presses (the command's own step, and one for each move left
// to finish on its own after the command), and one more finds nothing to
// take back.
void UndoEverything(SlowFolderWindow& w, int count, int steps) {
  int pressed = 0;
  while (CountUpper(FolderNames(w.fs.backing())) > 0 && pressed < steps + 1) {
    w.Keys(XK_z, {XK_Control_L});
    ++pressed;
    ExpectOneNameEach(w, count);
  }
  EXPECT_EQ(CountUpper(FolderNames(w.fs.backing())), 0u) << "Ctrl+Z left renames behind: " << [&] {
    std::string left;
    for (const std::string& n : FolderNames(w.fs.backing())) {
      if (IsUpper(n)) left += n + " ";
    }
    return left;
  }();
  EXPECT_LE(pressed, steps) << "a step of the history held more, or less, than its moves";
  const Names before = FolderNames(w.fs.backing());
  w.Keys(XK_z, {XK_Control_L});
  EXPECT_EQ(FolderNames(w.fs.backing()), before) << "a step of the history held a move never made";
}

// Runs `command` with the progress window's Cancel clicked once `cancelAt`
// ms have passed since the command began (and the window is up).
void RunAndCancelAt(const std::function<void()>& command, const char* caption, double cancelAt) {
  ProgressWatch watch(caption);
  watch.cancelWhen = [cancelAt](const ProgressWatch::Sight& s) { return s.sinceStartMs >= cancelAt; };
  watch.Start();
  command();
  watch.Stop();
  EXPECT_TRUE(watch.cancelClicked) << "the command ended before Cancel";
}

// On a mount that refuses RENAME_NOREPLACE, as sshfs and most FUSE file
// systems do, every move is a link and an unlink: Cancel at twenty moments
// of an UPPER CASE pass, each a few requests apart from the one before.
TEST(CancelMidway, UpperCaseByLinkAndUnlinkLeavesOneNameAtEveryMoment) {
  RING_OR_SKIP();
  constexpr int kFiles = 600;
  SlowFolderWindow w(SlowFsOptions{.delay_us = 2000, .refuse_noreplace = true});
  MOUNTED_OR_SKIP(w.fs);
  ASSERT_TRUE(w.Fill(kFiles));
  const ReleaseLater safety(w.fs, 120s);
  for (int moment = 0; moment < 20; ++moment) {
    const double cancelAt = 520.0 + 7.0 * moment;
    SCOPED_TRACE("Cancel after " + std::to_string(cancelAt) + " ms");
    ASSERT_TRUE(w.fs.SetDelay(2000));
    w.SelectAll();
    RunAndCancelAt([&] { w.form->ButtonUpperCase1->Click(); }, "UPPER CASE", cancelAt);
    qmtest::PumpFor(100ms);  // an answer left to come late
    ExpectOneNameEach(w, kFiles);
    ASSERT_GT(CountUpper(FolderNames(w.fs.backing())), 0u);
    ASSERT_TRUE(w.fs.SetDelay(0));
    UndoEverything(w, kFiles, 8);
    if (HasFailure()) return;
  }
}

// Cancel exactly while moves wait between their link and their unlink: the
// unlink of one file is held, and the links of the files after it in its
// chain are answered, their unlinks not yet sent. The held unlink is left
// to finish; the others finish as part of the command.
TEST(CancelMidway, CancelWhileAnUnlinkIsHeldFinishesEveryLinkedMove) {
  RING_OR_SKIP();
  constexpr int kFiles = 300;
  SlowFolderWindow w(SlowFsOptions{.delay_us = 2000, .refuse_noreplace = true});
  MOUNTED_OR_SKIP(w.fs);
  ASSERT_TRUE(w.Fill(kFiles));
  w.SelectAll();
  const std::string held = FileName(101);
  ASSERT_TRUE(w.fs.Block(qmtest::SlowOp::Unlink, held));
  std::atomic<bool> blocked = false;
  std::jthread watcher([&] { blocked = w.fs.WaitUntilBlocked(1, 20s); });
  ProgressWatch watch("UPPER CASE");
  watch.cancelWhen = [&](const ProgressWatch::Sight&) { return blocked.load(); };
  const ReleaseLater safety(w.fs, 30s);
  watch.Start();
  w.form->ButtonUpperCase1->Click();
  watch.Stop();
  watcher.join();
  ASSERT_TRUE(blocked) << "the unlink of " << held << " never came";
  ASSERT_TRUE(watch.cancelClicked);

  // The held move keeps both names until its unlink is let go.
  EXPECT_TRUE(std::filesystem::exists(w.fs.BackingAt(held)));
  EXPECT_TRUE(std::filesystem::exists(w.fs.BackingAt("F" + held.substr(1))));
  ASSERT_TRUE(w.fs.Release());
  EXPECT_TRUE(qmtest::WaitUntil([&] { return !std::filesystem::exists(w.fs.BackingAt(held)); }, 5s));
  qmtest::PumpFor(50ms);
  ExpectOneNameEach(w, kFiles);
  EXPECT_GE(CountUpper(FolderNames(w.fs.backing())), 102u) << "the moves behind the held one were dropped";
  ASSERT_TRUE(w.fs.SetDelay(0));
  // The moves whose unlinks wait behind the held one (which holds the
  // folder's lock in the kernel) end late, each a step of its own.
  UndoEverything(w, kFiles, 8);
}

// A case-only rename where the file system folds case and gives each
// spelling an inode of its own (exFAT, an SMB share) goes through a
// temporary name: a Cancel between its two moves must not leave the file
// under the temporary name. The same for Undo and Redo, which take the
// same way.
// UPPER CASE, Redo and Undo, each cancelled at a few moments, on a mount
// where every one of `files` files' case-only renames goes through a
// temporary name; after each, every file is under exactly one name, and
// Ctrl+Z takes back everything done.
void CancelMovesThroughATemporaryName(SlowFolderWindow& w, int files, unsigned delayUs) {
  const ReleaseLater safety(w.fs, 120s);
  const auto upper = [&] { w.form->ButtonUpperCase1->Click(); };
  const auto undo = [&] { w.Keys(XK_z, {XK_Control_L}); };
  const auto redo = [&] { w.Keys(XK_z, {XK_Control_L, XK_Shift_L}); };
  const auto cancelled = [&](const std::function<void()>& command, const char* caption, double cancelAt) {
    SCOPED_TRACE(caption);
    ASSERT_TRUE(w.fs.SetDelay(delayUs));
    RunAndCancelAt(command, caption, cancelAt);
    qmtest::PumpFor(100ms);
    ExpectOneNameEach(w, files);
    ASSERT_TRUE(w.fs.SetDelay(0));
  };
  for (int moment = 0; moment < 4; ++moment) {
    const double cancelAt = 520.0 + 11.0 * moment;
    SCOPED_TRACE("Cancel after " + std::to_string(cancelAt) + " ms");
    w.SelectAll();
    // Late enough that making its renames again takes longer than the
    // progress window's delay.
    cancelled(upper, "UPPER CASE", cancelAt + 500);
    UndoEverything(w, files, 8);
    // What was taken back is made again, in part.
    cancelled(redo, "Redo", cancelAt);
    UndoEverything(w, files, 8);
    // Every file renamed at full speed, then taken back in part.
    w.SelectAll();
    upper();
    ASSERT_EQ(CountUpper(FolderNames(w.fs.backing())), static_cast<std::size_t>(files));
    cancelled(undo, "Undo", cancelAt);
    UndoEverything(w, files, 8);
    if (::testing::Test::HasFailure()) return;
  }
}

// A case-only rename where the file system folds case and gives each
// spelling an inode of its own (exFAT, an SMB share) goes through a
// temporary name: a Cancel between its two moves must not leave the file
// under the temporary name. The same for Undo and Redo, which take the
// same way.
TEST(CancelMidway, CaseOnlyRenamesThroughATemporaryName) {
  RING_OR_SKIP();
  constexpr int kFiles = 300;
  SlowFolderWindow w(SlowFsOptions{.case_insensitive = true});
  MOUNTED_OR_SKIP(w.fs);
  ASSERT_TRUE(w.Fill(kFiles));
  CancelMovesThroughATemporaryName(w, kFiles, 5000);
}

// The same on a real exFAT volume under the slow mount. The volume folds
// case itself and keeps each spelling's inode apart, so the mount above it
// finds the new spelling taken, and each case-only rename takes its two
// moves on the volume.
TEST(CancelMidway, CaseOnlyRenamesThroughATemporaryNameOnExfat) {
  RING_OR_SKIP();
  qmtest::Volume exfat(qmtest::VolumeKind::Exfat);
  VOLUME_OR_SKIP(exfat);
  constexpr int kFiles = 200;
  SlowFolderWindow w(SlowFsOptions{.backing = exfat.path()});
  MOUNTED_OR_SKIP(w.fs);
  ASSERT_TRUE(w.Fill(kFiles));
  ASSERT_TRUE(w.fs.ResetCounts());
  w.SelectAll();
  w.form->ButtonUpperCase1->Click();
  qmtest::Pump();
  qmtest::SlowFsCounts counts = w.fs.Counts();
  EXPECT_GE(counts["rename"], 2u * kFiles) << "not through a temporary name";
  ExpectOneNameEach(w, kFiles);
  UndoEverything(w, kFiles, 1);
  CancelMovesThroughATemporaryName(w, kFiles, 5000);
}

}  // namespace
