// SPDX-License-Identifier: MIT
#include "core/transforms.h"
#include "core/paths.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Checks the byte-level string helpers of qm: ASCII case change, find-and-replace and path
// joining. Hand-written tables pin the edge cases, and two wider sweeps back them: one runs all
// 256 byte values through the case functions, the other compares FindReplace with a plain
// reference on random inputs. Text is treated as bytes throughout, so invalid UTF-8 is ordinary
// input that must come through unharmed.
struct CaseCase {
  const char* name;
  std::string input;
  std::string upper;
  std::string lower;
};

// The bytes @ [ ` { sit directly beside A-Z and a-z, so a range that is off by one fails there.
// The NUL row passes its length, as a string built from the bare literal would end at the NUL.
const CaseCase kCaseCases[] = {
    {"plain", "Photo.jpg", "PHOTO.JPG", "photo.jpg"},
    {"no letters", "1234-_.~", "1234-_.~", "1234-_.~"},
    {"empty", "", "", ""},
    {"bytes around the letters", "@[`{", "@[`{", "@[`{"},
    {"non-ASCII letter keeps its case", "caf\xC3\xA9.txt", "CAF\xC3\xA9.TXT", "caf\xC3\xA9.txt"},
    {"capital non-ASCII letters", "\xC3\x89T\xC3\x89.TXT", "\xC3\x89T\xC3\x89.TXT", "\xC3\x89t\xC3\x89.txt"},
    {"invalid UTF-8 passes through", "\xE9t\xE9\xFF", "\xE9T\xE9\xFF", "\xE9t\xE9\xFF"},
    {"embedded NUL", std::string("a\0B", 3), std::string("A\0B", 3), std::string("a\0b", 3)},
};

TEST(CaseTransforms, ChangeAsciiLettersAlone) {
  for (const auto& c : kCaseCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qm::UpperCaseAscii(c.input), c.upper);
    EXPECT_EQ(qm::LowerCaseAscii(c.input), c.lower);
  }
}

TEST(CaseTransforms, EveryByteValue) {
  for (int b = 0; b < 256; ++b) {
    const std::string in(1, static_cast<char>(b));
    // Upper and lower case lie 0x20 apart: 0x61 (a) goes up to 0x41 (A), while 0x7B ({) stays.
    const int up = (b >= 0x61 && b <= 0x7A) ? b - 0x20 : b;
    const int down = (b >= 0x41 && b <= 0x5A) ? b + 0x20 : b;
    // Without the cast, a signed char would turn byte 0xE9 into -23, which never equals 233.
    EXPECT_EQ(static_cast<unsigned char>(qm::UpperCaseAscii(in)[0]), up) << "byte " << b;
    EXPECT_EQ(static_cast<unsigned char>(qm::LowerCaseAscii(in)[0]), down) << "byte " << b;
  }
}

struct ReplaceCase {
  const char* text;
  const char* search;
  const char* replacement;
  const char* expected;
};

const ReplaceCase kReplaceCases[] = {
    {"aaa", "aa", "b", "ba"},  // leftmost match wins, no overlap
    {"aaaa", "aa", "b", "bb"},
    {"banana", "a", "aa", "baanaanaa"},  // replacement is not searched again
    {"banana", "an", "anan", "banananana"},
    {"photo.jpg", "", "x", "photo.jpg"},  // empty search: unchanged
    {"", "", "", ""},
    {"", "a", "b", ""},
    {"a-b-c", "-", "_", "a_b_c"},
    {"a-b-c", "-", "", "abc"},                 // empty replacement deletes
    {"photo.jpg", "JPG", "png", "photo.jpg"},  // case-sensitive
    {"photo.JPG", "JPG", "png", "photo.png"},
    {"report", "report", "", ""},  // whole name
    {"abc", "abcd", "x", "abc"},   // search longer than text
    {"abab", "ab", "ab", "abab"},  // replacement equal to search
    {"caf\xC3\xA9 caf\xC3\xA9", "\xC3\xA9", "e", "cafe cafe"},
    {"x\xE9y", "\xE9", "\xC3\xA9", "x\xC3\xA9y"},  // works on bytes, valid or not
};

TEST(FindReplace, Cases) {
  for (const auto& c : kReplaceCases) {
    // Wrapping the first operand makes + join strings; two bare char pointers cannot be added.
    SCOPED_TRACE(std::string(c.text) + " / " + c.search + " -> " + c.replacement);
    EXPECT_EQ(qm::FindReplace(c.text, c.search, c.replacement), c.expected);
  }
}

// Byte by byte: at each position either the search text starts there (write
// the replacement, jump over the match) or the byte is copied.
std::string ReferenceReplace(const std::string& text, const std::string& search,
                             const std::string& replacement) {
  // An empty search would match at every position and move i by 0, so the loop would never end.
  if (search.empty()) return text;
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // compare cuts the range at the end of the text, so a remainder shorter than the search is
    // simply unequal.
    if (text.compare(i, search.size(), search) == 0) {
      out += replacement;
      i += search.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

TEST(FindReplace, AgreesWithByteByByteReferenceOnRandomInputs) {
  // The fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937 rng(20240601);
  const auto randomText = [&](int maxLength) {
    // Three letters and short lengths make matches and overlaps frequent; length 0 brings in empty
    // texts and searches.
    std::uniform_int_distribution<int> length(0, maxLength), letter(0, 2);
    std::string s(length(rng), 'a');
    for (char& c : s) c = "ab\xC3"[letter(rng)];
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string text = randomText(14), search = randomText(3), replacement = randomText(4);
    ASSERT_EQ(qm::FindReplace(text, search, replacement), ReferenceReplace(text, search, replacement))
        << "text '" << text << "' search '" << search << "' replacement '" << replacement << "'";
  }
}

struct PathCase {
  const char* folder;
  const char* entry;
  const char* expected;
};

// Exactly one slash goes between the parts, whatever they hold: a folder ending in a slash yields
// two, and an empty folder yields a path from the root.
TEST(FullPath, JoinsWithoutNormalising) {
  const PathCase cases[] = {
      {"/home/ann", "a.txt", "/home/ann/a.txt"},
      {"/home/ann/", "a.txt", "/home/ann//a.txt"},
      {"", "a.txt", "/a.txt"},
      {".", "a.txt", "./a.txt"},
      {"rel/dir", "x y", "rel/dir/x y"},
      {"/tmp", "", "/tmp/"},
      {"/tmp", "sub/name", "/tmp/sub/name"},
      {"/d\xE9", "\xFF", "/d\xE9/\xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qm::FullPath(c.folder, c.entry), c.expected) << c.folder << " + " << c.entry;
  }
}

}  // namespace
