// SPDX-License-Identifier: MIT
#include "core/transforms.h"

namespace qm {

namespace {

// Moves the bytes from `first` to `last` (inclusive) by `delta`.
std::string ShiftRange(std::string_view s, char first, char last, int delta) {
  std::string out(s);
  for (char& c : out) {
    // With -0x20, 'a' (0x61) becomes 'A' (0x41). Bytes from 0x80 up fall outside both ranges
    // whether char is signed or not.
    if (c >= first && c <= last) c = static_cast<char>(c + delta);
  }
  return out;
}

}  // namespace

std::string UpperCaseAscii(std::string_view s) { return ShiftRange(s, 'a', 'z', -0x20); }

std::string LowerCaseAscii(std::string_view s) { return ShiftRange(s, 'A', 'Z', 0x20); }

std::string FindReplace(std::string_view text, std::string_view search, std::string_view replacement) {
  // An empty text would be found at `pos` each time without moving it on, so the loop would not
  // end.
  if (search.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(search, pos)) != std::string_view::npos;) {
    out.append(text.substr(pos, hit - pos));
    out.append(replacement);
    // Skips the whole match: "aa" replaced by "b" in "aaa" gives "ba".
    pos = hit + search.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace qm
