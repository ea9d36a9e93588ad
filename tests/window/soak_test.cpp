// SPDX-License-Identifier: MIT
// Nothing is lost: random commands through the real window on a folder of
// files with distinct contents and awkward names. After every command the
// folder tree holds exactly the contents it started with; after a command
// that does not fill the list anew, every entry names the very file it named
// before (same device and inode), and shows a new text only where the
// command renamed that file. A run must rename something.
//
// QM_SOAK_SEED picks the random sequence (the default comes from the clock
// and is printed); QM_SOAK_COMMANDS sets the number of commands;
// QM_SOAK_VERBOSE=1 prints every command.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "answer_dialogs.h"
#include "core/paths.h"
#include "core/transforms.h"
#include "core/utf8.h"
#include "file_list_rows.h"
#include "folder_tree.h"
#include "pump.h"
#include "shown_form.h"
#include "temp_dir.h"
#include "widgets/application.h"
#include "x_input.h"

using qmtest::Answer;
using qmtest::DialogView;
using qmtest::ReadFile;
using qmtest::TempDir;
using namespace qmtest::answer;  // Ok, kOkAsIs, kCancel, ...

namespace {

constexpr int kDefaultCommands = 200;  // in `make test`; `make soak` runs 5000

// --- Reading the folder tree ---------------------------------------------------

// Every regular file below `root`, by its path relative to `root`, with
// its content. Links are not followed (the soak makes none).
std::vector<std::pair<std::string, std::string>> Tree(const std::string& root) {
  std::vector<std::pair<std::string, std::string>> files;
  qmtest::WalkFolderTree(root, [&](const std::string& rel, const struct stat& st) {
    if (S_ISREG(st.st_mode)) files.emplace_back(rel, ReadFile(root + "/" + rel));
  });
  return files;
}

// Bytes as a log line can show them: printable ASCII as it is, the rest
// escaped.
std::string Shown(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "\"";
}

// --- The folder ------------------------------------------------------------------------

// Names that collide after a case change or a find & replace, share
// prefixes, or are not UTF-8; every folder gets all of them.
const std::vector<std::string> kFixedNames = {
    "README",      "readme",       "Readme.txt",  "x-y.txt",  "x_y.txt",  "X-Y.TXT",
    "caf\xE9.txt", "CAF\xE9.TXT",  "caf\xC3.txt", "café.txt", "CAFé.TXT", "-n",
    "..dots",      "AB",           "ab",          "Ab",       "a b",      "a\tb",
    "a\nb",        "<b>&amp;%s%n", "\xFF\xFE",    "é",        "É",
};
const std::vector<std::string> kStems = {"a",   "A",   "ab",      "aB",    "note", "Note", "NOTE",
                                         "x-y", "x_y", "caf\xE9", "é",     "ü",    "Ü",    "-",
                                         "_",   "b.a", "B.A",     "a-b-c", "zz"};
const std::vector<std::string> kSuffixes = {"", ".txt", ".TXT", ".Txt", "1", "-1", "_1", " ", "~", "\xE9"};
const std::string kRandomBytes = "aAbBzZ-_. 1\xE9\xFF";

bool UsableName(const std::string& name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos &&
         !(name.size() >= 2 && name[0] == '.' && name[1] != '.');
}

// Where the commands run: `list`, with the sub-folders "sub" and "SUB"
// inside it, six folders below the root that the checks walk, so that a
// name climbing out with "../" is still counted.
struct SoakFolder {
  TempDir root;
  std::string list = root.path() + "/1/2/3/4/5/6/list";
  std::vector<std::string> contents;  // sorted, as made

  explicit SoakFolder(std::mt19937_64& rng, int files) {
    std::string path = root.path();
    for (const char* part : {"1", "2", "3", "4", "5", "6", "list"})
      mkdir((path += std::string("/") + part).c_str(), 0755);
    mkdir((list + "/sub").c_str(), 0755);
    mkdir((list + "/SUB").c_str(), 0755);
    std::set<std::string> names(kFixedNames.begin(), kFixedNames.end());
    while (static_cast<int>(names.size()) < files) names.insert(RandomName(rng));
    int n = 0;
    for (const std::string& name : names) Make(list + "/" + name, n++);
    for (const char* name : {"a", "README", "x-y.txt"}) Make(list + "/sub/" + name, n++);
    for (const char* name : {"a", "Z"}) Make(list + "/SUB/" + name, n++);
    std::sort(contents.begin(), contents.end());
  }

  static std::string RandomName(std::mt19937_64& rng) {
    for (;;) {
      std::string name;
      if (rng() % 3 == 0) {
        for (std::size_t k = 1 + rng() % 8; k > 0; --k) name += kRandomBytes[rng() % kRandomBytes.size()];
      } else {
        name = kStems[rng() % kStems.size()] + kSuffixes[rng() % kSuffixes.size()];
      }
      if (UsableName(name) && name.find("..") == std::string::npos) return name;
    }
  }

  void Make(const std::string& path, int n) {
    const std::string content = "content " + std::to_string(n) + "\n";
    qmtest::WriteFile(path, content);
    contents.push_back(content);
  }
};

// --- The soak ------------------------------------------------------------------------------

unsigned long long EnvNumber(const char* name, unsigned long long fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

// What a command may do to the entries: for each row, the one new text it
// may show instead of its old one (none: the row must keep its text).
using Allowed = std::vector<std::optional<std::string>>;

// The file a path names, links not followed; none when it names nothing.
using FileId = std::optional<std::pair<dev_t, ino_t>>;
FileId IdOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(st.st_dev, st.st_ino);
}

struct Tally {
  int renamed = 0;       // entries that took their new text
  int refused = 0;       // entries whose new text differed but that kept the old one
  int unchanged = 0;     // entries the command left as they were by its own rule
  int followed = 0;      // entries that Undo or Redo gave their file's new name
  int historySteps = 0;  // steps taken back or made again
};

// What a command did: its log line, and whether it filled the list anew
// (then the entries are checked against the folder, not against the entries
// before). The rows it may move it names with Soak::MayMove.
// What a command does to the undo history: a renaming command adds a step
// exactly when an entry took a new text (a refused rename gives the entry
// its old text back); Undo and Redo move a step from one side to the other.
enum class HistoryEffect { None, Renames, Undo, Redo };
struct Outcome {
  std::string what;
  bool rereads = false;
  HistoryEffect history = HistoryEffect::None;
};

// The folder tree as (path, content) pairs, in path order.
using TreeState = std::vector<std::pair<std::string, std::string>>;

class Soak {
 public:
  Soak(unsigned long long seed, int commands) : rng_(seed), folder_(rng_, 34), commands_(commands) {}

  void Run() {
    form_->DirectoryEdit1->SetDirectory(folder_.list);
    if (!Check({"the first fill", true})) return;
    for (int n = 1; n <= commands_; ++n) {
      Record();
      const Outcome outcome = Step();
      ++ran_;
      Log(std::to_string(n) + ": " + outcome.what);
      if (verbose_) std::cout << log_.back() << "  [" << Count() << " entries]\n";
      if (!Check(outcome) || !CheckHistory(outcome)) return;
    }
  }
  int Ran() const { return ran_; }
  const Tally& Outcomes() const { return tally_; }

 private:
  // The commands and how often each runs, out of the sum of the weights. A
  // command names the rows it may move (MayMove) and says whether it filled
  // the list anew.
  struct Command {
    int weight;
    Outcome (Soak::*run)();
  };
  static const std::vector<Command>& Commands() {
    static const std::vector<Command> table = {
        {12, &Soak::SelectDirectly}, {8, &Soak::SelectByClicks}, {4, &Soak::SelectAll},
        {10, &Soak::UpperCase},      {10, &Soak::LowerCase},     {18, &Soak::FindReplace},
        {24, &Soak::Rename},         {7, &Soak::Refresh},        {3, &Soak::DeclinedDelete},
        {4, &Soak::ChangeFolder},    {8, &Soak::Undo},           {5, &Soak::Redo},
    };
    return table;
  }

  TFileListBox* List() const { return form_->FileListBox1; }
  int Count() const { return List()->Items.Count(); }
  bool Chance(int percent) { return static_cast<int>(rng_() % 100) < percent; }
  template <class T>
  const T& Pick(const std::vector<T>& from) {
    return from[rng_() % from.size()];
  }
  int RandomRow() { return static_cast<int>(rng_() % Count()); }
  std::string EntryText(int row) const { return List()->Items[row]; }
  std::string EntryPath(int row) const { return qm::FullPath(Chooser(), EntryText(row)); }
  std::string RandomEntry() { return Count() ? EntryText(RandomRow()) : std::string("a"); }
  std::string Chooser() const { return form_->DirectoryEdit1->Directory(); }

  void Log(const std::string& line) {
    log_.push_back(line);
    if (log_.size() > 40) log_.pop_front();
  }

  // Each entry's text and the file it names, and the folder tree, before a
  // command.
  void Record() {
    treeBefore_ = SortedTree();
    anyText_ = false;
    entriesChanged_ = 0;
    before_.clear();
    ids_.clear();
    for (int i = 0; i < Count(); ++i) {
      before_.push_back(EntryText(i));
      ids_.push_back(IdOf(EntryPath(i)));
    }
    allowed_.assign(before_.size(), std::nullopt);
  }

  // Row `row` may show `newText` after the command, naming the same file.
  void MayMove(int row, const std::string& newText) { allowed_[row] = newText; }

  Outcome Step() {
    int total = 0;
    for (const Command& c : Commands()) total += c.weight;
    int roll = static_cast<int>(rng_() % static_cast<unsigned>(total));
    for (const Command& c : Commands()) {
      if (roll < c.weight) return (this->*c.run)();
      roll -= c.weight;
    }
    return {"no command"};
  }

  // Delete answered anything but Yes removes nothing and keeps the list.
  Outcome DeclinedDelete() {
    const std::vector<std::pair<Answer, std::string>> ways = {
        {[](const DialogView& d) { qmtest::ClickDialogButton(d, "No"); }, "No"},
        {kCancel, "Cancel"},
        {kEscape, "Escape"},
        {kClose, "the close button"}};
    const auto& [answer, name] = Pick(ways);
    qmtest::AnswerNextDialog([&] { form_->ButtonDelete->Click(); }, answer);
    return {"Delete answered " + name};
  }

  Outcome Button(TButton* button, const std::string& name, bool rereads = false) {
    button->Click();
    qmtest::Pump();
    return {name, rereads};
  }
  Outcome SelectAll() { return Button(form_->ButtonSelectAll, "Select all"); }
  Outcome Refresh() { return Button(form_->ButtonRefresh, "Refresh", /*rereads=*/true); }

  // Every selected entry may take the transform of its text.
  void AllowSelected(const std::function<std::string(const std::string&)>& transform) {
    for (int i = 0; i < Count(); ++i)
      if (List()->Selected(i)) MayMove(i, transform(before_[i]));
  }

  Outcome Renaming(Outcome outcome) {
    outcome.history = HistoryEffect::Renames;
    return outcome;
  }
  Outcome UpperCase() {
    AllowSelected([](const std::string& t) { return qm::UpperCaseAscii(t); });
    return Renaming(Button(form_->ButtonUpperCase1, "UPPER CASE"));
  }
  Outcome LowerCase() {
    AllowSelected([](const std::string& t) { return qm::LowerCaseAscii(t); });
    return Renaming(Button(form_->ButtonLowerCase, "lower case"));
  }

  // Undo and Redo by their keys. Every entry may take another text, as long
  // as it keeps naming the file it named: the entries follow the moves.
  Outcome Keys(HistoryEffect effect, const std::string& what, unsigned keysym,
               std::initializer_list<unsigned> modifiers) {
    anyText_ = true;
    qmtest::FocusWindow(GTK_WIDGET(form_.Window()));
    qmtest::PressKeys(keysym, modifiers);
    return {what, false, effect};
  }
  Outcome Undo() { return Keys(HistoryEffect::Undo, "Ctrl+Z", XK_z, {XK_Control_L}); }
  Outcome Redo() {
    return Chance(50) ? Keys(HistoryEffect::Redo, "Ctrl+Shift+Z", XK_z, {XK_Control_L, XK_Shift_L})
                      : Keys(HistoryEffect::Redo, "Ctrl+Y", XK_y, {XK_Control_L});
  }

  Outcome SelectDirectly() {
    std::vector<int> rows;
    std::string shown;
    const int percent = static_cast<int>(rng_() % 100);
    for (int r = 0; r < Count(); ++r) {
      if (!Chance(percent)) continue;
      rows.push_back(r);
      shown += " " + std::to_string(r);
    }
    qmtest::UnselectAll(List());
    qmtest::SelectRows(List(), rows);
    return {"select" + shown};
  }

  Outcome SelectByClicks() {
    if (Count() == 0) return {"no rows to click"};
    qmtest::FocusWindow(GTK_WIDGET(form_.Window()));
    std::string what = "click";
    for (int k = 1 + static_cast<int>(rng_() % 4); k > 0; --k) {
      const int row = RandomRow();
      const bool first = what == "click";
      const unsigned modifier = first ? 0 : Chance(80) ? XK_Control_L : XK_Shift_L;
      qmtest::ClickRow(List()->TreeView(), row, modifier);
      what += std::string(" ") +
              (modifier == XK_Control_L ? "ctrl+"
               : modifier               ? "shift+"
                                        : "") +
              std::to_string(row);
    }
    return {what};
  }
  std::string FindText() {
    if (Chance(60) && Count()) {
      const std::string entry = RandomEntry();
      if (entry.empty()) return "a";
      const std::string part = entry.substr(rng_() % entry.size(), 1 + rng_() % 3);
      if (qm::IsValidUtf8(part)) return part;
    }
    return Pick<std::string>({"a", "A", "b", "-", "_", ".", "é", "e", "t", "x", "txt", "TXT", " ", "/", ""});
  }

  std::string ReplacementText(const std::string& search) {
    switch (rng_() % 10) {
      case 0: return search;
      case 1: return qm::UpperCaseAscii(search);
      case 2: return qm::LowerCaseAscii(search);
      case 3:
      case 4: {  // a piece of another name, for collisions
        const std::string other = qm::ToValidUtf8(RandomEntry());
        std::string piece = other.empty()
                                ? std::string()
                                : other.substr(0, 1 + rng_() % std::min<std::size_t>(6, other.size()));
        while (!qm::IsValidUtf8(piece)) piece.pop_back();  // a prompt holds UTF-8 only
        return piece;
      }
      default:
        return Pick<std::string>({"", "a", "A", "b", "B", "_", "-", "é", "É", "aa", "X", "sub/", "SUB/",
                                  "missing/", "/", "\xEF\xBF\xBD", " "});
    }
  }

  Outcome FindReplace() {
    std::string search = FindText();
    std::string replacement = ReplacementText(search);
    std::vector<Answer> answers{Ok(search), Ok(replacement)};
    std::string what = "Find & replace " + Shown(search) + " -> " + Shown(replacement);
    if (Chance(10)) {
      // A prompt left any other way gives its default: "" for the first,
      // the search text for the second.
      const int which = static_cast<int>(rng_() % 2);
      answers[which] = Pick<Answer>({kCancel, kEscape, kClose});
      if (which == 0) search = "";
      replacement = search;
      what += which ? " (second prompt left)" : " (first prompt left)";
    }
    AllowSelected([&](const std::string& t) { return qm::FindReplace(t, search, replacement); });
    qmtest::AnswerDialogs([&] { form_->ButtonFindReplace->Click(); }, answers);
    return Renaming({what});
  }

  // A rename answer and the new text it gives (empty: the command stops):
  // a collision, a case variant, an empty or unchanged text, a path into an
  // existing or missing sub-folder, the same file under another spelling,
  // or a fresh name.
  struct RenameChoice {
    Answer answer;
    std::string newText;
    std::string what;
  };
  RenameChoice RenameAnswer(const std::string& entry) {
    const std::string shown = qm::ToValidUtf8(entry);
    const std::string other = qm::ToValidUtf8(RandomEntry());
    const bool inSubFolder = Chooser() != folder_.list;
    std::string text;
    switch (rng_() % 16) {
      case 0: return {kOkAsIs, entry, "unchanged"};
      case 1: return {Pick<Answer>({kCancel, kEscape, kClose}), entry, "left"};
      case 2: text = ""; break;
      case 3: text = other; break;
      case 4: text = qm::UpperCaseAscii(shown); break;
      case 5: text = qm::LowerCaseAscii(other); break;
      case 6: text = "sub/" + shown; break;
      case 7: text = "SUB/" + shown; break;
      case 8: text = "missing/" + shown; break;
      case 9: text = "./" + shown; break;  // the same file: renamed through a temporary name
      case 10: text = "sub/../" + other; break;
      case 11:
        text = inSubFolder && shown.find("..") == std::string::npos ? "../" + shown : shown + " ";
        break;
      case 12: {
        std::string typed;
        for (std::size_t k = 1 + rng_() % 6; k > 0; --k) typed += "abAB-_."[rng_() % 7];
        return {Typed(typed), typed, "typed " + Shown(typed)};
      }
      default: text = qm::ToValidUtf8(SoakFolder::RandomName(rng_)); break;
    }
    // The display form of a name that is not UTF-8 answers "unchanged".
    return {Ok(text), text == shown ? entry : text, Shown(text)};
  }

  Outcome Rename() {
    if (Count() == 0) return {"Rename skipped: empty list"};
    std::string what;
    if (List()->ItemIndex() < 0) {
      const int row = RandomRow();
      qmtest::FocusWindow(GTK_WIDGET(form_.Window()));
      qmtest::ClickRow(List()->TreeView(), row);
      what = "click " + std::to_string(row) + ", ";
      if (List()->ItemIndex() != row) return {what + "the click made no current entry"};
    }
    const int index = List()->ItemIndex();
    const RenameChoice choice = RenameAnswer(before_[index]);
    if (!choice.newText.empty()) MayMove(index, choice.newText);
    qmtest::AnswerNextDialog([&] { form_->ButtonRename->Click(); }, choice.answer);
    return Renaming({what + "Rename " + Shown(before_[index]) + " -> " + choice.what});
  }

  Outcome ChangeFolder() {
    const std::string to = Pick<std::string>(
        {folder_.list, folder_.list, folder_.list + "/", folder_.list + "/sub", folder_.list + "/SUB"});
    const bool same = to == Chooser();
    form_->DirectoryEdit1->SetDirectory(to);
    qmtest::Pump();
    // The same text reads nothing.
    return {"chooser " + (to == folder_.list ? std::string("(list)") : Shown(to.substr(folder_.list.size()))),
            !same};
  }

  // --- The checks ------------------------------------------------------------------------

  bool Fail(const std::string& command, const std::string& what) {
    std::string log;
    for (const std::string& line : log_) log += "  " + line + "\n";
    ADD_FAILURE() << "after " << command << ": " << what << "\nlast commands:\n" << log;
    return false;
  }

  bool Check(const Outcome& outcome) {
    const std::string& command = outcome.what;
    if (!watch_.reports.empty()) return Fail(command, "an error report appeared: " + watch_.reports.front());
    std::vector<std::string> contents;
    for (const auto& [path, content] : Tree(folder_.root.path())) {
      if (path.find("/.qm-") != std::string::npos)
        return Fail(command, "a temporary name is left: " + Shown(path));
      contents.push_back(content);
    }
    std::sort(contents.begin(), contents.end());
    if (contents != folder_.contents) {
      std::vector<std::string> lost, extra;
      std::set_difference(folder_.contents.begin(), folder_.contents.end(), contents.begin(), contents.end(),
                          std::back_inserter(lost));
      std::set_difference(contents.begin(), contents.end(), folder_.contents.begin(), folder_.contents.end(),
                          std::back_inserter(extra));
      return Fail(command, std::to_string(lost.size()) + " contents lost, " + std::to_string(extra.size()) +
                               " duplicated or new");
    }
    std::set<std::pair<dev_t, ino_t>> files;
    for (int i = 0; i < Count(); ++i) {
      struct stat st {};
      if (lstat(EntryPath(i).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return Fail(command, "entry " + std::to_string(i) + " " + Shown(EntryText(i)) + " names no file");
      if (!files.insert({st.st_dev, st.st_ino}).second)
        return Fail(command,
                    "entry " + std::to_string(i) + " " + Shown(EntryText(i)) + " names a listed file again");
    }
    return outcome.rereads ? CheckFill(command) : CheckEntries(command);
  }

  // Without a fill, each entry names the file it named before, and shows
  // its old text or the one new text the command allowed it; counts which.
  bool CheckEntries(const std::string& command) {
    if (Count() != static_cast<int>(before_.size()))
      return Fail(command, "the entry count changed without a fill");
    for (int i = 0; i < Count(); ++i) {
      const std::string now = EntryText(i);
      const auto& allowed = allowed_[i];
      if (now != before_[i] && !anyText_ && (!allowed || now != *allowed))
        return Fail(command,
                    "entry " + std::to_string(i) + " went from " + Shown(before_[i]) + " to " + Shown(now));
      if (IdOf(EntryPath(i)) != ids_[i])
        return Fail(command, "entry " + std::to_string(i) + " went from " + Shown(before_[i]) + " to " +
                                 Shown(now) + " but names another file than before");
      entriesChanged_ += now != before_[i];
      if (anyText_) {
        tally_.followed += now != before_[i];
        continue;
      }
      if (!allowed) continue;
      if (*allowed == before_[i])
        ++tally_.unchanged;
      else if (now == *allowed)
        ++tally_.renamed;
      else
        ++tally_.refused;
    }
    return true;
  }

  TreeState SortedTree() const {
    TreeState tree = Tree(folder_.root.path());
    std::sort(tree.begin(), tree.end());
    return tree;
  }

  // The history as the folder shows it: a renaming command that renamed
  // something adds a step and drops the redo side; Undo brings back the tree as it
  // was before the latest step, Redo the tree that the undo left behind; with
  // nothing to take back or make again, the tree stays as it is.
  bool CheckHistory(const Outcome& outcome) {
    const TreeState now = SortedTree();
    const bool undo = outcome.history == HistoryEffect::Undo;
    if (outcome.history == HistoryEffect::Renames && entriesChanged_ > 0) {
      undoTrees_.push_back(treeBefore_);
      redoTrees_.clear();
    } else if (undo || outcome.history == HistoryEffect::Redo) {
      auto& from = undo ? undoTrees_ : redoTrees_;
      auto& to = undo ? redoTrees_ : undoTrees_;
      const TreeState& expected = from.empty() ? treeBefore_ : from.back();
      if (now != expected)
        return Fail(outcome.what, from.empty() ? "changed the folder with nothing to take back"
                                               : "did not bring back the folder as it was");
      if (!from.empty()) {
        to.push_back(treeBefore_);
        from.pop_back();
        ++tally_.historySteps;
      }
    }
    return true;
  }

  // After a fill the entries are exactly the folder's plain, visible files.
  bool CheckFill(const std::string& command) {
    std::vector<std::string> onDisk;
    DIR* dir = opendir(Chooser().c_str());
    while (const dirent* e = dir ? readdir(dir) : nullptr) {
      const std::string name = e->d_name;
      struct stat st {};
      if (name.size() >= 2 && name[0] == '.' && name[1] != '.') continue;
      if (stat((Chooser() + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) onDisk.push_back(name);
    }
    if (dir) closedir(dir);
    std::vector<std::string> listed;
    for (int i = 0; i < Count(); ++i) listed.push_back(EntryText(i));
    std::sort(onDisk.begin(), onDisk.end());
    std::sort(listed.begin(), listed.end());
    if (listed != onDisk)
      return Fail(command, "the fill lists " + std::to_string(listed.size()) + " names, the folder holds " +
                               std::to_string(onDisk.size()));
    return true;
  }

  std::mt19937_64 rng_;
  SoakFolder folder_;
  int commands_;
  qmtest::ShownForm form_;
  qmtest::ErrorReportWatch watch_;
  std::deque<std::string> log_;
  std::vector<std::string> before_;  // the entries before the running command
  std::vector<FileId> ids_;          // and the files they named
  Allowed allowed_;
  bool anyText_ = false;    // Undo and Redo: entries follow their files
  int entriesChanged_ = 0;  // entries whose text the command changed
  TreeState treeBefore_;
  std::vector<TreeState> undoTrees_, redoTrees_;         // the folder before each step
  bool verbose_ = EnvNumber("QM_SOAK_VERBOSE", 0) != 0;  // every command to standard output
  int ran_ = 0;
  Tally tally_;
};

TEST(Soak, RandomCommandsLoseNothingAndEntriesKeepNamingTheirFiles) {
  const auto clock = std::chrono::system_clock::now().time_since_epoch().count();
  const unsigned long long seed = EnvNumber("QM_SOAK_SEED", static_cast<unsigned long long>(clock));
  const int commands = static_cast<int>(EnvNumber("QM_SOAK_COMMANDS", kDefaultCommands));
  SCOPED_TRACE("QM_SOAK_SEED=" + std::to_string(seed) + " QM_SOAK_COMMANDS=" + std::to_string(commands));
  const auto start = std::chrono::steady_clock::now();
  Soak soak(seed, commands);
  soak.Run();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::cout << "soak: seed " << seed << ", " << soak.Ran() << " of " << commands << " commands in "
            << ms.count() << " ms; entries renamed " << soak.Outcomes().renamed << ", refused "
            << soak.Outcomes().refused << ", unchanged " << soak.Outcomes().unchanged
            << "; undo and redo steps " << soak.Outcomes().historySteps << ", entries followed "
            << soak.Outcomes().followed << "\n";
  EXPECT_EQ(soak.Ran(), commands) << "the soak stopped at its first failure";
  // A program that refuses every rename would pass every other check.
  EXPECT_GT(soak.Outcomes().renamed, 0) << "no entry was renamed in " << soak.Ran() << " commands";
}

}  // namespace
