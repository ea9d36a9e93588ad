// SPDX-License-Identifier: MIT
#include "core/rename_history.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/paths.h"
#include "fat_volume.h"
#include "temp_dir.h"

namespace {

using qmtest::ReadFile;
using qmtest::TempDir;
using qmtest::WriteFile;
using Contents = std::map<std::string, std::string>;
using Renames = std::vector<std::pair<std::string, std::string>>;

Contents ContentsOf(const std::string& folder) {
  Contents contents;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    contents[e.path().filename()] = ReadFile(e.path());
  return contents;
}

// One thing done to the folder, and the folder as it must be afterwards.
struct Op {
  enum Kind { Command, Undo, Redo, Outside } kind;
  Renames renames;                                    // Command: asked in this order
  std::function<void(const std::string&)> outside{};  // Outside: another program's change
  Contents expected{};
  int moved = -1;  // Undo and Redo: how many files they moved (-1: not checked)
};

Op Command(Renames renames, Contents expected) {
  return {Op::Command, std::move(renames), {}, std::move(expected)};
}
Op Undo(Contents expected, int moved = -1) { return {Op::Undo, {}, {}, std::move(expected), moved}; }
Op Redo(Contents expected, int moved = -1) { return {Op::Redo, {}, {}, std::move(expected), moved}; }
Op Outside(std::function<void(const std::string&)> change, Contents expected) {
  return {Op::Outside, {}, std::move(change), std::move(expected)};
}

struct HistoryCase {
  const char* name;
  Contents files;
  std::vector<Op> ops;
  bool onFat = false;
};

// A command as the window runs it: each rename through the never-replacing
// rename, and those that took effect recorded as one step.
void RunCommand(qm::RenameHistory& history, const std::string& folder, const Renames& renames) {
  qm::RenameStep step;
  for (const auto& [from, to] : renames) {
    const std::string oldPath = qm::FullPath(folder, from), newPath = qm::FullPath(folder, to);
    if (qm::RenameNoReplace(oldPath, newPath).outcome == qm::RenameOutcome::Renamed)
      step.Add(oldPath, newPath);
  }
  history.Record(std::move(step));
}

void RunCase(const HistoryCase& c, const std::string& folder) {
  SCOPED_TRACE(c.name);
  for (const auto& [name, content] : c.files) WriteFile(qm::FullPath(folder, name), content);
  qm::RenameHistory history;
  int n = 0;
  for (const Op& op : c.ops) {
    SCOPED_TRACE("operation " + std::to_string(++n));
    switch (op.kind) {
      case Op::Command: RunCommand(history, folder, op.renames); break;
      case Op::Outside: op.outside(folder); break;
      case Op::Undo:
      case Op::Redo: {
        const qm::RenameStep moves = op.kind == Op::Undo ? history.Undo() : history.Redo();
        if (op.moved >= 0) {
          EXPECT_EQ(moves.Size(), static_cast<std::size_t>(op.moved));
        }
        break;
      }
    }
    EXPECT_EQ(ContentsOf(folder), op.expected);
  }
}

// One table for every volume: the rows marked for the FAT volume run where it
// can be mounted (a ctest entry of their own, shown as skipped elsewhere).
const std::vector<HistoryCase>& HistoryCases() {
  const auto takeName = [](const char* name) {
    return [=](const std::string& f) { WriteFile(qm::FullPath(f, name), "newcomer"); };
  };
  const auto remove = [](const char* name) {
    return [=](const std::string& f) { unlink(qm::FullPath(f, name).c_str()); };
  };
  static const std::vector<HistoryCase> cases = {
      {"one step undone and redone",
       {{"a", "1"}, {"b", "2"}},
       {Command({{"a", "A"}, {"b", "B"}}, {{"A", "1"}, {"B", "2"}}), Undo({{"a", "1"}, {"b", "2"}}, 2),
        Redo({{"A", "1"}, {"B", "2"}}, 2), Undo({{"a", "1"}, {"b", "2"}}, 2),
        Undo({{"a", "1"}, {"b", "2"}}, 0)}},
      {"a chain in one step goes back last rename first",
       {{"a", "1"}, {"b", "2"}},
       {Command({{"b", "c"}, {"a", "b"}}, {{"b", "1"}, {"c", "2"}}), Undo({{"a", "1"}, {"b", "2"}}, 2),
        Redo({{"b", "1"}, {"c", "2"}}, 2)}},
      {"a swap through a third name, three Find & replace steps",
       {{"a", "1"}, {"b", "2"}},
       {Command({{"a", "c"}, {"b", "b"}}, {{"c", "1"}, {"b", "2"}}),
        Command({{"b", "a"}, {"c", "c"}}, {{"c", "1"}, {"a", "2"}}),
        Command({{"a", "a"}, {"c", "b"}}, {{"b", "1"}, {"a", "2"}}), Undo({{"c", "1"}, {"a", "2"}}, 1),
        Undo({{"c", "1"}, {"b", "2"}}, 1), Undo({{"a", "1"}, {"b", "2"}}, 1),
        Redo({{"c", "1"}, {"b", "2"}}, 1), Redo({{"c", "1"}, {"a", "2"}}, 1),
        Redo({{"b", "1"}, {"a", "2"}}, 1)}},
      {"a reversal refused: the old name is taken by now",
       {{"a", "1"}, {"b", "2"}},
       {Command({{"a", "A"}, {"b", "B"}}, {{"A", "1"}, {"B", "2"}}),
        Outside(takeName("a"), {{"a", "newcomer"}, {"A", "1"}, {"B", "2"}}),
        Undo({{"a", "newcomer"}, {"A", "1"}, {"b", "2"}}, 1),
        // Only what the undo reversed is made again: the newcomer stays "a"
        // even once "A" is free.
        Outside(remove("A"), {{"a", "newcomer"}, {"b", "2"}}), Redo({{"a", "newcomer"}, {"B", "2"}}, 1)}},
      {"a file removed before the undo",
       {{"a", "1"}, {"b", "2"}},
       {Command({{"a", "A"}, {"b", "B"}}, {{"A", "1"}, {"B", "2"}}), Outside(remove("A"), {{"B", "2"}}),
        Undo({{"b", "2"}}, 1)}},
      {"a new command after an undo drops the redo side",
       {{"a", "1"}, {"b", "2"}},
       {Command({{"a", "A"}}, {{"A", "1"}, {"b", "2"}}), Undo({{"a", "1"}, {"b", "2"}}, 1),
        Command({{"b", "B"}}, {{"a", "1"}, {"B", "2"}}), Redo({{"a", "1"}, {"B", "2"}}, 0),
        Undo({{"a", "1"}, {"b", "2"}}, 1)}},
      {"a command that renamed nothing leaves the history as it was",
       {{"a", "1"}, {"b", "2"}},
       {Command({{"a", "A"}}, {{"A", "1"}, {"b", "2"}}), Undo({{"a", "1"}, {"b", "2"}}, 1),
        Command({{"a", "b"}, {"b", "b"}}, {{"a", "1"}, {"b", "2"}}), Redo({{"A", "1"}, {"b", "2"}}, 1)}},
      {"a case-only step on a case-insensitive volume",
       {{"notes.txt", "1"}},
       {Command({{"notes.txt", "NOTES.TXT"}}, {{"NOTES.TXT", "1"}}), Undo({{"notes.txt", "1"}}, 1),
        Redo({{"NOTES.TXT", "1"}}, 1)},
       true},
  };
  return cases;
}

TEST(RenameHistory, UndoAndRedoTakeBackWhatTheFileSystemDid) {
  for (const auto& c : HistoryCases()) {
    if (c.onFat) continue;
    TempDir dir;
    RunCase(c, dir.path());
  }
}

TEST(FatVolumeHistory, UndoAndRedoOfACaseOnlyStep) {
  qmtest::FatVolume fat;
  if (fat.state() == qmtest::FatVolume::State::NoFuseDevice) GTEST_SKIP() << fat.why();
  ASSERT_EQ(fat.state(), qmtest::FatVolume::State::Mounted) << fat.why();
  for (const auto& c : HistoryCases())
    if (c.onFat) RunCase(c, fat.path());
}

TEST(MovedFiles, FollowsEachFileToWhereItEndedUp) {
  const struct {
    const char* name;
    Renames moves;
    std::map<std::string, std::string> found;  // path -> present path ("" for none)
  } cases[] = {
      {"plain moves", {{"a", "A"}, {"b", "B"}}, {{"a", "A"}, {"b", "B"}, {"A", ""}, {"c", ""}}},
      {"a file moved twice", {{"x", "y"}, {"y", "z"}}, {{"x", "z"}, {"y", ""}}},
      {"two files trading names through a third",
       {{"a", "t"}, {"b", "a"}, {"t", "b"}},
       {{"a", "b"}, {"b", "a"}, {"t", ""}}},
      {"moved away and back", {{"a", "b"}, {"b", "a"}}, {{"a", "a"}, {"b", ""}}},
      {"another spelling of the same path", {{"d//a", "d//b"}}, {{"d/a", "d//b"}, {"d/./a", "d//b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qm::RenameStep step;
    for (const auto& [from, to] : c.moves) step.Add(from, to);
    qm::MovedFiles moved(step);
    for (const auto& [path, now] : c.found) {
      const auto found = moved.Find(path);
      EXPECT_EQ(found ? std::string(*found) : "", now) << path;
    }
  }
}

TEST(MovedFiles, ComparesFoldersByWhatTheyResolveTo) {
  TempDir d;
  mkdir((d / "sub").c_str(), 0755);
  mkdir((d / "sub/deep").c_str(), 0755);
  symlink("sub/deep", (d / "link").c_str());
  qm::RenameStep step;
  step.Add(d / "sub/../a", d / "b");
  step.Add(d / "link/../x", d / "link/../y");  // "link/.." is d/sub, not d
  qm::MovedFiles moved(step);
  const std::pair<std::string, std::string> cases[] = {
      {d / "a", d / "b"}, {d.path() + "//./a", d / "b"}, {d / "sub/x", d / "link/../y"}, {d / "x", ""},
      {d / "sub/a", ""},
  };
  for (const auto& [path, now] : cases) {
    const auto found = moved.Find(path);
    EXPECT_EQ(found ? std::string(*found) : "", now) << path;
  }
}

TEST(EntryTextFor, NamesThePathFromTheFolderAsTheFullPathRuleJoinsThem) {
  TempDir d;
  mkdir((d / "sub").c_str(), 0755);
  mkdir((d / "elsewhere").c_str(), 0755);
  mkdir((d / "elsewhere/sub").c_str(), 0755);
  symlink("elsewhere/sub", (d / "link").c_str());
  WriteFile(d / "a", "a");
  const struct {
    std::string folder, path;
    const char* text;  // nullptr: no text names it
  } cases[] = {
      {"/d", "/d/a", "a"},
      {"/d/", "/d//a", "a"},
      {"", "/a", "a"},
      {"rel", "rel/sub/a", "sub/a"},
      {"rel", "rel/./b", "./b"},
      // Other spellings of the same folder.
      {"/d/", "/d/a", "a"},
      {"/d", "/d//a", "/a"},  // FullPath("/d", "/a") is that very path
      {"/d/.", "/d/a", "a"},
      {".", "a", "a"},
      {"/d", "/dd/a", nullptr},
      {"rel", "/rel/a", nullptr},
      // Out of the folder: only where the climb reaches the very file.
      {d / "sub", d / "a", "../a"},
      {d / "sub/", d.path() + "//a", "../a"},
      {d / "link", d / "a", nullptr},
      {d / "sub", d / "missing", nullptr},
  };
  for (const auto& c : cases) {
    const auto text = qm::EntryTextFor(c.folder, c.path);
    EXPECT_EQ(text.has_value(), c.text != nullptr) << c.folder << " " << c.path;
    if (text && c.text) {
      EXPECT_EQ(*text, c.text) << c.folder << " " << c.path;
    }
  }
}

TEST(LexicalKey, OneSpellingForPathsThatNameOneFile) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},        {"//", "/"},          {"", ""},         {".", ""}, {"./a", "a"}, {"a//./b/", "a/b"},
      {"/d//a", "/d/a"}, {"a/../b", "a/../b"}, {"/./x/.", "/x"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(qm::LexicalKey(path), key) << path;
}

// Each rename keeps the list entry it was recorded with through Undo, Redo
// and a stop part-way, so that every later move is shown where it was made.
TEST(RenameHistory, RenamesKeepTheirEntriesThroughUndoAndRedo) {
  using Move = std::tuple<std::string, std::string, std::uint32_t>;
  qm::RenameStep step;
  step.Add("d/a", "d/A", 4);
  step.Add("d/b", "d/B");
  step.Add("d/c", "d/C", 9);
  qm::RenameHistory history;
  history.Record(step);
  std::vector<Move> asked;
  std::size_t stopAfter = 99;
  const qm::RenameHistory::Mover mover = [&](const std::string& from, const std::string& to,
                                             std::uint32_t entry, const qm::RenameHistory::MoveDone& done) {
    asked.emplace_back(from, to, entry);
    done(asked.size() <= stopAfter ? std::optional(qm::RenameOutcome::Renamed) : std::nullopt);
  };
  const auto none = qm::RenameStep::kNoEntry;

  stopAfter = 2;  // the last rename is left for the next Undo
  const qm::RenameStep undone = history.Undo(mover, [] {});
  EXPECT_EQ(asked, (std::vector<Move>{{"d/C", "d/c", 9}, {"d/B", "d/b", none}, {"d/A", "d/a", 4}}));
  ASSERT_EQ(undone.Size(), 2u);
  EXPECT_EQ(undone.Entry(0), 9u);
  EXPECT_EQ(undone.Entry(1), none);
  asked.clear();
  stopAfter = 99;
  history.Undo(mover, [] {});
  EXPECT_EQ(asked, (std::vector<Move>{{"d/A", "d/a", 4}}));
  asked.clear();
  history.Redo(mover, [] {});
  history.Redo(mover, [] {});
  EXPECT_EQ(asked, (std::vector<Move>{{"d/a", "d/A", 4}, {"d/b", "d/B", none}, {"d/c", "d/C", 9}}));
  EXPECT_EQ(qm::RenameStep(step).Entry(2), 9u);
  EXPECT_EQ(step.Reversed().Entry(0), 9u);
}

TEST(RenameHistory, CostsThePathBytesAndAtMost32BytesARename) {
  constexpr std::size_t kRenames = 100'000;
  qm::RenameStep step;
  std::size_t pathBytes = 0;
  for (std::size_t i = 0; i < kRenames; ++i) {
    const std::string from = "/tmp/photos/img_" + std::to_string(i) + ".jpg";
    const std::string to = "/tmp/photos/IMG_" + std::to_string(i) + ".JPG";
    pathBytes += from.size() + to.size();
    step.Add(from, to, static_cast<std::uint32_t>(i));  // with its entry, as the window records them
  }
  qm::RenameHistory history;
  history.Record(std::move(step));
  EXPECT_LE(history.MemoryBytes(), pathBytes + 32 * kRenames);
}

}  // namespace

namespace {

// Moves that took effect only after their Undo, Redo or command ended go
// where that Undo, Redo or command would have put them: a late move of an
// Undo can be redone (not undone, which would make the rename again), a
// late move of a Redo undone without dropping what is left to redo.
TEST(RenameHistory, LateMovesGoWhereTheirCommandPutsItsMoves) {
  const auto step = [](const char* from, const char* to) {
    qm::RenameStep s;
    s.Add(from, to);
    return s;
  };
  qm::RenameHistory history;
  history.Record(step("d/a", "d/A"));
  history.RecordLate(step("d/b", "d/B"), qm::RenameHistory::Made::ByCommand);
  EXPECT_EQ(history.UndoSize(), 1u);
  EXPECT_EQ(history.NextUndo().From(0), "d/b");

  history.RecordLate(step("d/A", "d/a"), qm::RenameHistory::Made::ByUndo);
  ASSERT_TRUE(history.CanRedo());
  EXPECT_EQ(history.NextRedo().From(0), "d/a") << "a redo makes the rename again";
  EXPECT_EQ(history.NextRedo().To(0), "d/A");

  history.RecordLate(step("d/a", "d/A"), qm::RenameHistory::Made::ByRedo);
  EXPECT_TRUE(history.CanRedo()) << "what was left to redo was dropped";
  EXPECT_EQ(history.NextUndo().From(0), "d/a");
  EXPECT_EQ(history.NextUndo().To(0), "d/A");
}

}  // namespace
