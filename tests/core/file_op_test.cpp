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

namespace {

using Kind = qm::FileRequest::Kind;
using qm::RenameOutcome;

struct Step {
  Kind kind;
  const char* path;  // "" matches any (a temporary name)
  int error;
  ino_t ino = 0;  // for Lstat: the file it finds
  nlink_t links = 1;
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
  {"flag refused: link and unlink", {{Kind::Rename, "d/a", EINVAL}, {Kind::Link, "d/a", 0}, {Kind::Unlink, "d/a", 0}},
   RenameOutcome::Renamed},
  {"flag refused, the name taken",
   {{Kind::Rename, "d/a", EINVAL}, {Kind::Link, "d/a", EEXIST}, {Kind::Lstat, "d/a", 0, 1}, {Kind::Lstat, "d/A", 0, 2}},
   RenameOutcome::RefusedExists},
  {"flag refused, the old name cannot go: the new link goes again",
   {{Kind::Rename, "d/a", EINVAL}, {Kind::Link, "d/a", 0}, {Kind::Unlink, "d/a", EACCES}, {Kind::Unlink, "d/A", 0}},
   RenameOutcome::Failed},
  {"no flag and no hard links: look, then rename",
   {{Kind::Rename, "d/a", ENOSYS}, {Kind::Link, "d/a", EPERM}, {Kind::Lstat, "d/A", ENOENT}, {Kind::Rename, "d/a", 0}},
   RenameOutcome::Renamed},
  {"no flag and no hard links, the name taken",
   {{Kind::Rename, "d/a", EOPNOTSUPP}, {Kind::Link, "d/a", EPERM}, {Kind::Lstat, "d/A", 0},
    {Kind::Lstat, "d/a", 0, 1}, {Kind::Lstat, "d/A", 0, 2}},
   RenameOutcome::RefusedExists},
};
// clang-format on

TEST(RenameNoReplaceOp, MakesExactlyTheRequestsEachAnswerCallsFor) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::size_t next = 0;
    const qm::RenameResult result =
        qm::RunFileOp(qm::RenameNoReplaceOp("d/a", "d/A"), [&](const qm::FileRequest& r) {
          qm::FileAnswer answer;
          if (next >= c.steps.size()) {
            ADD_FAILURE() << "an extra request for " << r.path;
            answer.error = EIO;
            return answer;
          }
          const Step& step = c.steps[next++];
          EXPECT_EQ(r.kind, step.kind) << "request " << next;
          if (*step.path) {
            EXPECT_EQ(r.path, step.path) << "request " << next;
          }
          if (r.kind == Kind::Rename && next == 1) {
            EXPECT_EQ(r.flags, unsigned{RENAME_NOREPLACE});
          }
          answer.error = step.error;
          answer.st.st_ino = step.ino;
          answer.st.st_nlink = step.links;
          answer.st.st_mode = S_IFREG | 0644;
          return answer;
        });
    EXPECT_EQ(next, c.steps.size()) << "requests made";
    EXPECT_EQ(result.outcome, c.outcome);
  }
}

TEST(RenameNoReplaceOp, TheSamePathAsksNothing) {
  const auto result = qm::RunFileOp(qm::RenameNoReplaceOp("d/a", "d/a"), [](const qm::FileRequest& r) {
    ADD_FAILURE() << "a request for " << r.path;
    return qm::FileAnswer{};
  });
  EXPECT_EQ(result.outcome, RenameOutcome::SameFile);
}

}  // namespace
