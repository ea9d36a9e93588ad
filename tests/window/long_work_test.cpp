// SPDX-License-Identifier: MIT
// Long commands on a slow file system, on the real window with real
// events: the window keeps answering the window manager's pings, the
// progress window comes after half a second with its count rising, and its
// Cancel stops the command where it is, leaving the list true to the folder
// and the history true to what was done. Whatever a test does while the
// command runs, it does from timers that the command's own event loop runs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "answer_dialogs.h"
#include "file_list_rows.h"
#include "progress_watch.h"
#include "pump.h"
#include "shown_form.h"
#include "slow_fs.h"
#include "slow_window.h"
#include "temp_dir.h"
#include "widgets/application.h"
#include "widgets/long_work.h"
#include "wm_ping.h"
#include "x_input.h"

namespace {

using qmtest::Entries;
using qmtest::FirstWidget;
using qmtest::ProgressWatch;
using qmtest::ReleaseLater;
using qmtest::SendKey;
using qmtest::ShownWindowTitled;
using qmtest::SlowFs;
using qmtest::SlowFsOptions;
using qmtest::SlowOp;
using Clock = std::chrono::steady_clock;
using Names = std::vector<std::string>;
using namespace std::chrono_literals;

using namespace qmtest::slow_window;

// Through io_uring the window answers within 100 ms whatever the file
// system does. On the plain calls it answers between two calls, so one
// call's time (several requests of the slow mount, slower still under the
// sanitizers) comes on top.
std::chrono::milliseconds PingLimit() {
  return (qm::LongWork::Queue().UsesRing() ? 100ms : 300ms) * kSanitizerSlowdown;
}
constexpr double kCancelLimitMs = 100.0 * kSanitizerSlowdown;

TEST(LongWorkOnASlowMount, UpperCaseShowsItsProgressAndCancelStopsWhereItIs) {
  constexpr int kFiles = 1000;
  SlowFolderWindow w(SlowFsOptions{.delay_us = 2000});
  MOUNTED_OR_SKIP(w.fs);
  ASSERT_TRUE(w.Fill(kFiles));
  w.SelectAll();
  qmtest::WmPing ping(w.form.Window());
  ASSERT_TRUE(ping.Usable()) << "the main window does not take _NET_WM_PING";
  ProgressWatch watch("UPPER CASE");
  watch.cancelWhen = [](const ProgressWatch::Sight& s) { return s.count >= 300; };
  const ReleaseLater safety(w.fs, 20s);

  ping.Start();
  watch.Start();
  w.form->ButtonUpperCase1->Click();
  watch.Stop();
  ping.Stop();

  ASSERT_TRUE(watch.firstSeenMs) << "no progress window";
  EXPECT_GE(*watch.firstSeenMs, 500.0);
  EXPECT_LT(*watch.firstSeenMs, 800.0);
  EXPECT_TRUE(watch.modal);
  EXPECT_TRUE(watch.transientForMain);
  EXPECT_TRUE(watch.cancelHadFocus);
  EXPECT_GE(watch.counts.size(), 3u) << "the count was redrawn as it rose";
  EXPECT_TRUE(std::is_sorted(watch.counts.begin(), watch.counts.end()));
  EXPECT_EQ(std::adjacent_find(watch.counts.begin(), watch.counts.end()), watch.counts.end());
  EXPECT_TRUE(watch.cancelClicked) << "the count never reached 300";
  EXPECT_LT(ping.Longest(), PingLimit()) << ping.Report();
  EXPECT_GE(ping.Answered(), 10);
  std::printf("[          ] progress window after %.0f ms; longest ping %lld ms (%d pings)\n",
              *watch.firstSeenMs, static_cast<long long>(ping.Longest().count()), ping.Sent());

  // Nothing is renamed after the command returned.
  const Names onDisk = FolderNames(w.fs.backing());
  const std::uint64_t renames = Renames(w.fs);
  qmtest::PumpFor(300ms);
  EXPECT_EQ(FolderNames(w.fs.backing()), onDisk);
  EXPECT_EQ(Renames(w.fs), renames);
  const std::size_t done = CountUpper(onDisk);
  EXPECT_GT(done, 0u);
  EXPECT_LT(done, static_cast<std::size_t>(kFiles)) << "Cancel did not stop the pass";
  w.ExpectListIsTheFolder();

  // Ctrl+Z takes back exactly the renames done, and is then spent.
  ASSERT_TRUE(w.fs.SetDelay(0));
  ASSERT_TRUE(w.fs.ResetCounts());
  w.Keys(XK_z, {XK_Control_L});
  EXPECT_EQ(CountUpper(FolderNames(w.fs.backing())), 0u);
  EXPECT_EQ(CountUpper(Entries(w.list())), 0u);
  EXPECT_EQ(Renames(w.fs), done);
  w.ExpectListIsTheFolder();
  w.Keys(XK_z, {XK_Control_L});
  EXPECT_EQ(Renames(w.fs), done) << "a second undo renamed more";
  w.ExpectListIsTheFolder();
}

TEST(LongWorkOnASlowMount, DeleteCancelledMidwayKeepsTheRestListed) {
  constexpr int kFiles = 600;
  SlowFolderWindow w(SlowFsOptions{.delay_us = 2000});
  MOUNTED_OR_SKIP(w.fs);
  ASSERT_TRUE(w.Fill(kFiles));
  w.SelectAll();
  qmtest::WmPing ping(w.form.Window());
  ASSERT_TRUE(ping.Usable());
  ProgressWatch watch("Delete");
  watch.cancelWhen = [](const ProgressWatch::Sight& s) { return s.fraction >= 0.3; };
  const ReleaseLater safety(w.fs, 20s);

  ping.Start();
  watch.Start();
  qmtest::AnswerNextDialog([&] { w.form->ButtonDelete->Click(); }, qmtest::answer::kYes);
  watch.Stop();
  ping.Stop();

  ASSERT_TRUE(watch.firstSeenMs) << "no progress window";
  EXPECT_TRUE(watch.cancelClicked);
  EXPECT_LT(ping.Longest(), PingLimit()) << ping.Report();
  std::printf("[          ] longest ping %lld ms (%d pings)\n",
              static_cast<long long>(ping.Longest().count()), ping.Sent());
  const Names left = FolderNames(w.fs.backing());
  qmtest::PumpFor(300ms);
  EXPECT_EQ(FolderNames(w.fs.backing()), left) << "files removed after the command returned";
  EXPECT_GT(left.size(), 0u) << "Cancel did not stop the removal";
  EXPECT_LT(left.size(), static_cast<std::size_t>(kFiles));
  w.ExpectListIsTheFolder();
}

TEST(LongWorkOnASlowMount, UndoCancelledMidwayRedoesExactlyWhatItReversed) {
  constexpr int kFiles = 600;
  SlowFolderWindow w(SlowFsOptions{.delay_us = 2000});
  MOUNTED_OR_SKIP(w.fs);
  ASSERT_TRUE(w.Fill(kFiles));
  w.SelectAll();
  ASSERT_TRUE(w.fs.SetDelay(0));
  w.form->ButtonUpperCase1->Click();
  ASSERT_EQ(CountUpper(FolderNames(w.fs.backing())), static_cast<std::size_t>(kFiles));
  ASSERT_TRUE(w.fs.SetDelay(2000));
  qmtest::WmPing ping(w.form.Window());
  ASSERT_TRUE(ping.Usable());
  ProgressWatch watch("Undo");
  watch.cancelWhen = [](const ProgressWatch::Sight& s) { return s.count >= 200; };
  // Each move shows in its entry as it is made, as a renaming pass shows
  // its renames: by the time the count says 100, at least as many entries
  // have their names back.
  long seenCount = -1;
  std::size_t shownBack = 0;
  watch.onSight = [&](const ProgressWatch::Sight& s) {
    if (seenCount >= 0 || s.count < 100) return;
    seenCount = s.count;
    shownBack = kFiles - CountUpper(Entries(w.list()));
  };
  const ReleaseLater safety(w.fs, 20s);

  ping.Start();
  watch.Start();
  w.Keys(XK_z, {XK_Control_L});
  watch.Stop();
  ping.Stop();

  ASSERT_TRUE(watch.firstSeenMs) << "no progress window";
  EXPECT_TRUE(watch.cancelClicked) << "the count never reached 200";
  EXPECT_TRUE(std::is_sorted(watch.counts.begin(), watch.counts.end()));
  ASSERT_GE(seenCount, 100);
  EXPECT_GE(static_cast<long>(shownBack), seenCount)
      << "the entries did not show the moves as they were made";
  EXPECT_LT(ping.Longest(), PingLimit()) << ping.Report();
  std::printf("[          ] longest ping %lld ms (%d pings)\n",
              static_cast<long long>(ping.Longest().count()), ping.Sent());
  const Names onDisk = FolderNames(w.fs.backing());
  qmtest::PumpFor(300ms);
  EXPECT_EQ(FolderNames(w.fs.backing()), onDisk) << "renamed after the command returned";
  const std::size_t reversed = kFiles - CountUpper(onDisk);
  EXPECT_GT(reversed, 0u);
  EXPECT_LT(reversed, static_cast<std::size_t>(kFiles)) << "Cancel did not stop the undo";
  w.ExpectListIsTheFolder();

  ASSERT_TRUE(w.fs.SetDelay(0));
  ASSERT_TRUE(w.fs.ResetCounts());
  w.Keys(XK_z, {XK_Control_L, XK_Shift_L});
  EXPECT_EQ(Renames(w.fs), reversed) << "the redo is not exactly what the undo reversed";
  EXPECT_EQ(CountUpper(FolderNames(w.fs.backing())), static_cast<std::size_t>(kFiles));
  w.ExpectListIsTheFolder();
}

TEST(LongWorkOnALocalDisk, TenFilesShowNoProgressWindow) {
  qmtest::TempDir dir;
  MakeFiles(dir.path(), 10);
  qmtest::ShownForm form;
  form->DirectoryEdit1->SetDirectory(dir.path());
  form->ButtonSelectAll->Click();
  ProgressWatch watch("UPPER CASE");
  watch.Start();
  form->ButtonUpperCase1->Click();
  qmtest::PumpFor(700ms);  // past the time the window would come
  watch.Stop();
  EXPECT_FALSE(watch.firstSeenMs) << "a progress window after " << *watch.firstSeenMs << " ms";
  EXPECT_EQ(CountUpper(FolderNames(dir.path())), 10u);
}

// While it lives, the list takes 100 us for every entry it changes, as with
// a screen reader that follows every row: on a local disk the kernel then
// answers faster than the window takes each answer in.
class SlowRowChanges {
 public:
  explicit SlowRowChanges(TFileListBox* list)
      : model_(gtk_tree_view_get_model(list->TreeView())),
        handler_(g_signal_connect(model_, "row-changed", G_CALLBACK(Wait), nullptr)) {}
  ~SlowRowChanges() { g_signal_handler_disconnect(model_, handler_); }
  SlowRowChanges(const SlowRowChanges&) = delete;
  SlowRowChanges& operator=(const SlowRowChanges&) = delete;

 private:
  static void Wait(GtkTreeModel*, GtkTreePath*, GtkTreeIter*, gpointer) {
    const auto until = Clock::now() + 100us;
    while (Clock::now() < until) {
    }
  }
  GtkTreeModel* model_;
  gulong handler_;
};

// Every answer is there by the time the pass looks for it, and the window
// must still turn to its events as the pass goes.
TEST(LongWorkOnALocalDisk, APassWhoseAnswersAreAlwaysThereStillAnswersPings) {
  constexpr int kFiles = 5000;
  qmtest::TempDir dir;
  MakeFiles(dir.path(), kFiles);
  qmtest::ShownForm form;
  form->DirectoryEdit1->SetDirectory(dir.path());
  ASSERT_EQ(form->FileListBox1->Items.Count(), kFiles);
  form->ButtonSelectAll->Click();
  qmtest::WmPing ping(form.Window());
  ASSERT_TRUE(ping.Usable());

  double passMs = 0;
  {
    const SlowRowChanges slow(form->FileListBox1);
    ping.Start();
    const auto start = Clock::now();
    form->ButtonUpperCase1->Click();
    passMs = MsBetween(start, Clock::now());
    ping.Stop();
  }

  EXPECT_EQ(CountUpper(FolderNames(dir.path())), static_cast<std::size_t>(kFiles));
  EXPECT_LT(ping.Longest(), PingLimit()) << ping.Report();
  std::printf("[          ] UPPER CASE of %d files in %.0f ms; longest ping %lld ms (%d pings)\n", kFiles,
              passMs, static_cast<long long>(ping.Longest().count()), ping.Sent());
}

// The list takes in every answer slower than the kernel gives the next, so
// each batch of answers comes long after the one before it: the many
// answers of the batch say the file system was fast all along, and the
// requests keep going out in long chains rather than falling back to the
// short ones, one at a time, of a slow file system.
TEST(LongWorkOnALocalDisk, AWindowSlowToTakeItsAnswersKeepsLongChains) {
  RING_OR_SKIP();
  constexpr int kFiles = 5000;
  qmtest::TempDir dir;
  MakeFiles(dir.path(), kFiles);
  qmtest::ShownForm form;
  form->DirectoryEdit1->SetDirectory(dir.path());
  form->ButtonSelectAll->Click();
  const std::uint64_t before = qm::detail::ChainsSent();
  {
    const SlowRowChanges slow(form->FileListBox1);
    form->ButtonUpperCase1->Click();
  }
  const std::uint64_t chains = qm::detail::ChainsSent() - before;
  EXPECT_EQ(CountUpper(FolderNames(dir.path())), static_cast<std::size_t>(kFiles));
  // About a hundred chains here (each as long as the operations queued by
  // then); falling back to short chains after every batch makes it four
  // times as many. The sanitizers' build takes in each answer several times
  // slower, as slow as a slow file system answers, so there the count is
  // printed, not held to the bound.
#ifdef __SANITIZE_ADDRESS__
  std::printf("requests went out in %llu chains\n", static_cast<unsigned long long>(chains));
#else
  EXPECT_LT(chains, static_cast<std::uint64_t>(kFiles / 20))
      << "requests went out in " << chains << " chains";
#endif
}

// An Undo after the list was read again finds its entries by their paths
// at the end, going through the whole list: the window answers meanwhile.
TEST(LongWorkOnALocalDisk, AnUndoThatMatchesTheWholeListAtItsEndAnswersPings) {
  constexpr int kFiles = 8000;
  qmtest::TempDir dir;
  MakeFiles(dir.path(), kFiles);
  qmtest::ShownForm form;
  TFileListBox* list = form->FileListBox1;
  form->DirectoryEdit1->SetDirectory(dir.path());
  std::vector<int> even;
  for (int i = 0; i < kFiles; i += 2) even.push_back(i);
  qmtest::SelectRows(list, even);
  // "z0000" and the others renamed sort after every "f": once the list is
  // read again, no renamed file stands where it stood.
  qmtest::AnswerDialogs([&] { form->ButtonFindReplace->Click(); },
                        {qmtest::answer::Ok("f"), qmtest::answer::Ok("z")});
  form->ButtonRefresh->Click();
  ASSERT_EQ(list->Items[0], "f0001");
  qmtest::WmPing ping(form.Window());
  ASSERT_TRUE(ping.Usable());

  {
    const SlowRowChanges slow(list);
    ping.Start();
    qmtest::FocusWindow(GTK_WIDGET(form.Window()));
    qmtest::PressKeys(XK_z, {XK_Control_L});
    ping.Stop();
  }

  EXPECT_EQ(FolderNames(dir.path()).back(), FileName(kFiles - 1)) << "the Undo did not run";
  EXPECT_EQ(Sorted(Entries(list)), FolderNames(dir.path()));
  EXPECT_LT(ping.Longest(), PingLimit()) << ping.Report();
  std::printf("[          ] longest ping %lld ms (%d pings)\n",
              static_cast<long long>(ping.Longest().count()), ping.Sent());
}

// A rename that the file system holds: the window goes on answering, Cancel
// ends the command at once, and when the rename is answered later it shows
// in the list and is a step of its own.
TEST(LongWorkOnASlowMount, CancelLeavesAHeldRenameToFinishOnItsOwn) {
  RING_OR_SKIP();
  // Enough files before the held one for the requests to go out in linked
  // chains: long ones where answers come fast, short ones where they are
  // slow.
  constexpr int kFiles = 40;
  constexpr int kHeld = 20;
  for (const unsigned delay : {0u, 2000u}) {
    SCOPED_TRACE("delay " + std::to_string(delay) + " us");
    SlowFolderWindow w(SlowFsOptions{.delay_us = delay});
    MOUNTED_OR_SKIP(w.fs);
    ASSERT_TRUE(w.Fill(kFiles));
    w.SelectAll();
    ASSERT_TRUE(w.fs.Block(SlowOp::Rename, FileName(kHeld)));
    qmtest::WmPing ping(w.form.Window());
    ASSERT_TRUE(ping.Usable());
    ProgressWatch watch("UPPER CASE");
    watch.cancelWhen = [](const ProgressWatch::Sight& s) { return s.sinceStartMs >= 1500; };
    const ReleaseLater safety(w.fs, 6s);

    ping.Start();
    watch.Start();
    w.form->ButtonUpperCase1->Click();
    const Clock::time_point returned = Clock::now();
    const Clock::duration cpuAtReturn = qmtest::WmPing::ThreadCpu();
    watch.Stop();
    ping.Stop();

    ASSERT_TRUE(watch.firstSeenMs) << "no progress window";
    ASSERT_TRUE(watch.cancelClicked);
    const double cancelToReturn = MsBetween(*watch.cancelClicked, returned);
    EXPECT_LT(cancelToReturn, kCancelLimitMs);
    // The held rename is on its way for the whole grace after Cancel, which
    // the thread waits out in its event loop rather than running through.
    const double cancelCpuMs =
        std::chrono::duration<double, std::milli>(cpuAtReturn - watch.cpuAtCancel).count();
    EXPECT_LT(cancelCpuMs, cancelToReturn / 2) << "the thread ran for most of the time from Cancel to return";
    EXPECT_LT(ping.Longest(), PingLimit()) << ping.Report();
    EXPECT_GE(ping.Answered(), 20);
    std::printf(
        "[          ] longest ping %lld ms (%d pings), Cancel to return %.1f ms, %.1f ms of it running\n",
        static_cast<long long>(ping.Longest().count()), ping.Sent(), cancelToReturn, cancelCpuMs);
    const Names before = Entries(w.list());
    EXPECT_EQ(before[kHeld], FileName(kHeld)) << "the held rename's entry shows a name not yet the file's";
    EXPECT_EQ(CountUpper(Names(before.begin(), before.begin() + kHeld)), static_cast<std::size_t>(kHeld));
    EXPECT_EQ(CountUpper(before), static_cast<std::size_t>(kHeld)) << "renames after the held one";

    ASSERT_TRUE(w.fs.Release());
    const std::string late = "F" + FileName(kHeld).substr(1);
    EXPECT_TRUE(qmtest::WaitUntil([&] { return Entries(w.list())[kHeld] == late; }, 2s))
        << "the late rename did not reach the list";
    qmtest::PumpFor(200ms);
    Names expected = before;
    expected[kHeld] = late;
    EXPECT_EQ(FolderNames(w.fs.backing()), Sorted(expected))
        << "renames made after Cancel besides the held one";
    EXPECT_EQ(Entries(w.list()), expected) << "nothing else changed";

    w.Keys(XK_z, {XK_Control_L});
    EXPECT_EQ(Entries(w.list()), before) << "the undo took back more than the late rename";
    EXPECT_EQ(Sorted(before), FolderNames(w.fs.backing()));
  }
}

// An answer that the kernel gave within the grace after Cancel belongs to
// the command, also when the window's thread did not get to it in that
// time: here its events hold it, as a slow redraw or a machine busy with
// other work would. The file system holds one rename until Cancel is
// clicked and answers it at once then; Ctrl+Z takes back every rename
// made, that one with the rest.
TEST(LongWorkOnASlowMount, AnAnswerGivenWhileTheThreadWasHeldAfterCancelBelongsToTheCommand) {
  RING_OR_SKIP();
  constexpr int kFiles = 40;
  constexpr int kHeld = 5;
  SlowFolderWindow w(SlowFsOptions{});
  MOUNTED_OR_SKIP(w.fs);
  ASSERT_TRUE(w.Fill(kFiles));
  w.SelectAll();
  ASSERT_TRUE(w.fs.Block(SlowOp::Rename, FileName(kHeld)));
  // From Cancel on, every turn of the event loop is held 20 ms by a source
  // that is always ready and goes before the answers' own; its first turn
  // lets the held rename be answered.
  const auto hold = [](gpointer fs) {
    static_cast<SlowFs*>(fs)->Release();
    std::this_thread::sleep_for(20ms);
    return gboolean{G_SOURCE_CONTINUE};
  };
  guint holding = 0;
  std::function<void()> onCancel = [&] { holding = g_idle_add_full(G_PRIORITY_HIGH, hold, &w.fs, nullptr); };
  ProgressWatch watch("UPPER CASE");
  watch.cancelWhen = [](const ProgressWatch::Sight& s) { return s.sinceStartMs >= 600; };
  watch.onSight = [&](const ProgressWatch::Sight&) {
    GtkWindow* window = ShownWindowTitled("UPPER CASE");
    GtkWidget* cancel = FirstWidget(gtk_dialog_get_action_area(GTK_DIALOG(window)), GTK_TYPE_BUTTON);
    if (!cancel || g_object_get_data(G_OBJECT(cancel), "watched")) return;
    g_object_set_data(G_OBJECT(cancel), "watched", cancel);
    g_signal_connect_after(
        cancel, "clicked",
        G_CALLBACK(+[](GtkButton*, gpointer f) { (*static_cast<std::function<void()>*>(f))(); }), &onCancel);
  };
  const ReleaseLater safety(w.fs, 6s);

  watch.Start();
  w.form->ButtonUpperCase1->Click();
  watch.Stop();
  if (holding) g_source_remove(holding);
  ASSERT_TRUE(watch.cancelClicked);
  ASSERT_NE(holding, 0u) << "the click on Cancel was not seen";

  qmtest::PumpFor(300ms);  // an answer that did come late is taken in
  const std::size_t done = CountUpper(FolderNames(w.fs.backing()));
  ASSERT_GT(done, static_cast<std::size_t>(kHeld)) << "the held rename did not take effect";
  ASSERT_LT(done, static_cast<std::size_t>(kFiles)) << "Cancel did not stop the pass";
  w.ExpectListIsTheFolder();
  ASSERT_TRUE(w.fs.ResetCounts());
  w.Keys(XK_z, {XK_Control_L});
  EXPECT_EQ(CountUpper(FolderNames(w.fs.backing())), 0u)
      << "answers of the command were left steps of their own";
  EXPECT_EQ(Renames(w.fs), done);
  w.ExpectListIsTheFolder();
}

// Where answers are slow and the kernel keeps the names looked up, a pass
// looks up the files it is about to touch well ahead of its requests, in
// its own order: the lookup of a file some forty places on reaches the file
// system while the pass is still near its start. The lookup is held there
// until a watcher has seen how far the pass had got.
TEST(LongWorkOnASlowMount, PassesLookUpTheirFilesAheadOfTheirRequests) {
  RING_OR_SKIP();
  constexpr int kFiles = 100;
  constexpr int kAhead = 40;  // files the pass handles before the held one
  struct Case {
    const char* command;
    std::string held;                                  // the file whose lookup is held
    std::function<std::size_t(const Names&)> handled;  // files done, from the folder
    std::function<void(SlowFolderWindow&)> run;
  };
  const Case cases[] = {
      {"UPPER CASE", FileName(kAhead), CountUpper,
       [](SlowFolderWindow& w) { w.form->ButtonUpperCase1->Click(); }},
      {"Delete, last file first", FileName(kFiles - 1 - kAhead),
       [](const Names& left) { return kFiles - left.size(); },
       [](SlowFolderWindow& w) {
         qmtest::AnswerNextDialog([&] { w.form->ButtonDelete->Click(); }, qmtest::answer::kYes);
       }},
      {"Undo, last rename first", "F" + FileName(kFiles - 1 - kAhead).substr(1),
       [](const Names& names) { return kFiles - CountUpper(names); },
       [](SlowFolderWindow& w) { w.Keys(XK_z, {XK_Control_L}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    SlowFolderWindow w(SlowFsOptions{.entry_timeout = 1, .attr_timeout = 1});
    MOUNTED_OR_SKIP(w.fs);
    ASSERT_TRUE(w.Fill(kFiles));
    w.SelectAll();
    if (c.held[0] == 'F') w.form->ButtonUpperCase1->Click();  // the step to undo, made at full speed
    qmtest::PumpFor(1200ms);                                  // the kernel forgets the names the listing gave
    // Long enough a round trip that the probe's two answers come apart
    // even while the window is slow to take them in (under the sanitizers).
    ASSERT_TRUE(w.fs.SetDelay(5000));
    ASSERT_TRUE(w.fs.Block(SlowOp::Stat, c.held));
    std::optional<std::size_t> handledWhenHeld;
    std::jthread watcher([&] {
      if (w.fs.WaitUntilBlocked(1, 10s)) handledWhenHeld = c.handled(FolderNames(w.fs.backing()));
      w.fs.Release();
    });
    c.run(w);
    watcher.join();
    ASSERT_TRUE(handledWhenHeld) << "the lookup of " << c.held << " never came";
    EXPECT_LT(*handledWhenHeld, static_cast<std::size_t>(kAhead / 2))
        << "the lookup came only as the pass reached the file";
    EXPECT_EQ(c.handled(FolderNames(w.fs.backing())), static_cast<std::size_t>(kFiles)) << "the pass stopped";
    w.ExpectListIsTheFolder();
  }
}

// Where every lookup reaches the file system, one made ahead would only be
// one more request: a pass then looks up no more than the plain loop of its
// renames does.
TEST(LongWorkOnASlowMount, LooksNothingUpAheadWhereTheKernelKeepsNoName) {
  RING_OR_SKIP();
  constexpr int kFiles = 200;
  SlowFolderWindow w(SlowFsOptions{});
  MOUNTED_OR_SKIP(w.fs);
  ASSERT_TRUE(w.Fill(kFiles));
  w.SelectAll();
  const auto lookups = [&] {
    const qmtest::SlowFsCounts counts = w.fs.Counts();
    const auto it = counts.find("lookup");
    return it == counts.end() ? std::uint64_t{0} : it->second;
  };
  ASSERT_TRUE(w.fs.SetDelay(1000));
  ASSERT_TRUE(w.fs.ResetCounts());
  w.form->ButtonUpperCase1->Click();
  const std::uint64_t ours = lookups();
  ASSERT_EQ(CountUpper(FolderNames(w.fs.backing())), static_cast<std::size_t>(kFiles));

  ASSERT_TRUE(w.fs.SetDelay(0));
  ASSERT_TRUE(w.fs.ResetCounts());
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = FileName(i);
    ASSERT_EQ(std::rename(w.fs.At("F" + name.substr(1)).c_str(), w.fs.At(name).c_str()), 0) << name;
  }
  const std::uint64_t loop = lookups();
  EXPECT_GT(loop, 0u);
  EXPECT_LE(ours, loop + 8) << "lookups made ahead on a mount that keeps nothing";
}

// A command names its files from a descriptor of their folder, opened once:
// on a mount that lets the kernel keep nothing, a request that named the
// whole path would look the folder up again, every time.
TEST(LongWorkOnASlowMount, RequestsLookTheFolderUpOnce) {
  RING_OR_SKIP();
  constexpr int kFiles = 100;
  SlowFs fs;
  MOUNTED_OR_SKIP(fs);
  ASSERT_EQ(mkdir(fs.BackingAt("sub").c_str(), 0755), 0);
  MakeFiles(fs.BackingAt("sub"), kFiles);
  qmtest::ShownForm form;
  form->DirectoryEdit1->SetDirectory(fs.At("sub"));
  ASSERT_EQ(form->FileListBox1->Items.Count(), kFiles);
  form->ButtonSelectAll->Click();
  const auto lookups = [&] {
    const qmtest::SlowFsCounts counts = fs.Counts();
    const auto it = counts.find("lookup");
    return it == counts.end() ? std::uint64_t{0} : it->second;
  };
  // A rename looks up its old name and its new one; a removal its name.
  // Answers slower than a local disk's, as a network gives them, and the
  // probe finds that the mount keeps nothing: no lookups are made ahead
  // besides its own.
  ASSERT_TRUE(fs.SetDelay(1000));
  ASSERT_TRUE(fs.ResetCounts());
  form->ButtonUpperCase1->Click();
  EXPECT_EQ(CountUpper(FolderNames(fs.BackingAt("sub"))), static_cast<std::size_t>(kFiles));
  EXPECT_LE(lookups(), 2u * kFiles + 8) << "the folder was looked up again";
  ASSERT_TRUE(fs.ResetCounts());
  qmtest::AnswerNextDialog([&] { form->ButtonDelete->Click(); }, qmtest::answer::kYes);
  EXPECT_TRUE(FolderNames(fs.BackingAt("sub")).empty());
  EXPECT_LE(lookups(), 1u * kFiles + 8) << "the folder was looked up again";
}

// A fill whose status calls the file system holds: the window answers,
// the chooser takes typed keys, and Cancel leaves the list empty.
TEST(LongWorkOnASlowMount, FillHeldInItsStatusCallsAnswersAndTakesKeys) {
  RING_OR_SKIP();
  constexpr int kFiles = 2000;
  SlowFolderWindow w(SlowFsOptions{.delay_us = 2000, .untyped = true});
  MOUNTED_OR_SKIP(w.fs);
  MakeFiles(w.fs.backing(), kFiles);
  GtkWidget* entry = w.form->DirectoryEdit1->Entry();
  qmtest::WmPing ping(w.form.Window());
  ASSERT_TRUE(ping.Usable());

  // First a fill left alone until Cancel.
  ASSERT_TRUE(w.fs.Block(SlowOp::Stat, "f1000"));
  ProgressWatch watch("Refresh");
  watch.cancelWhen = [](const ProgressWatch::Sight& s) { return s.sinceStartMs >= 1500; };
  std::optional<ReleaseLater> safety(std::in_place, w.fs, 6s);
  ping.Start();
  watch.Start();
  w.form->DirectoryEdit1->SetDirectory(w.fs.path());
  const Clock::time_point returned = Clock::now();
  watch.Stop();
  ping.Stop();
  ASSERT_TRUE(watch.firstSeenMs) << "no progress window";
  ASSERT_TRUE(watch.cancelClicked);
  EXPECT_FALSE(watch.modal);
  const double cancelToReturn = MsBetween(*watch.cancelClicked, returned);
  EXPECT_LT(cancelToReturn, kCancelLimitMs);
  EXPECT_LT(ping.Longest(), PingLimit()) << ping.Report();
  std::printf("[          ] longest ping %lld ms (%d pings), Cancel to return %.1f ms\n",
              static_cast<long long>(ping.Longest().count()), ping.Sent(), cancelToReturn);
  EXPECT_EQ(w.list()->Items.Count(), 0);
  safety.reset();
  ASSERT_TRUE(w.fs.Release());

  // Then one with the chooser's field focused: keys typed meanwhile reach it.
  ASSERT_TRUE(w.fs.Block(SlowOp::Stat, "f1000"));
  qmtest::FocusWindow(GTK_WIDGET(w.form.Window()));
  gtk_widget_grab_focus(entry);
  qmtest::Pump();
  ASSERT_TRUE(gtk_widget_has_focus(entry));
  const std::string spelling = w.fs.path() + "/";
  std::string typed;
  ProgressWatch typing("Refresh");
  typing.onSight = [&](const ProgressWatch::Sight& s) {
    if (s.sinceStartMs >= 700 && typed.empty()) {
      typed = "sent";
      SendKey(XK_x);
    }
    if (typed == "sent" && gtk_entry_get_text(GTK_ENTRY(entry)) != spelling)
      typed = gtk_entry_get_text(GTK_ENTRY(entry));
  };
  typing.cancelWhen = [](const ProgressWatch::Sight& s) { return s.sinceStartMs >= 1500; };
  safety.emplace(w.fs, 6s);
  typing.Start();
  w.form->DirectoryEdit1->SetDirectory(spelling);
  typing.Stop();
  EXPECT_TRUE(typing.cancelClicked);
  EXPECT_NE(typed.find('x'), std::string::npos) << "the typed key did not reach the chooser: " << typed;
  safety.reset();
  ASSERT_TRUE(w.fs.Release());
}

}  // namespace
