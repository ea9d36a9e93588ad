// SPDX-License-Identifier: MIT
// The never-replacing rename as the requests it makes: each case scripts the
// file system's answers and checks every request, in order, and the outcome.
// The same operation runs on plain calls and through the request queue, so
// a wrong step here is a wrong step everywhere.
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/fileops.h"
#include "mount_table.h"
#include "slow_fs.h"
#include "temp_dir.h"

namespace {

using Kind = qm::FileRequest::Kind;
using qm::RenameOutcome;

struct Step {
  Kind kind;
  const char* path;  // "" matches any (a temporary name)
  const char* to;    // for Rename and Link; "" matches any
  int error;
  dev_t dev = 0;   // for Stat of a folder: its device
  int flags = -1;  // for Rename: the flags it must carry; -1: not checked
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  RenameOutcome outcome;
  const char* token = "";  // a journaled move's (index 7); "" for a move of the process's own
};

constexpr int kNoReplace = RENAME_NOREPLACE;

// clang-format off
// Rows read better as tables than the formatter would lay them out. Each
// renames d/a to d/A; "" is the temporary name.
const Case kCases[] = {
  {"renamed at once", {{Kind::Rename, "d/a", "d/A", 0}}, RenameOutcome::Renamed},
  {"the source is gone", {{Kind::Rename, "d/a", "d/A", ENOENT}}, RenameOutcome::Failed},
  {"another file has the name: aside, still taken, back",
   {{Kind::Rename, "d/a", "d/A", EEXIST}, {Kind::Rename, "d/a", "", 0, 0, kNoReplace},
    {Kind::Rename, "", "d/A", EEXIST, 0, kNoReplace}, {Kind::Rename, "", "d/a", 0, 0, kNoReplace}},
   RenameOutcome::RefusedExists},
  {"the name was the source's own spelling: free once it is aside",
   {{Kind::Rename, "d/a", "d/A", EEXIST}, {Kind::Rename, "d/a", "", 0}, {Kind::Rename, "", "d/A", 0, 0, kNoReplace}},
   RenameOutcome::Renamed},
  {"the temporary name is taken: another one",
   {{Kind::Rename, "d/a", "d/A", EEXIST}, {Kind::Rename, "d/a", "", EEXIST}, {Kind::Rename, "d/a", "", 0},
    {Kind::Rename, "", "d/A", 0}},
   RenameOutcome::Renamed},
  {"the temporary name refused", {{Kind::Rename, "d/a", "d/A", EEXIST}, {Kind::Rename, "d/a", "", EACCES}},
   RenameOutcome::Failed},
  {"the last step fails: the old name comes back",
   {{Kind::Rename, "d/a", "d/A", EEXIST}, {Kind::Rename, "d/a", "", 0}, {Kind::Rename, "", "d/A", EACCES},
    {Kind::Rename, "", "d/a", 0}},
   RenameOutcome::Failed},
  {"flag refused: the folder's device noted, link and unlink",
   {{Kind::Rename, "d/a", "d/A", EINVAL}, {Kind::Stat, "d/", "", 0}, {Kind::Link, "d/a", "d/A", 0},
    {Kind::Unlink, "d/a", "", 0}},
   RenameOutcome::Renamed},
  {"flag refused, another file has the name",
   {{Kind::Rename, "d/a", "d/A", EINVAL}, {Kind::Stat, "d/", "", 0}, {Kind::Link, "d/a", "d/A", EEXIST},
    {Kind::Link, "d/a", "", 0}, {Kind::Unlink, "d/a", "", 0},
    {Kind::Link, "", "d/A", EEXIST},
    {Kind::Link, "", "d/a", 0}, {Kind::Unlink, "", "", 0}},
   RenameOutcome::RefusedExists},
  {"flag refused, the old name cannot go: the new link goes again",
   {{Kind::Rename, "d/a", "d/A", EINVAL}, {Kind::Stat, "d/", "", 0}, {Kind::Link, "d/a", "d/A", 0},
    {Kind::Unlink, "d/a", "", EACCES}, {Kind::Unlink, "d/A", "", 0}},
   RenameOutcome::Failed},
  {"no flag and no hard links: look, then rename",
   {{Kind::Rename, "d/a", "d/A", ENOSYS}, {Kind::Stat, "d/", "", 0}, {Kind::Link, "d/a", "d/A", EPERM},
    {Kind::Lstat, "d/A", "", ENOENT}, {Kind::Rename, "d/a", "d/A", 0, 0, 0}},
   RenameOutcome::Renamed},
  // As on exFAT through FUSE: the kernel finds the new spelling itself and
  // answers EEXIST before the file system can refuse the flag; a look at
  // the new spelling once the file is aside may still be answered from the
  // entry the kernel kept for it, and a rename onto it, which the kernel
  // looks up afresh, says it is free.
  {"no flag and no hard links, the name the source's own spelling",
   {{Kind::Rename, "d/a", "d/A", EEXIST},
    {Kind::Rename, "d/a", "", EINVAL}, {Kind::Stat, "d/", "", 0}, {Kind::Link, "d/a", "", EPERM},
    {Kind::Lstat, "", "", ENOENT}, {Kind::Rename, "d/a", "", 0, 0, 0},
    {Kind::Lstat, "d/A", "", 0}, {Kind::Rename, "", "d/A", EINVAL, 0, kNoReplace},
    {Kind::Lstat, "d/A", "", ENOENT}, {Kind::Rename, "", "d/A", 0, 0, 0}},
   RenameOutcome::Renamed},
  {"no flag and no hard links, another file has the name",
   {{Kind::Rename, "d/a", "d/A", EEXIST},
    {Kind::Rename, "d/a", "", EINVAL}, {Kind::Stat, "d/", "", 0}, {Kind::Link, "d/a", "", EPERM},
    {Kind::Lstat, "", "", ENOENT}, {Kind::Rename, "d/a", "", 0, 0, 0},
    {Kind::Lstat, "d/A", "", 0}, {Kind::Rename, "", "d/A", EEXIST, 0, kNoReplace},
    {Kind::Lstat, "d/a", "", ENOENT}, {Kind::Rename, "", "d/a", 0, 0, 0}},
   RenameOutcome::RefusedExists},
  // A journaled move's temporary name is made of its command's fresh random
  // token: no file has it, so the move aside needs no look first.
  {"no flag and no hard links, journaled: straight aside",
   {{Kind::Rename, "d/a", "d/A", EEXIST},
    {Kind::Rename, "d/a", "d/.qm-rename-00000000000000ab-7.tmp", EINVAL}, {Kind::Stat, "d/", "", 0},
    {Kind::Link, "d/a", "", EPERM}, {Kind::Rename, "d/a", "d/.qm-rename-00000000000000ab-7.tmp", 0, 0, 0},
    {Kind::Lstat, "d/A", "", ENOENT}, {Kind::Rename, "d/.qm-rename-00000000000000ab-7.tmp", "d/A", 0, 0, 0}},
   RenameOutcome::Renamed, "00000000000000ab"},
};
// clang-format on

// Runs one operation against scripted answers, checking every request.
RenameOutcome RunScripted(const std::string& from, const std::string& to, const std::vector<Step>& steps,
                          std::string_view token = {}) {
  std::size_t next = 0;
  const qm::TemporaryNaming naming{token, token.empty() ? 0u : 7u};
  const qm::RenameResult result =
      qm::RunFileOp(qm::RenameNoReplaceOp(from, to, naming), [&](const qm::FileRequest& r) {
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
        if (*step.to) {
          EXPECT_EQ(r.to, step.to) << "request " << next;
        }
        if (r.kind == Kind::Rename && next == 1) {
          EXPECT_EQ(r.flags, unsigned{RENAME_NOREPLACE});
        }
        if (step.flags >= 0) {
          EXPECT_EQ(r.flags, static_cast<unsigned>(step.flags)) << "request " << next;
        }
        answer.error = step.error;
        answer.st.st_nlink = 1;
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
    EXPECT_EQ(RunScripted("d/a", "d/A", c.steps, c.token), c.outcome);
  }
}

// Renames one after the other: a device that refused the flag is not asked
// again, in any of its folders, while the mount table stays as it is; nor
// for a hard link, once it has refused one as well. A change to the table
// may have given its number to another file system: the flag is asked
// again.
TEST(RenameNoReplaceOp, ARefusedFlagIsNotAskedAgainOnThatDevice) {
  struct Rename {
    const char* from;
    const char* to;
    std::vector<Step> steps;
    bool mountsChangeFirst = false;
  };
  // The device that refuses is a real mount's, whose number is given to
  // another file system before the last two renames.
  qmtest::ScratchMount scratch;
  ASSERT_EQ(scratch.why(), "");
  const dev_t stick = scratch.device();
  // clang-format off
  const Rename renames[] = {
    {"d/a", "d/A", {{Kind::Rename, "d/a", "", EINVAL}, {Kind::Stat, "d/", "", 0, stick}, {Kind::Link, "d/a", "", 0},
                    {Kind::Unlink, "d/a", "", 0}}},
    {"d/b", "d/B", {{Kind::Link, "d/b", "", 0}, {Kind::Unlink, "d/b", "", 0}}},
    {"e/c", "e/C", {{Kind::Stat, "e/", "", 0, stick}, {Kind::Link, "e/c", "", 0}, {Kind::Unlink, "e/c", "", 0}}},
    {"f/x", "f/X", {{Kind::Stat, "f/", "", 0, 6}, {Kind::Rename, "f/x", "", 0}}},
    {"f/y", "f/Y", {{Kind::Rename, "f/y", "", 0}}},
    // No hard links either: from then on none is asked for in any folder
    // of the device, and a look at the new name comes before a plain rename.
    {"d/q", "d/Q", {{Kind::Link, "d/q", "", EPERM}, {Kind::Lstat, "d/Q", "", ENOENT},
                    {Kind::Rename, "d/q", "", 0, 0, 0}}},
    {"e/t", "e/T", {{Kind::Lstat, "e/T", "", ENOENT}, {Kind::Rename, "e/t", "", 0, 0, 0}}},
    // The name in another spelling: found, and the kernel, asked afresh,
    // says it is there; aside to our own temporary name and on.
    {"e/w", "e/W", {{Kind::Lstat, "e/W", "", 0}, {Kind::Rename, "e/w", "e/W", EEXIST, 0, kNoReplace},
                    {Kind::Lstat, "", "", ENOENT}, {Kind::Rename, "e/w", "", 0, 0, 0},
                    {Kind::Lstat, "e/W", "", ENOENT}, {Kind::Rename, "", "e/W", 0, 0, 0}}},
    {"d/u", "d/U", {{Kind::Rename, "d/u", "", 0, 0, kNoReplace}}, true},
    {"d/v", "d/V", {{Kind::Rename, "d/v", "", EINVAL}, {Kind::Stat, "d/", "", 0, stick}, {Kind::Link, "d/v", "", 0},
                    {Kind::Unlink, "d/v", "", 0}}},
  };
  // clang-format on
  qm::ForgetNoReplaceRefusals();
  for (const Rename& r : renames) {
    SCOPED_TRACE(r.from);
    if (r.mountsChangeFirst) {
      ASSERT_TRUE(scratch.Remount()) << scratch.why();
    }
    EXPECT_EQ(RunScripted(r.from, r.to, r.steps), RenameOutcome::Renamed);
  }
  qm::ForgetNoReplaceRefusals();
}

// A folder whose path leads into another mount once one is made on it is
// tied to its device again: the refusal of the one it was on says nothing
// of the new one.
TEST(RenameNoReplaceOp, AFolderWithAMountMadeOnItIsLookedUpAgain) {
  qmtest::ScratchMount stick;
  ASSERT_EQ(stick.why(), "");
  qmtest::TempDir outer;
  const std::string folder = outer.path() + "/";
  const std::string a = folder + "a", b = folder + "b", c = folder + "c";
  const dev_t refusing = stick.device(), other = refusing + 1;
  qm::ForgetNoReplaceRefusals();
  EXPECT_EQ(RunScripted(a, folder + "A",
                        {{Kind::Rename, a.c_str(), "", EINVAL},
                         {Kind::Stat, folder.c_str(), "", 0, refusing},
                         {Kind::Link, a.c_str(), "", 0},
                         {Kind::Unlink, a.c_str(), "", 0}}),
            RenameOutcome::Renamed);
  EXPECT_EQ(RunScripted(b, folder + "B", {{Kind::Link, b.c_str(), "", 0}, {Kind::Unlink, b.c_str(), "", 0}}),
            RenameOutcome::Renamed);
  ASSERT_EQ(mount("qm-over", outer.path().c_str(), "tmpfs", 0, nullptr), 0) << std::strerror(errno);
  EXPECT_EQ(RunScripted(c, folder + "C",
                        {{Kind::Stat, folder.c_str(), "", 0, other},
                         {Kind::Rename, c.c_str(), "", 0, 0, kNoReplace}}),
            RenameOutcome::Renamed);
  umount2(outer.path().c_str(), MNT_DETACH);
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

// The same-file decision on a file system where each spelling of a name
// has an inode number of its own and there are no hard links, with the
// flag taken (as an SMB share through GVfs) and refused (as exFAT through
// FUSE). The kernel keeps every spelling it has looked up, as it does for
// the second or so that those file systems let it, so a status call on the
// new spelling just after the file went aside would still find it.
TEST(SlowFsSameFile, CaseOnlyRenamesTakeEffectAndFoldedClashesAreRefused) {
  struct Rename {
    const char* from;
    const char* to;
    RenameOutcome outcome;
  };
  // clang-format off
  // One step a row: the rename, then every file's contents under its name.
  const struct {
    std::vector<Rename> renames;
    std::map<std::string, std::string> after;
  } steps[] = {
    {{{"a.txt", "C.TXT", RenameOutcome::RefusedExists}, {"x.txt", "Cee.TXT", RenameOutcome::RefusedExists}},
     {{"a.txt", "a.txt"}, {"Cee.txt", "Cee.txt"}, {"c.TXT", "c.TXT"}, {"x.txt", "x.txt"}}},
    {{{"a.txt", "A.TXT", RenameOutcome::Renamed}, {"Cee.txt", "CEE.TXT", RenameOutcome::Renamed},
      {"c.TXT", "C.TXT", RenameOutcome::Renamed}, {"x.txt", "X.TXT", RenameOutcome::Renamed}},
     {{"A.TXT", "a.txt"}, {"CEE.TXT", "Cee.txt"}, {"C.TXT", "c.TXT"}, {"X.TXT", "x.txt"}}},
    {{{"A.TXT", "c.txt", RenameOutcome::RefusedExists}, {"A.TXT", "a.txt", RenameOutcome::Renamed},
      {"C.TXT", "c.txt", RenameOutcome::Renamed}, {"X.TXT", "b.txt", RenameOutcome::Renamed}},
     {{"a.txt", "a.txt"}, {"CEE.TXT", "Cee.txt"}, {"c.txt", "c.TXT"}, {"b.txt", "x.txt"}}},
  };
  // clang-format on
  for (const bool refuseFlag : {false, true}) {
    SCOPED_TRACE(refuseFlag ? "the flag refused" : "the flag taken");
    qmtest::SlowFsOptions options;
    options.case_insensitive = true;
    options.refuse_noreplace = refuseFlag;
    options.entry_timeout = 60;
    options.attr_timeout = 60;
    qmtest::SlowFs fs(options);
    MOUNTED_OR_SKIP(fs);
    for (const char* name : {"a.txt", "Cee.txt", "c.TXT", "x.txt"}) qmtest::Touch(fs.BackingAt(name), name);
    qm::ForgetNoReplaceRefusals();
    for (const auto& step : steps) {
      for (const Rename& r : step.renames) {
        SCOPED_TRACE(std::string(r.from) + " to " + r.to);
        EXPECT_EQ(qm::RenameNoReplace(fs.At(r.from), fs.At(r.to)).outcome, r.outcome);
      }
      std::map<std::string, std::string> contents;
      for (const auto& e : std::filesystem::directory_iterator(fs.backing()))
        contents[e.path().filename()] = qmtest::ReadFile(e.path());
      EXPECT_EQ(contents, step.after);
    }
    qm::ForgetNoReplaceRefusals();
  }
}

// Where the flag is taken, a rename onto a free name is one request, and
// the move aside is paid for only after the file system said EEXIST.
TEST(SlowFsSameFile, OnlyATakenNameCostsMoreThanOneRename) {
  qmtest::SlowFsOptions options;
  options.case_insensitive = true;
  qmtest::SlowFs fs(options);
  MOUNTED_OR_SKIP(fs);
  qmtest::Touch(fs.BackingAt("a.txt"), "a");
  qm::ForgetNoReplaceRefusals();
  ASSERT_TRUE(fs.ResetCounts());
  EXPECT_EQ(qm::RenameNoReplace(fs.At("a.txt"), fs.At("b.txt")).outcome, RenameOutcome::Renamed);
  auto counts = fs.Counts();
  EXPECT_EQ(counts["rename"], 1u);
  ASSERT_TRUE(fs.ResetCounts());
  EXPECT_EQ(qm::RenameNoReplace(fs.At("b.txt"), fs.At("B.TXT")).outcome, RenameOutcome::Renamed);
  counts = fs.Counts();
  EXPECT_EQ(counts["rename"], 2u) << "aside and on; the first was refused by the kernel's own lookup";
  EXPECT_EQ(counts["link"], 0u);
}

}  // namespace
