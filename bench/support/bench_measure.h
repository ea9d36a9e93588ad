// SPDX-License-Identifier: MIT
// Timing helpers for the benchmark: child commands in a chosen locale, the
// core fill in this process, and the core fill's peak memory measured in a
// fresh child process.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace qm::bench {

double NowSeconds() noexcept;

// The median of a set of samples, with the smallest and the largest, and
// how many there were (a figure given by itself is one).
struct Spread {
  double median = -1, min = -1, max = -1;
  int rounds = 1;
  bool Known() const { return median >= 0; }
};
Spread Summarise(std::vector<double> samples);

// Runs every contender once in turn, ours first and then each reference,
// `rounds` times over (so that a change in the machine's load falls on all
// of them alike), and gives each one's timings (seconds) in its own list.
std::vector<std::vector<double>> Interleave(int rounds,
                                            const std::vector<std::function<double()>>& contenders);

// Samples as they go between the programs: "0.5,0.25,1" after "key=".
std::string FormatSamples(const std::vector<double>& samples);
std::vector<double> FindSamples(const std::string& text, const std::string& key);

// The read floor: the seconds it takes to read the folder's entries with
// plain getdents64 calls into one buffer, without a status call, a name
// copied out or a sort. No fill of the list can take less.
double ReadFloorSeconds(const std::string& folder);
// The floor of a fill: the folder read as above, and its names put in name
// order the plain way: each name's collation key made once (strxfrm of its
// upper-case key, as the reference comparison orders them), then a sort of
// the keys. Dot names are left out, as the list leaves them out.
double ReadAndSortSeconds(const std::string& folder);

struct CommandOutcome {
  double seconds = 0;  // wall time from start to exit
  int status = -1;     // exit status, -1 when it did not exit normally
  std::string out;     // standard output, when captured
};

// Runs argv[0] (looked up on PATH) with LC_ALL set to `locale` (the other
// locale variables removed) and the extra NAME=VALUE settings, standard
// output captured or sent to /dev/null, and waits for it.
CommandOutcome RunCommand(const std::vector<std::string>& argv, const std::string& locale, bool captureOutput,
                          const std::vector<std::string>& extraEnv = {});

// What one core fill in a fresh process measured.
struct FillReport {
  std::size_t entries = 0;
  double seconds = 0;
  double peakBytes = 0;      // rise of the peak resident size over the fill
  double residentBytes = 0;  // rise of the resident size, the fill done
  double keptBytes = 0;      // bytes the filled list's texts and index take
};

// The child side: fills from `folder` under `locale` and prints a report
// line on standard output. Returns the process exit status.
int FillChildMain(const std::string& folder, const std::string& locale);

// The parent side: runs `self --fill-child folder locale` and reads it.
FillReport RunFillChild(const std::string& self, const std::string& folder, const std::string& locale);

// The number after "key=" on a line of `text`, or a negative value.
double FindValue(const std::string& text, const std::string& key);

}  // namespace qm::bench
