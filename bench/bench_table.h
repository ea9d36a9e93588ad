// SPDX-License-Identifier: MIT
// The benchmark's table: every figure of a run, with what it is measured
// against and its target, printed line by line as it comes in and kept for
// the results file (bench_results.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "bench_measure.h"

namespace qm::bench {

// One line of the table: a figure of ours, what it is measured against, and
// the target. A time is compared as a ratio of the medians to the reference
// (and to the read floor, for a fill); a memory figure (bytes per entry) by
// its value.
struct Line {
  std::string measure{};  // "" continues the line above; two spaces: a detail of it
  std::string locale{};
  std::size_t entries = 0;
  Spread ours{};
  bool bytes = false;       // ours is a value (bytes per entry, or `unit`), not seconds
  std::string reference{};  // "" when there is none
  Spread referenceSeconds{};
  std::optional<double> target{};  // bound on the ratio (on the value for bytes)
  Spread floorSeconds{};           // the floor's own time, measured in the same run
  const char* unit = "B";          // of a value
  bool headline = false;           // one of the few figures the README shows
  std::string group{};             // the --only group it was measured in (Table sets it)
  // What the target is set against: the floor, the least that a safe way
  // of doing the same can take there. Where it is measured (a plain loop of
  // the safe route, or the toolkit's own calls alone), its time is
  // floorSeconds; where it is not a time of its own, floorLevel gives it in
  // the target's terms: over the reference's median (requests per file over
  // the reference's, or 1 where the reference itself is the floor), or a
  // value in `unit`.
  std::string floorWhat{};
  double floorLevel = -1;
  std::string whyMissed{};  // shown where the target is missed
};

class Table {
 public:
  void Header() const;
  // The group of the lines added from now on.
  void Group(std::string group) { group_ = std::move(group); }
  // A target with a floor is at least the floor and at most a tenth over
  // it: one outside that is set to a tenth over the floor measured.
  void Add(Line line);
  // Whether every line with a target met it.
  bool AllMet() const;
  // Whether any line has a target at all.
  bool AnyTarget() const;
  const std::vector<Line>& lines() const noexcept { return lines_; }

  // Ours over the reference's median, or -1 where there is none (or ours is
  // a value).
  static double Ratio(const Line& l);
  // Ours over the floor's median, or -1.
  static double FloorRatio(const Line& l);
  // The floor in the target's terms (over the reference's median, or a
  // value), or -1 where the line has none.
  static double FloorLevel(const Line& l);
  // 1 met, 0 missed, -1 no target.
  static int Met(const Line& l);

 private:
  static void Print(const Line& l);

  std::vector<Line> lines_;
  std::string group_;
};

}  // namespace qm::bench
