// SPDX-License-Identifier: MIT
#include "failure_recap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qmtest {

namespace {

// Gathers failed assertions as they are reported and prints them when the test program ends.
// OnTestStart sets the name that OnTestPartResult puts before file, line and message; outside a
// test a placeholder stands there, so a failure in a suite's set-up is listed too.
class FailureRecap final : public testing::EmptyTestEventListener {
 public:
  // The framework holds its own lock while it reports a result, so the
  // test's name is taken as it starts.
  void OnTestStart(const testing::TestInfo& test) override {
    current_ = std::string(test.test_suite_name()) + "." + test.name();
  }
  void OnTestEnd(const testing::TestInfo&) override { current_ = "(outside a test)"; }
  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (!result.failed()) return;
    std::string line = current_ + "\n  ";
    line += result.file_name() ? result.file_name() : "(unknown file)";
    line += ":" + std::to_string(result.line_number()) + "\n";
    line += result.message();
    failures_.push_back(std::move(line));
  }
  // The framework prints its summary at the end of an iteration, which comes before this call.
  void OnTestProgramEnd(const testing::UnitTest&) override {
    if (failures_.empty()) return;
    std::printf("\nFailed assertions, as they were reported:\n");
    for (const std::string& f : failures_) std::printf("\n%s\n", f.c_str());
    std::fflush(stdout);
  }

 private:
  std::string current_ = "(outside a test)";
  std::vector<std::string> failures_;
};

}  // namespace

// The listener list takes ownership and deletes the object.
void RecapFailuresAtTheEnd() { testing::UnitTest::GetInstance()->listeners().Append(new FailureRecap); }

}  // namespace qmtest
