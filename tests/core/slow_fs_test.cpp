// SPDX-License-Identifier: MIT
// The slow test file system (qm-slowfs through SlowFs): that it passes
// through to its backing folder, lists without types when asked, folds the
// case of names when asked, waits,
// serves lookups in parallel, holds exactly the call it is told to hold,
// and counts what it receives.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "as_nobody.h"
#include "core/fileops.h"
#include "slow_fs.h"
#include "temp_dir.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <latch>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace {

using qmtest::ReadFile;
using qmtest::SlowFs;
using qmtest::SlowFsOptions;
using qmtest::SlowOp;
using qmtest::Touch;
using Clock = std::chrono::steady_clock;

struct RawEntry {
  std::string name;
  unsigned char type;
};

// Reads a folder as the program does, with getdents64 in steps of
// `buffer` bytes, calling `after_step` after each step that gave entries.
std::vector<RawEntry> ListRaw(const std::string& folder, size_t buffer = 32 * 1024,
                              const std::function<void()>& after_step = {}) {
  std::vector<RawEntry> entries;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return entries;
  std::vector<char> buf(buffer);
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, buf.data(), buf.size());
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* d = reinterpret_cast<const dirent64*>(buf.data() + at);
      entries.push_back({d->d_name, d->d_type});
      at += d->d_reclen;
    }
    if (after_step) after_step();
  }
  close(fd);
  return entries;
}

std::set<std::string> Names(const std::vector<RawEntry>& entries) {
  std::set<std::string> names;
  for (const auto& e : entries)
    if (e.name != "." && e.name != "..") names.insert(e.name);
  return names;
}

// Starts `call` on `thread` and gives it up to 5 s: whether it has
// finished. The thread and `done` must outlive any hold on the call.
bool FinishesSoon(std::jthread& thread, std::atomic<bool>& done, const std::function<void()>& call) {
  thread = std::jthread([&done, call] {
    call();
    done = true;
  });
  for (const auto end = Clock::now() + std::chrono::seconds(5); !done && Clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done;
}

int ErrorOf(int result) { return result == 0 ? 0 : errno; }

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST(SlowFsPassThrough, WhatIsDoneThroughTheMountIsDoneInTheBackingFolder) {
  SlowFs fs;
  MOUNTED_OR_SKIP(fs);
  qmtest::WriteFile(fs.At("a.txt"), "hello");
  EXPECT_EQ(ReadFile(fs.BackingAt("a.txt")), "hello");
  EXPECT_EQ(ReadFile(fs.At("a.txt")), "hello");

  ASSERT_EQ(mkdir(fs.At("sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("a.txt", fs.At("ln").c_str()), 0);
  ASSERT_EQ(link(fs.At("a.txt").c_str(), fs.At("hard").c_str()), 0);
  ASSERT_EQ(mkfifo(fs.At("pipe").c_str(), 0644), 0);
  ASSERT_EQ(chmod(fs.At("a.txt").c_str(), 0600), 0);
  ASSERT_EQ(truncate(fs.At("a.txt").c_str(), 2), 0);

  struct stat st {};
  ASSERT_EQ(stat(fs.BackingAt("sub").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_EQ(lstat(fs.BackingAt("pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(lstat(fs.At("pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(stat(fs.BackingAt("a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_EQ(ReadFile(fs.At("hard")), "he");
  char target[64] = {};
  ASSERT_GT(readlink(fs.At("ln").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "a.txt");
  struct statvfs vfs {};
  EXPECT_EQ(statvfs(fs.path().c_str(), &vfs), 0);

  // The listing is the backing folder's, and the control socket is not in it.
  EXPECT_EQ(Names(ListRaw(fs.path())), Names(ListRaw(fs.backing())));
  EXPECT_EQ(Names(ListRaw(fs.path())), (std::set<std::string>{"a.txt", "hard", "ln", "pipe", "sub"}));

  ASSERT_EQ(unlink(fs.At("hard").c_str()), 0);
  ASSERT_EQ(rmdir(fs.At("sub").c_str()), 0);
  EXPECT_FALSE(qmtest::Exists(fs.BackingAt("hard")));
  EXPECT_FALSE(qmtest::Exists(fs.BackingAt("sub")));
}

TEST(SlowFsPassThrough, TheKernelChecksTheBackingModesForAnotherUser) {
  SlowFs fs;
  MOUNTED_OR_SKIP(fs);
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as nobody";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  Touch(fs.BackingAt("open.txt"), "open");
  Touch(fs.BackingAt("secret.txt"), "secret");
  ASSERT_EQ(chmod(fs.BackingAt("open.txt").c_str(), 0644), 0);
  ASSERT_EQ(chmod(fs.BackingAt("secret.txt").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(fs.BackingAt("drop").c_str(), 0777), 0);
  ASSERT_EQ(chmod(fs.BackingAt("drop").c_str(), 0777), 0);

  const auto child = qmtest::RunAsNobody([&](std::string& output) {
    output = ReadFile(fs.At("open.txt"));
    const int secret = open(fs.At("secret.txt").c_str(), O_RDONLY);
    output += secret < 0 && errno == EACCES ? " refused" : " let in";
    const int made = open(fs.At("drop/mine").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    output += made >= 0 ? " made" : " not made";
    if (made >= 0) close(made);
    return 0;
  });
  ASSERT_EQ(child.status, 0);
  EXPECT_EQ(child.output, "open refused made");
  struct stat st {};
  ASSERT_EQ(stat(fs.BackingAt("drop/mine").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
}

struct RenameCase {
  const char* what;
  bool refuse_noreplace;
  unsigned flags;
  bool target_exists;
  int error;  // what renameat2 fails with, or 0
};

TEST(SlowFsRename, FlagsAndTheRefusalOption) {
  const RenameCase cases[] = {
      {"plain, to a free name", false, 0, false, 0},
      {"plain, over a file", false, 0, true, 0},
      {"no-replace, to a free name", false, RENAME_NOREPLACE, false, 0},
      {"no-replace, over a file", false, RENAME_NOREPLACE, true, EEXIST},
      {"refused no-replace, to a free name", true, RENAME_NOREPLACE, false, EINVAL},
      {"refused no-replace, over a file (the kernel sees the file first)", true, RENAME_NOREPLACE, true,
       EEXIST},
      {"plain, where no-replace is refused", true, 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SlowFsOptions options;
    options.refuse_noreplace = c.refuse_noreplace;
    SlowFs fs(options);
    MOUNTED_OR_SKIP(fs);
    Touch(fs.BackingAt("from"), "moved");
    if (c.target_exists) Touch(fs.BackingAt("to"), "kept");
    const int error =
        ErrorOf(renameat2(AT_FDCWD, fs.At("from").c_str(), AT_FDCWD, fs.At("to").c_str(), c.flags));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(qmtest::Exists(fs.BackingAt("from")), c.error != 0);
    EXPECT_EQ(ReadFile(fs.BackingAt("to")), c.error == 0 ? "moved" : c.target_exists ? "kept" : "");
    EXPECT_EQ(fs.Counts()["rename_refused"], c.error == EINVAL ? 1u : 0u);
  }
}

// The case-insensitive mode stands in for exFAT through FUSE and an SMB
// share through GVfs: what the same-file decision rests on must hold here.
TEST(SlowFsCaseInsensitive, SpellingsFindOneFileEachWithAnInodeNumberOfItsOwn) {
  SlowFsOptions options;
  options.case_insensitive = true;
  SlowFs fs(options);
  MOUNTED_OR_SKIP(fs);
  Touch(fs.BackingAt("a.txt"), "a");
  Touch(fs.BackingAt("c.TXT"), "c");
  struct stat lower {
  }, upper{}, again{};
  ASSERT_EQ(lstat(fs.At("a.txt").c_str(), &lower), 0);
  ASSERT_EQ(lstat(fs.At("A.TXT").c_str(), &upper), 0);
  ASSERT_EQ(lstat(fs.At("A.TXT").c_str(), &again), 0);
  EXPECT_NE(lower.st_ino, upper.st_ino);
  EXPECT_EQ(upper.st_ino, again.st_ino);
  EXPECT_EQ(ReadFile(fs.At("A.Txt")), "a");
  EXPECT_EQ(ErrorOf(link(fs.At("a.txt").c_str(), fs.At("new").c_str())), EPERM);
  EXPECT_EQ(ErrorOf(open(fs.At("C.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644)), EEXIST);

  const auto rename = [&](const char* from, const char* to, unsigned flags) {
    return ErrorOf(renameat2(AT_FDCWD, fs.At(from).c_str(), AT_FDCWD, fs.At(to).c_str(), flags));
  };
  EXPECT_EQ(rename("a.txt", "A.TXT", RENAME_NOREPLACE), EEXIST) << "even onto the source's own spelling";
  EXPECT_EQ(rename("a.txt", "C.txt", RENAME_NOREPLACE), EEXIST);
  EXPECT_EQ(rename("a.txt", "A.TXT", 0), 0);
  EXPECT_EQ(Names(ListRaw(fs.backing())), (std::set<std::string>{"A.TXT", "c.TXT"}));
  EXPECT_EQ(rename("a.txt", "C.txt", 0), 0) << "a plain rename replaces another file";
  EXPECT_EQ(Names(ListRaw(fs.backing())), (std::set<std::string>{"C.txt"}));
  EXPECT_EQ(ReadFile(fs.BackingAt("C.txt")), "a");
  EXPECT_EQ(rename("c.TXT", "b", RENAME_NOREPLACE), 0);
  EXPECT_EQ(ErrorOf(unlink(fs.At("B").c_str())), 0);
  EXPECT_TRUE(Names(ListRaw(fs.backing())).empty());
}

TEST(SlowFsListing, EntriesCarryTheirTypesUnlessUntyped) {
  for (const bool untyped : {false, true}) {
    SCOPED_TRACE(untyped ? "untyped" : "typed");
    SlowFsOptions options;
    options.untyped = untyped;
    SlowFs fs(options);
    MOUNTED_OR_SKIP(fs);
    Touch(fs.BackingAt("file"));
    ASSERT_EQ(mkdir(fs.BackingAt("folder").c_str(), 0755), 0);
    ASSERT_EQ(symlink("file", fs.BackingAt("link").c_str()), 0);
    ASSERT_EQ(mkfifo(fs.BackingAt("fifo").c_str(), 0644), 0);
    const std::map<std::string, unsigned char> types = {{"file", DT_REG}, {"folder", DT_DIR},
                                                        {"link", DT_LNK}, {"fifo", DT_FIFO},
                                                        {".", DT_DIR},    {"..", DT_DIR}};
    const auto entries = ListRaw(fs.path());
    ASSERT_EQ(entries.size(), types.size());
    for (const auto& e : entries) {
      SCOPED_TRACE(e.name);
      EXPECT_EQ(e.type, untyped ? static_cast<unsigned char>(DT_UNKNOWN) : types.at(e.name));
    }
    // Types could come back through READDIRPLUS's attributes: never in this mode.
    if (untyped) {
      EXPECT_EQ(fs.Counts()["readdirplus"], 0u);
    }
  }
}

TEST(SlowFsListing, ABlockedListingHoldsTheStepAfterTheFirst) {
  // The threads are joined after the file system has let the listing go.
  std::atomic<int> steps{0}, stat_error{-1};
  std::atomic<bool> stat_done{false};
  std::vector<RawEntry> listed;
  std::jthread reader, other;
  SlowFs fs;
  MOUNTED_OR_SKIP(fs);
  std::set<std::string> expected;
  for (int i = 0; i < 2000; i++) {
    char name[64];
    std::snprintf(name, sizeof name, "a-rather-long-file-name-to-fill-the-steps-%04d", i);
    Touch(fs.BackingAt(name));
    expected.insert(name);
  }
  ASSERT_TRUE(fs.Block(SlowOp::Readdir));
  reader = std::jthread([&] { listed = ListRaw(fs.path(), 32 * 1024, [&] { steps++; }); });
  ASSERT_TRUE(fs.WaitUntilBlocked(1));
  EXPECT_EQ(steps.load(), 1);
  // The folder answers other calls while its listing is held.
  const std::string one = fs.At(*expected.begin());
  ASSERT_TRUE(FinishesSoon(other, stat_done, [&] {
    struct stat st {};
    stat_error = ErrorOf(stat(one.c_str(), &st));
  }));
  EXPECT_EQ(stat_error.load(), 0);
  EXPECT_EQ(steps.load(), 1);
  ASSERT_TRUE(fs.Release());
  reader.join();
  EXPECT_GT(steps.load(), 2);
  EXPECT_EQ(Names(listed), expected);
}

// The first listing block of one folder: its getdents64 waits with nothing
// read, while another folder (the root, here) lists at once, and the held
// listing then reads the whole folder.
TEST(SlowFsListing, AFirstListingBlockHoldsTheNamedFolderBeforeItsFirstEntry) {
  // The thread is joined after the file system has let the listing go.
  std::atomic<int> steps{0};
  std::atomic<bool> done{false};
  std::vector<RawEntry> listed;
  std::jthread reader;
  SlowFs fs;
  MOUNTED_OR_SKIP(fs);
  ASSERT_EQ(mkdir(fs.BackingAt("held").c_str(), 0755), 0);
  const std::set<std::string> expected{"a", "b", "c"};
  for (const std::string& name : expected) Touch(fs.BackingAt("held/" + name));
  Touch(fs.BackingAt("top"));
  ASSERT_TRUE(fs.Block(SlowOp::ReaddirFirst, "held"));
  reader = std::jthread([&] {
    listed = ListRaw(fs.At("held"), 32 * 1024, [&] { steps++; });
    done = true;
  });
  ASSERT_TRUE(fs.WaitUntilBlocked(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(steps.load(), 0) << "the first step was answered";
  EXPECT_FALSE(done.load());
  EXPECT_EQ(Names(ListRaw(fs.path())), (std::set<std::string>{"held", "top"}));
  ASSERT_TRUE(fs.Release());
  reader.join();
  EXPECT_EQ(Names(listed), expected);
  // A block without a name holds every folder's first listing, the root's too.
  ASSERT_TRUE(fs.Block(SlowOp::ReaddirFirst));
  done = false;
  reader = std::jthread([&] {
    listed = ListRaw(fs.path());
    done = true;
  });
  ASSERT_TRUE(fs.WaitUntilBlocked(1));
  EXPECT_FALSE(done.load());
  ASSERT_TRUE(fs.Release());
  reader.join();
  EXPECT_EQ(Names(listed), (std::set<std::string>{"held", "top"}));
}

TEST(SlowFsDelay, EveryRequestWaitsTheDelaySetAtStartOrLater) {
  SlowFsOptions options;
  options.delay_us = 20000;
  SlowFs fs(options);
  MOUNTED_OR_SKIP(fs);
  Touch(fs.BackingAt("f"));
  struct stat st {};
  auto start = Clock::now();
  ASSERT_EQ(stat(fs.At("f").c_str(), &st), 0);
  EXPECT_GE(MillisecondsSince(start), 20.0);
  // Longer than the few requests of a stat take at the first delay.
  ASSERT_TRUE(fs.SetDelay(150000));
  start = Clock::now();
  ASSERT_EQ(stat(fs.At("f").c_str(), &st), 0);
  EXPECT_GE(MillisecondsSince(start), 150.0);
}

// 32 threads each stat a name of their own in one folder, all at once.
double ThirtyTwoStatsAtOnce(const SlowFs& fs) {
  constexpr int kThreads = 32;
  for (int i = 0; i < kThreads; i++) Touch(fs.BackingAt("name-" + std::to_string(i)));
  std::latch ready(kThreads + 1);
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&, i] {
      const std::string path = fs.At("name-" + std::to_string(i));
      ready.arrive_and_wait();
      struct stat st {};
      if (stat(path.c_str(), &st) != 0) failed++;
    });
  }
  ready.arrive_and_wait();
  const auto start = Clock::now();
  for (auto& t : threads) t.join();
  const double ms = MillisecondsSince(start);
  EXPECT_EQ(failed.load(), 0);
  return ms;
}

TEST(SlowFsParallel, ThirtyTwoLookupsInOneFolderTakeTheTimeOfOne) {
  constexpr unsigned kDelayUs = 50000;
  constexpr double kDelayMs = kDelayUs / 1000.0;
  SlowFsOptions options;
  options.delay_us = kDelayUs;
  SlowFs fs(options);
  MOUNTED_OR_SKIP(fs);
  const double ms = ThirtyTwoStatsAtOnce(fs);
  std::printf("32 stats at once, %.0f ms each request: %.0f ms\n", kDelayMs, ms);
  // One at a time they would take 32 delays; side by side, one and the
  // threads' start. Half of the serial time tells the two apart even where
  // a busy machine is slow to run 32 threads.
  EXPECT_LT(ms, 16 * kDelayMs);
  EXPECT_GE(fs.Counts()["lookup"], 32u);
}

TEST(SlowFsParallel, SerialFolderOperationsTakeTheirTurns) {
  constexpr unsigned kDelayUs = 20000;
  constexpr double kDelayMs = kDelayUs / 1000.0;
  SlowFsOptions options;
  options.delay_us = kDelayUs;
  options.serial_dirops = true;
  SlowFs fs(options);
  MOUNTED_OR_SKIP(fs);
  const double ms = ThirtyTwoStatsAtOnce(fs);
  std::printf("32 stats at once, one lookup at a time, %.0f ms each request: %.0f ms\n", kDelayMs, ms);
  EXPECT_GE(ms, 32 * kDelayMs);
}

struct BlockCase {
  const char* what;
  SlowOp kind;
  // The call on `path`: 0 or its errno.
  std::function<int(const std::string& path)> call;
  // Whether the backing file at `path` shows the call's effect.
  std::function<bool(const std::string& path)> took_effect;
};

TEST(SlowFsBlock, HoldsExactlyTheNamedCallUntilReleased) {
  const BlockCase cases[] = {
      {"rename", SlowOp::Rename,
       [](const std::string& p) { return ErrorOf(rename(p.c_str(), (p + ".new").c_str())); },
       [](const std::string& p) { return !qmtest::Exists(p) && qmtest::Exists(p + ".new"); }},
      {"unlink", SlowOp::Unlink, [](const std::string& p) { return ErrorOf(unlink(p.c_str())); },
       [](const std::string& p) { return !qmtest::Exists(p); }},
      {"stat", SlowOp::Stat,
       [](const std::string& p) {
         struct stat st {};
         return ErrorOf(stat(p.c_str(), &st));
       },
       [](const std::string&) { return true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // What the threads write, then the threads, then the file system: it
    // lets every call go before the threads are joined, whatever fails
    // below.
    std::atomic<bool> done{false}, other_done{false};
    std::atomic<int> error{-1}, other_error{-1};
    std::jthread worker, other;
    SlowFs fs;
    MOUNTED_OR_SKIP(fs);
    ASSERT_EQ(mkdir(fs.BackingAt("held").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(fs.BackingAt("free").c_str(), 0755), 0);
    Touch(fs.BackingAt("held/a"));
    Touch(fs.BackingAt("free/b"));
    ASSERT_TRUE(fs.Block(c.kind, "a"));

    worker = std::jthread([&] {
      error = c.call(fs.At("held/a"));
      done = true;
    });
    ASSERT_TRUE(fs.WaitUntilBlocked(1));
    // The same call on another name goes through at once.
    const std::string free_b = fs.At("free/b");
    ASSERT_TRUE(FinishesSoon(other, other_done, [&] { other_error = c.call(free_b); }))
        << "the call on another name was held too";
    EXPECT_EQ(other_error.load(), 0);
    EXPECT_TRUE(c.took_effect(fs.BackingAt("free/b")));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(fs.Blocked(), 1);
    EXPECT_TRUE(qmtest::Exists(fs.BackingAt("held/a")));

    ASSERT_TRUE(fs.Release());
    worker.join();
    EXPECT_EQ(error.load(), 0);
    EXPECT_TRUE(c.took_effect(fs.BackingAt("held/a")));
    EXPECT_EQ(fs.Blocked(), 0);
  }
}

TEST(SlowFsScope, EndsTheMountAndTheDaemonEvenWithACallHeld) {
  std::atomic<bool> done{false};
  std::jthread held;
  std::string mount;
  {
    SlowFs fs;
    MOUNTED_OR_SKIP(fs);
    mount = fs.path();
    Touch(fs.BackingAt("a"));
    ASSERT_TRUE(fs.Block(SlowOp::Stat, "a"));
    held = std::jthread([&done, path = fs.At("a")] {
      struct stat st {};
      stat(path.c_str(), &st);
      done = true;
    });
    ASSERT_TRUE(fs.WaitUntilBlocked(1));
  }
  EXPECT_FALSE(qmtest::IsMountPoint(mount));
  for (const auto end = Clock::now() + std::chrono::seconds(5); !done && Clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(done.load());
}

TEST(SlowFsCounts, CountsEachKindUntilReset) {
  SlowFsOptions options;
  options.refuse_noreplace = true;
  SlowFs fs(options);
  MOUNTED_OR_SKIP(fs);
  for (const char* name : {"a", "b", "c"}) Touch(fs.BackingAt(name));
  ASSERT_TRUE(fs.ResetCounts());
  ASSERT_EQ(rename(fs.At("a").c_str(), fs.At("a2").c_str()), 0);
  ASSERT_EQ(rename(fs.At("b").c_str(), fs.At("b2").c_str()), 0);
  ASSERT_NE(renameat2(AT_FDCWD, fs.At("c").c_str(), AT_FDCWD, fs.At("c2").c_str(), RENAME_NOREPLACE), 0);
  ASSERT_EQ(link(fs.At("c").c_str(), fs.At("c3").c_str()), 0);
  ASSERT_EQ(unlink(fs.At("a2").c_str()), 0);
  ASSERT_EQ(unlink(fs.At("b2").c_str()), 0);
  ListRaw(fs.path());

  auto counts = fs.Counts();
  EXPECT_EQ(counts["rename"], 3u);
  EXPECT_EQ(counts["rename_noreplace"], 1u);
  EXPECT_EQ(counts["rename_refused"], 1u);
  EXPECT_EQ(counts["link"], 1u);
  EXPECT_EQ(counts["unlink"], 2u);
  EXPECT_GE(counts["lookup"], 1u);
  EXPECT_GE(counts["readdir"] + counts["readdirplus"], 1u);

  ASSERT_TRUE(fs.ResetCounts());
  counts = fs.Counts();
  EXPECT_EQ(counts["rename"], 0u);
  EXPECT_EQ(counts["link"], 0u);
  EXPECT_EQ(counts["unlink"], 0u);
  EXPECT_EQ(counts["readdir"] + counts["readdirplus"], 0u);
}

}  // namespace

namespace {

// The kernel tells whether it keeps a name without asking the file
// system: where the mount lets it keep names, after a lookup and a second
// one (a name that came with the listing is checked once more before it is
// trusted); where it keeps nothing, never, and asking costs no request.
TEST(SlowFsKernelCache, TheKernelSaysWhetherItKeptAName) {
  struct Case {
    double entryTimeout;
    bool kept;
  };
  for (const Case c : {Case{1, true}, Case{0, false}}) {
    SCOPED_TRACE(c.entryTimeout);
    SlowFs fs(SlowFsOptions{.entry_timeout = c.entryTimeout, .attr_timeout = c.entryTimeout});
    MOUNTED_OR_SKIP(fs);
    Touch(fs.BackingAt("listed"));
    Touch(fs.BackingAt("named"));
    DIR* listing = opendir(fs.path().c_str());  // the names come with their entries
    ASSERT_NE(listing, nullptr);
    while (readdir(listing) != nullptr) {
    }
    closedir(listing);
    const int folder = open(fs.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (const char* name : {"listed", "named"}) {
      struct stat st {};
      for (int lookups = 0; lookups < 2; ++lookups)
        ASSERT_EQ(fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW), 0);
      ASSERT_TRUE(fs.ResetCounts());
      const std::optional<bool> kept = qm::KernelKeepsName(folder, name);
      ASSERT_TRUE(kept.has_value()) << "this kernel cannot tell";
      EXPECT_EQ(*kept, c.kept) << name;
      const qmtest::SlowFsCounts counts = fs.Counts();
      EXPECT_EQ(counts.count("lookup") ? counts.at("lookup") : 0u, 0u) << "asking reached the file system";
    }
    EXPECT_EQ(qm::KernelKeepsName(folder, "missing-and-never-asked").value_or(true), false);
    close(folder);
  }
}

}  // namespace
