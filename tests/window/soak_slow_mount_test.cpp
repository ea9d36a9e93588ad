// SPDX-License-Identifier: MIT
// Random commands on a slow mount where every move is a link and an unlink
// (as on sshfs), each cancelled at a random moment or left to finish:
// UPPER CASE, lower case, Find & replace, Undo, Redo and Delete. After
// every step each file's contents are under exactly one name, with one
// link, nothing but Delete takes a file away, and every entry names a file.
//
// QM_SOAK_SEED picks the sequence (the default comes from the clock and is
// printed); QM_SOAK_SLOW_STEPS sets the number of steps; QM_SOAK_VERBOSE=1
// prints every step.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "answer_dialogs.h"
#include "pump.h"
#include "slow_window.h"

namespace {

using namespace qmtest::slow_window;
using namespace qmtest::answer;

constexpr unsigned long long kDefaultSteps = 12;  // in `make test`; `make soak` runs more
constexpr int kFiles = 300;

unsigned long long EnvNumber(const char* name, unsigned long long fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// Each file's contents, by name, read from the backing folder; a file with
// a second name, or contents under two names, fails the test.
std::map<std::string, std::string> ContentsByName(const std::string& folder) {
  std::map<std::string, std::string> files;
  std::set<std::string> contents;
  for (const std::string& name : FolderNames(folder)) {
    struct stat st {};
    EXPECT_EQ(lstat((folder + "/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_nlink, 1u) << name << " has a second name";
    std::string text = qmtest::ReadFile(folder + "/" + name);
    EXPECT_TRUE(contents.insert(text).second) << "the contents " << text << " are under two names";
    files.emplace(name, std::move(text));
  }
  return files;
}

std::set<std::string> ContentsOf(const std::map<std::string, std::string>& files) {
  std::set<std::string> contents;
  for (const auto& [name, text] : files) contents.insert(text);
  return contents;
}

class SlowSoak {
 public:
  explicit SlowSoak(unsigned long long seed) : random_(seed), w_(SlowFsOptions{.refuse_noreplace = true}) {}

  bool Start() {
    if (w_.fs.state() != SlowFs::State::Mounted) return false;
    AddFiles(kFiles);
    w_.form->DirectoryEdit1->SetDirectory(w_.fs.path());
    before_ = ContentsOf(ContentsByName(w_.fs.backing()));
    return true;
  }
  SlowFs& fs() { return w_.fs; }

  // One command, cancelled or not; then the checks.
  void Step(unsigned long long n, bool verbose) {
    const int command = static_cast<int>(random_() % 6);
    const bool cancel = random_() % 2 == 0;
    const double cancelAt = 500.0 + static_cast<double>(random_() % 1000);
    static const char* const kNames[] = {"UPPER CASE", "lower case", "Find & replace",
                                         "Undo",       "Redo",       "Delete"};
    if (verbose) std::printf("[ soak     ] %llu: %s%s\n", n, kNames[command], cancel ? ", cancelled" : "");
    SCOPED_TRACE(std::to_string(n) + ": " + kNames[command]);
    ASSERT_TRUE(w_.fs.SetDelay(1000));
    ProgressWatch watch(kNames[command]);
    if (cancel)
      watch.cancelWhen = [cancelAt](const ProgressWatch::Sight& s) { return s.sinceStartMs >= cancelAt; };
    watch.Start();
    Run(command);
    watch.Stop();
    if (watch.cancelClicked) ++cancelledWhileWorking;
    qmtest::PumpFor(150ms);  // a move left to finish on its own
    ASSERT_TRUE(w_.fs.SetDelay(0));
    Check(command == 5);
    if (CountFiles() < kFiles / 3) {
      AddFiles(kFiles / 2);
      w_.form->ButtonRefresh->Click();
      before_ = ContentsOf(ContentsByName(w_.fs.backing()));
    }
  }

  // Steps whose Cancel was clicked while their command still worked.
  unsigned long long cancelledWhileWorking = 0;

 private:
  void Run(int command) {
    switch (command) {
      case 0: w_.SelectAll(), w_.form->ButtonUpperCase1->Click(); break;
      case 1: w_.SelectAll(), w_.form->ButtonLowerCase->Click(); break;
      case 2: {
        static const char* const kFind[] = {"f", "F", "0", "1"};
        static const char* const kReplace[] = {"g", "F", "x", "00"};
        w_.SelectAll();
        qmtest::AnswerDialogs([&] { w_.form->ButtonFindReplace->Click(); },
                              {Ok(kFind[random_() % 4]), Ok(kReplace[random_() % 4])});
        break;
      }
      case 3: w_.Keys(XK_z, {XK_Control_L}); break;
      case 4: w_.Keys(XK_z, {XK_Control_L, XK_Shift_L}); break;
      default:
        w_.SelectAll();
        qmtest::AnswerNextDialog([&] { w_.form->ButtonDelete->Click(); }, kYes);
        break;
    }
  }

  // Every file under one name, the same contents as before the step (Delete
  // only takes some away), and every entry naming a file of the folder.
  void Check(bool deleted) {
    const std::set<std::string> now = ContentsOf(ContentsByName(w_.fs.backing()));
    if (deleted) {
      for (const std::string& text : now) EXPECT_TRUE(before_.contains(text)) << "new contents " << text;
    } else {
      EXPECT_EQ(now, before_) << "a file was lost or made";
    }
    before_ = now;
    const Names onDisk = FolderNames(w_.fs.backing());
    const std::set<std::string> files(onDisk.begin(), onDisk.end());
    for (const std::string& entry : Entries(w_.list())) {
      EXPECT_TRUE(files.contains(entry)) << "the entry " << entry << " names no file";
    }
  }

  int CountFiles() { return static_cast<int>(FolderNames(w_.fs.backing()).size()); }

  void AddFiles(int count) {
    for (int i = 0; i < count; ++i, ++made_) {
      qmtest::Touch(w_.fs.BackingAt(FileName(made_)), "contents " + std::to_string(made_));
    }
  }

  std::mt19937_64 random_;
  SlowFolderWindow w_;
  std::set<std::string> before_;
  int made_ = 0;
};

TEST(SoakOnASlowMount, CancelledOrNotEveryStepLeavesEachFileUnderOneName) {
  RING_OR_SKIP();
  const unsigned long long seed =
      EnvNumber("QM_SOAK_SEED", static_cast<unsigned long long>(Clock::now().time_since_epoch().count()));
  const unsigned long long steps = EnvNumber("QM_SOAK_SLOW_STEPS", kDefaultSteps);
  const bool verbose = EnvNumber("QM_SOAK_VERBOSE", 0) != 0;
  std::printf("[ soak     ] QM_SOAK_SEED=%llu QM_SOAK_SLOW_STEPS=%llu\n", seed, steps);
  SlowSoak soak(seed);
  MOUNTED_OR_SKIP(soak.fs());
  ASSERT_TRUE(soak.Start());
  const ReleaseLater safety(soak.fs(), std::chrono::hours(24));
  for (unsigned long long n = 0; n < steps; ++n) {
    soak.Step(n, verbose);
    if (HasFailure()) {
      ADD_FAILURE() << "replay: QM_SOAK_SEED=" << seed << " QM_SOAK_SLOW_STEPS=" << n + 1;
      return;
    }
  }
  std::printf(
      "[ soak     ] %llu steps, %llu of them cancelled while working; every file under one name after each\n",
      steps, soak.cancelledWhileWorking);
}

}  // namespace
