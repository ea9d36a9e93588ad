// SPDX-License-Identifier: MIT
#include "core/resolve.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace {

// A folder tree with links. The fixture's own path has its links resolved
// (realpath), so that expected results can be written under it.
class ResolveFolderLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm-resolve-XXXXXX";
    const std::unique_ptr<char, decltype(&free)> real(realpath(mkdtemp(pattern), nullptr), free);
    root_ = real.get();
    MakeFolder("real");
    MakeFolder("real/sub");
    MakeFolder("other");
    Link("abs", root_ + "/real");  // absolute target
    Link("rel", "real");           // relative target
    Link("real/up", "../other");   // relative to the folder holding the link
    Link("real/dot", "./sub/.");   // "." in a target
    Link("via", "abs/sub");        // a target that holds a link itself
    Link("dangling", "missing");
    Link("loop1", "loop2");
    Link("loop2", "loop1");
    Link("toroot", "/");
    Link("file-link", "real/file");
    std::FILE* f = std::fopen((root_ + "/real/file").c_str(), "w");
    std::fclose(f);
    Chain("twelve", 12);
    Chain("thirteen", 13);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void MakeFolder(const std::string& name) { mkdir((root_ + "/" + name).c_str(), 0755); }
  void Link(const std::string& name, const std::string& target) {
    ASSERT_EQ(symlink(target.c_str(), (root_ + "/" + name).c_str()), 0) << name;
  }
  // name -> name.2 -> ... -> name.N -> real: N links in one chain.
  void Chain(const std::string& name, int links) {
    for (int i = 1; i <= links; ++i) {
      const std::string from = i == 1 ? name : name + "." + std::to_string(i);
      Link(from, i == links ? "real" : name + "." + std::to_string(i + 1));
    }
  }

  std::string root_;
};

TEST_F(ResolveFolderLinksTest, ReplacesEveryLinkOrGivesTheInputBack) {
  const struct {
    const char* path;      // under the fixture
    const char* expected;  // under the fixture; nullptr: the input unchanged
  } cases[] = {
      {"/real/sub", "/real/sub"},  // no link
      {"/abs", "/real"},
      {"/abs/sub", "/real/sub"},  // a link in the middle
      {"/rel/sub", "/real/sub"},
      {"/rel/up", "/other"},
      {"/abs/dot", "/real/sub"},
      {"/via", "/real/sub"},
      {"/twelve/sub", "/real/sub"},       // a chain of 12 is followed
      {"/twelve/up/../twelve", "/real"},  // 12 for each element
      {"/thirteen/sub", nullptr},         // 13 is one too many
      {"/dangling", nullptr},
      {"/loop1", nullptr},
      {"/missing", nullptr},
      {"/file-link/x", nullptr},  // no folder in the middle
  };
  for (const auto& c : cases) {
    const std::string input = root_ + c.path;
    const std::string expected = c.expected ? root_ + c.expected : input;
    EXPECT_EQ(qm::ResolveFolderLinks(input), expected) << c.path;
  }
}

TEST_F(ResolveFolderLinksTest, RootAndLinksToIt) {
  EXPECT_EQ(qm::ResolveFolderLinks("/"), "/");
  EXPECT_EQ(qm::ResolveFolderLinks(root_ + "/toroot"), "/");
  EXPECT_EQ(qm::ResolveFolderLinks(root_ + "/toroot/tmp"), qm::ResolveFolderLinks("/tmp"));
}

}  // namespace
