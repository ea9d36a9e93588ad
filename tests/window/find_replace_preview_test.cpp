// SPDX-License-Identifier: MIT
// The live parts of Find & replace's prompts, through the real prompts and
// real keys: the Find prompt's count and the Replace prompt's count and
// list after each key, the reasons names are kept, and the pass that OK
// then runs, which does exactly what the preview said.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include "answer_dialogs.h"
#include "file_list_rows.h"
#include "pump.h"
#include "shown_form.h"
#include "temp_dir.h"
#include "x_input.h"

using qmtest::Answer;
using qmtest::DialogView;
using qmtest::Entries;
using namespace qmtest::answer;

namespace {

// The prompt's labels under its field (the first label is the prompt), but
// for those of buttons.
std::vector<std::string> LiveLabels(const DialogView& d) {
  std::vector<GtkWidget*> labels;
  qmtest::FindWidgets(gtk_dialog_get_content_area(GTK_DIALOG(d.window)), GTK_TYPE_LABEL, labels);
  std::vector<std::string> texts;
  for (std::size_t i = 1; i < labels.size(); ++i) {
    if (gtk_widget_get_ancestor(labels[i], GTK_TYPE_BUTTON)) continue;  // the buttons and the list's header
    const std::string text = gtk_label_get_text(GTK_LABEL(labels[i]));
    const char* name = atk_object_get_name(gtk_widget_get_accessible(labels[i]));
    EXPECT_EQ(name ? name : "", text) << "a screen reader reads what the label shows";
    texts.push_back(text);
  }
  return texts;
}

// The preview list's rows: "name > new name" or "name > new name (why)".
std::vector<std::string> ListRows(const DialogView& d) {
  std::vector<GtkWidget*> views;
  qmtest::FindWidgets(gtk_dialog_get_content_area(GTK_DIALOG(d.window)), GTK_TYPE_TREE_VIEW, views);
  std::vector<std::string> rows;
  if (views.empty()) return rows;
  GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(views.front()));
  GtkTreeIter iter;
  for (gboolean ok = model && gtk_tree_model_get_iter_first(model, &iter); ok;
       ok = gtk_tree_model_iter_next(model, &iter)) {
    gchar *name = nullptr, *newName = nullptr, *why = nullptr;
    gtk_tree_model_get(model, &iter, 0, &name, 1, &newName, 2, &why, -1);
    std::string row = std::string(name) + " > " + newName;
    if (why && *why) row += std::string(" (") + why + ")";
    rows.push_back(row);
    g_free(name);
    g_free(newName);
    g_free(why);
  }
  return rows;
}

// Waits until the labels show a finished count (the folder read, every
// selected name gone through).
std::vector<std::string> SettledLabels(const DialogView& d) {
  std::vector<std::string> labels;
  qmtest::WaitUntil([&] {
    labels = LiveLabels(d);
    return !labels.empty() && labels.front().find("so far") == std::string::npos;
  });
  return labels;
}

// Types `keys` one at a time and notes the labels (and the list) after each.
Answer TypeAndNote(const std::string& keys, std::vector<std::vector<std::string>>& noted, const Answer& then,
                   std::vector<std::string>* rows = nullptr) {
  return [&noted, keys, then, rows](const DialogView& d) {
    noted.push_back(SettledLabels(d));
    for (const char c : keys) {
      qmtest::TypeText(std::string(1, c));
      qmtest::Pump();
      noted.push_back(SettledLabels(d));
    }
    if (rows) *rows = ListRows(d);
    then(d);
  };
}

const Answer kOkNow = [](const DialogView& d) { qmtest::ClickDialogButton(d, "OK"); };

TEST(FindReplacePreview, CountsAfterEachKeyThenThePassDoesWhatItShowed) {
  qmtest::NamedFilesWindow f{"1a", "1aa", "b.txt", "ab", "zz"};  // in the list: 1a 1aa ab b.txt zz
  qmtest::SelectRows(f.list(), {0, 1, 2, 3});
  std::vector<std::vector<std::string>> find, replace;
  std::vector<std::string> rows;
  qmtest::AnswerDialogs([&] { f.form->ButtonFindReplace->Click(); },
                        {TypeAndNote("a", find, kOkNow), TypeAndNote("aa", replace, kOkNow, &rows)});
  const std::vector<std::vector<std::string>> expectedFind = {{"0 of 4 selected names"},
                                                              {"3 of 4 selected names"}};
  EXPECT_EQ(find, expectedFind);
  // The default "a" changes nothing; "a" typed over it neither; "aa"
  // renames 1aa and ab, while 1a waits on 1aa, which has its new name until
  // the pass renames it later.
  const std::vector<std::vector<std::string>> expectedReplace = {
      {"0 of 4 selected names change", "0 keep their names"},
      {"0 of 4 selected names change", "0 keep their names"},
      {"2 of 4 selected names change", "1 keeps its name"}};
  EXPECT_EQ(replace, expectedReplace);
  EXPECT_EQ(rows,
            (std::vector<std::string>{"1aa > 1aaaa", "ab > aab",
                                      "1a > 1aa (kept: a selected file not yet renamed has the new name)"}));
  EXPECT_EQ(Entries(f.list()), (std::vector<std::string>{"1a", "1aaaa", "aab", "b.txt", "zz"}));
}

TEST(FindReplacePreview, NamesKeptForEachReasonAndCancelRenamesNothing) {
  qmtest::NamedFilesWindow f{"a1", "a2", "b1", "c1"};
  ASSERT_EQ(mkdir((f.dir / "x2").c_str(), 0700), 0);
  qmtest::Touch(f.dir / ".x1");  // hidden: not in the list
  f.form->ButtonRefresh->Click();
  qmtest::SelectRows(f.list(), {0, 1, 2});
  struct Case {
    const char* find;
    const char* replacement;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"a", "c", {"a2 > c2", "a1 > c1 (kept: a file in the folder has the new name)"}},
      {"a", "x", {"a1 > x1", "a2 > x2 (kept: a file in the folder has the new name)"}},
      {"a", ".x", {"a2 > .x2", "a1 > .x1 (kept: a file in the folder has the new name)"}},
      {"a1", "", {"a1 >  (kept: no file can have that name)"}},
      {"a",
       "q/",
       {"a1 > q/1 (kept: no file can have that name)", "a2 > q/2 (kept: no file can have that name)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.find) + " -> " + c.replacement);
    std::vector<std::string> rows;
    qmtest::AnswerDialogs([&] { f.form->ButtonFindReplace->Click(); },
                          {Ok(c.find), [&](const DialogView& d) {
                             qmtest::SetPromptText(d, c.replacement);
                             SettledLabels(d);
                             rows = ListRows(d);
                             qmtest::ClickDialogButton(d, "Cancel");
                           }});
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(Entries(f.list()), (std::vector<std::string>{"a1", "a2", "b1", "c1"}))
        << "Cancel renames nothing";
  }
}

}  // namespace

namespace {

// How many rows of the preview list the prompt shows whole: the height the
// view has for rows, over the height of its first row.
int RowsShown(GtkTreeView* view) {
  GdkRectangle visible{}, row{};
  gtk_tree_view_get_visible_rect(view, &visible);
  GtkTreePath* first = gtk_tree_path_new_first();
  gtk_tree_view_get_background_area(view, first, nullptr, &row);
  gtk_tree_path_free(first);
  return row.height > 0 ? visible.height / row.height : 0;
}

// The Replace prompt shows about eight rows of its list at every density,
// and keeps its size while the user types, whatever the list and the
// counts hold.
TEST(FindReplacePreview, TheListShowsAboutEightRowsAndThePromptKeepsItsSize) {
  qmtest::TempDir dir;
  for (int i = 0; i < 40; ++i) qmtest::Touch(dir / ("file" + std::to_string(100 + i)), "");
  qmtest::ShownForm form;
  form->DirectoryEdit1->SetDirectory(dir.path());
  form->ButtonSelectAll->Click();
  std::vector<int> rows;
  std::vector<std::pair<int, int>> sizes;
  const auto note = [&](const DialogView& d) {
    SettledLabels(d);
    qmtest::Pump();
    std::vector<GtkWidget*> views;
    qmtest::FindWidgets(gtk_dialog_get_content_area(GTK_DIALOG(d.window)), GTK_TYPE_TREE_VIEW, views);
    ASSERT_EQ(views.size(), 1u);
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(views.front()));
    if (model && gtk_tree_model_iter_n_children(model, nullptr) > 10)  // rows to measure by
      rows.push_back(RowsShown(GTK_TREE_VIEW(views.front())));
    GtkWidget* window = GTK_WIDGET(d.window);
    sizes.emplace_back(window->allocation.width, window->allocation.height);
  };
  qmtest::AnswerDialogs(
      [&] { form->ButtonFindReplace->Click(); },
      {Ok("file1"), [&](const DialogView& d) {
         note(d);
         // A replacement that keeps every name, then ever
         // longer ones, which rename them all.
         for (const char* keys : {"file1", "x", "yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy", "z"}) {
           qmtest::TypeText(keys);
           qmtest::Pump();
           note(d);
         }
         qmtest::ClickDialogButton(d, "Cancel");
       }});
  ASSERT_EQ(rows.size(), 3u);
  std::printf("[          ] the list shows %d rows; the prompt is %d x %d\n", rows.front(),
              sizes.front().first, sizes.front().second);
  for (const int shown : rows) {
    EXPECT_GE(shown, 7);
    EXPECT_LE(shown, 10);
  }
  for (const auto& size : sizes) EXPECT_EQ(size, sizes.front()) << "the prompt changed its size";
}

}  // namespace
