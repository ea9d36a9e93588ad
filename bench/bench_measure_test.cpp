// SPDX-License-Identifier: MIT
// The benchmark's own arithmetic: a figure it reports must not flatter.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_measure.h"

namespace {

using qm::bench::Spread;

TEST(Summarise, MedianAndRangeNotTheBestRun) {
  const struct {
    std::vector<double> samples;
    double median, min, max;
  } cases[] = {
      {{0.9, 0.1, 0.5}, 0.5, 0.1, 0.9},
      {{4, 1, 3, 2}, 2.5, 1, 4},
      {{7}, 7, 7, 7},
  };
  for (const auto& c : cases) {
    const Spread s = qm::bench::Summarise(c.samples);
    EXPECT_DOUBLE_EQ(s.median, c.median);
    EXPECT_DOUBLE_EQ(s.min, c.min);
    EXPECT_DOUBLE_EQ(s.max, c.max);
  }
  EXPECT_FALSE(qm::bench::Summarise({}).Known());
}

TEST(Interleave, RunsTheContendersInTurnRoundAfterRound) {
  std::string order;
  const auto samples = qm::bench::Interleave(3, {[&] {
                                                   order += 'o';
                                                   return 1.0;
                                                 },
                                                 [&] {
                                                   order += 'r';
                                                   return 2.0;
                                                 }});
  EXPECT_EQ(order, "ororor");
  EXPECT_EQ(samples, (std::vector<std::vector<double>>{{1, 1, 1}, {2, 2, 2}}));
}

TEST(Samples, GoThroughTextUnchangedAndOnlyAfterTheirWholeKey) {
  const std::vector<double> samples{0.5, 0.125, 3};
  const std::string text = "entries=3 floor_seconds=9 seconds=" + qm::bench::FormatSamples(samples) + " x=1";
  EXPECT_EQ(qm::bench::FindSamples(text, "seconds"), samples);
  EXPECT_EQ(qm::bench::FindSamples(text, "floor_seconds"), std::vector<double>{9});
  EXPECT_TRUE(qm::bench::FindSamples(text, "missing").empty());
  EXPECT_DOUBLE_EQ(qm::bench::FindValue(text, "seconds"), 0.5);
}

TEST(ReadFloor, ReadsAFolderAndRefusesWhatIsNone) {
  char dir[] = "/tmp/quillmark-floor-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  EXPECT_GE(qm::bench::ReadFloorSeconds(dir), 0);
  rmdir(dir);
  EXPECT_THROW(qm::bench::ReadFloorSeconds(dir), std::runtime_error);
}

}  // namespace
