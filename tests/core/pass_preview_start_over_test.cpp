// SPDX-License-Identifier: MIT
// A PassPreview that starts over with another text in the memory of the one
// before, and goes through the names in slices, says exactly what a fresh
// preview of the whole selection at once says.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/pass_preview.h"

namespace {

using qm::KeptBecause;

struct Said {
  std::vector<std::pair<std::uint32_t, std::string>> moves;
  std::vector<std::pair<std::uint32_t, std::string>> kept;
  std::vector<KeptBecause> because;
  bool operator==(const Said&) const = default;
};

Said Of(const qm::PassPreviewResult& r) {
  Said s;
  for (const auto& m : r.moves) s.moves.emplace_back(m.entry, m.newName);
  for (const auto& k : r.kept) {
    s.kept.emplace_back(k.entry, k.newName);
    s.because.push_back(k.because);
  }
  return s;
}

// Read once the pass is done: the names the first slices gave must still
// read the same after the later ones wrote theirs.
Said Of(const qm::PassPreview& p) {
  Said s;
  for (const auto& m : p.Moves()) s.moves.emplace_back(m.entry, std::string(m.newName));
  for (const auto& k : p.Kept()) {
    s.kept.emplace_back(k.entry, std::string(k.newName));
    s.because.push_back(k.because);
  }
  return s;
}

// A folder where the texts below move names into names freed just before,
// refuse names taken in every way, and make more names than the made
// names' first table holds.
qm::PreviewFolder Folder(qm::CaseRule rule) {
  qm::PreviewFolder f;
  f.caseRule = rule;
  for (int i = 0; i < 1500; ++i) {
    f.entries.Append("n" + std::to_string(i) + ".a");
    f.entries.Append("n" + std::to_string(i) + ".b");
  }
  f.entries.Append("x.a");
  f.entries.Append("x.b");
  f.entries.Append("X.B");  // a second spelling where the folder folds case
  f.entries.Append("kept.b");
  f.entries.Append("kept.a");
  for (std::uint32_t i = 0; i < f.entries.size(); ++i)
    if (i % 7 != 3) f.selected.push_back(i);  // a few left alone
  f.unlisted.Append("n5.c");
  f.unlisted.Append("hidden.b");
  return f;
}

struct Text {
  const char* search;
  std::string replacement;
};

TEST(PassPreviewStartOver, SaysWhatAFreshWholePreviewSaysAfterAnyTextBefore) {
  // Each text in turn, over the memory the one before left: long moves,
  // moves into freed names, names taken by selected, unselected, unlisted
  // and moved files, refused names (one longer than a block of names),
  // case-only changes, and no change at all.
  const std::vector<Text> texts = {
      {".a", ".b"}, {".", "-a-much-longer-name-than-the-one-before-it-had-"},
      {".a", ".c"}, {"b", std::string(70000, 'z')},
      {".b", ".a"}, {"x", "X"},
      {"n1", ""},   {"", "y"},
      {".a", ".b"},
  };
  for (const qm::CaseRule rule : {qm::CaseRule::Exact, qm::CaseRule::FoldAscii}) {
    const qm::PreviewFolder folder = Folder(rule);
    const qm::FolderNameIndex index(folder);
    for (const std::size_t slice : {std::size_t{1}, std::size_t{97}, folder.selected.size()}) {
      qm::PassPreview reused(index, qm::FindReplaceTransform("", ""));
      reused.Step(folder.selected.size());
      for (const Text& t : texts) {
        SCOPED_TRACE("rule " + std::to_string(static_cast<int>(rule)) + ", slices of " +
                     std::to_string(slice) + ", find '" + t.search + "' replace '" +
                     t.replacement.substr(0, 40) + "'");
        const Said fresh = Of(qm::PreviewPass(folder, qm::FindReplaceTransform(t.search, t.replacement)));
        reused.StartOver(qm::FindReplaceTransform(t.search, t.replacement));
        std::size_t steps = 0;
        while (!reused.Step(slice)) ASSERT_EQ(reused.Reached(), ++steps * slice);
        EXPECT_TRUE(reused.Done());
        EXPECT_EQ(Of(reused), fresh);
      }
    }
  }
}

// The fresh preview itself, on the cases whose outcome is plain to see, so
// that the comparison above is not between two equal faults.
TEST(PassPreviewStartOver, FreshPreviewMovesIntoFreedNamesAndRefusesTakenOnes) {
  qm::PreviewFolder f;
  for (const char* n : {"a.1", "a.2", "b.1", "b.2", "c.1"}) f.entries.Append(n);
  f.selected = {0, 1, 2, 4};  // b.2 is left alone
  f.unlisted.Append("c.2");
  // a.1 > a.2 is refused (a.2 is selected, not yet renamed); a.2 > a.3;
  // b.1 > b.2 is refused (unselected); c.1 > c.2 is refused (unlisted).
  const Said once = Of(qm::PreviewPass(f, qm::FindReplaceTransform(".1", ".2")));
  EXPECT_EQ(once.moves, (std::vector<std::pair<std::uint32_t, std::string>>{}));
  EXPECT_EQ(once.because, (std::vector<KeptBecause>{KeptBecause::TakenBySelected, KeptBecause::TakenInFolder,
                                                    KeptBecause::TakenInFolder}));
  // Names nobody has are free: both a names move.
  const Said shift = Of(qm::PreviewPass(f, qm::FindReplaceTransform("a.", "d.")));
  EXPECT_EQ(shift.moves, (std::vector<std::pair<std::uint32_t, std::string>>{{0, "d.1"}, {1, "d.2"}}));
  // A move into the name an earlier move freed, and a move refused because
  // an earlier move made its name.
  qm::PreviewFolder g;
  for (const char* n : {"p", "q", "r"}) g.entries.Append(n);
  g.selected = {0, 1, 2};
  const qm::FolderNameIndex index(g);
  qm::PassPreview p(index, [](std::string_view name, std::string& out) {
    out = name == "p" ? "s" : name == "q" ? "p" : "s";  // p > s, q > p (freed), r > s (made)
    return true;
  });
  p.Step(3);
  EXPECT_EQ(Of(p).moves, (std::vector<std::pair<std::uint32_t, std::string>>{{0, "s"}, {1, "p"}}));
  EXPECT_EQ(Of(p).kept, (std::vector<std::pair<std::uint32_t, std::string>>{{2, "s"}}));
  EXPECT_EQ(Of(p).because, std::vector<KeptBecause>{KeptBecause::TakenByMoved});
}

}  // namespace
