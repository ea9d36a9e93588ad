// SPDX-License-Identifier: MIT
// Recovery at the start never holds the window: a command cut off in a
// folder that gives no answer (a dead mount) waits for a later start,
// while the window shows, answers, and fills its start folder.
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/journal.h"
#include "file_list_rows.h"
#include "progress_watch.h"
#include "pump.h"
#include "shown_form.h"
#include "slow_fs.h"
#include "temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// HOME is read at each call, so the test plants and later reads the journal at the same path as
// long as HOME stays the same.
std::string JournalPath() { return std::string(std::getenv("HOME")) + "/.local/state/quillmark/journal"; }

std::vector<qm::JournaledCommand> JournalNow() {
  std::ifstream in(JournalPath(), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return qm::journal_format::Parse(bytes.str());
}

// The longest time the main loop went without turning, from a timer that
// should run every 10 ms.
struct LoopWatch {
  LoopWatch() {
    // The timer keeps a bare pointer to this object, so the object must stay in place until the
    // destructor removes the source.
    source = g_timeout_add(
        10,
        [](gpointer data) {
          auto* self = static_cast<LoopWatch*>(data);
          const auto now = Clock::now();
          // A stall shows up at the first run after it: gaps of 10, 250 and 10 ms leave 250 here.
          self->longest = std::max(self->longest, now - self->last);
          self->last = now;
          return gboolean{G_SOURCE_CONTINUE};
        },
        this);
  }
  ~LoopWatch() { g_source_remove(source); }
  Clock::time_point last = Clock::now();
  Clock::duration longest{};
  guint source = 0;
};

TEST(RecoveryAtStart, AFolderThatGivesNoAnswerWaitsWhileTheWindowGoesOn) {
  qmtest::SlowFs fs;
  MOUNTED_OR_SKIP(fs);
  std::filesystem::create_directory(fs.BackingAt("held"));
  // The name carries the record's token, "dead", as if the rename of x to X stopped halfway.
  qmtest::WriteFile(fs.BackingAt("held/.qm-rename-dead-0.tmp"), "x");
  qmtest::TempDir start;
  qmtest::WriteFile(start / "a", "a");
  qmtest::WriteFile("Quillmark.ini", start.path() + "\n");

  qm::JournaledCommand cut;
  cut.id = 7;
  cut.folder = fs.At("held");
  cut.token = "dead";
  cut.moves.Add("x", "X");
  cut.planned = 1;
  // The record gets a begin and a plan but no end, so it reads back as a command cut off. It must
  // be on disk before the form is made.
  std::string bytes(qm::journal_format::Header());
  qm::journal_format::AppendBegin(bytes, cut);
  qm::journal_format::AppendPlan(bytes, cut.id, cut.moves, 0, 1);
  std::filesystem::create_directories(std::filesystem::path(JournalPath()).parent_path());
  qmtest::WriteFile(JournalPath(), bytes);

  ASSERT_TRUE(fs.Block(qmtest::SlowOp::ReaddirFirst, "held"));
  // Ten seconds outlasts the 6 s wait below, so the folder stays blocked through that check.
  qmtest::ReleaseLater safety(fs, 10s);
  LoopWatch loop;
  const auto began = Clock::now();
  {
    qmtest::ShownForm form;
    // The wait is looser than the 4 s limit below: a list filled after 5 s passes here and fails
    // there as too slow.
    EXPECT_TRUE(qmtest::WaitUntil([&] { return form->FileListBox1->Items.Count() == 1; }, 6000ms))
        << "the start folder is filled once recovery gives up on the folder";
    EXPECT_LT(Clock::now() - began, 4s);
    EXPECT_EQ(qmtest::Entries(form->FileListBox1), std::vector<std::string>{"a"});
  }
  // The form is already gone here, so stalls while it closed can count too.
  EXPECT_LT(loop.longest, 200ms)
      << "the main loop went " << std::chrono::duration_cast<std::chrono::milliseconds>(loop.longest).count()
      << " ms without turning";
  const auto commands = JournalNow();
  // This must stop the test on a wrong count, since the next check indexes the first record.
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_FALSE(commands[0].ended) << "the record waits for a later start";
  fs.Release();
  EXPECT_TRUE(qmtest::Exists(fs.BackingAt("held/.qm-rename-dead-0.tmp"))) << "nothing moved meanwhile";
}

}  // namespace
