// SPDX-License-Identifier: MIT
// The folder chooser and the file list on the real widgets: typing and
// writing the chooser text, fills, selection by mouse and keyboard, the
// current entry, replacing entries in place, and the folder dialog.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "answer_dialogs.h"
#include "core/listing.h"
#include "file_list_rows.h"
#include "pump.h"
#include "shown_form.h"
#include "temp_dir.h"
#include "x_input.h"

using qmtest::DialogView;
using qmtest::Entries;
using qmtest::SelectedRows;
using qmtest::TempDir;
using qmtest::Touch;

namespace {

// A folder with a handful of plain files, listed as "a.txt" ... "e.txt".
struct FiveFiles {
  // As a base class member, the folder is built before the members of a derived fixture and
  // destroyed after them, so it outlives the window that lists it.
  TempDir dir;
  // The names are created out of alphabetical order, so the sorted order the tests expect has to
  // come from the listing and not from the order of creation.
  FiveFiles() {
    for (const char* n : {"c.txt", "a.txt", "e.txt", "b.txt", "d.txt"}) Touch(dir / n);
  }
};

// The five files listed in a shown window that has the keyboard focus.
struct FiveFilesListed : FiveFiles {
  qmtest::ShownForm form;
  // Initialised from `form`, so it must stay declared after it. The pointer is borrowed from the
  // form and is valid only while the form lives.
  TFileListBox* list = form->FileListBox1;
  FiveFilesListed() {
    form->DirectoryEdit1->SetDirectory(dir.path());
    qmtest::FocusWindow(GTK_WIDGET(form.Window()));
  }
};

TEST(Chooser, StartsEmptyWithAnEmptyListThatRefreshKeepsEmpty) {
  qmtest::ShownForm form;
  EXPECT_EQ(form->DirectoryEdit1->Directory(), "");
  EXPECT_EQ(form->FileListBox1->Items.Count(), 0);
  // An empty folder text means the root, as TextRules shows, so a list that was never filled has
  // to report something else. With "" here, the Refresh below could not be told from a request to
  // list the root.
  EXPECT_FALSE(form->FileListBox1->Directory().empty()) << "a placeholder, not the root";
  form->ButtonRefresh->Click();
  EXPECT_EQ(form->FileListBox1->Items.Count(), 0);
}

TEST(Chooser, EveryTypedCharacterFillsFromThePathSoFar) {
  FiveFiles f;
  qmtest::ShownForm form;
  qmtest::FocusWindow(GTK_WIDGET(form.Window()));
  gtk_widget_grab_focus(form->DirectoryEdit1->Entry());
  std::vector<std::string> listed;
  // One key at a time, noting the listed folder after each: for "/tmp" the list must have gone
  // through "/", "/t", "/tm" and "/tmp". A fill that waited for the typing to end would leave
  // repeated or stale entries in `listed`.
  for (char c : f.dir.path()) {
    qmtest::TypeText(std::string(1, c));
    listed.push_back(form->FileListBox1->Directory());
  }
  std::vector<std::string> prefixes;
  for (std::size_t n = 1; n <= f.dir.path().size(); ++n) prefixes.push_back(f.dir.path().substr(0, n));
  EXPECT_EQ(listed, prefixes);
  EXPECT_EQ(Entries(form->FileListBox1),
            (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}));
  // A deletion is an edit too: the list follows the shortened text.
  qmtest::PressKey(XK_BackSpace);
  // The path without its last character names no existing folder, so the list follows the text and
  // becomes empty instead of keeping the five old names.
  EXPECT_EQ(form->FileListBox1->Directory(), f.dir.path().substr(0, f.dir.path().size() - 1));
  EXPECT_EQ(form->FileListBox1->Items.Count(), 0);
}

TEST(Chooser, PasteOverASelectionIsOneEdit) {
  FiveFiles f;
  qmtest::ShownForm form;
  form->DirectoryEdit1->SetDirectory("/nowhere/at/all");
  int changes = 0;
  GtkWidget* entry = form->DirectoryEdit1->Entry();
  // Connected after the first SetDirectory, so that write is not counted. The swapped form passes
  // `&changes` as the first argument, and the unary plus turns the lambda into the plain function
  // pointer that G_CALLBACK needs.
  g_signal_connect_swapped(entry, "changed", G_CALLBACK(+[](int* n) { ++*n; }), &changes);
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), f.dir.path().c_str(), -1);
  gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
  g_signal_emit_by_name(entry, "paste-clipboard");
  // The clipboard text is delivered through the event loop, so the entry may still hold the old
  // text when the signal emission returns.
  qmtest::WaitUntil([&] { return form->FileListBox1->Directory() == f.dir.path(); });
  EXPECT_EQ(form->DirectoryEdit1->Directory(), f.dir.path());
  EXPECT_EQ(form->FileListBox1->Items.Count(), 5);
  // Pasting over a selection is a deletion followed by an insertion. A count of 2 would mean that
  // the text in between was announced as well, and each announced change can cost a fill.
  EXPECT_EQ(changes, 1);
}

TEST(Chooser, TextRules) {
  FiveFiles f;
  Touch(f.dir / "file");
  mkdir((f.dir / "sub").c_str(), 0755);
  qmtest::ShownForm form;
  struct Case {
    std::string text;
    std::vector<std::string> listed;
  };
  // Six names in spite of the variable's name: the five of the fixture and "file". The folder
  // "sub" is absent because the list holds files only.
  const std::vector<std::string> five{"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "file"};
  // Makes "." and "sub" resolve inside the test folder. The working directory belongs to the whole
  // process, not just to this window.
  ASSERT_EQ(chdir(f.dir.path().c_str()), 0);
  const Case cases[] = {
      {f.dir.path(), five}, {f.dir.path() + "/", five}, {".", five},
      {f.dir / "file", {}}, {f.dir / "missing", {}},    {"sub", {}},
  };
  for (const Case& c : cases) {
    form->DirectoryEdit1->SetDirectory(c.text);
    // The list keeps the text as it was written: a trailing slash stays and "." is not expanded,
    // even though all three spellings read the same folder.
    EXPECT_EQ(form->FileListBox1->Directory(), c.text);
    EXPECT_EQ(Entries(form->FileListBox1), c.listed) << c.text;
  }
  // The empty text lists the root folder.
  form->DirectoryEdit1->SetDirectory("");
  EXPECT_EQ(form->FileListBox1->Directory(), "");
  // The contents of the root differ between machines, so the expected count is read at run time
  // instead of being written down.
  const qm::NameList root = qm::ReadFolder("/");
  EXPECT_EQ(form->FileListBox1->Items.Count(), static_cast<int>(root.size()));
}

TEST(Chooser, WritingTheListedFolderAgainDoesNotReadIt) {
  FiveFiles f;
  qmtest::ShownForm form;
  form->DirectoryEdit1->SetDirectory(f.dir.path());
  Touch(f.dir / "f.txt");
  // The text is equal to the one already there, so no change reaches the list and the new file
  // stays unseen: still 5 entries. Refresh reads the folder regardless of the text and finds 6.
  form->DirectoryEdit1->SetDirectory(f.dir.path());
  EXPECT_EQ(form->FileListBox1->Items.Count(), 5);
  form->ButtonRefresh->Click();
  EXPECT_EQ(form->FileListBox1->Items.Count(), 6);
}

TEST(List, NameThatIsNotUtf8IsShownReadablyAndKeptAsBytes) {
  TempDir dir;
  // In UTF-8 the byte E9 opens a three-byte sequence, but a plain "." follows it, so the name is
  // not valid UTF-8, although it is a legal file name on Linux.
  const std::string name = "caf\xE9.txt";
  Touch(dir / name);
  qmtest::ShownForm form;
  form->DirectoryEdit1->SetDirectory(dir.path());
  ASSERT_EQ(form->FileListBox1->Items.Count(), 1);
  // The entry must keep the exact bytes, since a name with a replacement character in it would no
  // longer match the file on disk.
  EXPECT_EQ(form->FileListBox1->Items[0], name);
  GtkTreeModel* model = gtk_tree_view_get_model(form->FileListBox1->TreeView());
  GtkTreeIter iter;
  ASSERT_TRUE(gtk_tree_model_get_iter_first(model, &iter));
  gchar* shown = nullptr;
  gtk_tree_model_get(model, &iter, 0, &shown, -1);
  // EF BF BD is U+FFFD, the replacement character, standing for the single bad byte. Only the text
  // in the model's column is converted.
  EXPECT_STREQ(shown, "caf\xEF\xBF\xBD.txt");
  g_free(shown);
}

TEST(CurrentEntry, NoneAfterAFillOrSelectAll) {
  FiveFiles f;
  qmtest::ShownForm form;
  TFileListBox* list = form->FileListBox1;
  form->DirectoryEdit1->SetDirectory(f.dir.path());
  EXPECT_EQ(list->ItemIndex(), -1);
  EXPECT_TRUE(SelectedRows(list).empty());
  form->ButtonSelectAll->Click();
  EXPECT_EQ(SelectedRows(list), (std::vector<int>{0, 1, 2, 3, 4}));
  // Selecting all rows makes none of them current, so code that needs a current entry must not
  // infer one from the selection.
  EXPECT_EQ(list->ItemIndex(), -1);
  qmtest::ClickRow(list->TreeView(), 2);
  EXPECT_EQ(list->ItemIndex(), 2);
  form->ButtonRefresh->Click();
  EXPECT_EQ(list->ItemIndex(), -1);
  EXPECT_TRUE(SelectedRows(list).empty());
}

TEST(CurrentEntry, SelectAllOnAnEmptyListDoesNothing) {
  qmtest::ShownForm form;
  form->ButtonSelectAll->Click();
  EXPECT_EQ(form->FileListBox1->Items.Count(), 0);
  EXPECT_EQ(form->FileListBox1->ItemIndex(), -1);
}

TEST(CurrentEntry, FirstRowCountsOnlyWhileSelected) {
  FiveFilesListed f;
  TFileListBox* list = f.list;

  qmtest::ClickRow(list->TreeView(), 0);
  EXPECT_EQ(list->ItemIndex(), 0);
  qmtest::ClickRow(list->TreeView(), 0, XK_Control_L);  // deselects the first row
  EXPECT_EQ(SelectedRows(list), std::vector<int>{});
  // Row 0 is current only while it is selected; unselected, it reads as no current entry. The
  // second half shows that row 1 has no such condition and stays current after being deselected.
  EXPECT_EQ(list->ItemIndex(), -1);

  qmtest::ClickRow(list->TreeView(), 1, XK_Control_L);  // selects the second
  qmtest::ClickRow(list->TreeView(), 1, XK_Control_L);  // and deselects it again
  EXPECT_EQ(SelectedRows(list), std::vector<int>{});
  EXPECT_EQ(list->ItemIndex(), 1) << "the cursor stays on an unselected second row";
}

TEST(Selection, ClickCtrlShiftAndArrowKeys) {
  FiveFilesListed f;
  TFileListBox* list = f.list;
  GtkTreeView* view = list->TreeView();

  qmtest::ClickRow(view, 1);
  EXPECT_EQ(SelectedRows(list), std::vector<int>{1});
  qmtest::ClickRow(view, 3, XK_Control_L);
  EXPECT_EQ(SelectedRows(list), (std::vector<int>{1, 3}));
  qmtest::ClickRow(view, 4, XK_Shift_L);
  // The range runs from the last click without Shift (the Ctrl+click on 3).
  EXPECT_EQ(SelectedRows(list), (std::vector<int>{3, 4}));
  qmtest::ClickRow(view, 2);
  EXPECT_EQ(SelectedRows(list), std::vector<int>{2});
  qmtest::PressKey(XK_Down);
  EXPECT_EQ(list->ItemIndex(), 3);
  EXPECT_EQ(SelectedRows(list), std::vector<int>{3});
  // The click on 2 and the Down key left row 3 as the fixed end of the range. Two steps up with
  // Shift move the cursor from 3 to 1 and stretch the selection over 1, 2 and 3.
  qmtest::PressKey(XK_Up, XK_Shift_L);
  qmtest::PressKey(XK_Up, XK_Shift_L);
  EXPECT_EQ(list->ItemIndex(), 1);
  EXPECT_EQ(SelectedRows(list), (std::vector<int>{1, 2, 3}));
}

// The selection read in one call agrees with the entries asked one by one,
// for selections with gaps, at either end, none and all, however they came
// about: clicks, SelectAll, the handed-over files' SelectFiles right after a
// fill, and a fill that drops the selection.
TEST(Selection, SelectedRowsInOneCallAreThoseSelectedEntryByEntry) {
  FiveFilesListed f;
  TFileListBox* list = f.list;
  struct Case {
    const char* how;
    std::function<void()> select;
    std::vector<int> rows;
  };
  const std::vector<Case> cases = {
      {"a fresh fill", [] {}, {}},
      {"gaps, the first row",
       [&] {
         qmtest::SelectRows(list, {0, 2, 3});
       },
       {0, 2, 3}},
      {"gaps, the last row",
       [&] {
         qmtest::SelectRows(list, {1, 4});
       },
       {1, 4}},
      {"the last row alone", [&] { qmtest::ClickRow(list->TreeView(), 4); }, {4}},
      {"all", [&] { list->SelectAll(); }, {0, 1, 2, 3, 4}},
      {"none, after all", [&] { qmtest::UnselectAll(list); }, {}},
      {"a fill after a selection",
       [&] {
         qmtest::SelectRows(list, {1, 3});
         f.form->ButtonRefresh->Click();
       },
       {}},
      {"files handed over, just after a fill",
       [&] {
         // The names are given out of list order, at rows 4, 1 and 3, while the expected rows
         // ascend. The list was last filled by the Refresh of the case before, so the order of
         // these two cases matters.
         list->SelectFiles({"e.txt", "b.txt", "d.txt"});
       },
       {1, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // The cases share one list, so each starts with nothing selected; otherwise rows left by one
    // case would show up in the next.
    qmtest::UnselectAll(list);
    c.select();
    EXPECT_EQ(list->SelectedRows(), c.rows);
    // The two calls differ in spite of the shared name: the member reads the whole selection at
    // once, the test helper asks entry by entry.
    EXPECT_EQ(list->SelectedRows(), SelectedRows(list)) << "the same as Selected asked of each entry";
  }
}

TEST(Items, ReplacingEntryZeroKeepsItsPlaceSelectionAndCursor) {
  FiveFilesListed f;
  auto& form = f.form;
  TFileListBox* list = f.list;
  qmtest::ClickRow(list->TreeView(), 0);
  // This name would sort last, so finding it still at row 0 shows that replacing an entry does not
  // sort the list again. Put changes the entry only: the file keeps its name, which is why Refresh
  // brings "a.txt" back.
  list->Items.Put(0, "zzz-last.txt");
  EXPECT_EQ(Entries(list), (std::vector<std::string>{"zzz-last.txt", "b.txt", "c.txt", "d.txt", "e.txt"}));
  EXPECT_EQ(SelectedRows(list), std::vector<int>{0});
  EXPECT_EQ(list->ItemIndex(), 0);
  form->ButtonRefresh->Click();
  EXPECT_EQ(list->Items[0], "a.txt") << "the next fill reads the folder again";
}

TEST(Items, PositionsOutsideTheListAreErrorsThatChangeNothing) {
  FiveFiles f;
  qmtest::ShownForm form;
  TFileListBox* list = form->FileListBox1;
  form->DirectoryEdit1->SetDirectory(f.dir.path());
  // With every row selected beforehand, a rejected call that disturbed the selection would show in
  // the final check.
  list->SelectAll();
  // Valid positions are 0 to 4, so -1 and 5 are the nearest misses on either side.
  for (int bad : {-1, 5, 1000}) {
    EXPECT_THROW(list->Items[bad], qm::EListError);
    EXPECT_THROW(list->Items.Put(bad, "x"), qm::EListError);
    EXPECT_THROW(list->Selected(bad), qm::EListError);
  }
  EXPECT_EQ(list->Items.Count(), 5);
  EXPECT_EQ(SelectedRows(list).size(), 5u);
}

TEST(FolderDialog, OpensInTheChooserFolderAndWritesTheChosenPathResolved) {
  TempDir dir;
  mkdir((dir / "real").c_str(), 0755);
  Touch(dir / "real/inside.txt");
  ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  qmtest::ShownForm form;
  form->DirectoryEdit1->SetDirectory(dir / "link");
  std::string startFolder;
  const DialogView chooser = qmtest::AnswerNextDialog(
      [&] { gtk_button_clicked(GTK_BUTTON(form->DirectoryEdit1->FolderButton())); },
      [&](const DialogView& d) {
        GtkFileChooser* fc = GTK_FILE_CHOOSER(d.window);
        // The dialog may report no current folder until its event loop has run, so this polls
        // until there is one. Each call returns a newly allocated string or null, and g_free
        // accepts both.
        qmtest::WaitUntil([&] {
          gchar* cur = gtk_file_chooser_get_current_folder(fc);
          startFolder = cur ? cur : "";
          g_free(cur);
          return !startFolder.empty();
        });
        EXPECT_FALSE(gtk_file_chooser_get_show_hidden(fc));
        EXPECT_EQ(gtk_file_chooser_get_action(fc), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
        qmtest::ClickDialogButton(d, "Open");
      });
  EXPECT_EQ(chooser.title, "");
  EXPECT_EQ(chooser.buttons, (std::vector<std::string>{"Cancel", "Open"}));
  EXPECT_EQ(chooser.position, GTK_WIN_POS_CENTER);
  // The dialog opens at the link as spelled in the chooser, but accepting it writes the link's
  // target: "link" goes in and "real" comes out.
  EXPECT_EQ(startFolder, dir / "link");
  EXPECT_EQ(form->DirectoryEdit1->Directory(), dir / "real");
  EXPECT_EQ(Entries(form->FileListBox1), std::vector<std::string>{"inside.txt"});
}

TEST(FolderDialog, CancelChangesNothing) {
  FiveFiles f;
  qmtest::ShownForm form;
  form->DirectoryEdit1->SetDirectory(f.dir.path());
  qmtest::AnswerNextDialog([&] { gtk_button_clicked(GTK_BUTTON(form->DirectoryEdit1->FolderButton())); },
                           [](const DialogView& d) { qmtest::ClickDialogButton(d, "Cancel"); });
  // Text and list are checked separately, since the chooser could keep its path while the list had
  // been emptied or refilled.
  EXPECT_EQ(form->DirectoryEdit1->Directory(), f.dir.path());
  EXPECT_EQ(form->FileListBox1->Items.Count(), 5);
}

}  // namespace
