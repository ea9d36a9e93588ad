// SPDX-License-Identifier: MIT
// Taking renames back with Ctrl+Z and making them again with Ctrl+Shift+Z
// and Ctrl+Y, on the real window with real key events.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "answer_dialogs.h"
#include "file_list_rows.h"
#include "shown_form.h"
#include "temp_dir.h"
#include "x_input.h"

using qmtest::Entries;
using qmtest::ReadFile;
using qmtest::SelectedRows;
using qmtest::TempDir;
using namespace qmtest::answer;
using Names = std::vector<std::string>;

namespace {

// Name -> content of every file of the folder; each file starts with its
// own name as content, so a file that moved can be told from a new one.
std::map<std::string, std::string> Contents(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    files[e.path().filename()] = ReadFile(e.path());
  return files;
}

struct Fixture : qmtest::NamedFilesWindow {
  explicit Fixture(std::initializer_list<const char*> names) : NamedFilesWindow(names) {
    qmtest::FocusWindow(GTK_WIDGET(form.Window()));
  }
  // The keys go to the main window; with no window manager on the test
  // display it takes the focus back only when asked to.
  void Keys(unsigned keysym, std::initializer_list<unsigned> modifiers) {
    qmtest::FocusWindow(GTK_WIDGET(form.Window()));
    qmtest::PressKeys(keysym, modifiers);
  }
  void Undo() { Keys(XK_z, {XK_Control_L}); }
  void RedoShiftZ() { Keys(XK_z, {XK_Control_L, XK_Shift_L}); }
  void RedoY() { Keys(XK_y, {XK_Control_L}); }
};

TEST(Undo, UpperCaseGoesBackAndForwardInPlace) {
  Fixture f{"a.txt", "b.txt", "c.txt", "d.txt"};
  const auto original = Contents(f.dir);
  qmtest::SelectRows(f.list(), {0, 1, 3});
  qmtest::ErrorReportWatch watch;
  f.form->ButtonUpperCase1->Click();
  const Names upper{"A.TXT", "B.TXT", "c.txt", "D.TXT"};
  ASSERT_EQ(Entries(f.list()), upper);

  f.Undo();
  EXPECT_EQ(Contents(f.dir), original);
  EXPECT_EQ(Entries(f.list()), (Names{"a.txt", "b.txt", "c.txt", "d.txt"}));
  EXPECT_EQ(SelectedRows(f.list()), (std::vector<int>{0, 1, 3}));

  f.RedoShiftZ();
  EXPECT_EQ(Entries(f.list()), upper);
  EXPECT_EQ(ReadFile(f.dir / "D.TXT"), "d.txt");
  EXPECT_EQ(SelectedRows(f.list()), (std::vector<int>{0, 1, 3}));

  // Ctrl+Y redoes as well, once the step is undone again.
  f.Undo();
  f.RedoY();
  EXPECT_EQ(Entries(f.list()), upper);
  // Nothing left to redo, then nothing left to undo: the keys do nothing.
  f.RedoShiftZ();
  EXPECT_EQ(Entries(f.list()), upper);
  f.Undo();
  f.Undo();
  EXPECT_EQ(Contents(f.dir), original);
  EXPECT_EQ(Entries(f.list()), (Names{"a.txt", "b.txt", "c.txt", "d.txt"}));
  EXPECT_TRUE(watch.reports.empty());
}

TEST(Undo, RenameOfTheCurrentEntryGoesBack) {
  Fixture f{"a.txt", "b.txt"};
  qmtest::ClickRow(f.list()->TreeView(), 1);
  ASSERT_EQ(f.list()->ItemIndex(), 1);
  qmtest::AnswerNextDialog([&] { f.form->ButtonRename->Click(); }, Ok("zz.txt"));
  ASSERT_EQ(Entries(f.list()), (Names{"a.txt", "zz.txt"}));
  f.Undo();
  EXPECT_EQ(Entries(f.list()), (Names{"a.txt", "b.txt"}));
  EXPECT_EQ(Contents(f.dir), (std::map<std::string, std::string>{{"a.txt", "a.txt"}, {"b.txt", "b.txt"}}));
  EXPECT_EQ(f.list()->ItemIndex(), 1) << "the current entry stays";
}

TEST(Undo, FindAndReplaceGoesBackAfterARefresh) {
  // After the refresh "x_1" sorts after "w" and so stands elsewhere than
  // before: the undo finds the entries by path, not by position.
  Fixture f{"w", "x-1", "x-2"};
  qmtest::SelectRows(f.list(), {1, 2});
  qmtest::AnswerDialogs([&] { f.form->ButtonFindReplace->Click(); }, {Ok("x-"), Ok("a_")});
  ASSERT_EQ(Entries(f.list()), (Names{"w", "a_1", "a_2"}));
  f.form->ButtonRefresh->Click();
  ASSERT_EQ(Entries(f.list()), (Names{"a_1", "a_2", "w"}));
  f.Undo();
  EXPECT_EQ(Entries(f.list()), (Names{"x-1", "x-2", "w"})) << "in place, not re-sorted";
  EXPECT_EQ(Contents(f.dir),
            (std::map<std::string, std::string>{{"w", "w"}, {"x-1", "x-1"}, {"x-2", "x-2"}}));
}

// The entries follow the files they name, however the chooser spells the
// folder: another spelling of the same folder, or a sub-folder that a
// rename moved a file into.
TEST(Undo, EntriesFollowTheirFilesUnderAnotherSpellingOfTheFolder) {
  Fixture f{"a", "b"};
  mkdir((f.dir / "sub").c_str(), 0755);
  qmtest::SelectRows(f.list(), {0, 1});
  f.form->ButtonUpperCase1->Click();
  f.form->DirectoryEdit1->SetDirectory(f.dir.path() + "/");
  ASSERT_EQ(Entries(f.list()), (Names{"A", "B"}));
  f.Undo();
  EXPECT_EQ(Entries(f.list()), (Names{"a", "b"}));

  f.form->DirectoryEdit1->SetDirectory(f.dir.path());
  qmtest::ClickRow(f.list()->TreeView(), 1);
  qmtest::AnswerNextDialog([&] { f.form->ButtonRename->Click(); }, Ok("sub/b"));
  f.form->DirectoryEdit1->SetDirectory(f.dir / "sub");
  ASSERT_EQ(Entries(f.list()), (Names{"b"}));
  f.Undo();
  // The file is back beside "a": the entry climbs out of "sub" to it.
  EXPECT_EQ(Entries(f.list()), (Names{"../b"}));
  EXPECT_EQ(ReadFile(f.dir / "b"), "b");
  f.RedoShiftZ();
  EXPECT_EQ(Entries(f.list()), (Names{"b"}));
  EXPECT_EQ(ReadFile(f.dir / "sub/b"), "b");
}

TEST(Undo, WorksWithTheFocusInTheChooserField) {
  Fixture f{"a", "b"};
  qmtest::SelectRows(f.list(), {0});
  f.form->ButtonUpperCase1->Click();
  qmtest::Click(f.form->DirectoryEdit1->FocusWidget());
  ASSERT_TRUE(gtk_widget_has_focus(f.form->DirectoryEdit1->FocusWidget()));
  f.Undo();
  EXPECT_EQ(Entries(f.list()), (Names{"a", "b"}));
  EXPECT_TRUE(qmtest::Exists(f.dir / "a"));
  EXPECT_EQ(f.form->DirectoryEdit1->Directory(), f.dir.path()) << "the field's text is untouched";
}

TEST(Undo, KeysDoNothingWhileAPromptIsOpen) {
  Fixture f{"a", "b"};
  qmtest::SelectRows(f.list(), {0, 1});
  f.form->ButtonUpperCase1->Click();
  ASSERT_EQ(Entries(f.list()), (Names{"A", "B"}));
  const qmtest::Answer undoThenCancel = [](const qmtest::DialogView& d) {
    qmtest::PressKeys(XK_z, {XK_Control_L});
    kCancel(d);
  };
  // Both prompts cancelled: an empty search text renames nothing, so the
  // history stays as it was.
  qmtest::AnswerDialogs([&] { f.form->ButtonFindReplace->Click(); }, {undoThenCancel, kCancel});
  EXPECT_EQ(Entries(f.list()), (Names{"A", "B"}));
  EXPECT_TRUE(qmtest::Exists(f.dir / "A") && qmtest::Exists(f.dir / "B"));
  f.Undo();
  EXPECT_EQ(Entries(f.list()), (Names{"a", "b"})) << "the UPPER CASE step is still there";
}

TEST(Undo, DeleteLeavesTheHistoryAndARemovedFileSimplyStaysGone) {
  Fixture f{"a", "b"};
  qmtest::SelectRows(f.list(), {0, 1});
  f.form->ButtonUpperCase1->Click();
  qmtest::UnselectAll(f.list());
  qmtest::SelectRows(f.list(), {0});
  qmtest::AnswerNextDialog([&] { f.form->ButtonDelete->Click(); }, kYes);
  ASSERT_EQ(Entries(f.list()), (Names{"B"}));
  qmtest::ErrorReportWatch watch;
  f.Undo();
  EXPECT_EQ(Entries(f.list()), (Names{"b"}));
  EXPECT_EQ(Contents(f.dir), (std::map<std::string, std::string>{{"b", "b"}}));
  EXPECT_TRUE(watch.reports.empty());
}

}  // namespace
