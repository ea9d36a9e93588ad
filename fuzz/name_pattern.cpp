// SPDX-License-Identifier: MIT
// qm::MatchesNamePattern against a recursive matcher that follows the
// pattern rule word for word ("*" any run of bytes, none included, "?" any
// one byte, every other byte itself), memoised so that long stars stay
// cheap. The function under test must also stay fast: libFuzzer's timeout
// catches a pattern that makes it backtrack exponentially.
//
// Input: the pattern, ended by a backslash and one more byte ("\\\\" is a
// literal backslash), then the name.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/listing.h"
#include "fuzz_support.h"

namespace {

class ReferenceMatcher {
 public:
  ReferenceMatcher(std::string_view pattern, std::string_view name)
      : pattern_(pattern), name_(name), memo_((pattern.size() + 1) * (name.size() + 1), kUnknown) {}

  bool Matches() { return Match(0, 0); }

 private:
  static constexpr signed char kUnknown = -1;

  // Does pattern[p..] match name[n..]?
  bool Match(std::size_t p, std::size_t n) {
    signed char& known = memo_[p * (name_.size() + 1) + n];
    if (known != kUnknown) return known;
    bool result;
    if (p == pattern_.size()) {
      result = n == name_.size();
    } else if (pattern_[p] == '*') {
      // The star takes no byte, or one byte and stays.
      result = Match(p + 1, n) || (n < name_.size() && Match(p, n + 1));
    } else if (n == name_.size()) {
      result = false;
    } else if (pattern_[p] == '?' || pattern_[p] == name_[n]) {
      result = Match(p + 1, n + 1);
    } else {
      result = false;
    }
    known = result;
    return result;
  }

  std::string_view pattern_;
  std::string_view name_;
  std::vector<signed char> memo_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string pattern = input.ConsumeRandomLengthString(512);
  const std::string name = input.ConsumeRemainingBytesAsString();

  const bool got = qm::MatchesNamePattern(pattern, name);
  // The recursion is as deep as pattern plus name: keep it short.
  if (pattern.size() + name.size() <= 2048) {
    const bool expected = ReferenceMatcher(pattern, name).Matches();
    qmfuzz::Check(got == expected,
                  expected ? "MatchesNamePattern missed a match" : "MatchesNamePattern matched wrongly",
                  {{"pattern", pattern}, {"name", name}});
  }
  // "*" matches every name; a pattern without wildcards only itself.
  qmfuzz::Check(qm::MatchesNamePattern("*", name), "\"*\" did not match", {{"name", name}});
  if (name.find_first_of("*?") == std::string::npos) {
    qmfuzz::Check(qm::MatchesNamePattern(name, name), "a plain name did not match itself", {{"name", name}});
  }
  return 0;
}
