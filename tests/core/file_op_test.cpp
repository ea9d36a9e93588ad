// SPDX-License-Identifier: MIT
// The never-replacing rename as the requests it makes: each case scripts the
// file system's answers and checks every request, in order, and the outcome.
// The same operation runs on plain calls and through the request queue, so
// a wrong step here is a wrong step everywhere.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "core/fileops.h"
#include "slow_fs.h"
#include "temp_dir.h"

namespace {

using Kind = qm::FileRequest::Kind;
using qm::RenameOutcome;

struct Step {
  Kind kind;
  const char* path;  // "" matches any (a temporary name)
  int error;
  ino_t ino = 0;  // for Lstat: the file it finds
  nlink_t links = 1;
  dev_t dev = 0;   // for Stat of a folder: its device
  int flags = -1;  // for Rename: the flags it must carry; -1: not checked
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  RenameOutcome outcome;
};

// clang-format off
// Rows read better as tables than the formatter would lay them out.
const Case kCases[] = {
  {"renamed at once", {{Kind::Rename, "d/a", 0}}, RenameOutcome::Renamed},
  {"another file has the name", {{Kind::Rename, "d/a", EEXIST}, {Kind::Lstat, "d/a", 0, 1}, {Kind::Lstat, "d/A", 0, 2}},
   RenameOutcome::RefusedExists},
  {"the source is gone", {{Kind::Rename, "d/a", ENOENT}}, RenameOutcome::Failed},
  {"case-only on a case-insensitive folder",
   {{Kind::Rename, "d/a", EEXIST}, {Kind::Lstat, "d/a", 0, 7}, {Kind::Lstat, "d/A", 0, 7},
    {Kind::Rename, "d/a", 0}, {Kind::Rename, "", 0}},
   RenameOutcome::Renamed},
  {"case-only, the last step refused: the old name comes back",
   {{Kind::Rename, "d/a", EEXIST}, {Kind::Lstat, "d/a", 0, 7}, {Kind::Lstat, "d/A", 0, 7},
    {Kind::Rename, "d/a", 0}, {Kind::Rename, "", EACCES}, {Kind::Rename, "", 0}},
   RenameOutcome::Failed},
  {"two hard links of one file are two names",
   {{Kind::Rename, "d/a", EEXIST}, {Kind::Lstat, "d/a", 0, 7, 2}, {Kind::Lstat, "d/A", 0, 7, 2}},
   RenameOutcome::RefusedExists},
  {"flag refused: the folder's device noted, link and unlink",
   {{Kind::Rename, "d/a", EINVAL}, {Kind::Stat, "d/", 0}, {Kind::Link, "d/a", 0}, {Kind::Unlink, "d/a", 0}},
   RenameOutcome::Renamed},
  {"flag refused, the name taken",
   {{Kind::Rename, "d/a", EINVAL}, {Kind::Stat, "d/", 0}, {Kind::Link, "d/a", EEXIST}, {Kind::Lstat, "d/a", 0, 1},
    {Kind::Lstat, "d/A", 0, 2}},
   RenameOutcome::RefusedExists},
  {"flag refused, the old name cannot go: the new link goes again",
   {{Kind::Rename, "d/a", EINVAL}, {Kind::Stat, "d/", 0}, {Kind::Link, "d/a", 0}, {Kind::Unlink, "d/a", EACCES},
    {Kind::Unlink, "d/A", 0}},
   RenameOutcome::Failed},
  {"no flag and no hard links: look, then rename",
   {{Kind::Rename, "d/a", ENOSYS}, {Kind::Stat, "d/", 0}, {Kind::Link, "d/a", EPERM}, {Kind::Lstat, "d/A", ENOENT},
    {Kind::Rename, "d/a", 0}},
   RenameOutcome::Renamed},
  {"no flag and no hard links, the name taken",
   {{Kind::Rename, "d/a", EOPNOTSUPP}, {Kind::Stat, "d/", 0}, {Kind::Link, "d/a", EPERM}, {Kind::Lstat, "d/A", 0},
    {Kind::Lstat, "d/a", 0, 1}, {Kind::Lstat, "d/A", 0, 2}},
   RenameOutcome::RefusedExists},
};
// clang-format on

// Runs one operation against scripted answers, checking every request.
RenameOutcome RunScripted(const std::string& from, const std::string& to, const std::vector<Step>& steps) {
  std::size_t next = 0;
  const qm::RenameResult result =
      qm::RunFileOp(qm::RenameNoReplaceOp(from, to), [&](const qm::FileRequest& r) {
        qm::FileAnswer answer;
        if (next >= steps.size()) {
          ADD_FAILURE() << "an extra request for " << r.path;
          answer.error = EIO;
          return answer;
        }
        const Step& step = steps[next++];
        EXPECT_EQ(r.kind, step.kind) << "request " << next;
        if (*step.path) {
          EXPECT_EQ(r.path, step.path) << "request " << next;
        }
        if (r.kind == Kind::Rename && next == 1) {
          EXPECT_EQ(r.flags, unsigned{RENAME_NOREPLACE});
        }
        if (step.flags >= 0) {
          EXPECT_EQ(r.flags, static_cast<unsigned>(step.flags)) << "request " << next;
        }
        answer.error = step.error;
        answer.st.st_ino = step.ino;
        answer.st.st_nlink = step.links;
        answer.st.st_dev = step.dev;
        answer.st.st_mode = (r.kind == Kind::Stat ? S_IFDIR : S_IFREG) | 0644;
        return answer;
      });
  EXPECT_EQ(next, steps.size()) << "requests made";
  return result.outcome;
}

TEST(RenameNoReplaceOp, MakesExactlyTheRequestsEachAnswerCallsFor) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    qm::ForgetNoReplaceRefusals();
    EXPECT_EQ(RunScripted("d/a", "d/A", c.steps), c.outcome);
  }
}

// Renames one after the other: a device that refused the flag is not asked
// again, in any of its folders, until a file system under that number takes
// it again.
TEST(RenameNoReplaceOp, ARefusedFlagIsNotAskedAgainOnThatDevice) {
  struct Rename {
    const char* from;
    const char* to;
    std::vector<Step> steps;
  };
  // clang-format off
  const Rename renames[] = {
    {"d/a", "d/A", {{Kind::Rename, "d/a", EINVAL}, {Kind::Stat, "d/", 0, 0, 1, 5}, {Kind::Link, "d/a", 0},
                    {Kind::Unlink, "d/a", 0}}},
    {"d/b", "d/B", {{Kind::Link, "d/b", 0}, {Kind::Unlink, "d/b", 0}}},
    {"e/c", "e/C", {{Kind::Stat, "e/", 0, 0, 1, 5}, {Kind::Link, "e/c", 0}, {Kind::Unlink, "e/c", 0}}},
    {"f/x", "f/X", {{Kind::Stat, "f/", 0, 0, 1, 6}, {Kind::Rename, "f/x", 0}}},
    {"f/y", "f/Y", {{Kind::Rename, "f/y", 0}}},
    // No hard links either: the flag is asked again before a plain rename,
    // and taken now, so the device is no longer held to refuse it.
    {"d/q", "d/Q", {{Kind::Link, "d/q", EPERM}, {Kind::Rename, "d/q", 0, 0, 1, 0, RENAME_NOREPLACE}}},
    {"d/r", "d/R", {{Kind::Rename, "d/r", 0}}},
  };
  // clang-format on
  qm::ForgetNoReplaceRefusals();
  for (const Rename& r : renames) {
    SCOPED_TRACE(r.from);
    EXPECT_EQ(RunScripted(r.from, r.to, r.steps), RenameOutcome::Renamed);
  }
  qm::ForgetNoReplaceRefusals();
}

TEST(RenameNoReplaceOp, TheSamePathAsksNothing) {
  const auto result = qm::RunFileOp(qm::RenameNoReplaceOp("d/a", "d/a"), [](const qm::FileRequest& r) {
    ADD_FAILURE() << "a request for " << r.path;
    return qm::FileAnswer{};
  });
  EXPECT_EQ(result.outcome, RenameOutcome::SameFile);
}

// On a mount that refuses the flag after a round trip, as sshfs does, the
// flag is asked once: every other file goes by link and unlink at once.
TEST(SlowFsNoReplace, AskedOnceWhereTheFileSystemRefusesIt) {
  qmtest::SlowFsOptions options;
  options.refuse_noreplace = true;
  qmtest::SlowFs fs(options);
  MOUNTED_OR_SKIP(fs);
  const char* names[] = {"a", "b", "c", "d", "e"};
  for (const char* name : names) qmtest::Touch(fs.BackingAt(name), name);
  qm::ForgetNoReplaceRefusals();
  ASSERT_TRUE(fs.ResetCounts());
  for (const char* name : names)
    EXPECT_EQ(qm::RenameNoReplace(fs.At(name), fs.At(std::string(name) + "2")).outcome,
              RenameOutcome::Renamed);
  auto counts = fs.Counts();
  EXPECT_EQ(counts["rename_noreplace"], 1u);
  EXPECT_EQ(counts["link"], 5u);
  EXPECT_EQ(counts["unlink"], 5u);
  for (const char* name : names) EXPECT_EQ(qmtest::ReadFile(fs.BackingAt(std::string(name) + "2")), name);
  qm::ForgetNoReplaceRefusals();
}

}  // namespace
