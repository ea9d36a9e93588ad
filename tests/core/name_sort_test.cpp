// SPDX-License-Identifier: MIT
// The fast sort of a fill, checked against the reference order: binary
// insertion with CompareNames.
#include <gtest/gtest.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "core/listing.h"
#include "core/name_order.h"
#include "thread_locale.h"

namespace {

using qmtest::ThreadLocale;

// Random names from pieces that stress every path of the sort: case
// variants, punctuation that en_US weighs only on later levels, long
// shared prefixes, non-ASCII letters, invalid bytes and sequences cut off
// at the end.
std::vector<std::string> RandomNames(std::size_t count, unsigned seed) {
  // Many pieces to a line, as written.
  // clang-format off
  static const char* const kPieces[] = {
      "a", "A", "b", "B", "z", "Z", "0", "9", "10", "_", "-", " ", ".", "(", ")",
      "readme", "README", "IMG_2023_0412_", "Report final v2 ", "\xC3\xA9", "\xC3\x89",
      "e", "E", "\xC3\x9F", "\xC4\xB1", "\xCE\xB1", "\xE3\x83\x87", "\xF0\x9F\x98\x80",
      "\xE9", "\xFF", "\x80", "\xC3", "\xE2\x82", "~", "\xC9\x90", "`", "{", "@", "["};
  // clang-format on
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> length(1, 9);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    std::string name;
    for (int k = length(rng); k > 0; --k) name += kPieces[piece(rng)];
    names.push_back(name);
  }
  for (const char* same : {"a b", "a_b", "ab", "a-b", "A B", "AB", "Ab"}) names.push_back(same);
  names.push_back(std::string(300, 'q') + "1");  // long ties go many chunks deep
  names.push_back(std::string(300, 'Q') + "0");
  names.push_back(std::string(300, 'q'));
  return names;
}

class NameOrderSort : public ::testing::TestWithParam<const char*> {};

TEST_P(NameOrderSort, GivesTheOrderOfBinaryInsertion) {
  const ThreadLocale scope(GetParam());
  ASSERT_TRUE(scope.ok()) << "locale " << GetParam() << " is not installed";
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<std::string> names = RandomNames(1500, seed);
    std::vector<std::string> reference;
    qm::NameList list;
    for (const auto& name : names) {
      qm::InsertSorted(reference, name);
      list.Append(name);
    }
    list.SortInNameOrder();
    ASSERT_EQ(list.size(), reference.size());
    std::vector<std::string> sorted;
    for (std::size_t i = 0; i < list.size(); ++i) {
      sorted.emplace_back(list[i]);
      // Names that compare equal may stand in either order; all else must match.
      ASSERT_EQ(qm::CompareNames(list[i], reference[i]), 0)
          << "at " << i << ": got \"" << list[i] << "\", reference \"" << reference[i] << "\"";
    }
    std::vector<std::string> expected = names;
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected) << "every name must be kept, once";
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, NameOrderSort, ::testing::Values("C", "C.UTF-8", "en_US.UTF-8"),
                         [](const auto& testCase) {
                           std::string name = testCase.param;
                           std::replace_if(
                               name.begin(), name.end(),
                               [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                           return name;
                         });

TEST(NameOrder, SortFollowsTheGlobalLocale) {
  const std::string saved = setlocale(LC_ALL, nullptr);
  ASSERT_TRUE(setlocale(LC_ALL, "en_US.UTF-8")) << "locale en_US.UTF-8 is not installed";
  qm::NameList list;
  for (const char* name : {"B", "_a", "\xC3\xA9t\xC3\xA9", "f"}) list.Append(name);
  list.SortInNameOrder();
  const std::vector<std::string> got{std::string(list[0]), std::string(list[1]), std::string(list[2]),
                                     std::string(list[3])};
  setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(got, (std::vector<std::string>{"_a", "B", "\xC3\xA9t\xC3\xA9", "f"}));
}

}  // namespace
