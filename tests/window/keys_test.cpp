// SPDX-License-Identifier: MIT
// The keys and gestures of a file manager on the real window, with real key
// and button events: each runs its button's handler, and none acts while a
// prompt is open. Then folders and files dropped onto the window.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "answer_dialogs.h"
#include "fake_launcher.h"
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
using Names = std::vector<std::string>;
using Rows = std::vector<int>;

namespace {

// Closes every dialog that opens while it lives, keeping its title: a key
// that must ask nothing cannot leave the test waiting in a dialog's loop.
class UnexpectedDialogs {
 public:
  UnexpectedDialogs() : known_(qmtest::Toplevels()), source_(g_timeout_add(20, Tick, this)) {}
  ~UnexpectedDialogs() { g_source_remove(source_); }
  UnexpectedDialogs(const UnexpectedDialogs&) = delete;
  UnexpectedDialogs& operator=(const UnexpectedDialogs&) = delete;
  Names titles;

 private:
  static gboolean Tick(gpointer self) {
    auto* watch = static_cast<UnexpectedDialogs*>(self);
    for (GtkWindow* w : qmtest::Toplevels()) {
      if (!GTK_IS_DIALOG(w) || !gtk_widget_get_mapped(GTK_WIDGET(w))) continue;
      if (std::find(watch->known_.begin(), watch->known_.end(), w) != watch->known_.end()) continue;
      watch->known_.push_back(w);
      watch->titles.push_back(gtk_window_get_title(w) ? gtk_window_get_title(w) : "");
      gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_DELETE_EVENT);
    }
    return TRUE;
  }
  std::vector<GtkWindow*> known_;
  guint source_;
};

struct Fixture : qmtest::NamedFilesWindow {
  Fixture() : NamedFilesWindow{"a.txt", "b.txt", "c.txt"} { qmtest::FocusWindow(GTK_WIDGET(form.Window())); }
  // The keys go to the main window; with no window manager on the test
  // display it takes the focus back only when asked to.
  void Key(unsigned keysym, std::initializer_list<unsigned> modifiers = {}) {
    qmtest::FocusWindow(GTK_WIDGET(form.Window()));
    qmtest::PressKeys(keysym, modifiers);
  }
  GtkWidget* View() const { return GTK_WIDGET(list()->TreeView()); }
  GtkWidget* Field() const { return form->DirectoryEdit1->Entry(); }
  void FocusList() {
    gtk_widget_grab_focus(View());
    qmtest::Pump();
  }
  // The field with the focus, its cursor at `position` and nothing selected.
  void FocusField(int position) {
    gtk_widget_grab_focus(Field());
    gtk_editable_set_position(GTK_EDITABLE(Field()), position);
    qmtest::Pump();
  }
  std::string FieldSelection() const {
    int start = 0, end = 0;
    if (!gtk_editable_get_selection_bounds(GTK_EDITABLE(Field()), &start, &end)) return "";
    return std::string(gtk_entry_get_text(GTK_ENTRY(Field()))).substr(start, end - start);
  }
  bool FieldHasFocus() const { return gtk_window_get_focus(form.Window()) == Field(); }
};

TEST(Keys, F2AsksTheNewNameOfTheCurrentEntryAndWithoutOneReportsAsTheButton) {
  Fixture f;
  qmtest::ClickRow(f.list()->TreeView(), 1);
  const DialogView prompt = qmtest::AnswerNextDialog([&] { f.Key(XK_F2); }, qmtest::answer::Ok("B2.txt"));
  EXPECT_EQ(prompt.title, "Input");
  EXPECT_EQ(prompt.text, "New name");
  EXPECT_EQ(prompt.entryText, "b.txt");
  EXPECT_EQ(Entries(f.list()), (Names{"a.txt", "B2.txt", "c.txt"}));
  EXPECT_EQ(f.dir.Read("B2.txt"), "b.txt");

  // A fresh fill has no current entry: the key and the button give the
  // same report.
  f.form->ButtonRefreshClick(nullptr);
  qmtest::ErrorReportWatch watch;
  f.form->ButtonRename->Click();
  f.Key(XK_F2);
  qmtest::WaitUntil([&] { return watch.reports.size() == 2; });
  ASSERT_EQ(watch.reports.size(), 2u);
  EXPECT_EQ(watch.reports[1], watch.reports[0]);
}

TEST(Keys, DeleteInTheListConfirmsAndInTheFieldDeletesACharacter) {
  for (const unsigned key : {XK_Delete, XK_KP_Delete}) {
    SCOPED_TRACE(key);
    Fixture f;
    qmtest::SelectRows(f.list(), {0, 2});
    f.FocusList();
    const DialogView box = qmtest::AnswerNextDialog(
        [&] { f.Key(key); }, [](const DialogView& d) { qmtest::ClickDialogButton(d, "No"); });
    EXPECT_EQ(box.title, "Delete selected files?");
    EXPECT_EQ(Entries(f.list()), (Names{"a.txt", "b.txt", "c.txt"}));
    EXPECT_TRUE(f.dir.Exists("a.txt") && f.dir.Exists("c.txt"));

    // In the chooser's text the key deletes the character after the cursor.
    UnexpectedDialogs dialogs;
    const std::string folder = f.dir.path();
    f.FocusField(0);
    f.Key(key);
    EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(f.Field())), folder.substr(1));
    qmtest::Pump();
    EXPECT_EQ(dialogs.titles, Names{});
    EXPECT_TRUE(f.dir.Exists("a.txt") && f.dir.Exists("c.txt"));
  }
}

TEST(Keys, F5AndCtrlRReadTheFolderAgain) {
  const struct {
    const char* name;
    unsigned keysym;
    std::initializer_list<unsigned> modifiers;
  } ways[] = {{"F5", XK_F5, {}}, {"Ctrl+R", XK_r, {XK_Control_L}}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    Fixture f;
    Touch(f.dir / "behind.txt");
    f.FocusField(0);  // from anywhere in the window
    f.Key(way.keysym, way.modifiers);
    EXPECT_EQ(Entries(f.list()), (Names{"a.txt", "b.txt", "behind.txt", "c.txt"}));
  }
}

TEST(Keys, EnterAndDoubleClickOpenThatRow) {
  Fixture f;
  qmtest::SelectRows(f.list(), {0, 1});
  for (const unsigned key : {XK_Return, XK_KP_Enter}) {
    SCOPED_TRACE(key);
    qmtest::FakeLauncher launcher;
    qmtest::ClickRow(f.list()->TreeView(), 2);
    f.Key(key);
    EXPECT_EQ(launcher.Recorded(), (Names{"1", f.dir / "c.txt"}));
    EXPECT_EQ(f.list()->ItemIndex(), 2);
  }
  qmtest::FakeLauncher launcher;
  qmtest::SelectRows(f.list(), {2});
  qmtest::FocusWindow(GTK_WIDGET(f.form.Window()));
  qmtest::ClickRow(f.list()->TreeView(), 1, 0, /*clicks=*/2);
  EXPECT_EQ(launcher.Recorded(), (Names{"1", f.dir / "b.txt"}));
  EXPECT_EQ(f.list()->ItemIndex(), 1);
  EXPECT_EQ(SelectedRows(f.list()), Rows{1}) << "the row becomes current as a click makes it";
}

TEST(Keys, CtrlASelectsEveryRowInTheListAndOnlyTheTextInTheField) {
  Fixture f;
  qmtest::SelectRows(f.list(), {1});
  f.FocusList();
  f.Key(XK_a, {XK_Control_L});
  EXPECT_EQ(SelectedRows(f.list()), (Rows{0, 1, 2}));

  qmtest::UnselectAll(f.list());
  qmtest::SelectRows(f.list(), {1});
  f.FocusField(0);
  f.Key(XK_a, {XK_Control_L});
  EXPECT_EQ(f.FieldSelection(), f.dir.path());
  EXPECT_EQ(SelectedRows(f.list()), Rows{1});
}

TEST(Keys, CtrlLGoesToTheChooserWithItsTextSelected) {
  Fixture f;
  f.FocusList();
  gtk_editable_select_region(GTK_EDITABLE(f.Field()), 0, 0);
  f.Key(XK_l, {XK_Control_L});
  EXPECT_TRUE(f.FieldHasFocus());
  EXPECT_EQ(f.FieldSelection(), f.dir.path());
}

// While the Rename prompt is open the keys go to it, never to the window.
TEST(Keys, NoneActsWhileAPromptIsOpen) {
  Fixture f;
  qmtest::ClickRow(f.list()->TreeView(), 0);
  Touch(f.dir / "behind.txt");
  Names titles;
  qmtest::AnswerNextDialog(
      [&] { f.Key(XK_F2); },
      [&](const DialogView& prompt) {
        UnexpectedDialogs more;
        struct Press {
          unsigned keysym;
          std::initializer_list<unsigned> modifiers;
        };
        for (const Press& p :
             {Press{XK_F5, {}}, Press{XK_r, {XK_Control_L}}, Press{XK_F2, {}}, Press{XK_Delete, {}},
              Press{XK_a, {XK_Control_L}}, Press{XK_l, {XK_Control_L}}}) {
          qmtest::FocusWindow(GTK_WIDGET(f.form.Window()));
          qmtest::PressKeys(p.keysym, p.modifiers);
        }
        qmtest::Pump();
        titles = more.titles;
        qmtest::ClickDialogButton(prompt, "Cancel");
      });
  EXPECT_EQ(titles, Names{});
  EXPECT_EQ(Entries(f.list()), (Names{"a.txt", "b.txt", "c.txt"})) << "no refresh";
  EXPECT_EQ(SelectedRows(f.list()), Rows{0});
  EXPECT_TRUE(f.dir.Exists("a.txt"));
}

// --- Drops ---------------------------------------------------------------------

TEST(Drop, AFolderOrAFileBecomesTheChooserTextAndOtherUrisAreRefused) {
  TempDir elsewhere;
  Touch(elsewhere / "x.txt");
  const std::string oddFolder = elsewhere / "d\xff";
  ASSERT_EQ(mkdir(oddFolder.c_str(), 0755), 0);
  Touch(oddFolder + "/y.txt");
  const std::string uri = "file://" + elsewhere.path();
  const struct {
    const char* name;
    std::string uriList;
    std::string folder;  // "": refused
    Names entries;
  } cases[] = {
      {"a folder", uri + "\r\n", elsewhere.path(), {"x.txt"}},
      {"a file stands for its folder", uri + "/x.txt\r\n", elsewhere.path(), {"x.txt"}},
      {"the first of two", uri + "/d%FF\r\n" + uri + "\r\n", oddFolder, {"y.txt"}},
      {"localhost", "file://localhost" + elsewhere.path() + "\r\n", elsewhere.path(), {"x.txt"}},
      {"another host", "file://otherhost" + elsewhere.path() + "\r\n", "", {}},
      {"another scheme", "http://example.org" + elsewhere.path() + "\r\n", "", {}},
      {"a remote first item", "http://example.org/\r\n" + uri + "\r\n", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    UnexpectedDialogs dialogs;
    qmtest::DropUriList(f.form.Window(), c.uriList);
    if (c.folder.empty()) {
      EXPECT_EQ(f.form->DirectoryEdit1->Directory(), f.dir.path());
      EXPECT_EQ(Entries(f.list()), (Names{"a.txt", "b.txt", "c.txt"}));
    } else {
      EXPECT_EQ(f.form->DirectoryEdit1->Directory(), c.folder);
      EXPECT_EQ(f.list()->Directory(), c.folder) << "the change handler ran";
      EXPECT_EQ(Entries(f.list()), c.entries);
    }
    EXPECT_EQ(dialogs.titles, Names{});
  }
}

// Several dropped files fill the first one's folder and select exactly
// those of them that it lists, the first one dropped current; a folder, a
// hidden file, a missing one and one from another folder among them are
// not selected.
TEST(Drop, SeveralFilesSelectExactlyThoseListedInTheFirstOnesFolder) {
  TempDir elsewhere, other;
  for (const char* name : {"p.jpg", "q.jpg", "r.jpg", "s.jpg", ".hidden.jpg"}) Touch(elsewhere / name);
  ASSERT_EQ(mkdir((elsewhere / "sub").c_str(), 0755), 0);
  Touch(other / "q.jpg");
  const std::string uri = "file://" + elsewhere.path();
  const struct {
    const char* name;
    std::string uriList;
    Rows selected;
    int current;
  } cases[] = {
      {"three files", uri + "/s.jpg\r\n" + uri + "/p.jpg\r\n" + uri + "/r.jpg\r\n", {0, 2, 3}, 3},
      {"one file", uri + "/q.jpg\r\n", {1}, 1},
      {"what is not listed there",
       uri + "/sub\r\n" + uri + "/q.jpg\r\n" + uri + "/.hidden.jpg\r\n" + uri + "/gone.jpg\r\nfile://" +
           other.path() + "/q.jpg\r\n" + uri + "/p.jpg\r\n",
       {0, 1},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    UnexpectedDialogs dialogs;
    qmtest::DropUriList(f.form.Window(), c.uriList);
    EXPECT_EQ(f.form->DirectoryEdit1->Directory(), elsewhere.path());
    EXPECT_EQ(Entries(f.list()), (Names{"p.jpg", "q.jpg", "r.jpg", "s.jpg"}));
    EXPECT_EQ(SelectedRows(f.list()), c.selected);
    EXPECT_EQ(f.list()->ItemIndex(), c.current);
    EXPECT_EQ(dialogs.titles, Names{});
  }
}

// A drop while the Rename prompt is open would change the folder under the
// rename it asks for: it is refused.
TEST(Drop, IsRefusedWhileAPromptIsOpen) {
  TempDir elsewhere;
  Touch(elsewhere / "x.txt");
  Fixture f;
  qmtest::ClickRow(f.list()->TreeView(), 0);
  qmtest::AnswerNextDialog([&] { f.form->ButtonRename->Click(); },
                           [&](const DialogView& prompt) {
                             qmtest::DropUriList(f.form.Window(), "file://" + elsewhere.path() + "\r\n");
                             EXPECT_EQ(f.form->DirectoryEdit1->Directory(), f.dir.path());
                             qmtest::SetPromptText(prompt, "a2.txt");
                             qmtest::ClickDialogButton(prompt, "OK");
                           });
  EXPECT_EQ(f.form->DirectoryEdit1->Directory(), f.dir.path());
  EXPECT_EQ(Entries(f.list()), (Names{"a2.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(f.dir.Read("a2.txt"), "a.txt");
  EXPECT_TRUE(qmtest::Exists(elsewhere / "x.txt"));
}

}  // namespace
