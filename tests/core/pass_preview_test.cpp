// SPDX-License-Identifier: MIT
// The preview of a renaming pass against the pass itself: named cases of
// each reason a name is kept, and random folders in which the preview must
// say exactly what the never-replacing renames, made in list order on a
// real folder, then make and refuse; on a local disk, and on a mount that
// folds case.
#include "core/pass_preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/fileops.h"
#include "core/paths.h"
#include "core/transforms.h"
#include "slow_fs.h"
#include "temp_dir.h"

namespace {

using qm::CaseRule;
using qm::KeptBecause;

qm::NameList ListOf(const std::vector<std::string>& names) {
  qm::NameList list;
  for (const std::string& n : names) list.Append(n);
  return list;
}

// "old>new" for a move, "old:reason" for a name kept.
std::vector<std::string> Described(const qm::PreviewFolder& folder, const qm::PassPreviewResult& r) {
  static const char* const kWhy[] = {"folder", "selected", "moved", "refused"};
  std::vector<std::string> out;
  for (const qm::PreviewMove& m : r.moves)
    out.push_back(std::string(folder.entries[m.entry]) + ">" + m.newName);
  for (const qm::PreviewKept& k : r.kept)
    out.push_back(std::string(folder.entries[k.entry]) + ":" + kWhy[static_cast<int>(k.because)]);
  return out;
}

struct PreviewCase {
  const char* name;
  std::vector<std::string> entries;  // in list order; a leading "*" marks a selected one
  std::vector<std::string> unlisted;
  const char* search;
  const char* replacement;
  CaseRule rule;
  std::vector<std::string> expected;  // the moves, then the names kept, each in list order
};

// clang-format off
// One row a case reads better than the formatter's wrapping of the lists.
const PreviewCase kCases[] = {
    {"a later selected file still has the name", {"*1a", "*1aa"}, {}, "a", "aa", CaseRule::Exact,
     {"1aa>1aaaa", "1a:selected"}},
    {"a name freed earlier in the pass is free", {"*ab", "*aab"}, {}, "ab", "b", CaseRule::Exact,
     {"ab>b", "aab>ab"}},
    {"the same files the other way round", {"*aab", "*ab"}, {}, "ab", "b", CaseRule::Exact,
     {"ab>b", "aab:selected"}},
    {"an unselected entry has the name", {"*a", "b"}, {}, "a", "b", CaseRule::Exact, {"a:folder"}},
    {"a hidden file has it", {"*dx", "*x"}, {".x"}, "x", ".x", CaseRule::Exact, {"dx>d.x", "x:folder"}},
    {"a folder has it", {"*c"}, {"d"}, "c", "d", CaseRule::Exact, {"c:folder"}},
    {"a name not shown in the list has it", {"*x.a", "*y"}, {"x.b"}, "a", "b", CaseRule::Exact, {"x.a:folder"}},
    {"two files given one name", {"*ab", "*abb"}, {}, "b", "", CaseRule::Exact, {"ab>a", "abb:moved"}},
    {"an empty name", {"*a", "*ba"}, {}, "a", "", CaseRule::Exact, {"ba>b", "a:refused"}},
    {"names the file system refuses", {"*a1", "*a2", "*a3"}, {}, "a", "/", CaseRule::Exact,
     {"a1:refused", "a2:refused", "a3:refused"}},
    {"a dot", {"*a"}, {}, "a", ".", CaseRule::Exact, {"a:refused"}},
    {"two dots", {"*a"}, {}, "a", "..", CaseRule::Exact, {"a:refused"}},
    {"another spelling taken where case folds", {"*a"}, {"B"}, "a", "b", CaseRule::FoldAscii, {"a:folder"}},
    {"the same spelling is free where it does not", {"*a"}, {"B"}, "a", "b", CaseRule::Exact, {"a>b"}},
    {"a change of case alone where case folds", {"*a.txt"}, {}, "a", "A", CaseRule::FoldAscii, {"a.txt>A.txt"}},
    {"a freed spelling is free in any case", {"*Ab", "*xab"}, {}, "A", "", CaseRule::FoldAscii,
     {"Ab>b"}},
    {"unselected entries stay out of the pass", {"a1", "*b1"}, {}, "1", "2", CaseRule::Exact, {"b1>b2"}},
};
// clang-format on

TEST(PassPreview, SaysWhatThePassMovesAndWhyItKeepsNames) {
  for (const PreviewCase& c : kCases) {
    SCOPED_TRACE(c.name);
    qm::PreviewFolder folder;
    std::vector<std::string> entries;
    for (const std::string& e : c.entries) {
      const bool selected = e.front() == '*';
      if (selected) folder.selected.push_back(static_cast<std::uint32_t>(entries.size()));
      entries.push_back(selected ? e.substr(1) : e);
    }
    folder.entries = ListOf(entries);
    folder.unlisted = ListOf(c.unlisted);
    folder.caseRule = c.rule;
    const std::string search = c.search, replacement = c.replacement;
    const auto result = qm::PreviewPass(folder, qm::FindReplaceTransform(search, replacement));
    EXPECT_EQ(Described(folder, result), c.expected);
  }
}

TEST(PassPreview, CountsTheSelectedNamesThatHoldATextInSlices) {
  qm::PreviewFolder folder;
  folder.entries = ListOf({"a", "ba", "c", "aa", "xa"});
  folder.selected = {0, 1, 2, 3};
  EXPECT_EQ(qm::CountHolding(folder, "a", 0, 100), 3u) << "the unselected xa is not counted";
  EXPECT_EQ(qm::CountHolding(folder, "", 0, 100), 0u);
  std::size_t sliced = 0;
  for (std::size_t from = 0; from < folder.selected.size(); from += 3)
    sliced += qm::CountHolding(folder, "a", from, 3);
  EXPECT_EQ(sliced, 3u);
  EXPECT_EQ(qm::CountHolding(folder, "a", 7, 3), 0u) << "past the end";
}

// --- Against the real pass ------------------------------------------------------------

// Small alphabets, so that new names often meet names already there.
std::string RandomText(std::mt19937& rng, std::string_view alphabet, int longest) {
  std::string s(std::uniform_int_distribution<int>(0, longest)(rng), ' ');
  for (char& c : s) c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
  return s;
}

struct RandomFolder {
  qm::PreviewFolder preview;
  std::vector<std::string> entries;
  std::string search, replacement;
};

// Makes `name` in `dir`: a dot name or, where the pass makes no subfolder
// paths, one time in five a folder, both unlisted; else a listed file.
void MakeEntry(std::mt19937& rng, const std::string& dir, const std::string& name, bool folders,
               RandomFolder& f, std::vector<std::string>& unlisted) {
  const std::string path = qm::FullPath(dir, name);
  if (name.front() == '.') {
    qmtest::Touch(path);
    unlisted.push_back(name);
  } else if (folders && rng() % 5 == 0) {
    if (mkdir(path.c_str(), 0700) != 0) ADD_FAILURE() << "mkdir " << path;
    unlisted.push_back(name);
  } else {
    qmtest::Touch(path);
    f.entries.push_back(name);
  }
}

// Entries (plain files in a random order, some selected), hidden files,
// and folders. A replacement may hold "/" but never starts with it, and
// then the folder holds no folders: the kernel reads a new name as a path
// from the folder, so that "/x" and "./x" would name x in the folder
// itself and "d/x" a file in the folder d, which one listing cannot see.
RandomFolder MakeRandomFolder(std::mt19937& rng, const std::string& dir) {
  RandomFolder f;
  f.search = std::string(1, "ab1."[rng() % 4]) + RandomText(rng, "ab1", 1);
  f.replacement = RandomText(rng, rng() % 8 == 0 ? "a." : "ab1", 3);
  if (rng() % 4 == 0) f.replacement = RandomText(rng, "ab", 0) + "ab"[rng() % 2] + RandomText(rng, "ab/", 2);
  const bool folders = f.replacement.find('/') == std::string::npos;
  std::set<std::string> taken;
  std::vector<std::string> unlisted;
  const int names = std::uniform_int_distribution<int>(2, 14)(rng);
  for (int i = 0; i < names; ++i) {
    std::string name = (rng() % 6 == 0 ? "." : "") + RandomText(rng, rng() % 4 == 0 ? "ab1." : "ab1", 3);
    if (qm::IsRefusedName(name) || !taken.insert(name).second) continue;
    MakeEntry(rng, dir, name, folders, f, unlisted);
  }
  std::shuffle(f.entries.begin(), f.entries.end(), rng);
  for (std::uint32_t i = 0; i < f.entries.size(); ++i)
    if (rng() % 4 != 0) f.preview.selected.push_back(i);
  f.preview.entries = ListOf(f.entries);
  f.preview.unlisted = ListOf(unlisted);
  return f;
}

// The same for a folder that folds case: short names of letters in both
// cases ("a", "A", "ab", "aB"...), one of each folded spelling, since the
// folder finds the file there by any other; a search text mostly cut from
// one of the names, so that most passes change names, and a replacement
// in both cases, so that new names often meet another file's in case
// alone.
RandomFolder MakeRandomFoldingFolder(std::mt19937& rng, const std::string& dir) {
  RandomFolder f;
  f.replacement = RandomText(rng, rng() % 8 == 0 ? "aA." : "aAbB", 2);
  if (rng() % 6 == 0) f.replacement = RandomText(rng, "aB", 0) + "aB"[rng() % 2] + RandomText(rng, "aB/", 2);
  const bool folders = f.replacement.find('/') == std::string::npos;
  std::set<std::string> folded;
  std::vector<std::string> unlisted;
  const int names = std::uniform_int_distribution<int>(6, 18)(rng);
  for (int i = 0; i < names; ++i) {
    std::string name = (rng() % 6 == 0 ? "." : "") + RandomText(rng, rng() % 4 == 0 ? "aAbB1." : "aAbB1", 2);
    if (qm::IsRefusedName(name) || !folded.insert(qm::LowerCaseAscii(name)).second) continue;
    MakeEntry(rng, dir, name, folders, f, unlisted);
  }
  if (!f.entries.empty() && rng() % 4 != 0) {
    const std::string& from = f.entries[rng() % f.entries.size()];
    const std::size_t at = rng() % from.size();
    f.search = from.substr(at, 1 + rng() % (from.size() - at));
  } else {
    f.search = std::string(1, "aAbB1"[rng() % 5]) + RandomText(rng, "aAbB1", 1);
  }
  std::shuffle(f.entries.begin(), f.entries.end(), rng);
  for (std::uint32_t i = 0; i < f.entries.size(); ++i)
    if (rng() % 8 != 0) f.preview.selected.push_back(i);
  f.preview.entries = ListOf(f.entries);
  f.preview.unlisted = ListOf(unlisted);
  f.preview.caseRule = CaseRule::FoldAscii;
  return f;
}

// What the random folders came to, over a run.
struct PassTally {
  int moved = 0, keptTaken = 0, keptRefused = 0;
  // Folders whose preview without folding would have said something else:
  // where the folding was what made the preview right.
  int foldingMattered = 0;
};

// `folders` random folders made under `root`, each previewed and then
// renamed for real, in list order, by the never-replacing rename the
// program's passes use: the preview's moves must be exactly the renames
// made, and its kept names exactly the renames refused.
void ExpectPreviewIsThePass(const std::string& root, int folders, bool foldsCase, PassTally& tally) {
  for (int trial = 0; trial < folders; ++trial) {
    std::mt19937 rng(static_cast<unsigned>(trial));
    const std::string dir = qm::FullPath(root, std::to_string(trial));
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
    RandomFolder f = foldsCase ? MakeRandomFoldingFolder(rng, dir) : MakeRandomFolder(rng, dir);
    const auto transform = [&](std::string_view n) { return qm::FindReplace(n, f.search, f.replacement); };
    const qm::PassPreviewResult preview =
        qm::PreviewPass(f.preview, qm::FindReplaceTransform(f.search, f.replacement));

    std::vector<std::pair<std::uint32_t, std::string>> renamed, refused;
    for (const std::uint32_t i : f.preview.selected) {
      const std::string newName = transform(f.entries[i]);
      const qm::RenameResult r =
          qm::RenameNoReplace(qm::FullPath(dir, f.entries[i]), qm::FullPath(dir, newName));
      if (r.outcome == qm::RenameOutcome::Renamed) renamed.emplace_back(i, newName);
      if (!r.ok()) refused.emplace_back(i, newName);
    }
    std::vector<std::pair<std::uint32_t, std::string>> previewMoved, previewKept;
    for (const auto& m : preview.moves) previewMoved.emplace_back(m.entry, m.newName);
    for (const auto& k : preview.kept) {
      previewKept.emplace_back(k.entry, k.newName);
      (k.because == KeptBecause::RefusedName ? tally.keptRefused : tally.keptTaken)++;
    }
    tally.moved += static_cast<int>(renamed.size());
    ASSERT_EQ(previewMoved, renamed) << "seed " << trial << ", find '" << f.search << "' replace '"
                                     << f.replacement << "'";
    ASSERT_EQ(previewKept, refused) << "seed " << trial << ", find '" << f.search << "' replace '"
                                    << f.replacement << "'";
    if (foldsCase) {
      f.preview.caseRule = CaseRule::Exact;
      const qm::PassPreviewResult unfolded =
          qm::PreviewPass(f.preview, qm::FindReplaceTransform(f.search, f.replacement));
      std::vector<std::pair<std::uint32_t, std::string>> unfoldedMoved;
      for (const auto& m : unfolded.moves) unfoldedMoved.emplace_back(m.entry, m.newName);
      if (unfoldedMoved != previewMoved) tally.foldingMattered++;
    }
  }
}

TEST(PassPreview, SaysExactlyWhatTheRealPassRenamesAndRefuses) {
  const qmtest::TempDir tmp;
  constexpr int kFolders = 3000;
  PassTally tally;
  ASSERT_NO_FATAL_FAILURE(ExpectPreviewIsThePass(tmp.path(), kFolders, /*foldsCase=*/false, tally));
  // The random folders reach every kind of answer often.
  EXPECT_GT(tally.moved, kFolders / 3);
  EXPECT_GT(tally.keptTaken, kFolders / 30);
  EXPECT_GT(tally.keptRefused, kFolders / 30);
}

// The same on a folder that folds case (qm-slowfs as exFAT or an SMB share
// would), where what refuses a name that differs from another file's in
// case alone is the file system itself: the preview, told that the folder
// folds, must refuse exactly those. The mount answers every request
// through its daemon, so fewer folders are tried.
TEST(SlowFsPassPreview, SaysExactlyWhatTheRealPassRenamesAndRefusesWhereCaseFolds) {
  qmtest::SlowFs fs(qmtest::SlowFsOptions{.case_insensitive = true});
  MOUNTED_OR_SKIP(fs);
  // A device number an earlier mount had is not taken for that mount's.
  qm::ForgetNoReplaceRefusals();
  constexpr int kFolders = 300;
  PassTally tally;
  ASSERT_NO_FATAL_FAILURE(ExpectPreviewIsThePass(fs.path(), kFolders, /*foldsCase=*/true, tally));
  EXPECT_GT(tally.moved, kFolders / 3);
  EXPECT_GT(tally.keptTaken, kFolders / 30);
  EXPECT_GT(tally.keptRefused, kFolders / 30);
  EXPECT_GT(tally.foldingMattered, kFolders / 20) << "names that meet in another case alone are common";
}

}  // namespace
