// SPDX-License-Identifier: MIT
// qm::FindReplace against the plainest reading of its rule: walk the text
// from the left; where the search text starts, write the replacement and
// jump past the match, else copy one byte.
//
// Input: the search text and the replacement, each ended by a backslash and
// one more byte ("\\\\" is a literal backslash), then the text itself.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "core/transforms.h"
#include "fuzz_support.h"

namespace {

std::string ReferenceFindReplace(const std::string& text, const std::string& search,
                                 const std::string& replacement) {
  if (search.empty()) return text;
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, search.size(), search) == 0) {
      out += replacement;
      i += search.size();
    } else {
      out += text[i];
      ++i;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string search = input.ConsumeRandomLengthString(64);
  const std::string replacement = input.ConsumeRandomLengthString(64);
  const std::string text = input.ConsumeRemainingBytesAsString();

  qmfuzz::CheckEqual(qm::FindReplace(text, search, replacement),
                     ReferenceFindReplace(text, search, replacement),
                     "FindReplace differs from the reference",
                     {{"text", text}, {"search", search}, {"replacement", replacement}});
  // Replacing a text by itself changes nothing.
  qmfuzz::CheckEqual(qm::FindReplace(text, search, search), text, "replacing a text by itself changed it",
                     {{"text", text}, {"search", search}});
  return 0;
}
