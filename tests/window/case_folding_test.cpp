// SPDX-License-Identifier: MIT
// Case-only renames at their floor: once a folder has shown that it folds
// case, UPPER CASE there takes two requests a file (aside and on), not
// three; a folder that does not fold keeps the direct way.
#include "core/fileops.h"
#include "pump.h"
#include "slow_window.h"
#include "widgets/request_engine.h"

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
