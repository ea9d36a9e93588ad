// SPDX-License-Identifier: MIT
// The reference name order: upper-case keys compared with strcoll.
#include "core/name_order.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace qm {

namespace {

// Builds an upper-case key one character at a time and orders names by strcoll of two such keys,
// which the binary search for an insert position relies on. Keys and order both follow the
// thread's locale, so a list has to stay under one locale between insertions.
constexpr std::size_t kFailed = static_cast<std::size_t>(-1);
constexpr std::size_t kIncomplete = static_cast<std::size_t>(-2);

}  // namespace

namespace detail {

std::size_t AppendUpperChar(std::string_view s, std::size_t i, std::string& out) {
  const auto lead = static_cast<unsigned char>(s[i]);
  wchar_t wc = lead;
  std::size_t len = 1;
  if (lead >= 0x80) {
    std::mbstate_t state{};
    len = std::mbrtowc(&wc, s.data() + i, s.size() - i, &state);
    if (len == kIncomplete) {  // a character cut off by the end of the name
      out.append(s.substr(i));
      return s.size() - i;
    }
    // mbrtowc returns 0 for a null character; taking one byte even then keeps UpperKey's loop
    // moving forward.
    if (len == kFailed || len == 0) {  // begins no valid character
      out.push_back(s[i]);
      return 1;
    }
  }
  char encoded[MB_LEN_MAX];
  std::mbstate_t state{};
  const std::size_t written = std::wcrtomb(encoded, static_cast<wchar_t>(std::towupper(wc)), &state);
  // The upper-case form has no encoding in this locale, so the character keeps its original bytes.
  if (written == kFailed) {
    out.append(s.substr(i, len));
  } else {
    out.append(encoded, written);
  }
  return len;
}

}  // namespace detail

std::string UpperKey(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) i += detail::AppendUpperChar(name, i, out);
  return out;
}

int CompareNames(std::string_view a, std::string_view b) {
  return std::strcoll(UpperKey(a).c_str(), UpperKey(b).c_str());
}

std::size_t InsertSorted(std::vector<std::string>& list, std::string_view name) {
  std::ptrdiff_t low = 0;
  std::ptrdiff_t high = static_cast<std::ptrdiff_t>(list.size()) - 1;
  while (low <= high) {
    const std::ptrdiff_t probe = low + (high - low) / 2;
    const int order = CompareNames(name, list[static_cast<std::size_t>(probe)]);
    if (order > 0) {
      low = probe + 1;
    } else {
      high = probe - 1;
      // With high now below low the loop ends here, so the name lands before the equal entry that
      // was probed, not necessarily before the first one: among three equal entries the probe hits
      // 1 and the result is 1.
      if (order == 0) low = probe;
    }
  }
  list.insert(list.begin() + low, std::string(name));
  return static_cast<std::size_t>(low);
}

}  // namespace qm
