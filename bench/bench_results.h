// SPDX-License-Identifier: MIT
// The results file of a benchmark run (build/bench/results.json): every
// line of the table with both sides' medians, ranges and rounds, the
// requests per file, what was left out, and the run's own facts (when,
// which commit, on what machine, under what load). bench/bench_report.py
// makes doc/benchmarks.md and the README's figures from it.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "bench_table.h"
#include "request_meter.h"

namespace qm::bench {

// The 1, 5 and 15 minute load averages, or -1 each where /proc has none.
using LoadAverages = std::array<double, 3>;
LoadAverages ReadLoadAverages();

// The requests per file of one measured part, on a slow or network mount.
struct RequestNote {
  std::string measure;  // "" for the reference below the same measure
  std::string who;      // "ours" or the reference
  RequestCounts counts;
};

// What is printed after the table and kept beside it.
struct Notes {
  std::vector<RequestNote> requests;
  std::vector<std::string> mounts;   // the mounts' own figures
  std::vector<std::string> leftOut;  // rows left out, and why
};

// The facts of the run that go with its figures.
struct RunFacts {
  std::string started{}, finished{};  // UTC, ISO 8601
  std::string commit{};               // of the source tree; "+ changes" when it differs from it
  std::string kernel{};               // uname: system, release, version, machine
  std::string processor{};            // the model /proc/cpuinfo names
  long processors = 0;                // online
  double memoryBytes = -1;
  LoadAverages loadBefore{-1, -1, -1}, loadAfter{-1, -1, -1};
  int rounds = 0, slowRounds = 0, exfatRounds = 0;
  std::string root{}, rootFileSystem{};  // the bench folders, and the file system they are on
  std::vector<std::string> arguments{};
};

// The current time, UTC, as 2026-12-18T07:30:00Z.
std::string UtcNow();

// Fills in what the machine says of itself: the kernel, the processors,
// the memory, the file system of `facts.root`, and the commit of the tree
// at `sourceDir`.
void ReadMachineFacts(RunFacts& facts, const std::string& sourceDir);

// Writes the whole run to `path` as JSON (through a file beside it, so that
// a reader never sees half of it).
void WriteResultsJson(const std::string& path, const RunFacts& facts, const Table& table, const Notes& notes);

}  // namespace qm::bench
