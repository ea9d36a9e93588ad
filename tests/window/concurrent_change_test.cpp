// SPDX-License-Identifier: MIT
// Another process changes the folder between a fill and a command: files
// removed, renamed or replaced, the listed folder removed, moved, replaced
// by a file or made unreadable, and paths longer than the system allows.
// The window must not crash, must touch no file but the one the command
// names, and must stay silent: no error report.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "answer_dialogs.h"
#include "as_nobody.h"
#include "fake_launcher.h"
#include "file_list_rows.h"
#include "folder_tree.h"
#include "shown_form.h"
#include "temp_dir.h"
#include "widgets/application.h"
#include "x_input.h"

using qmtest::DialogView;
using qmtest::Entries;
using qmtest::ErrorReportWatch;
using qmtest::Exists;
using qmtest::FolderTree;
using qmtest::ReadFile;
using qmtest::TempDir;
using qmtest::TreeOf;
using qmtest::WriteFile;
using namespace qmtest::answer;  // Ok, kOkAsIs, kCancel, ...

namespace {

// --- Files and the listed folder changed by another process ------------------------

enum class Command { UpperCase, UpperCaseAll, Rename, FindReplace, Open, Delete, DeleteAll, Refresh };

// One row of the table: `meddle` changes the folder after the list was filled, then `command` runs
// on the list as it was. `expected` and `entries` may differ on purpose. A refused rename leaves
// the old text in the list even when the file is gone, while the Delete and Refresh rows expect
// the files that the folder holds now, so a folder named b.txt stays in the tree but drops out of
// the list.
struct Change {
  const char* label;
  void (*meddle)(const std::string& list);  // what the other process does to the listed folder
  Command command;                          // what the user then does, on b.txt or on every entry
  FolderTree expected;                      // the tree afterwards, apart from the untouched "outside"
  std::vector<std::string> entries;         // the list afterwards
  // Read for Open rows alone; the default lets the rows of other commands leave it out.
  bool launched = false;                    // Open: whether the launcher is to run
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label in its messages
// instead of the raw bytes of the struct.
void PrintTo(const Change& c, std::ostream* out) { *out << c.label; }

// This and the trees below must stay above `kChanges`: that table copies them while it is itself
// initialized, and namespace-scope objects of one source file are initialized in the order of
// their definitions.
const std::vector<std::string> kAllThree = {"a.txt", "b.txt", "c.txt"};
// Maps a path relative to the test's root to what is there: a file's text, "<dir>", "<fifo>", or
// "-> target" for a link.
const FolderTree kUntouchedButB = {{"list", "<dir>"}, {"list/a.txt", "a"}, {"list/c.txt", "c"}};
const FolderTree kUntouched = {
    {"list", "<dir>"}, {"list/a.txt", "a"}, {"list/b.txt", "b"}, {"list/c.txt", "c"}};

void RemoveB(const std::string& list) { unlink((list + "/b.txt").c_str()); }
// The old name is unlinked first, so b.txt becomes a new file and not the listed one with other
// text.
void ReplaceBByAFile(const std::string& list) {
  RemoveB(list);
  WriteFile(list + "/b.txt", "replacement");
}
// The file inside keeps the new folder from being empty, so even a plain rmdir could not remove
// it; the Delete row expects both to survive.
void ReplaceBByAFolder(const std::string& list) {
  RemoveB(list);
  mkdir((list + "/b.txt").c_str(), 0755);
  WriteFile(list + "/b.txt/inner", "inner");
}
// The target is relative, so it is resolved from the link's own folder and means list/a.txt. A
// command that followed the link would change a.txt, which the rows for this case expect
// untouched.
void ReplaceBByALink(const std::string& list) {
  RemoveB(list);
  symlink("a.txt", (list + "/b.txt").c_str());
}
// The three files go first because rmdir refuses a folder that still holds something.
void RemoveFolder(const std::string& list) {
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) unlink((list + "/" + n).c_str());
  rmdir(list.c_str());
}
// The listed folder lives on as "moved" beside its old place, and the same path then leads to a
// new, empty folder. A command that works by path reaches the new one, so the old files must all
// still be in "moved".
void MoveFolderAway(const std::string& list) {
  rename(list.c_str(), (list + "/../moved").c_str());
  mkdir(list.c_str(), 0755);
}
// The path stays valid but is no longer a folder, so a lookup of anything below it fails with "not
// a directory" rather than "no such file".
void ReplaceFolderByAFile(const std::string& list) {
  RemoveFolder(list);
  WriteFile(list, "imposter");
}

const FolderTree kMovedAway = {
    {"moved", "<dir>"}, {"moved/a.txt", "a"}, {"moved/b.txt", "b"}, {"moved/c.txt", "c"}};
// Takes `tree` by value, so the shared constants stay as they are, and an entry of `more` wins
// over one with the same path. For example, With(kUntouchedButB, {{"list/B.TXT", "b"}}) gives four
// entries: list, a.txt, c.txt and B.TXT.
FolderTree With(FolderTree tree, const FolderTree& more) {
  for (const auto& [path, what] : more) tree[path] = what;
  return tree;
}

// A table of cases, a row each: kept as written.
// clang-format off
const std::vector<Change> kChanges = {
    {"b removed, UPPER CASE", RemoveB, Command::UpperCase, kUntouchedButB, kAllThree},
    {"b removed, Rename", RemoveB, Command::Rename, kUntouchedButB, kAllThree},
    {"b removed, Find and replace", RemoveB, Command::FindReplace, kUntouchedButB, kAllThree},
    {"b removed, Open", RemoveB, Command::Open, kUntouchedButB, kAllThree, false},
    {"b removed, Delete", RemoveB, Command::Delete, kUntouchedButB, {"a.txt", "c.txt"}},
    {"b renamed to B.TXT, UPPER CASE", [](const std::string& l) { rename((l + "/b.txt").c_str(), (l + "/B.TXT").c_str()); },
     Command::UpperCase, With(kUntouchedButB, {{"list/B.TXT", "b"}}), kAllThree},
    {"B.TXT made beside b, UPPER CASE", [](const std::string& l) { WriteFile(l + "/B.TXT", "other"); },
     Command::UpperCase, With(kUntouched, {{"list/B.TXT", "other"}}), kAllThree},
    {"new.txt made, Rename to it", [](const std::string& l) { WriteFile(l + "/new.txt", "other"); },
     Command::Rename, With(kUntouched, {{"list/new.txt", "other"}}), kAllThree},
    {"b replaced by another file, UPPER CASE", ReplaceBByAFile, Command::UpperCase,
     With(kUntouchedButB, {{"list/B.TXT", "replacement"}}), {"a.txt", "B.TXT", "c.txt"}},
    {"b replaced by a folder, Delete", ReplaceBByAFolder, Command::Delete,
     With(kUntouchedButB, {{"list/b.txt", "<dir>"}, {"list/b.txt/inner", "inner"}}), {"a.txt", "c.txt"}},
    {"b replaced by a folder, Open", ReplaceBByAFolder, Command::Open,
     With(kUntouchedButB, {{"list/b.txt", "<dir>"}, {"list/b.txt/inner", "inner"}}), kAllThree, false},
    {"b replaced by a link to a, Delete", ReplaceBByALink, Command::Delete, kUntouchedButB, {"a.txt", "c.txt"}},
    {"b replaced by a link to a, UPPER CASE", ReplaceBByALink, Command::UpperCase,
     With(kUntouchedButB, {{"list/B.TXT", "-> a.txt"}}), {"a.txt", "B.TXT", "c.txt"}},
    {"b replaced by a FIFO, Open", [](const std::string& l) { RemoveB(l); mkfifo((l + "/b.txt").c_str(), 0644); },
     Command::Open, With(kUntouchedButB, {{"list/b.txt", "<fifo>"}}), kAllThree, true},
    {"a removed and b replaced, UPPER CASE on all",
     [](const std::string& l) { unlink((l + "/a.txt").c_str()); ReplaceBByAFile(l); }, Command::UpperCaseAll,
     {{"list", "<dir>"}, {"list/B.TXT", "replacement"}, {"list/C.TXT", "c"}}, {"a.txt", "B.TXT", "C.TXT"}},
    {"folder removed, UPPER CASE on all", RemoveFolder, Command::UpperCaseAll, {}, kAllThree},
    {"folder removed, Rename", RemoveFolder, Command::Rename, {}, kAllThree},
    {"folder removed, Open", RemoveFolder, Command::Open, {}, kAllThree, false},
    {"folder removed, Delete on all", RemoveFolder, Command::DeleteAll, {}, {}},
    {"folder removed, Refresh", RemoveFolder, Command::Refresh, {}, {}},
    {"folder moved away and made anew, UPPER CASE on all", MoveFolderAway, Command::UpperCaseAll,
     With(kMovedAway, {{"list", "<dir>"}}), kAllThree},
    {"folder moved away and made anew with the same names, Delete",
     [](const std::string& l) {
       // The new files differ in text from the moved ones ("new b.txt" against "b"), so the tree
       // shows which of the two folders lost its b.txt.
       MoveFolderAway(l);
       for (const char* n : {"a.txt", "b.txt", "c.txt"}) WriteFile(l + "/" + n, std::string("new ") + n);
     },
     Command::Delete, With(kMovedAway, {{"list", "<dir>"}, {"list/a.txt", "new a.txt"}, {"list/c.txt", "new c.txt"}}),
     {"a.txt", "c.txt"}},
    {"folder replaced by a file, UPPER CASE on all", ReplaceFolderByAFile, Command::UpperCaseAll,
     {{"list", "imposter"}}, kAllThree},
    {"folder replaced by a file, Delete on all", ReplaceFolderByAFile, Command::DeleteAll, {{"list", "imposter"}}, {}},
    {"folder replaced by a file, Open", ReplaceFolderByAFile, Command::Open, {{"list", "imposter"}}, kAllThree, false},
};
// clang-format on

class ConcurrentChange : public testing::TestWithParam<Change> {
 protected:
  // The files must exist before SetDirectory fills the list, which comes last. "outside" is a
  // sibling of the listed folder that no row touches; the test adds it to the expected tree to
  // catch a command that strays.
  void SetUp() override {
    mkdir(list.c_str(), 0755);
    // Gives a.txt the text "a" and so on, the values that the expected trees above hold.
    for (const char* n : {"a", "b", "c"}) WriteFile(list + "/" + n + ".txt", n);
    mkdir((root / "outside").c_str(), 0755);
    WriteFile(root / "outside/keep.txt", "keep");
    form->DirectoryEdit1->SetDirectory(list);
  }
  // Presses the button of the command and answers its dialogs. UpperCase and UpperCaseAll press
  // the same button, as do Delete and DeleteAll: what differs is the selection, which the test has
  // made before calling this.
  void Run(Command command) {
    switch (command) {
      case Command::UpperCase:
      case Command::UpperCaseAll: form->ButtonUpperCase1->Click(); break;
      case Command::Rename:
        qmtest::AnswerNextDialog([&] { form->ButtonRename->Click(); }, Ok("new.txt"));
        break;
      case Command::FindReplace:
        // The answers are used in order, first the text to find, then its replacement. A rename
        // that went through would turn b.txt into q.txt and show up in both the tree and the list.
        qmtest::AnswerDialogs([&] { form->ButtonFindReplace->Click(); }, {Ok("b"), Ok("q")});
        break;
      case Command::Open: form->ButtonOpen->Click(); break;
      case Command::Delete:
      case Command::DeleteAll: qmtest::AnswerNextDialog([&] { form->ButtonDelete->Click(); }, kYes); break;
      case Command::Refresh: form->ButtonRefresh->Click(); break;
    }
  }

  // The order of the members matters: `list` is built from `root`, and since destruction runs in
  // reverse, the watch and the window are gone before the folder is removed.
  TempDir root;
  std::string list = root / "list";
  qmtest::ShownForm form;
  ErrorReportWatch watch;
};

// The order is the point of the test: fill, select, meddle, then command. The selection is thus
// made on rows that the folder no longer matches when the command runs.
TEST_P(ConcurrentChange, TouchesOnlyTheNamedFileAndStaysSilent) {
  const Change& c = GetParam();
  TFileListBox* l = form->FileListBox1;
  ASSERT_EQ(Entries(l), kAllThree);
  qmtest::FocusWindow(GTK_WIDGET(form.Window()));
  // Rows count from 0, so row 1 is b.txt. The check below makes sure that the click landed before
  // anything is changed.
  qmtest::ClickRow(l->TreeView(), 1);
  ASSERT_EQ(l->ItemIndex(), 1);
  // Must come before `meddle`, so that the selection covers the three entries of the first fill.
  if (c.command == Command::UpperCaseAll || c.command == Command::DeleteAll) form->ButtonSelectAll->Click();

  c.meddle(list);
  // In place before the command runs, so that a start by Open is recorded here.
  qmtest::FakeLauncher launcher;
  Run(c.command);

  if (c.command == Command::Open) {
    const auto args = launcher.Recorded();
    if (c.launched) {
      EXPECT_EQ(args, (std::vector<std::string>{"1", list + "/b.txt"}));
    } else {
      EXPECT_TRUE(args.empty()) << "a launcher was started";
    }
  }
  // Compares the whole tree below the root, so a stray file or a changed text anywhere in it fails
  // the test, not just a wrong b.txt.
  EXPECT_EQ(TreeOf(root.path()), With(c.expected, {{"outside", "<dir>"}, {"outside/keep.txt", "keep"}}));
  EXPECT_EQ(Entries(l), c.entries);
  EXPECT_EQ(watch.reports, std::vector<std::string>{}) << "failures are silent";
}

INSTANTIATE_TEST_SUITE_P(Concurrent, ConcurrentChange, testing::ValuesIn(kChanges),
                         [](const testing::TestParamInfo<Change>& testCase) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "b removed, UPPER CASE" becomes "b_removed__UPPER_CASE".
                           // Two labels must not become equal this way, since the names in a suite
                           // have to be unique.
                           std::string id;
                           // The cast below is needed because isalnum is undefined for a negative
                           // char.
                           for (char ch : std::string(testCase.param.label))
                             id += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return id;
                         });

// --- A listed folder that the user may no longer read, search or write ------------

void PrintLine(const std::string& step, TFileListBox* list) {
  // The space goes before an entry, not after it, so an empty list prints as "delete:" with
  // nothing behind the colon. The expected outputs are compared byte for byte and rely on this.
  std::cout << step << ":";
  for (const std::string& e : Entries(list)) std::cout << ' ' << e;
  std::cout << '\n';
}

// As nobody: lists the folder, selects b.txt, takes the folder's mode away
// to args[1] (octal), then UPPER CASE, Rename to new.txt, Delete, Refresh;
// prints the list after each, and how many error reports appeared.
int LockedFolderCase(const std::vector<std::string>& args) {
  // The results go to standard output and the exit status, where the calling test compares them;
  // no expectation is checked here.
  const std::string folder = args.at(0);
  qmtest::ShownForm form;
  ErrorReportWatch watch;
  TFileListBox* list = form->FileListBox1;
  form->DirectoryEdit1->SetDirectory(folder);
  PrintLine("filled", list);
  qmtest::FocusWindow(GTK_WIDGET(form.Window()));
  // Selects b.txt while the folder can still be read; the commands below then work from this list.
  qmtest::ClickRow(list->TreeView(), 1);
  // The mode is read as octal, so "300" means write and search for the owner. Changing it works
  // because the test has made nobody the owner. The status 3 sets this failure apart from a wrong
  // output.
  if (chmod(folder.c_str(), static_cast<mode_t>(std::stoi(args.at(1), nullptr, 8))) != 0) return 3;
  form->ButtonUpperCase1->Click();
  PrintLine("upper", list);
  qmtest::AnswerNextDialog([&] { form->ButtonRename->Click(); }, Ok("new.txt"));
  PrintLine("rename", list);
  qmtest::AnswerNextDialog([&] { form->ButtonDelete->Click(); }, kYes);
  PrintLine("delete", list);
  form->ButtonRefresh->Click();
  PrintLine("refresh", list);
  std::cout << "reports: " << watch.reports.size() << '\n';
  chmod(folder.c_str(), 0755);
  return 0;
}
// Exists for its initializer, which registers the case before main runs. The name must match the
// one given to RunUnprivileged below.
const bool kLockedFolder = qmtest::RegisterUnprivilegedCase("locked-folder", LockedFolderCase);

// One mode to try, as octal text, with the exact output of the case and the names that remain.
struct Lock {
  const char* mode;
  std::string output;
  std::vector<std::string> left;  // the files afterwards
};

// The case runs as nobody because permission bits do not hold root back.
TEST(ConcurrentLock, FolderMadeUnreadableUnsearchableOrReadOnlyAfterTheFill) {
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string all = "filled: a.txt b.txt c.txt\n";
  // After Delete the list is empty for 000, 600 and 300 although files remain, as the folder can
  // no longer be read or its entries looked up. With 500 both still work and only changes are
  // refused, so all three names stay. With 300 the changes succeed: b.txt becomes B.TXT, then
  // new.txt, and is then deleted, which leaves a.txt and c.txt.
  const std::vector<Lock> locks = {
      {"000",
       all + "upper: a.txt b.txt c.txt\nrename: a.txt b.txt c.txt\ndelete:\nrefresh:\nreports: 0\n",
       {"a.txt", "b.txt", "c.txt"}},
      {"500",
       all + "upper: a.txt b.txt c.txt\nrename: a.txt b.txt c.txt\ndelete: a.txt b.txt c.txt\n"
             "refresh: a.txt b.txt c.txt\nreports: 0\n",
       {"a.txt", "b.txt", "c.txt"}},
      {"600",
       all + "upper: a.txt b.txt c.txt\nrename: a.txt b.txt c.txt\ndelete:\nrefresh:\nreports: 0\n",
       {"a.txt", "b.txt", "c.txt"}},
      // Names can still be changed and removed without read permission.
      {"300",
       all + "upper: a.txt B.TXT c.txt\nrename: a.txt new.txt c.txt\ndelete:\nrefresh:\nreports: 0\n",
       {"a.txt", "c.txt"}},
  };
  for (const Lock& lock : locks) {
    SCOPED_TRACE(std::string("mode ") + lock.mode);
    TempDir root;
    const std::string folder = root / "locked";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // Each file holds its own name as its text, which lets the last check of the loop tell that no
    // file took another's place.
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) WriteFile(folder + "/" + n, n);
    // Giving a folder to another user takes privilege, so the test stops here without it.
    ASSERT_EQ(chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const auto result = qmtest::RunUnprivileged("locked-folder", {folder, lock.mode});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, lock.output);
    // The case restores the mode only if it reaches its end; this covers an early exit, before the
    // tree is read and removed.
    chmod(folder.c_str(), 0755);
    std::vector<std::string> left;
    for (const auto& [path, what] : TreeOf(folder)) left.push_back(path);
    EXPECT_EQ(left, lock.left);
    for (const std::string& name : left) EXPECT_EQ(ReadFile(folder + "/" + name), name);
  }
}

// --- Paths longer than the system allows --------------------------------------------

// A chain of folders below `root`, each `component` bytes long, until the
// path is at least `length` bytes; made through descriptors, since the
// whole path may be too long for any call that takes one. Gives the path.
std::string DeepFolder(const std::string& root, std::size_t length, std::size_t component) {
  std::string path = root;
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  while (fd >= 0 && path.size() < length) {
    // The last name is cut so that the path ends at exactly `length`. With a root of 20 bytes, a
    // length of 500 and components of 200, the path grows to 221, 422 and then, with a name of 77,
    // to 500. If just one byte is missing, the name still needs a letter besides its slash, and
    // the path ends one byte over. The subtraction cannot wrap, since the loop runs only while the
    // path is shorter than `length`.
    const std::string name(std::min(component, std::max<std::size_t>(1, length - path.size() - 1)), 'd');
    mkdirat(fd, name.c_str(), 0755);
    // The next folder is opened relative to the current one before that is closed, so at most two
    // descriptors are open at a time. A failure ends the loop, and the callers notice it when
    // OpenDeep gives -1.
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    path += "/" + name;
  }
  if (fd >= 0) close(fd);
  return path;
}

// Opens the deepest folder of DeepFolder's chain, component by component.
int OpenDeep(const std::string& root, const std::string& path) {
  // `path` must start with `root` and a slash. The caller owns the descriptor returned, which is
  // -1 if a component could not be opened.
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  std::size_t at = root.size() + 1;
  while (fd >= 0 && at < path.size()) {
    const std::size_t slash = path.find('/', at);
    // Without a further slash this is the last component, which runs to the end of the path; `at`
    // is then set to the path's size to end the loop.
    const std::string name = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    at = slash == std::string::npos ? path.size() : slash + 1;
  }
  return fd;
}

// Removes everything below a folder through descriptors (TempDir's removal
// works with whole paths, which are too long here).
void EmptyFolder(int fd) {
  // closedir also closes the descriptor that the stream was made from, so the stream gets a
  // duplicate; `fd` itself is still needed for the calls below and belongs to the caller.
  DIR* dir = fdopendir(dup(fd));
  // The names are collected first and removed after the stream is closed, so the folder does not
  // change while it is being read, and no stream stays open during the recursion.
  std::vector<std::pair<std::string, bool>> children;
  while (const dirent* e = dir ? readdir(dir) : nullptr) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // A link is looked at itself, not its target, so a link to a folder is unlinked like a file
    // and nothing behind it is touched. If the call fails, the zeroed `st` makes the entry count
    // as a file.
    fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    children.emplace_back(name, S_ISDIR(st.st_mode));
  }
  if (dir) closedir(dir);
  for (const auto& [name, isFolder] : children) {
    // Children go before their parent, since AT_REMOVEDIR works on an empty folder only.
    if (isFolder) {
      const int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
      if (child >= 0) {
        EmptyFolder(child);
        close(child);
      }
    }
    unlinkat(fd, name.c_str(), isFolder ? AT_REMOVEDIR : 0);
  }
}

struct DeepRoot {
  TempDir root;
  // The body of a destructor runs before the members are destroyed, so the long chain is gone by
  // the time TempDir removes its folder.
  ~DeepRoot() {
    const int fd = open(root.path().c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
      EmptyFolder(fd);
      close(fd);
    }
  }
};

TEST(ConcurrentLongPath, ChooserFolderLongerThanTheSystemAllowsListsNothingSilently) {
  DeepRoot deep;
  // 100 bytes past PATH_MAX, so a call that is given the whole path fails with ENAMETOOLONG.
  const std::string folder = DeepFolder(deep.root.path(), PATH_MAX + 100, 200);
  ASSERT_GT(folder.size(), static_cast<std::size_t>(PATH_MAX));
  {
    const int fd = OpenDeep(deep.root.path(), folder);
    ASSERT_GE(fd, 0) << "the deep folder was not made";
    // Made relative to the open folder, where the short name is all that counts. It gives the list
    // something it could show if the folder were readable by its path.
    const int file = openat(fd, "a.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    close(file);
    close(fd);
  }
  qmtest::ShownForm form;
  ErrorReportWatch watch;
  form->DirectoryEdit1->SetDirectory(folder);
  EXPECT_EQ(form->FileListBox1->Directory(), folder);
  EXPECT_EQ(form->FileListBox1->Items.Count(), 0);
  // The commands run on an empty list here; what matters is that they neither report an error nor
  // reach a.txt.
  form->ButtonRefresh->Click();
  form->ButtonSelectAll->Click();
  form->ButtonUpperCase1->Click();
  qmtest::AnswerDialogs([&] { form->ButtonFindReplace->Click(); }, {Ok("a"), Ok("b")});
  qmtest::AnswerNextDialog([&] { form->ButtonDelete->Click(); }, kYes);
  EXPECT_EQ(form->FileListBox1->Items.Count(), 0);
  EXPECT_EQ(watch.reports, std::vector<std::string>{});
  // The chain has to be walked again, because the file cannot be looked up by its full path.
  const int fd = OpenDeep(deep.root.path(), folder);
  struct stat st {};
  EXPECT_EQ(fstatat(fd, "a.txt", &st, 0), 0) << "the file is still there";
  close(fd);
}

// The folder itself can be opened, but every entry's full path is longer
// than the system allows: the entries are listed, and every command on
// them fails silently and leaves them as they are.
TEST(ConcurrentLongPath, EntriesWhoseFullPathsAreTooLongAreListedAndLeftAlone) {
  DeepRoot deep;
  // On Linux, where PATH_MAX is 4096, the folder's path is 3946 bytes, or 3947 if the last byte
  // needs a component of its own. With a slash and a name of 204 bytes an entry comes to at least
  // 4151, too long by itself.
  const std::string folder = DeepFolder(deep.root.path(), PATH_MAX - 150, 250);
  ASSERT_LT(folder.size(), static_cast<std::size_t>(PATH_MAX));
  const std::string name = std::string(200, 'f') + ".txt";
  const std::string other = std::string(200, 'g') + ".txt";
  ASSERT_GT(folder.size() + 1 + name.size(), static_cast<std::size_t>(PATH_MAX));
  // Stays open to the end, since the final checks can reach the entries only through it.
  int fd = OpenDeep(deep.root.path(), folder);
  ASSERT_GE(fd, 0);
  // The letters f and g also fix the order in which the list is expected to show the two.
  for (const std::string& n : {name, other}) {
    const int file = openat(fd, n.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    // The result is taken into a variable because write may be declared to warn when it is
    // ignored.
    [[maybe_unused]] const ssize_t written = write(file, n.data(), 3);
    close(file);
  }

  qmtest::ShownForm form;
  ErrorReportWatch watch;
  qmtest::FakeLauncher launcher;
  TFileListBox* list = form->FileListBox1;
  form->DirectoryEdit1->SetDirectory(folder);
  ASSERT_EQ(Entries(list), (std::vector<std::string>{name, other}));
  qmtest::FocusWindow(GTK_WIDGET(form.Window()));
  qmtest::ClickRow(list->TreeView(), 0);
  form->ButtonSelectAll->Click();
  form->ButtonUpperCase1->Click();
  EXPECT_EQ(Entries(list), (std::vector<std::string>{name, other}))
      << "refused renames give the old texts back";
  // The new path would fit, at about 3956 bytes, but the old one does not, so the rename must fail
  // all the same. The last fstatat checks that no short.txt came to be.
  qmtest::AnswerNextDialog([&] { form->ButtonRename->Click(); }, Ok("short.txt"));
  qmtest::AnswerDialogs([&] { form->ButtonFindReplace->Click(); }, {Ok("f"), Ok("h")});
  EXPECT_EQ(Entries(list), (std::vector<std::string>{name, other}));
  form->ButtonOpen->Click();
  EXPECT_TRUE(launcher.Recorded().empty()) << "a path that cannot be reached opens nothing";
  qmtest::AnswerNextDialog([&] { form->ButtonDelete->Click(); }, kYes);
  // Unlike in the test above, the folder itself can still be read, so both names are expected in
  // the list after the refused removal.
  EXPECT_EQ(Entries(list), (std::vector<std::string>{name, other})) << "nothing was removed";
  EXPECT_EQ(watch.reports, std::vector<std::string>{});

  struct stat st {};
  EXPECT_EQ(fstatat(fd, name.c_str(), &st, 0), 0);
  EXPECT_EQ(fstatat(fd, other.c_str(), &st, 0), 0);
  EXPECT_NE(fstatat(fd, "short.txt", &st, 0), 0);
  close(fd);
}

}  // namespace
