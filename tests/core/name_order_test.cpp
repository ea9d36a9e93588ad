// SPDX-License-Identifier: MIT
#include "core/name_order.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <string>
#include <vector>

#include "thread_locale.h"

namespace {

using qmtest::ThreadLocale;

// Reduces a comparison result to -1, 0 or 1, since only its sign is compared: for -7 this is 0 - 1
// = -1.
int Sign(int v) { return (v > 0) - (v < 0); }

struct UpperCase {
  const char* locale;
  std::string name;
  std::string upper;
};

// The key may differ in length from the name: dotless i shrinks from two bytes to one, and U+0250
// grows from two to three, so a mapping in place would not do. Bytes that form no character pass
// through while those around them are still mapped.
const UpperCase kUpperCases[] = {
    {"C", "abc_xyz-Q09", "ABC_XYZ-Q09"},
    {"C", "caf\xC3\xA9", "CAF\xC3\xA9"},  // no multibyte characters in C
    {"C", "caf\xE9", "CAF\xE9"},
    {"C.UTF-8", "caf\xC3\xA9", "CAF\xC3\x89"},
    {"C.UTF-8", "\xCE\xB1\xCE\xB2\xCE\xB3", "\xCE\x91\xCE\x92\xCE\x93"},  // Greek
    {"C.UTF-8", "\xC4\xB1x", "IX"},                                       // dotless i: shorter
    {"C.UTF-8", "\xC9\x90", "\xE2\xB1\xAF"},                              // U+0250: longer
    {"C.UTF-8",
     "stra\xC3\x9F"
     "e",
     "STRA\xC3\x9F"
     "E"},                                          // sharp s has no capital
    {"C.UTF-8", "caf\xE9 ok", "CAF\xE9 OK"},        // invalid byte kept
    {"C.UTF-8", "ab\xE2\x82", "AB\xE2\x82"},        // incomplete at the end
    {"C.UTF-8", "\xE2\x82x\xC3", "\xE2\x82X\xC3"},  // broken in the middle
    {"C.UTF-8", "\xED\xA0\x80z", "\xED\xA0\x80Z"},  // surrogate: invalid
    {"en_US.UTF-8", "r\xC3\xA9sum\xC3\xA9", "R\xC3\x89SUM\xC3\x89"},
    {"en_US.UTF-8",
     "\xF0\x9F\x98\x80"
     "a",
     "\xF0\x9F\x98\x80"
     "A"},
};

TEST(NameOrder, UpperKeyMapsEveryCharacterAndKeepsBrokenBytes) {
  for (const auto& c : kUpperCases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.name);
    // Set before the key is made, as the same bytes map differently by locale: "caf\xC3\xA9" keeps
    // its last two bytes in C but not in C.UTF-8.
    const ThreadLocale scope(c.locale);
    ASSERT_TRUE(scope.ok()) << "locale " << c.locale << " is not installed";
    EXPECT_EQ(qm::UpperKey(c.name), c.upper);
  }
}

struct CompareCase {
  const char* locale;
  std::string a;
  std::string b;
  int sign;
};

// The underscore lies between "Z" and "a" in ASCII, so "a" before "_" holds only if keys are upper
// case. Digits are not read as numbers: "file10" precedes "file9" because "1" precedes "9".
const CompareCase kCompareCases[] = {
    {"C", "B", "_a", -1},
    {"C", "a", "_", -1},
    {"C", "a", "Z", -1},
    {"C", "README", "readme", 0},
    {"C", "abc", "ab", 1},
    {"C", "caf\xE9", "cafe", 1},
    {"C.UTF-8", "B", "_a", -1},
    {"C.UTF-8", "README", "readme", 0},
    {"C.UTF-8", "\xC3\xA9", "f", 1},  // code point order
    {"C.UTF-8", "\xC3\xA9", "\xC3\x89", 0},
    {"en_US.UTF-8", "_a", "B", -1},  // punctuation counts only on a later level
    {"en_US.UTF-8", "\xC3\xA9t\xC3\xA9", "f", -1},
    {"en_US.UTF-8", "README", "readme", 0},
    {"en_US.UTF-8", "file10", "file9", -1},
};

TEST(NameOrder, ComparesUpperCaseKeysWithTheLocaleCollation) {
  for (const auto& c : kCompareCases) {
    SCOPED_TRACE(std::string(c.locale) + ": " + c.a + " vs " + c.b);
    const ThreadLocale scope(c.locale);
    ASSERT_TRUE(scope.ok()) << "locale " << c.locale << " is not installed";
    EXPECT_EQ(Sign(qm::CompareNames(c.a, c.b)), c.sign);
    // Swapping the arguments must flip the sign, and equal names must stay equal both ways; a sort
    // relies on this.
    EXPECT_EQ(Sign(qm::CompareNames(c.b, c.a)), -c.sign);
  }
}

TEST(NameOrder, InsertSortedPutsAnEqualNameJustBeforeTheListedOne) {
  const ThreadLocale scope("C");
  std::vector<std::string> list;
  // The result is the index where the name now stands, 0 for an empty list.
  EXPECT_EQ(qm::InsertSorted(list, "m"), 0u);
  EXPECT_EQ(qm::InsertSorted(list, "z"), 1u);
  EXPECT_EQ(qm::InsertSorted(list, "a"), 0u);
  EXPECT_EQ(qm::InsertSorted(list, "readme"), 2u);
  EXPECT_EQ(qm::InsertSorted(list, "README"), 2u);  // equal to "readme": in front of it
  EXPECT_EQ(list, (std::vector<std::string>{"a", "m", "README", "readme", "z"}));
  // Among several equal names the search stops at the first equal probe.
  std::vector<std::string> equal{"x1", "X1", "x1"};
  // The search over three names probes the middle one, index 1, finds it equal and inserts there,
  // though index 0 is equal too. A search for the first equal name would give 0.
  EXPECT_EQ(qm::InsertSorted(equal, "X1"), 1u);
  EXPECT_EQ(equal, (std::vector<std::string>{"x1", "X1", "X1", "x1"}));
}

}  // namespace
