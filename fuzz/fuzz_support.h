// SPDX-License-Identifier: MIT
// Helpers shared by the fuzz targets: a check that stops the run with a
// message, and the fuzzers' own UTF-8 validator, written apart from the
// one under test so that the two can be held against each other.
#pragma once

#include <locale.h>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qmfuzz {

struct Shown {
  const char* label;
  std::string_view bytes;
};

inline void Print(std::initializer_list<Shown> shown) {
  for (const Shown& s : shown) {
    std::fprintf(stderr, "  %s (%zu bytes):", s.label, s.bytes.size());
    for (std::size_t i = 0; i < s.bytes.size() && i < 256; ++i) {
      std::fprintf(stderr, " %02x", static_cast<unsigned char>(s.bytes[i]));
    }
    std::fprintf(stderr, "%s\n", s.bytes.size() > 256 ? " ..." : "");
  }
}

// Prints what went wrong, with the bytes involved in hex, and aborts:
// libFuzzer then keeps the input as a crash.
[[noreturn]] inline void Fail(const char* what, std::initializer_list<Shown> shown = {}) {
  std::fprintf(stderr, "CHECK FAILED: %s\n", what);
  Print(shown);
  std::abort();
}

inline void Check(bool ok, const char* what, std::initializer_list<Shown> shown = {}) {
  if (!ok) Fail(what, shown);
}

// Fails unless `got` equals `expected`; `context` is the input.
inline void CheckEqual(std::string_view got, std::string_view expected, const char* what,
                       std::initializer_list<Shown> context = {}) {
  if (got == expected) return;
  std::fprintf(stderr, "CHECK FAILED: %s\n", what);
  Print(context);
  Print({{"got", got}, {"expected", expected}});
  std::abort();
}

// Decodes one UTF-8 character the long way round: the code point is put
// together first, then judged by the shortest form it needs. Returns the
// length of the valid character at s[i], or 0.
inline std::size_t ReferenceUtf8Length(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(s[k])); };
  const unsigned lead = at(i);
  std::size_t length;
  unsigned long cp;
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) {
    length = 2;
    cp = lead & 0x1F;
  } else if ((lead >> 4) == 0xE) {
    length = 3;
    cp = lead & 0x0F;
  } else if ((lead >> 3) == 0x1E) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return 0;  // a continuation byte, or F8..FF
  }
  if (i + length > s.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((at(i + k) >> 6) != 0x2) return 0;
    cp = (cp << 6) | (at(i + k) & 0x3F);
  }
  const std::size_t shortest = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  if (shortest != length) return 0;            // overlong
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;  // surrogate
  if (cp > 0x10FFFF) return 0;                 // beyond Unicode
  return length;
}

inline bool ReferenceIsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = ReferenceUtf8Length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The display form by the reference decoder: each byte that begins no valid
// character becomes U+FFFD.
inline std::string ReferenceDisplayForm(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = ReferenceUtf8Length(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

inline std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

inline bool IsAscii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The locales a target runs its input under, opened once.
struct FuzzLocale {
  const char* name;
  bool utf8;
  locale_t handle = nullptr;
};

inline FuzzLocale kLocales[] = {{"C", false}, {"C.UTF-8", true}, {"en_US.UTF-8", true}};

inline void OpenLocales() {
  for (FuzzLocale& l : kLocales) {
    l.handle = newlocale(LC_ALL_MASK, l.name, nullptr);
    if (!l.handle) {
      std::fprintf(stderr, "locale %s is not installed (tools/install-deps makes en_US.UTF-8)\n", l.name);
      std::exit(2);
    }
  }
}

// The locale that an input's first byte picks.
inline const FuzzLocale& LocaleFor(unsigned char selector) {
  return kLocales[selector % (sizeof kLocales / sizeof kLocales[0])];
}

}  // namespace qmfuzz
