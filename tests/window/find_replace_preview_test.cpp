// SPDX-License-Identifier: MIT
// The live parts of Find & replace's prompts, through the real prompts and
// real keys: the Find prompt's count and the Replace prompt's count and
// list after each key, the reasons names are kept, and the pass that OK
// then runs, which does exactly what the preview said.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

// The view's own idea of its rows: the height of the list it scrolls over,
// in rows, and the last row it shows once scrolled to the end.
struct ViewRows {
  int rows = -1;
  int last = -1;
};

ViewRows RowsInView(GtkTreeView* view) {
  ViewRows seen;
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  if (!model) return seen;
  const gint count = gtk_tree_model_iter_n_children(model, nullptr);
  GdkRectangle row{};
  GtkTreePath* first = gtk_tree_path_new_first();
  gtk_tree_view_get_background_area(view, first, nullptr, &row);
  gtk_tree_path_free(first);
  GtkAdjustment* scroll = gtk_tree_view_get_vadjustment(view);
  seen.rows = row.height > 0 ? static_cast<int>(scroll->upper / row.height + 0.5) : 0;
  if (count > 0) {
    GtkTreePath* end = gtk_tree_path_new_from_indices(count - 1, -1);
    gtk_tree_view_scroll_to_cell(view, end, nullptr, FALSE, 0, 0);
    gtk_tree_path_free(end);
    qmtest::Pump();
    GtkTreePath *from = nullptr, *to = nullptr;
    if (gtk_tree_view_get_visible_range(view, &from, &to)) seen.last = gtk_tree_path_get_indices(to)[0];
    if (from) gtk_tree_path_free(from);
    if (to) gtk_tree_path_free(to);
    gtk_tree_view_scroll_to_point(view, -1, 0);
  }
  return seen;
}

// A selection big enough that the view is told of its rows a few thousand
// a turn: after each change of the row count, typed one key at a time or
// two at once (the second dropping the first's work), the list comes to
// hold exactly the names that change, in list order, and the view itself
// scrolls over exactly that many rows.
TEST(FindReplacePreview, TheListHoldsEveryChangedNameAfterABigChangeOfItsCount) {
  constexpr int kNames = 200000;
  qmtest::TempDir dir;
  for (int i = 0; i < kNames; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "n%06d.t", i);
    const int fd = open((dir / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  qmtest::ShownForm form;
  form->DirectoryEdit1->SetDirectory(dir.path());
  ASSERT_EQ(form->FileListBox1->Items.Count(), kNames);
  form->ButtonSelectAll->Click();
  const std::vector<std::string> entries = Entries(form->FileListBox1);
  struct Step {
    const char* keys;  // typed at the end of the field
    bool back;         // a BackSpace first
    const char* text;  // the field then
  };
  const Step steps[] = {
      {"x", false, ".x"},    // none to all
      {"", true, "."},       // all to none
      {"yz", false, ".yz"},  // none to all, the second key dropping the first's work
      {"w", false, ".yzw"},  // all to all
  };
  struct Seen {
    std::string labels;
    std::size_t rows;
    bool rowsRight;
    ViewRows view;
  };
  std::vector<Seen> seen;
  qmtest::AnswerDialogs(
      [&] { form->ButtonFindReplace->Click(); },
      {Ok("."), [&](const DialogView& d) {
         SettledLabels(d);
         std::vector<GtkWidget*> views;
         qmtest::FindWidgets(gtk_dialog_get_content_area(GTK_DIALOG(d.window)), GTK_TYPE_TREE_VIEW, views);
         ASSERT_EQ(views.size(), 1u);
         GtkTreeView* view = GTK_TREE_VIEW(views.front());
         std::vector<GtkWidget*> fields;
         qmtest::FindWidgets(gtk_dialog_get_content_area(GTK_DIALOG(d.window)), GTK_TYPE_ENTRY, fields);
         ASSERT_FALSE(fields.empty());
         GtkEntry* field = GTK_ENTRY(fields.front());
         qmtest::PressKey(XK_End);
         for (const Step& step : steps) {
           if (step.back) qmtest::PressKey(XK_BackSpace);
           if (*step.keys) qmtest::TypeText(step.keys);
           const std::string text = step.text;
           qmtest::WaitUntil([&] { return gtk_entry_get_text(field) == text; });
           const bool changes = text != ".";
           const std::size_t wanted = changes ? entries.size() : 0;
           const std::vector<std::string> labels = SettledLabels(d);
           qmtest::WaitUntil(
               [&] {
                 GtkTreeModel* model = gtk_tree_view_get_model(view);
                 return model &&
                        static_cast<std::size_t>(gtk_tree_model_iter_n_children(model, nullptr)) == wanted;
               },
               std::chrono::seconds(20));
           qmtest::Pump();
           const std::vector<std::string> rows = ListRows(d);
           bool right = rows.size() == wanted;
           for (std::size_t i = 0; right && i < rows.size(); ++i)
             right = rows[i] == entries[i] + " > " + entries[i].substr(0, entries[i].size() - 2) + text + "t";
           seen.push_back({labels.front(), rows.size(), right, RowsInView(view)});
         }
         qmtest::ClickDialogButton(d, "Cancel");
       }});
  ASSERT_EQ(seen.size(), std::size(steps));
  for (std::size_t s = 0; s < seen.size(); ++s) {
    SCOPED_TRACE(steps[s].text);
    const bool changes = std::string(steps[s].text) != ".";
    const int wanted = changes ? kNames : 0;
    EXPECT_EQ(seen[s].labels, (changes ? "200,000" : "0") + std::string(" of 200,000 selected names change"));
    EXPECT_EQ(seen[s].rows, static_cast<std::size_t>(wanted));
    EXPECT_TRUE(seen[s].rowsRight) << "each row the name and its new name, in list order";
    EXPECT_EQ(seen[s].view.rows, wanted) << "the view scrolls over as many rows as the list has";
    EXPECT_EQ(seen[s].view.last, wanted - 1) << "the view's last row is the list's";
  }
  EXPECT_EQ(Entries(form->FileListBox1), entries) << "Cancel renames nothing";
}

}  // namespace
