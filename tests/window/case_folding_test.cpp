// SPDX-License-Identifier: MIT
// Case-only renames at their floor: once a folder has shown that it folds
// case, UPPER CASE there takes two requests a file (aside and on), not
// three; a folder that does not fold keeps the direct way, and one that
// stops folding goes back to it.
#include "core/fileops.h"
#include "pump.h"
#include "slow_window.h"
#include "widgets/request_engine.h"
#include "widgets/work_lane.h"

namespace {

using namespace qmtest::slow_window;

// The rename requests that `command` asks of the file system: those the
// kernel refuses by itself (the new spelling found taken) included.
template <class Command>
std::uint64_t RenamesAskedBy(Command command) {
  const std::uint64_t before = qm::detail::RequestsSent(qm::FileRequest::Kind::Rename);
  command();
  qmtest::Pump();
  return qm::detail::RequestsSent(qm::FileRequest::Kind::Rename) - before;
}

TEST(CaseFolding, RenamesTakeTwoRequestsEachOnceTheFolderShowsThatItFolds) {
  constexpr int kFiles = 200;
  for (const bool folds : {true, false}) {
    SCOPED_TRACE(folds ? "a folder that folds case" : "a folder mounted case-sensitive");
    SlowFolderWindow w(SlowFsOptions{.case_insensitive = folds});
    MOUNTED_OR_SKIP(w.fs);
    ASSERT_TRUE(w.Fill(kFiles));
    // The first file's direct rename is refused as taken and teaches the
    // folder's folding; every file after it goes aside and on.
    w.SelectAll();
    EXPECT_EQ(RenamesAskedBy([&] { w.form->ButtonUpperCase1->Click(); }),
              folds ? 1u + 2u * kFiles : 1u * kFiles);
    EXPECT_EQ(CountUpper(FolderNames(w.fs.backing())), static_cast<std::size_t>(kFiles));
    w.ExpectListIsTheFolder();
    EXPECT_EQ(RenamesAskedBy([&] { w.Keys(XK_z, {XK_Control_L}); }), folds ? 2u * kFiles : 1u * kFiles)
        << "Undo knows the folder already";
    EXPECT_EQ(CountUpper(FolderNames(w.fs.backing())), 0u);
  }
}

// Where the file system has neither RENAME_NOREPLACE nor hard links (exFAT
// through FUSE), a case-only rename in a folder that folds is a move aside
// to its journaled temporary name, a look at the new name and the move on:
// three requests. The files' renames go on together, the same step of
// several in one chain, rather than each file's steps one answer at a time
// (two chains a file, and more). Each request takes half a millisecond, so
// that the window always has the next files ready, however busy the machine.
TEST(CaseFolding, WithoutTheFlagOrLinksEachFileTakesThreeRequestsInChainsOfMany) {
  constexpr int kFiles = 200;
  SlowFolderWindow w(SlowFsOptions{.delay_us = 500, .refuse_noreplace = true, .case_insensitive = true});
  MOUNTED_OR_SKIP(w.fs);
  ASSERT_TRUE(w.Fill(kFiles));
  w.SelectAll();
  using Kind = qm::FileRequest::Kind;
  const auto sent = [](Kind kind) { return qm::detail::RequestsSent(kind); };
  const std::uint64_t renames = sent(Kind::Rename), looks = sent(Kind::Lstat),
                      chains = qm::detail::ChainsSent();
  w.form->ButtonUpperCase1->Click();
  qmtest::Pump();
  // The first file learns: its direct rename and its move aside are
  // refused the flag, and the look and link of that learning are its own.
  EXPECT_EQ(sent(Kind::Rename) - renames, 2u * kFiles + 2u);
  EXPECT_EQ(sent(Kind::Lstat) - looks, 1u * kFiles);
  // About 600 requests: one at a time would be more than two chains a file.
  EXPECT_LT(qm::detail::ChainsSent() - chains, 3u * kFiles / 2u)
      << "each file's steps went one answer at a time";
  EXPECT_EQ(CountUpper(FolderNames(w.fs.backing())), static_cast<std::size_t>(kFiles));
  w.ExpectListIsTheFolder();
  w.Keys(XK_z, {XK_Control_L});
  qmtest::Pump();
  EXPECT_EQ(CountUpper(FolderNames(w.fs.backing())), 0u);
  EXPECT_EQ(FolderNames(w.fs.backing()).size(), static_cast<std::size_t>(kFiles)) << "nothing left aside";
  w.ExpectListIsTheFolder();
}

// A folder that stops folding case (the same path, mounted again
// case-sensitive over the same files) goes back to the direct way: the
// first case-only rename there goes aside and finds the new spelling
// naming another file, so it is refused, the file comes back, and the
// folder's folding is forgotten; every file after it takes one request.
TEST(CaseFolding, AFolderThatStopsFoldingGoesBackToOneRequestEach) {
  constexpr int kFiles = 100;
  SlowFolderWindow w(SlowFsOptions{.case_insensitive = true});
  MOUNTED_OR_SKIP(w.fs);
  ASSERT_TRUE(w.Fill(1));
  w.SelectAll();
  w.form->ButtonUpperCase1->Click();  // f0000 to F0000: the folder shows that it folds
  const std::string folder = w.fs.path() + "/";
  ASSERT_TRUE(qm::FolderFoldsCase(folder));

  ASSERT_TRUE(w.fs.Remount(SlowFsOptions{})) << w.fs.why();
  qmtest::Touch(w.fs.BackingAt("d"), "d");
  qmtest::Touch(w.fs.BackingAt("D"), "another file");
  for (int i = 1; i <= kFiles; ++i) qmtest::Touch(w.fs.BackingAt(FileName(i)), "");
  w.form->ButtonRefresh->Click();
  const Names entries = Entries(w.list());
  ASSERT_EQ(entries.size(), kFiles + 3u);
  std::vector<int> rows;
  for (int i = 0; i < static_cast<int>(entries.size()); ++i)
    if (entries[i] == "d" || entries[i].starts_with("f")) rows.push_back(i);
  qmtest::SelectRows(w.list(), rows);
  ASSERT_EQ(rows.size(), kFiles + 1u);
  ASSERT_EQ(entries[rows.front()], "d") << "d comes first in the pass";

  EXPECT_EQ(RenamesAskedBy([&] { w.form->ButtonUpperCase1->Click(); }), 3u + kFiles)
      << "d: aside, refused on, back; then one each";
  EXPECT_FALSE(qm::FolderFoldsCase(folder));
  EXPECT_EQ(qmtest::ReadFile(w.fs.BackingAt("d")), "d") << "refused: D is another file";
  EXPECT_EQ(qmtest::ReadFile(w.fs.BackingAt("D")), "another file");
  const Names after = FolderNames(w.fs.backing());
  EXPECT_EQ(after.size(), kFiles + 3u) << "no file left under a temporary name";
  EXPECT_EQ(CountUpper(after), kFiles + 1u) << "F0000 and every file after d";
  w.ExpectListIsTheFolder();
}

// The Replace prompt's preview folds case as the folder has shown it does:
// a new name that differs from another file's only in case is shown kept,
// as the pass then keeps it.
TEST(CaseFolding, TheReplacePreviewFoldsCaseWhereTheFolderDoes) {
  SlowFolderWindow w(SlowFsOptions{.case_insensitive = true});
  MOUNTED_OR_SKIP(w.fs);
  for (const char* n : {"IMG", "pic", "t"}) qmtest::Touch(w.fs.BackingAt(n), "");
  w.form->DirectoryEdit1->SetDirectory(w.fs.path());
  ASSERT_EQ(w.list()->Items.Count(), 3);
  qmtest::SelectRows(w.list(), {2});
  w.form->ButtonUpperCase1->Click();  // "t" to "T": the folder shows that it folds
  ASSERT_TRUE(qm::FolderFoldsCase(w.fs.path() + "/"));
  qmtest::UnselectAll(w.list());
  qmtest::SelectRows(w.list(), {1});
  std::string shown;
  const qmtest::Answer note = [&](const qmtest::DialogView& d) {
    std::vector<GtkWidget*> entries, labels;
    qmtest::FindWidgets(gtk_dialog_get_content_area(GTK_DIALOG(d.window)), GTK_TYPE_ENTRY, entries);
    if (entries.empty()) return;
    gtk_entry_set_text(GTK_ENTRY(entries.front()), "img");
    qmtest::FindWidgets(gtk_dialog_get_content_area(GTK_DIALOG(d.window)), GTK_TYPE_LABEL, labels);
    qmtest::WaitUntil([&] {
      shown.clear();
      for (GtkWidget* label : labels) shown += std::string(gtk_label_get_text(GTK_LABEL(label))) + "|";
      return shown.find("selected names change") != std::string::npos &&
             shown.find("so far") == std::string::npos;
    });
    qmtest::answer::kOkAsIs(d);
  };
  qmtest::AnswerDialogs([&] { w.form->ButtonFindReplace->Click(); }, {qmtest::answer::Ok("pic"), note});
  EXPECT_NE(shown.find("0 of 1 selected names change"), std::string::npos) << shown;
  EXPECT_EQ(FolderNames(w.fs.backing()), (Names{"IMG", "T", "pic"})) << "the pass kept it too";
}

}  // namespace
