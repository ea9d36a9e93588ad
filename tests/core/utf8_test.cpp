// SPDX-License-Identifier: MIT
#include "core/utf8.h"

#include <gtest/gtest.h>

namespace {

// Runs byte strings through the UTF-8 check and the repair, comparing both with a table of
// well-formed and malformed input.
struct Utf8Case {
  const char* name;
  std::string input;
  bool valid;
  std::string repaired;
};

// EF BF BD is U+FFFD, the replacement character. Each rejected byte gets its own: the three-byte
// surrogate ED A0 80 becomes three, the cut-off E2 82 two.
const Utf8Case kCases[] = {
    {"ascii", "plain.txt", true, "plain.txt"},
    {"two-byte", "caf\xC3\xA9", true, "caf\xC3\xA9"},
    {"four-byte", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
    {"lone latin-1", "caf\xE9.txt", false, "caf\xEF\xBF\xBD.txt"},
    {"overlong slash", "\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"truncated at end", "ab\xE2\x82", false, "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"embedded NUL", std::string("a\0b", 3), true, std::string("a\0b", 3)},
};

TEST(Utf8, ValidatesAndRepairsByteStrings) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qm::IsValidUtf8(c.input), c.valid);
    EXPECT_EQ(qm::ToValidUtf8(c.input), c.repaired);
    // Whatever the input, the repaired text must itself pass the check.
    EXPECT_TRUE(qm::IsValidUtf8(qm::ToValidUtf8(c.input)));
  }
}

}  // namespace
