// SPDX-License-Identifier: MIT
// qm::ToValidUtf8, the display form of a name, and qm::IsValidUtf8 on any
// bytes: the display form is valid UTF-8, a valid text comes back
// unchanged, and every byte that begins no valid character becomes one
// U+FFFD while every valid character is kept. Validity is judged by the
// fuzzers' own decoder (fuzz_support.h), and qm::IsValidUtf8 must agree.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = qmfuzz::ReferenceIsValidUtf8(text);
  qmfuzz::Check(qm::IsValidUtf8(text) == valid,
                valid ? "IsValidUtf8 rejected valid UTF-8" : "IsValidUtf8 accepted invalid UTF-8",
                {{"text", text}});
  for (std::size_t i = 0; i < text.size(); ++i) {
    qmfuzz::Check(qm::Utf8SequenceLength(text, i) == qmfuzz::ReferenceUtf8Length(text, i),
                  "Utf8SequenceLength differs from the reference decoder", {{"text", text.substr(i)}});
  }

  const std::string shown = qm::ToValidUtf8(text);
  qmfuzz::Check(qmfuzz::ReferenceIsValidUtf8(shown), "the display form is not valid UTF-8",
                {{"text", text}, {"display form", shown}});
  if (valid) qmfuzz::CheckEqual(shown, text, "a valid text was changed", {{"text", text}});
  qmfuzz::CheckEqual(shown, qmfuzz::ReferenceDisplayForm(text), "the display form differs from the reference",
                     {{"text", text}});
  // The form is stable: showing it again changes nothing.
  qmfuzz::CheckEqual(qm::ToValidUtf8(shown), shown, "the display form is not stable", {{"text", text}});
  return 0;
}
