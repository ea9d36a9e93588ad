// SPDX-License-Identifier: MIT
// qm::SortNames, the sort of a fill, against the reference comparison
// qm::CompareNames: after the sort every name compares less than or equal
// to the one after it, and every name is still there, once. Runs in the C,
// C.UTF-8 and en_US.UTF-8 locales; in the last one the sort works on
// shortened collation keys and completes them on demand, which is where
// names with long common beginnings matter.
//
// Input: one byte that picks the locale, then the names, separated by "/"
// (a name holds neither "/" nor NUL; empty names are dropped).
#include <locale.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/name_order.h"
#include "core/name_sort.h"
#include "fuzz_support.h"

namespace {

std::vector<std::string> SplitNames(std::string_view bytes) {
  std::vector<std::string> names;
  std::string name;
  for (const char c : bytes) {
    if (c == '/') {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else if (c != '\0') {
      name += c;
    }
  }
  if (!name.empty()) names.push_back(name);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qmfuzz::OpenLocales();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const qmfuzz::FuzzLocale& locale = qmfuzz::LocaleFor(data[0]);
  const std::vector<std::string> names =
      SplitNames(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  const locale_t previous = uselocale(locale.handle);

  std::string arena;
  std::vector<qm::NameSpan> spans;
  for (const std::string& name : names) {
    spans.emplace_back(arena.size(), name.size());
    arena += name;
  }
  qm::SortNames(arena.data(), spans);

  std::vector<std::string> sorted;
  for (const qm::NameSpan& s : spans) sorted.push_back(arena.substr(s.offset(), s.length()));
  for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
    qmfuzz::Check(qm::CompareNames(sorted[i], sorted[i + 1]) <= 0,
                  "SortNames put a name before one that compares less",
                  {{"locale", locale.name}, {"first", sorted[i]}, {"second", sorted[i + 1]}});
  }
  std::vector<std::string> before = names;
  std::sort(before.begin(), before.end());
  std::sort(sorted.begin(), sorted.end());
  qmfuzz::Check(before == sorted, "SortNames lost or doubled a name", {{"locale", locale.name}});

  uselocale(previous);
  return 0;
}
