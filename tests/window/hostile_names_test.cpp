// SPDX-License-Identifier: MIT
// Hostile file names end to end through the real window: each one is
// listed byte for byte, shown literally, renamed by the prompt and by UPPER
// CASE, opened with a recording launcher that must get it as one absolute
// path, and deleted, without touching its neighbour.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "answer_dialogs.h"
#include "core/transforms.h"
#include "core/utf8.h"
#include "fake_launcher.h"
#include "file_list_rows.h"
#include "shown_form.h"
#include "temp_dir.h"
#include "widgets/application.h"
#include "x_input.h"

using qmtest::DialogView;
using qmtest::Entries;
using qmtest::Exists;
using qmtest::FakeLauncher;
using qmtest::ReadFile;
using qmtest::TempDir;
using qmtest::WriteFile;
using namespace qmtest::answer;  // Ok, kOkAsIs, kCancel, ...

namespace {

int RowOf(TFileListBox* list, const std::string& name) {
  for (int i = 0; i < list->Items.Count(); ++i)
    if (list->Items[i] == name) return i;
  return -1;
}

// What the list's cell renderer gets for a row: the text it draws, and
// whether any Pango attributes (which markup would bring) came with it.
struct DrawnRow {
  std::string text;
  bool hasAttributes = false;
  bool isTextRenderer = false;
};

DrawnRow Drawn(TFileListBox* list, int row) {
  GtkTreeView* view = list->TreeView();
  GtkTreeViewColumn* column = gtk_tree_view_get_column(view, 0);
  GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
  GtkCellRenderer* cell = cells ? GTK_CELL_RENDERER(cells->data) : nullptr;
  g_list_free(cells);
  DrawnRow drawn;
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  GtkTreeIter iter;
  if (!cell || !gtk_tree_model_iter_nth_child(model, &iter, nullptr, row)) return drawn;
  gtk_tree_view_column_cell_set_cell_data(column, model, &iter, FALSE, FALSE);
  drawn.isTextRenderer = GTK_IS_CELL_RENDERER_TEXT(cell);
  gchar* text = nullptr;
  PangoAttrList* attributes = nullptr;
  g_object_get(cell, "text", &text, "attributes", &attributes, nullptr);
  drawn.text = text ? text : "";
  drawn.hasAttributes = attributes != nullptr;
  g_free(text);
  if (attributes) pango_attr_list_unref(attributes);
  return drawn;
}

// One hostile name and what the commands should make of it.
struct HostileName {
  const char* label;
  std::string name;
  std::string renameAnswer;   // typed into the Rename prompt; the new name's bytes
  std::string refusedAnswer;  // a Rename answer the file system must refuse
  std::string neighbour = "zz neighbour";
};

void PrintTo(const HostileName& c, std::ostream* out) { *out << c.label; }

const std::string k255 = std::string(251, 'n') + ".txt";

const std::vector<HostileName> kHostileNames = {
    {"newline", "two\nlines.txt", "two\nLines.txt", "zz neighbour"},
    {"tab", "tab\there.txt", "tab\tHere.txt", "zz neighbour"},
    {"leading dash", "-rf", "--help", "zz neighbour"},
    {"255 bytes", k255, std::string(251, 'm') + ".txt", std::string(252, 'm') + ".txt"},
    {"only blanks", "   ", "    ", "zz neighbour"},
    {"markup and format", "<b>&amp;%s%n", "<i>&lt;%d%n&gt;", "zz neighbour"},
    {"not UTF-8", "caf\xE9 \xFF.txt", "caf\xEF\xBF\xBD \xEF\xBF\xBD.TXT", "zz neighbour"},
    {"differs only in case", "Readme", "readme", "README", "README"},
};

class HostileNameTest : public testing::TestWithParam<HostileName> {
 protected:
  void SetUp() override {
    WriteFile(dir / GetParam().name, "hostile");
    WriteFile(dir / GetParam().neighbour, "neighbour");
    form->DirectoryEdit1->SetDirectory(dir.path());
  }
  TFileListBox* list() const { return form->FileListBox1; }
  void ClickEntry(const std::string& name) {
    const int row = RowOf(list(), name);
    ASSERT_GE(row, 0) << "not listed";
    qmtest::FocusWindow(GTK_WIDGET(form.Window()));
    qmtest::ClickRow(list()->TreeView(), row);
    ASSERT_EQ(list()->ItemIndex(), row);
  }
  // The hostile file is present under `name` with its content, alone
  // beside its untouched neighbour.
  void ExpectFiles(const std::string& name) {
    EXPECT_EQ(ReadFile(dir / name), "hostile");
    EXPECT_EQ(ReadFile(dir / GetParam().neighbour), "neighbour");
    EXPECT_EQ(FilesIn(dir.path()), 2) << "a file came or went";
  }
  static int FilesIn(const std::string& folder) {
    int files = 0;
    DIR* d = opendir(folder.c_str());
    while (const dirent* e = d ? readdir(d) : nullptr)
      files += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    if (d) closedir(d);
    return files;
  }

  TempDir dir;
  TempDir bin;
  qmtest::ShownForm form;
};

TEST_P(HostileNameTest, IsListedShownRenamedOpenedAndDeleted) {
  const HostileName& c = GetParam();
  std::string name = c.name;

  // Listed byte for byte, beside its neighbour.
  ASSERT_EQ(list()->Items.Count(), 2);
  ASSERT_GE(RowOf(list(), name), 0) << "the name is not listed byte for byte";
  EXPECT_GE(RowOf(list(), c.neighbour), 0);

  // Drawn as plain text: its display form, no markup.
  const DrawnRow drawn = Drawn(list(), RowOf(list(), name));
  EXPECT_TRUE(drawn.isTextRenderer);
  EXPECT_EQ(drawn.text, qm::ToValidUtf8(name));
  EXPECT_FALSE(drawn.hasAttributes) << "the row text went through markup";

  // The Rename prompt holds the display form; OK on it is no change.
  ClickEntry(name);
  const DialogView prompt = qmtest::AnswerNextDialog([&] { form->ButtonRename->Click(); }, kOkAsIs);
  EXPECT_EQ(prompt.entryText, qm::ToValidUtf8(name));
  EXPECT_EQ(list()->Items[RowOf(list(), name)], name);
  ExpectFiles(name);

  // Opened: exactly one argument, the absolute path, never an option.
  {
    FakeLauncher launcher(bin.path());
    ClickEntry(name);
    form->ButtonOpen->Click();
    const auto args = launcher.Recorded();
    ASSERT_EQ(args.size(), 2u) << "the launcher did not run";
    EXPECT_EQ(args[0], "1");
    EXPECT_EQ(args[1], dir / name);
    EXPECT_EQ(args[1].front(), '/');
  }

  // UPPER CASE on its bytes; refused where the result is the neighbour's name.
  qmtest::UnselectAll(list());
  qmtest::SelectRows(list(), {RowOf(list(), name)});
  const std::string upper = qm::UpperCaseAscii(name);
  form->ButtonUpperCase1->Click();
  if (upper != c.neighbour) name = upper;
  EXPECT_GE(RowOf(list(), name), 0) << "the entry shows a name the file does not have";
  ExpectFiles(name);

  // Renamed by the prompt, and refused where the answer is taken or too long.
  ClickEntry(name);
  qmtest::AnswerNextDialog([&] { form->ButtonRename->Click(); }, Ok(c.renameAnswer));
  name = c.renameAnswer;
  EXPECT_EQ(list()->Items[list()->ItemIndex()], name);
  ExpectFiles(name);
  qmtest::AnswerNextDialog([&] { form->ButtonRename->Click(); }, Ok(c.refusedAnswer));
  EXPECT_EQ(list()->Items[list()->ItemIndex()], name) << "a refused rename gives the entry its old text back";
  ExpectFiles(name);

  // Deleted, and nothing else.
  form->ButtonRefresh->Click();
  ClickEntry(name);
  qmtest::AnswerNextDialog([&] { form->ButtonDelete->Click(); }, kYes);
  EXPECT_FALSE(Exists(dir / name));
  EXPECT_EQ(ReadFile(dir / c.neighbour), "neighbour");
  EXPECT_EQ(Entries(list()), std::vector<std::string>{c.neighbour});
  EXPECT_EQ(qm::Application.ErrorReportDialog(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileNameTest, testing::ValuesIn(kHostileNames),
                         [](const testing::TestParamInfo<HostileName>& testCase) {
                           std::string id;
                           for (char ch : std::string(testCase.param.label))
                             id += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return id;
                         });

// A relative list folder whose name begins with "-" makes a document path
// that begins with "-": the launcher must still get a path, not an option
// ("xdg-open -x/a.txt" is refused as an unknown option).
TEST(HostileNames, DocumentPathOfARelativeDashFolderIsNoOption) {
  struct DashFolder {
    std::string path = "-folder-" + std::to_string(getpid());  // in the working directory
    DashFolder() { mkdir(path.c_str(), 0755); }
    ~DashFolder() {
      unlink((path + "/a.txt").c_str());
      rmdir(path.c_str());
    }
  } dash;
  const std::string& folder = dash.path;
  WriteFile(folder + "/a.txt", "a");
  TempDir bin;
  {
    FakeLauncher launcher(bin.path());
    qmtest::ShownForm form;
    form->DirectoryEdit1->SetDirectory(folder);
    ASSERT_EQ(form->FileListBox1->Items.Count(), 1);
    qmtest::FocusWindow(GTK_WIDGET(form.Window()));
    qmtest::ClickRow(form->FileListBox1->TreeView(), 0);
    form->ButtonOpen->Click();
    const auto args = launcher.Recorded();
    ASSERT_EQ(args.size(), 2u) << "the launcher did not run";
    EXPECT_EQ(args[0], "1");
    EXPECT_NE(args[1].front(), '-') << "the launcher gets " << args[1] << ", which it takes for an option";
    struct stat given {};
    struct stat file {};
    EXPECT_EQ(stat(args[1].c_str(), &given), 0) << args[1];
    ASSERT_EQ(stat((folder + "/a.txt").c_str(), &file), 0);
    EXPECT_TRUE(given.st_ino == file.st_ino && given.st_dev == file.st_dev) << args[1] << " is another file";
  }
}

// A listed folder whose name is not UTF-8: the chooser shows its display
// form, but every command works on the folder's own bytes, never on the
// decoy folder that the display form names.
TEST(HostileNames, FolderThatIsNotUtf8IsTheOneTheCommandsReach) {
  TempDir parent;
  const std::string folder = parent / "caf\xE9";
  const std::string decoy = parent / "caf\xEF\xBF\xBD";
  for (const std::string& f : {folder, decoy}) {
    ASSERT_EQ(mkdir(f.c_str(), 0755), 0);
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) WriteFile(f + "/" + n, f + n);
  }
  TempDir bin;
  FakeLauncher launcher(bin.path());
  qmtest::ShownForm form;
  TFileListBox* list = form->FileListBox1;
  form->DirectoryEdit1->SetDirectory(folder);
  EXPECT_EQ(form->DirectoryEdit1->Directory(), folder);
  EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(form->DirectoryEdit1->Entry())), decoy)
      << "shown in its display form";
  ASSERT_EQ(Entries(list), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));

  qmtest::FocusWindow(GTK_WIDGET(form.Window()));
  qmtest::ClickRow(list->TreeView(), 0);
  form->ButtonUpperCase1->Click();
  qmtest::AnswerNextDialog([&] { form->ButtonRename->Click(); }, Ok("renamed.txt"));
  qmtest::ClickRow(list->TreeView(), 1);
  form->ButtonOpen->Click();
  EXPECT_EQ(launcher.Recorded(), (std::vector<std::string>{"1", folder + "/b.txt"}));
  qmtest::AnswerNextDialog([&] { form->ButtonDelete->Click(); }, kYes);

  EXPECT_EQ(Entries(list), (std::vector<std::string>{"c.txt", "renamed.txt"}));
  EXPECT_EQ(ReadFile(folder + "/renamed.txt"), folder + "a.txt");
  EXPECT_FALSE(Exists(folder + "/b.txt"));
  for (const char* n : {"a.txt", "b.txt", "c.txt"})
    EXPECT_EQ(ReadFile(decoy + "/" + n), decoy + n) << "the decoy was touched";
  EXPECT_EQ(qm::Application.ErrorReportDialog(), nullptr);
}

// The error report shows a launcher path literally: markup, format
// directives and bytes that are not UTF-8 in the folder's name.
TEST(HostileNames, ErrorReportShowsALauncherPathLiterally) {
  TempDir files;
  WriteFile(files / "a.txt", "a");
  for (const char* folderName : {"<b>&amp;%s%n", "bin\xE9"}) {
    SCOPED_TRACE(folderName);
    TempDir parent;
    const std::string bin = parent / std::string(folderName);
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    FakeLauncher launcher(bin, /*executable=*/false);
    qmtest::ShownForm form;
    form->DirectoryEdit1->SetDirectory(files.path());
    qmtest::FocusWindow(GTK_WIDGET(form.Window()));
    qmtest::ClickRow(form->FileListBox1->TreeView(), 0);
    const DialogView report = qmtest::AnswerNextDialog([&] { form->ButtonOpen->Click(); }, kOkAsIs);
    EXPECT_EQ(report.messageType, GTK_MESSAGE_ERROR);
    EXPECT_FALSE(report.textIsMarkup);
    EXPECT_NE(report.text.find(qm::ToValidUtf8(bin + "/xdg-open")), std::string::npos) << report.text;
  }
}

}  // namespace
