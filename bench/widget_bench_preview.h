// SPDX-License-Identifier: MIT
// widget-bench's preview mode: one keystroke in Find & replace's Replace
// prompt, through the real window and real keys, until the prompt's count is
// complete and its list drawn (widget_bench_preview.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class TForm1;

namespace qm::bench {

// The steps of widget-bench that the mode shares with the other modes
// (widget_bench.cpp), handed in by its dispatch: the shown window, a fill
// until drawn, Select all, the work folders and their names, and the
// report's line.
struct WindowBenchSteps {
  TForm1& (*showWindow)();
  double (*fillSeconds)(TForm1& form, const std::string& folder, int expected);
  void (*selectAllRows)(TForm1& form, int expected);
  std::vector<std::string> (*workNames)(std::size_t count, bool lower);
  void (*createFiles)(const std::string& folder, const std::vector<std::string>& names);
  std::string (*emptyWorkFolder)(const std::string& root, const std::string& kind, std::size_t count);
  std::vector<std::string> (*folderNames)(const std::string& folder);
  void (*report)(int entries, const std::vector<const char*>& keys,
                 const std::vector<std::vector<double>>& samples, const std::string& more);
};

// `widget-bench preview ROOT COUNT RUNS`: COUNT selected files, Find
// answered with a text in every name, then RUNS keys typed one at a time
// into the Replace prompt, which is then cancelled. Prints entries=N
// seconds=S,... ping_ms=X,... key_shown_ms=X,...
int Preview(const std::string& root, std::size_t count, int runs, const WindowBenchSteps& steps);

}  // namespace qm::bench
