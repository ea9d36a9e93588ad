// SPDX-License-Identifier: MIT
// Renaming on the real window and its prompts: the selection pass of
// UPPER CASE, lower case and Find & replace, Rename of the current entry,
// and Open Document with a recording launcher.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>

#include "answer_dialogs.h"
#include "fake_launcher.h"
#include "file_list_rows.h"
#include "shown_form.h"
#include "temp_dir.h"
#include "widgets/application.h"
#include "x_input.h"

using qmtest::Answer;
using qmtest::DialogView;
using qmtest::Entries;
using qmtest::FakeLauncher;
using qmtest::ReadFile;
using qmtest::TempDir;
using namespace qmtest::answer;  // Ok, kOkAsIs, kCancel, ...

namespace {

// The folder's names, each with its file's content.
std::set<std::pair<std::string, std::string>> Contents(const TempDir& dir) {
  // The names within one folder are distinct, so the set's size is the number of regular files.
  // Sub-folders are neither entered nor counted.
  std::set<std::pair<std::string, std::string>> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.is_regular_file()) files.insert({e.path().filename().string(), ReadFile(e.path())});
  return files;
}

// The tests rely on each file starting out with its own name as its content. After a rename the
// content still tells which file it was, so a lost, swapped or overwritten file shows even when
// the list looks right.
struct Fixture : qmtest::NamedFilesWindow {
  using NamedFilesWindow::NamedFilesWindow;
  // Rows count from 0 in the order of the list, which can differ from the order in which a test
  // names its files.
  void Select(std::initializer_list<int> rows) { qmtest::SelectRows(list(), rows); }
  // Makes the row the current entry, the one Rename and Open act on. Select All does not do this,
  // so tests of those two buttons click a row first.
  void ClickRow(int row) {
    qmtest::FocusWindow(GTK_WIDGET(form.Window()));
    qmtest::ClickRow(list()->TreeView(), row);
  }
};

// Only the ASCII letters change case: "CAFÉ.Txt" becomes "cafÉ.txt" and then "CAFÉ.TXT", with É
// kept both times.
TEST(SelectionPass, LowerAndUpperCaseRenameOnlyTheSelectedInPlace) {
  Fixture f{"Alpha.TXT", "beta.txt", "CAFÉ.Txt", "delta.TXT"};
  ASSERT_EQ(Entries(f.list()), (std::vector<std::string>{"Alpha.TXT", "beta.txt", "CAFÉ.Txt", "delta.TXT"}));
  f.Select({0, 2});
  f.form->ButtonLowerCase->Click();
  EXPECT_EQ(Entries(f.list()), (std::vector<std::string>{"alpha.txt", "beta.txt", "cafÉ.txt", "delta.TXT"}));
  EXPECT_EQ(ReadFile(f.dir / "alpha.txt"), "Alpha.TXT");
  EXPECT_EQ(ReadFile(f.dir / "cafÉ.txt"), "CAFÉ.Txt");
  EXPECT_EQ(ReadFile(f.dir / "delta.TXT"), "delta.TXT") << "unselected, untouched";
  // The selection has to survive the pass, because the upper case click below works on the same
  // two rows without selecting them again.
  EXPECT_TRUE(f.list()->Selected(0) && f.list()->Selected(2) && !f.list()->Selected(1));

  f.form->ButtonUpperCase1->Click();
  EXPECT_EQ(Entries(f.list()), (std::vector<std::string>{"ALPHA.TXT", "beta.txt", "CAFÉ.TXT", "delta.TXT"}));
  EXPECT_EQ(ReadFile(f.dir / "ALPHA.TXT"), "Alpha.TXT");
  // Entries keep their positions, even out of name order, until the next fill.
  f.form->ButtonRefresh->Click();
  EXPECT_EQ(Entries(f.list()), (std::vector<std::string>{"ALPHA.TXT", "beta.txt", "CAFÉ.TXT", "delta.TXT"}));
}

// Needs a temporary folder on a case-sensitive file system, since "README" and "readme" must exist
// side by side.
TEST(SelectionPass, RefusedRenameRestoresTheEntryAndLosesNoFile) {
  Fixture f{"README", "readme", "Other"};
  f.form->ButtonSelectAll->Click();
  const auto before = Contents(f.dir);
  f.form->ButtonLowerCase->Click();
  // "README" may not become "readme": that name is another file's.
  EXPECT_EQ(Entries(f.list()), (std::vector<std::string>{"other", "README", "readme"}));
  EXPECT_EQ(ReadFile(f.dir / "README"), "README");
  EXPECT_EQ(ReadFile(f.dir / "readme"), "readme");
  // Only the sizes are compared: "Other" did become "other", so the two sets differ even though no
  // file was lost.
  EXPECT_EQ(Contents(f.dir).size(), before.size());
}

TEST(FindReplace, AsksBothPromptsAndReplacesInTheSelected) {
  Fixture f{"a-b-c.txt", "x-y.txt", "plain.txt"};
  // The list shows "plain.txt" second, so rows 0 and 2 are the two names that contain a dash.
  f.Select({0, 2});
  const auto prompts =
      qmtest::AnswerDialogs([&] { f.form->ButtonFindReplace->Click(); }, {Typed("-"), Ok("_")});
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].title, "Find");
  EXPECT_EQ(prompts[0].text, "Text to find:");
  EXPECT_EQ(prompts[0].entryText, "");
  EXPECT_EQ(prompts[0].buttons, (std::vector<std::string>{"Cancel", "OK"}));
  EXPECT_EQ(prompts[0].position, GTK_WIN_POS_CENTER);
  EXPECT_TRUE(prompts[0].modal);
  EXPECT_EQ(prompts[1].title, "Replace");
  EXPECT_EQ(prompts[1].text, "New text:");
  EXPECT_EQ(prompts[1].entryText, "-") << "the search text is the default";
  EXPECT_EQ(Entries(f.list()), (std::vector<std::string>{"a_b_c.txt", "plain.txt", "x_y.txt"}));
  EXPECT_EQ(ReadFile(f.dir / "a_b_c.txt"), "a-b-c.txt");
  EXPECT_EQ(ReadFile(f.dir / "x_y.txt"), "x-y.txt");
}

// The first four ways leave the Find prompt without a usable search text, yet the Replace prompt
// still comes and is answered with "zz". The last four search for "a" and then leave the Replace
// prompt; its default is the search text, so confirming it as it stands replaces "a" with "a".
// Both file names contain an "a", so a replacement that went ahead would show in the list.
TEST(FindReplace, LeavingEitherPromptAnyOtherWayChangesNothing) {
  Fixture f{"aaa.txt", "banana"};
  f.form->ButtonSelectAll->Click();
  const std::vector<std::vector<Answer>> ways = {
      {kCancel, Ok("zz")}, {kEscape, Ok("zz")}, {kClose, Ok("zz")}, {Ok(""), Ok("zz")},
      {Ok("a"), kCancel},  {Ok("a"), kEscape},  {Ok("a"), kClose},  {Ok("a"), kOkAsIs},
  };
  for (const auto& answers : ways) {
    const auto prompts = qmtest::AnswerDialogs([&] { f.form->ButtonFindReplace->Click(); }, answers);
    EXPECT_EQ(prompts.size(), 2u) << "both prompts are always asked";
    EXPECT_EQ(Entries(f.list()), (std::vector<std::string>{"aaa.txt", "banana"}));
  }
  EXPECT_EQ(ReadFile(f.dir / "banana"), "banana");
}

TEST(FindReplace, ReplacementContainingTheSearchTextAndSwapsLoseNothing) {
  Fixture f{"a", "b", "banana"};
  f.form->ButtonSelectAll->Click();
  qmtest::AnswerDialogs([&] { f.form->ButtonFindReplace->Click(); }, {Ok("a"), Ok("aa")});
  // Each name is scanned once and inserted text is not searched again: the three a's of "banana"
  // are doubled, giving "baanaanaa". Searching the result again would never end, as "aa" contains
  // "a".
  EXPECT_EQ(Entries(f.list()), (std::vector<std::string>{"aa", "b", "baanaanaa"}));
  // b -> aa would replace another file: refused, the entry stays "b".
  qmtest::AnswerDialogs([&] { f.form->ButtonFindReplace->Click(); }, {Ok("b"), Ok("aa")});
  // Only this entry is compared, because the third one does contain a "b" and may be renamed in
  // the same pass.
  EXPECT_EQ(Entries(f.list())[1], "b");
  EXPECT_EQ(ReadFile(f.dir / "aa"), "a");
  EXPECT_EQ(ReadFile(f.dir / "b"), "b");
  EXPECT_EQ(Contents(f.dir).size(), 3u);
}

TEST(Rename, AsksForTheCurrentEntryAndRenamesIt) {
  Fixture f{"notes.txt", "other.txt"};
  f.ClickRow(0);
  const DialogView prompt =
      qmtest::AnswerNextDialog([&] { f.form->ButtonRename->Click(); }, Ok("  Notes final.txt "));
  EXPECT_EQ(prompt.title, "Input");
  EXPECT_EQ(prompt.text, "New name");
  EXPECT_EQ(prompt.entryText, "notes.txt");
  EXPECT_EQ(f.list()->Items[0], "  Notes final.txt ") << "blanks are kept";
  EXPECT_EQ(ReadFile(f.dir / "  Notes final.txt "), "notes.txt");
}

// The row is clicked once for all five answers, so the entry must also stay current after each
// prompt that changes nothing.
TEST(Rename, StopsOnCancelEmptyOrUnchangedAnswers) {
  Fixture f{"notes.txt"};
  f.ClickRow(0);
  for (const Answer& a : {kCancel, kEscape, kClose, Ok(""), kOkAsIs}) {
    qmtest::AnswerNextDialog([&] { f.form->ButtonRename->Click(); }, a);
    EXPECT_EQ(f.list()->Items[0], "notes.txt");
    EXPECT_TRUE(f.dir.Exists("notes.txt"));
  }
}

// The old and new names are compared with case. The last check holds only on a case-sensitive file
// system, where "notes.txt" is gone once "Notes.txt" exists.
TEST(Rename, CaseOnlyChangeGoesAhead) {
  Fixture f{"notes.txt"};
  f.ClickRow(0);
  qmtest::AnswerNextDialog([&] { f.form->ButtonRename->Click(); }, Ok("Notes.txt"));
  EXPECT_EQ(f.list()->Items[0], "Notes.txt");
  EXPECT_TRUE(f.dir.Exists("Notes.txt"));
  EXPECT_FALSE(f.dir.Exists("notes.txt"));
}

TEST(Rename, SlashNamesASubFolderOrIsRefused) {
  Fixture f{"a.txt", "b.txt"};
  mkdir((f.dir / "sub").c_str(), 0755);
  f.ClickRow(0);
  qmtest::AnswerNextDialog([&] { f.form->ButtonRename->Click(); }, Ok("sub/a.txt"));
  // The entry takes the answer as typed, so it now holds a path relative to the list's folder.
  EXPECT_EQ(f.list()->Items[0], "sub/a.txt");
  EXPECT_EQ(ReadFile(f.dir / "sub/a.txt"), "a.txt");
  f.ClickRow(1);
  // No folder "missing" exists and none is made for the move, so the rename fails.
  qmtest::AnswerNextDialog([&] { f.form->ButtonRename->Click(); }, Ok("missing/b.txt"));
  EXPECT_EQ(f.list()->Items[1], "b.txt") << "refused: the entry keeps its true name";
  EXPECT_TRUE(f.dir.Exists("b.txt"));
}

// A plain POSIX rename would silently replace "b.txt". Reading both contents tells a refusal from
// an overwrite that left the list unchanged.
TEST(Rename, OntoAnotherFileIsRefusedAndTheEntryRestored) {
  Fixture f{"a.txt", "b.txt"};
  f.ClickRow(0);
  qmtest::AnswerNextDialog([&] { f.form->ButtonRename->Click(); }, Ok("b.txt"));
  EXPECT_EQ(Entries(f.list()), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(ReadFile(f.dir / "a.txt"), "a.txt");
  EXPECT_EQ(ReadFile(f.dir / "b.txt"), "b.txt");
}

// The lone byte E9 is not valid UTF-8, and GTK text must be, so the prompt shows U+FFFD (bytes EF
// BF BD) in its place. Taking that text as a new name would write the substitute into the file's
// real name.
TEST(Rename, NameThatIsNotUtf8ShowsItsDisplayFormAndKeepsItsBytes) {
  Fixture f{"caf\xE9.txt"};
  f.ClickRow(0);
  const DialogView prompt = qmtest::AnswerNextDialog([&] { f.form->ButtonRename->Click(); }, kOkAsIs);
  EXPECT_EQ(prompt.entryText, "caf\xEF\xBF\xBD.txt");
  EXPECT_EQ(f.list()->Items[0], "caf\xE9.txt") << "the display form answered back is no change";
  EXPECT_TRUE(f.dir.Exists("caf\xE9.txt"));
  // Find & replace works on the bytes.
  f.form->ButtonSelectAll->Click();
  qmtest::AnswerDialogs([&] { f.form->ButtonFindReplace->Click(); }, {Ok(".txt"), Ok(".text")});
  EXPECT_EQ(f.list()->Items[0], "caf\xE9.text");
  EXPECT_TRUE(f.dir.Exists("caf\xE9.text"));
}

// Select All marks both rows but makes neither current, so the buttons have nothing to act on
// although there is a selection.
TEST(NoCurrentEntry, RenameAndOpenReachTheErrorReportAndChangeNothing) {
  Fixture f{"a.txt", "b.txt"};
  f.form->ButtonSelectAll->Click();
  for (TButton* button : {f.form->ButtonRename, f.form->ButtonOpen}) {
    const DialogView report = qmtest::AnswerNextDialog([&] { button->Click(); }, kOkAsIs);
    EXPECT_EQ(report.messageType, GTK_MESSAGE_ERROR);
    EXPECT_EQ(Entries(f.list()), (std::vector<std::string>{"a.txt", "b.txt"}));
    // A failed Open must not move the window to another folder either.
    EXPECT_EQ(f.form->DirectoryEdit1->Directory(), f.dir.path());
  }
  EXPECT_TRUE(f.dir.Exists("a.txt") && f.dir.Exists("b.txt"));
}

TEST(OpenDocument, HandsTheListFolderPathToTheLauncherAndDoesNotWait) {
  Fixture f{"my file.txt", "-n"};
  FakeLauncher launcher("", /*executable=*/true,
                        /*lingers=*/true);  // a launcher that waited would hold the click up
  // "-n" sorts ahead of "my file.txt", so row 1 is the name with the blank, which has to reach the
  // launcher in one piece.
  f.ClickRow(1);
  const auto start = std::chrono::steady_clock::now();
  f.form->ButtonOpen->Click();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(launcher.Recorded(), (std::vector<std::string>{"1", f.dir / "my file.txt"}));
}

TEST(OpenDocument, FolderOrMissingFileOrNoLauncherStartsNothing) {
  Fixture f{"a.txt", "gone.txt"};
  mkdir((f.dir / "folder").c_str(), 0755);
  {
    FakeLauncher launcher;
    // The entry is made to name a folder, so Open meets something that exists but is no regular
    // file.
    f.list()->Items.Put(0, "folder");
    f.ClickRow(0);
    f.form->ButtonOpen->Click();
    // Removed after the list was filled, so row 1 still names a file that is gone.
    unlink((f.dir / "gone.txt").c_str());
    f.ClickRow(1);
    f.form->ButtonOpen->Click();
    EXPECT_FALSE(launcher.Ran());
  }
  // Copied into a string, because the pointer from getenv may no longer be valid once setenv
  // changes the variable.
  const std::string path = getenv("PATH");
  setenv("PATH", "/nonexistent", 1);
  f.form->ButtonRefresh->Click();
  f.ClickRow(1);
  f.form->ButtonOpen->Click();  // nothing to start with, and no message
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(qm::Application.ErrorReportDialog(), nullptr);
}

// With PATH unset, some library lookups fall back to a built-in search list that can include the
// working directory. The test therefore stands in a folder that holds a launcher and expects it to
// stay unused.
TEST(OpenDocument, UnsetPathStartsNothingEvenFromTheStartFolder) {
  Fixture f{"a.txt"};
  TempDir start;
  std::error_code noCwd;  // an earlier test may have left us in a removed folder
  const std::filesystem::path before = std::filesystem::current_path(noCwd);
  ASSERT_EQ(chdir(start.path().c_str()), 0);
  {
    FakeLauncher launcher(start.path());  // an xdg-open in the working directory
    // Has to follow the launcher's construction; the end of the block puts PATH back.
    unsetenv("PATH");
    f.ClickRow(0);
    f.form->ButtonOpen->Click();
    // Open does not wait for what it starts, so the record gets a second to appear before it
    // counts as empty.
    EXPECT_TRUE(launcher.Recorded(std::chrono::milliseconds(1000)).empty()) << "the planted launcher ran";
    EXPECT_EQ(qm::Application.ErrorReportDialog(), nullptr);
  }  // PATH is back
  // Leaves the start folder before it is removed, so later tests do not run in a deleted
  // directory. If the earlier one could not be read, /tmp serves instead.
  ASSERT_EQ(chdir(noCwd ? "/tmp" : before.c_str()), 0);
}

// A launcher that is present but cannot be run gives an error report, whereas having none on PATH
// passes without a message.
TEST(OpenDocument, LauncherThatCannotBeExecutedIsReported) {
  Fixture f{"a.txt", "b.txt"};
  FakeLauncher launcher("", /*executable=*/false);
  f.ClickRow(1);
  const DialogView report = qmtest::AnswerNextDialog([&] { f.form->ButtonOpen->Click(); }, kOkAsIs);
  EXPECT_EQ(report.messageType, GTK_MESSAGE_ERROR);
  EXPECT_NE(report.text.find("xdg-open"), std::string::npos) << report.text;
  EXPECT_FALSE(launcher.Ran());
}

}  // namespace
