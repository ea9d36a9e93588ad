// SPDX-License-Identifier: MIT
// The undo history outlives the window: a window made anew on a folder (as
// the next start of the program makes it) takes back with Ctrl+Z, and
// makes again with Ctrl+Shift+Z, what an earlier window did there.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "answer_dialogs.h"
#include "file_list_rows.h"
#include "shown_form.h"
#include "temp_dir.h"
#include "x_input.h"

using qmtest::Entries;
using qmtest::ShownForm;
using qmtest::TempDir;
using Names = std::vector<std::string>;
using Files = std::map<std::string, std::string>;

namespace {

// Name -> content of every file; each file's content is its first name.
Files Contents(const std::string& folder) {
  Files files;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    files[e.path().filename()] = qmtest::ReadFile(e.path());
  return files;
}

Files Named(const Names& names) {
  Files files;
  for (const std::string& n : names) files[n] = n;
  return files;
}

// A window of its own on `folder`, as a start of the program makes one.
struct Window {
  explicit Window(const std::string& folder) { form->DirectoryEdit1->SetDirectory(folder); }
  void Keys(unsigned keysym, std::initializer_list<unsigned> modifiers) {
    qmtest::FocusWindow(GTK_WIDGET(form.Window()));
    qmtest::PressKeys(keysym, modifiers);
  }
  void Undo() { Keys(XK_z, {XK_Control_L}); }
  void Redo() { Keys(XK_z, {XK_Control_L, XK_Shift_L}); }
  void UpperCaseAll() {
    form->FileListBox1->SelectAll();
    form->ButtonUpperCase1->Click();
  }
  ShownForm form;
};

TEST(UndoAfterRestart, TakesBackAndMakesAgainWhatAnEarlierWindowDid) {
  TempDir dir;
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) qmtest::WriteFile(dir / n, n);
  const Files original = Contents(dir.path());
  {
    Window w(dir.path());
    w.UpperCaseAll();
    ASSERT_EQ(Entries(w.form->FileListBox1), (Names{"A.TXT", "B.TXT", "C.TXT"}));
  }
  {
    Window w(dir.path());
    w.Undo();
    EXPECT_EQ(Contents(dir.path()), original);
    EXPECT_EQ(Entries(w.form->FileListBox1), (Names{"a.txt", "b.txt", "c.txt"}));
  }
  {
    // The Undo of the window before is in the history too: Redo makes the
    // renames again, and the next window takes them back once more.
    Window w(dir.path());
    w.Redo();
    EXPECT_EQ(Entries(w.form->FileListBox1), (Names{"A.TXT", "B.TXT", "C.TXT"}));
    EXPECT_EQ(qmtest::ReadFile(dir / "B.TXT"), "b.txt");
  }
  {
    Window w(dir.path());
    w.Undo();
    EXPECT_EQ(Contents(dir.path()), original);
    w.Undo();  // nothing older: nothing happens
    EXPECT_EQ(Contents(dir.path()), original);
  }
}

// Each folder has its own history: the next start on a folder takes back
// the last command made there, even where another folder saw a later one;
// another spelling of the folder is the same folder.
TEST(UndoAfterRestart, EachFolderKeepsItsOwnHistory) {
  TempDir dir;
  mkdir((dir / "one").c_str(), 0755);
  mkdir((dir / "two").c_str(), 0755);
  qmtest::WriteFile(dir / "one/x", "x");
  qmtest::WriteFile(dir / "two/y", "y");
  Window(dir / "one").UpperCaseAll();
  Window(dir / "two").UpperCaseAll();
  {
    Window w(dir.path() + "/./one/");
    w.Undo();
    EXPECT_EQ(Contents(dir / "one"), Named({"x"}));
    EXPECT_EQ(Contents(dir / "two"), (Files{{"Y", "y"}})) << "the other folder's command stays";
  }
  Window w(dir / "two");
  w.Undo();
  EXPECT_EQ(Contents(dir / "two"), Named({"y"}));
}

// Where the journal cannot be kept, the commands work as ever, and
// standard error says once that they cannot be taken back after a restart.
TEST(UndoAfterRestart, AJournalThatCannotBeKeptStopsNoCommand) {
  TempDir dir;
  qmtest::WriteFile(dir / "a", "a");
  const std::string home = std::getenv("HOME");
  mkdir((home + "/.local").c_str(), 0755);
  qmtest::WriteFile(home + "/.local/state", "not a folder");
  testing::internal::CaptureStderr();
  {
    Window w(dir.path());
    w.UpperCaseAll();
    w.Undo();
    w.Redo();
    EXPECT_EQ(Contents(dir.path()), (Files{{"A", "a"}}));
  }
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("cannot be taken back after a restart"), std::string::npos) << said;
  EXPECT_EQ(said.find("cannot be taken back"), said.rfind("cannot be taken back")) << "said once: " << said;
  Window w(dir.path());
  w.Undo();
  EXPECT_EQ(Contents(dir.path()), (Files{{"A", "a"}})) << "no history outlives that window";
}

}  // namespace
