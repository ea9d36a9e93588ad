// SPDX-License-Identifier: MIT
// Files handed over on the command line, on the real window: their folder is
// listed with exactly them selected, the first one given current and in
// view, and the commands act on them. Then the list's own call that selects
// them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "file_list_rows.h"
#include "pump.h"
#include "shown_form.h"
#include "temp_dir.h"

using qmtest::Entries;
using qmtest::SelectedRows;
using qmtest::TempDir;
using Names = std::vector<std::string>;
using Rows = std::vector<int>;

namespace {

// Hands `items` to the next window's start, as the command line does, and
// takes them back at the end of the scope, so that no other test starts on
// them.
struct StartItems {
  explicit StartItems(Names items) { TForm1::StartItems = std::move(items); }
  ~StartItems() { TForm1::StartItems.clear(); }
};

TEST(Handover, UpperCaseAfterTwoFilesGivenRenamesExactlyThose) {
  TempDir dir;
  for (const char* name : {"f1", "f2", "f3", "f4"}) qmtest::WriteFile(dir / name, name);
  const StartItems given({dir / "f3", dir / "f1"});
  qmtest::ShownForm form;
  EXPECT_EQ(form->DirectoryEdit1->Directory(), dir.path());
  EXPECT_EQ(Entries(form->FileListBox1), (Names{"f1", "f2", "f3", "f4"}));
  EXPECT_EQ(SelectedRows(form->FileListBox1), (Rows{0, 2}));
  EXPECT_EQ(form->FileListBox1->ItemIndex(), 2) << "the first one given is current, not the first listed";
  form->ButtonUpperCase1->Click();
  qmtest::Pump();
  EXPECT_EQ(Entries(form->FileListBox1), (Names{"F1", "f2", "F3", "f4"}));
  EXPECT_EQ(dir.Read("F1"), "f1");
  EXPECT_EQ(dir.Read("F3"), "f3");
  EXPECT_EQ(dir.Read("f2"), "f2");
  EXPECT_EQ(dir.Read("f4"), "f4");
}

// The current entry far down a long list is scrolled into view when the
// window first shows.
TEST(Handover, TheCurrentFileIsInViewWhenTheWindowShows) {
  TempDir dir;
  for (int i = 0; i < 2000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "n%04d", i);
    qmtest::Touch(dir / name);
  }
  const StartItems given({dir / "n1500", dir / "n0010"});
  qmtest::ShownForm form;
  EXPECT_EQ(form->FileListBox1->ItemIndex(), 1500);
  GtkTreePath *first = nullptr, *last = nullptr;
  ASSERT_TRUE(gtk_tree_view_get_visible_range(form->FileListBox1->TreeView(), &first, &last));
  const int top = gtk_tree_path_get_indices(first)[0], bottom = gtk_tree_path_get_indices(last)[0];
  gtk_tree_path_free(first);
  gtk_tree_path_free(last);
  EXPECT_LE(top, 1500);
  EXPECT_GE(bottom, 1500);
  EXPECT_EQ(SelectedRows(form->FileListBox1), (Rows{10, 1500}));
}

// SelectFiles on a shown list: exactly the names given that the list holds
// are selected, whatever was selected before; the first of them given that
// is listed becomes current; the positions of the others come back.
TEST(SelectFiles, SelectsExactlyTheListedNamesAndGivesThePositionsOfTheOthers) {
  const struct {
    const char* name;
    Names names;
    Rows selected;
    int current;
    std::vector<std::size_t> unlisted;
  } cases[] = {
      {"in list order", {"a.txt", "c.txt"}, {0, 2}, 0, {}},
      {"the first given is current", {"d.txt", "b.txt"}, {1, 3}, 3, {}},
      {"neighbours and the last row", {"b.txt", "c.txt", "d.txt"}, {1, 2, 3}, 1, {}},
      {"a name twice", {"c.txt", "c.txt"}, {2}, 2, {}},
      {"names the list lacks", {"x", "b.txt", "", "B.TXT", "b.txt/"}, {1}, 1, {0, 2, 3, 4}},
      // The cursor stays where the case before put it.
      {"none listed", {"x", "y"}, {}, 1, {0, 1}},
  };
  qmtest::NamedFilesWindow f{"a.txt", "b.txt", "c.txt", "d.txt"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::SelectRows(f.list(), {0, 1, 2, 3});
    EXPECT_EQ(f.list()->SelectFiles(c.names), c.unlisted);
    qmtest::Pump();
    EXPECT_EQ(SelectedRows(f.list()), c.selected);
    EXPECT_EQ(f.list()->ItemIndex(), c.current);
  }
  EXPECT_EQ(Entries(f.list()), (Names{"a.txt", "b.txt", "c.txt", "d.txt"})) << "the entries stay as they are";
}

}  // namespace
