// SPDX-License-Identifier: MIT
#include "core/handover.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

using qm::Handover;
using qm::LeftOut;
using qm::LoneMissing;
using qmtest::TempDir;
using Names = std::vector<std::string>;

Handover HandOver(const Names& items, LoneMissing lone = LoneMissing::Folder) {
  return qm::RunFileOp(qm::HandoverOp(items, lone), qm::ExecuteRequest);
}

// A folder "p" with the files a and b, a hidden file and a sub-folder,
// beside a folder "q" with x; made under a folder of the test's own.
struct Folders {
  TempDir dir;
  std::string p = dir / "p", q = dir / "q";
  Folders() {
    EXPECT_EQ(mkdir(p.c_str(), 0755), 0);
    EXPECT_EQ(mkdir(q.c_str(), 0755), 0);
    EXPECT_EQ(mkdir((p + "/sub").c_str(), 0755), 0);
    for (const char* name : {"/a", "/b", "/.h"}) qmtest::Touch(p + name);
    qmtest::Touch(q + "/x");
  }
};

TEST(Handover, TheFirstItemThatIsNoFolderNamesTheFolderAndItsNeighboursAreTheNames) {
  Folders f;
  const struct {
    const char* name;
    Names items;
    std::string folder;
    Names names;
    std::size_t folders, elsewhere;
  } cases[] = {
      {"one folder", {f.p}, f.p, {}, 0, 0},
      {"only folders: the first", {f.q, f.p}, f.q, {}, 1, 0},
      {"one file", {f.p + "/a"}, f.p, {"a"}, 0, 0},
      {"files in the order given", {f.p + "/b", f.p + "/a"}, f.p, {"b", "a"}, 0, 0},
      {"a folder before the first file", {f.q, f.p + "/a", f.p + "/b"}, f.p, {"a", "b"}, 1, 0},
      // Looked up only later, by the list: a folder after the first file
      // and a missing file are names like any other.
      {"a folder after it", {f.p + "/a", f.p + "/sub"}, f.p, {"a", "sub"}, 0, 0},
      {"a missing file among files", {f.p + "/gone", f.p + "/a"}, f.p, {"gone", "a"}, 0, 0},
      {"another folder", {f.p + "/a", f.q + "/x", f.p + "/b"}, f.p, {"a", "b"}, 0, 1},
      {"another spelling", {f.p + "/a", f.p + "//b", f.dir.path() + "/./p/.h"}, f.p, {"a", "b", ".h"}, 0, 0},
      {"folder spelt as given", {f.p + "//a"}, f.p, {"a"}, 0, 0},
      {"a lone missing path is a folder", {f.p + "/gone"}, f.p + "/gone", {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Handover h = HandOver(c.items);
    EXPECT_EQ(h.folder, c.folder);
    EXPECT_EQ(h.names, c.names);
    EXPECT_EQ(h.folders, c.folders);
    EXPECT_EQ(h.elsewhere, c.elsewhere);
    EXPECT_EQ(h.items, c.items.size());
    EXPECT_EQ(h.paths.size(), h.names.size());
  }
  EXPECT_EQ(HandOver({f.p + "/gone"}, LoneMissing::File).folder, f.p)
      << "a lone dropped path stands for its folder";
}

// Relative paths keep their spelling; a bare name lives in the working
// directory, which the folder "." names (an empty chooser would list "/").
// A folder spelt relatively beside an absolute one is the same folder.
TEST(Handover, RelativePathsAndBareNamesNameTheWorkingDirectoryAsSpelt) {
  Folders f;
  const int previous = open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(chdir(f.dir.path().c_str()), 0);
  const Handover relative = HandOver({"p/a", f.p + "/b", "./p/.h", "q/x"});
  EXPECT_EQ(relative.folder, "p");
  EXPECT_EQ(relative.names, (Names{"a", "b", ".h"}));
  EXPECT_EQ(relative.paths, (Names{"p/a", f.p + "/b", "./p/.h"}));
  EXPECT_EQ(relative.elsewhere, 1u);
  ASSERT_EQ(chdir("p"), 0);
  const Handover bare = HandOver({"a", "b", "../q/x"});
  EXPECT_EQ(bare.folder, ".");
  EXPECT_EQ(bare.names, (Names{"a", "b"}));
  EXPECT_EQ(bare.elsewhere, 1u);
  EXPECT_EQ(fchdir(previous), 0);
  close(previous);
}

TEST(Handover, LeftOutFilesAreLookedUpForTheirReason) {
  Folders f;
  Handover h = HandOver({f.q, f.p + "/a", f.p + "/gone", f.p + "/.h", f.p + "/sub", f.q + "/x", f.p + "/b"});
  ASSERT_EQ(h.names, (Names{"a", "gone", ".h", "sub", "b"}));
  h.unlisted = {1, 2, 3};  // as the list answers: it lists a and b
  const LeftOut out = qm::RunFileOp(qm::LeftOutOp(h), qm::ExecuteRequest);
  EXPECT_EQ(out.items, 7u);
  EXPECT_EQ(out.missing, 1u);
  EXPECT_EQ(out.unlisted, 1u);
  EXPECT_EQ(out.folders, 2u) << "the one before the first file and the one after it";
  EXPECT_EQ(out.elsewhere, 1u);
  EXPECT_EQ(out.Count(), 5u);
  EXPECT_EQ(out.folder, f.p);
}

TEST(Handover, TheLeftOutLineCountsEachReasonAndIsEmptyWhenAllAreSelected) {
  const struct {
    LeftOut leftOut;
    std::string line;
  } cases[] = {
      {{3, 0, 0, 0, 0, "/p"}, ""},
      {{2, 1, 0, 0, 0, "/p"}, "quillmark: 1 of the 2 given is not selected (1 not found)\n"},
      {{9, 1, 2, 1, 3, "/p q"},
       "quillmark: 7 of the 9 given are not selected (1 not found, 2 hidden or not a plain file, 1 folder, "
       "3 not in \"/p q\")\n"},
      {{3, 0, 0, 2, 0, "d"}, "quillmark: 2 of the 3 given are not selected (2 folders)\n"},
      {{2, 0, 0, 0, 2, "caf\xe9"}, "quillmark: 2 of the 2 given are not selected (2 not in \"caf\xe9\")\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(qm::LeftOutLine(c.leftOut), c.line);
}

}  // namespace
