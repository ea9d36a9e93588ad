// SPDX-License-Identifier: MIT
// Delete on the real window and its confirmation, and the remembered folder
// that the window loads when it is created.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "answer_dialogs.h"
#include "file_list_rows.h"
#include "shown_form.h"
#include "temp_dir.h"

using qmtest::DialogView;
using qmtest::Entries;
using qmtest::TempDir;
using qmtest::Touch;
using Answer = std::function<void(const DialogView&)>;

namespace {

// A shown window listing a temporary folder of four files, so rows 0 to 3 are a.txt to d.txt.
// `dir` is declared before `form`, so the window is destroyed first and the folder outlives it.
struct DeleteFixture {
  TempDir dir;
  qmtest::ShownForm form;
  DeleteFixture() {
    for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt"}) Touch(dir / n);
    form->DirectoryEdit1->SetDirectory(dir.path());
  }
  TFileListBox* list() const { return form->FileListBox1; }
  void Select(std::initializer_list<int> rows) { qmtest::SelectRows(list(), rows); }
  // Clicks Delete and leaves the confirmation to `answer`. The view returned describes that
  // dialog, so a test can check its texts and buttons after it has been answered.
  DialogView Delete(const Answer& answer) {
    return qmtest::AnswerNextDialog([&] { form->ButtonDelete->Click(); }, answer);
  }
};

TEST(Delete, ConfirmationAsTheUserSeesIt) {
  DeleteFixture f;
  const DialogView box = f.Delete([](const DialogView& d) { qmtest::ClickDialogButton(d, "Cancel"); });
  EXPECT_EQ(box.title, "Delete selected files?");
  EXPECT_EQ(box.text, "Really?");
  EXPECT_FALSE(box.textIsMarkup);
  EXPECT_EQ(box.messageType, GTK_MESSAGE_INFO);
  EXPECT_EQ(box.buttons, (std::vector<std::string>{"Cancel", "No", "Yes"}));
  EXPECT_EQ(box.defaultButton, "Yes");
  EXPECT_EQ(box.focusButton, "Yes");
  EXPECT_TRUE(box.modal);
  EXPECT_TRUE(box.transientForMain);
  EXPECT_EQ(box.position, GTK_WIN_POS_CENTER);
}

TEST(Delete, YesOrEnterRemovesTheSelectedAndReadsTheFolderAgain) {
  const std::vector<std::pair<const char*, Answer>> ways = {
      {"Yes", [](const DialogView& d) { qmtest::ClickDialogButton(d, "Yes"); }},
      {"Enter", [](const DialogView& d) { qmtest::PressKeyInDialog(d, XK_Return); }},
  };
  for (const auto& [name, answer] : ways) {
    SCOPED_TRACE(name);
    // A fresh folder and window for each way, because a confirmed delete uses up the files.
    DeleteFixture f;
    // Rows 1 and 3 are b.txt and d.txt. With c.txt between them, a delete that went by rows
    // shifted after the first removal would hit the wrong file.
    f.Select({1, 3});
    Touch(f.dir / "new.txt");  // appears with the re-read
    f.Delete(answer);
    EXPECT_EQ(Entries(f.list()), (std::vector<std::string>{"a.txt", "c.txt", "new.txt"}));
    EXPECT_FALSE(f.dir.Exists("b.txt") || f.dir.Exists("d.txt"));
    EXPECT_TRUE(f.dir.Exists("a.txt") && f.dir.Exists("c.txt"));
  }
}

TEST(Delete, AnyOtherAnswerRemovesNothingAndKeepsTheList) {
  const std::vector<std::pair<const char*, Answer>> ways = {
      {"No", [](const DialogView& d) { qmtest::ClickDialogButton(d, "No"); }},
      {"Cancel", [](const DialogView& d) { qmtest::ClickDialogButton(d, "Cancel"); }},
      {"Escape", [](const DialogView& d) { qmtest::PressKeyInDialog(d, XK_Escape); }},
      {"close button", [](const DialogView& d) { qmtest::CloseDialog(d); }},
  };
  // One window serves all four answers: none may remove a file or change the selection, so each
  // finds the state the one before it left.
  DeleteFixture f;
  f.Select({0, 2});
  // On disk but not yet listed, so it would show up in the entries if a refused delete read the
  // folder again.
  Touch(f.dir / "new.txt");
  for (const auto& [name, answer] : ways) {
    SCOPED_TRACE(name);
    f.Delete(answer);
    EXPECT_EQ(Entries(f.list()), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt"}))
        << "not read again";
    EXPECT_TRUE(f.list()->Selected(0) && f.list()->Selected(2) && !f.list()->Selected(1));
    EXPECT_TRUE(f.dir.Exists("a.txt") && f.dir.Exists("c.txt"));
  }
}

TEST(Delete, LinkGoesAndItsTargetStays) {
  DeleteFixture f;
  TempDir elsewhere;
  Touch(elsewhere / "target.txt");
  ASSERT_EQ(symlink((elsewhere / "target.txt").c_str(), (f.dir / "link.txt").c_str()), 0);
  // The link was made after the fixture listed the folder, so it has no row until this re-read.
  f.form->ButtonRefresh->Click();
  // The four files take rows 0 to 3, which leaves row 4 for the link. The test stops here
  // otherwise, as the delete below would act on another row.
  ASSERT_EQ(f.list()->Items[4], "link.txt");
  f.Select({4});
  f.Delete([](const DialogView& d) { qmtest::ClickDialogButton(d, "Yes"); });
  EXPECT_FALSE(f.dir.Exists("link.txt"));
  EXPECT_TRUE(elsewhere.Exists("target.txt"));
}

TEST(Delete, FileRemovedMeanwhileSimplyDisappearsAndNothingSelectedStillReReads) {
  DeleteFixture f;
  f.Select({0});
  // Row 0 still lists a.txt, so the delete is asked to remove a file that is already gone.
  unlink((f.dir / "a.txt").c_str());
  f.Delete([](const DialogView& d) { qmtest::ClickDialogButton(d, "Yes"); });
  EXPECT_EQ(Entries(f.list()), (std::vector<std::string>{"b.txt", "c.txt", "d.txt"}));
  // Nothing is selected before the second delete. The new entry can come only from a re-read, and
  // the three older ones show that nothing was removed.
  Touch(f.dir / "e.txt");
  f.Delete([](const DialogView& d) { qmtest::ClickDialogButton(d, "Yes"); });
  EXPECT_EQ(Entries(f.list()), (std::vector<std::string>{"b.txt", "c.txt", "d.txt", "e.txt"}));
}

TEST(Delete, PathsComeFromTheListFolder) {
  DeleteFixture f;
  TempDir other;
  // The same name in both folders, so a path built from the chooser's text would remove this file
  // instead.
  Touch(other / "a.txt");
  f.Select({0});
  // The list folder and the chooser differ only before the first change; a
  // list folder set directly shows the rule just as well.
  f.list()->SetDirectory(f.dir.path());
  // Blocks the handlers whose user data is the chooser, so that it does not react to the new text
  // and the list keeps its folder. Only the data is matched; the other criteria are ignored.
  g_signal_handlers_block_matched(f.form->DirectoryEdit1->Entry(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                  nullptr, f.form->DirectoryEdit1);
  gtk_entry_set_text(GTK_ENTRY(f.form->DirectoryEdit1->Entry()), other.path().c_str());
  f.Delete([](const DialogView& d) { qmtest::ClickDialogButton(d, "Yes"); });
  EXPECT_FALSE(f.dir.Exists("a.txt"));
  EXPECT_TRUE(other.Exists("a.txt"));
}

// The window reads the remembered folder from the working directory.
struct SettingsFile {
  // Must run before the window is created. The temporary stream closes at the end of the
  // statement, so the bytes are on file by then; binary mode keeps line ends as given.
  explicit SettingsFile(const std::string& bytes) {
    std::ofstream("Quillmark.ini", std::ios::binary) << bytes;
  }
  ~SettingsFile() { unlink("Quillmark.ini"); }
};

TEST(RememberedFolder, FirstLineBecomesTheChooserFolderAndIsListed) {
  TempDir dir;
  Touch(dir / "one.txt");
  SettingsFile settings(dir.path() + "\r\nsecond line\n");
  qmtest::ShownForm form;
  EXPECT_EQ(form->DirectoryEdit1->Directory(), dir.path());
  EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(form->DirectoryEdit1->Entry())), dir.path());
  EXPECT_EQ(Entries(form->FileListBox1), std::vector<std::string>{"one.txt"});
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(form.Window())), &x, &y);
  EXPECT_EQ(x, 400);
  EXPECT_EQ(y, 200);
}

TEST(RememberedFolder, BlanksAndOtherLettersComeBackByteForByte) {
  // The blanks at both ends and the 0x1A byte would be lost to a reader that trims the line or
  // takes that byte for the end of the text.
  const std::string folder = " /tmp/Ünïcode földer \x1A ";
  SettingsFile settings(folder + "\n");
  qmtest::ShownForm form;
  EXPECT_EQ(form->DirectoryEdit1->Directory(), folder);
  EXPECT_EQ(form->FileListBox1->Directory(), folder);
  EXPECT_EQ(form->FileListBox1->Items.Count(), 0);
}

TEST(RememberedFolder, StrangeFilesGiveAnEmptyChooserAndTheStartPosition) {
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
  mkfifo("Quillmark.ini", 0644);
  {
    qmtest::ShownForm form;  // must not block on the FIFO
    EXPECT_EQ(form->DirectoryEdit1->Directory(), "");
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(form.Window())), &x, &y);
    EXPECT_EQ(x, 400);
  }
  unlink("Quillmark.ini");
  // The name must be free again, or symlink fails. /dev/zero never ends and holds no line break,
  // so reading up to either would never finish.
  ASSERT_EQ(symlink("/dev/zero", "Quillmark.ini"), 0);
  {
    qmtest::ShownForm form;
    EXPECT_EQ(form->DirectoryEdit1->Directory(), "");
  }
  unlink("Quillmark.ini");
}

}  // namespace
