// SPDX-License-Identifier: MIT
// The name transforms of the renaming commands. They work on bytes: names
// that are not valid UTF-8 pass through with every other byte unchanged.
#pragma once

#include <string>
#include <string_view>

namespace qm {

// Bytes 0x61-0x7A (a-z) become 0x41-0x5A (A-Z); every other byte, including
// each byte of a multi-byte UTF-8 letter, stays as it is.
std::string UpperCaseAscii(std::string_view s);

// Bytes 0x41-0x5A (A-Z) become 0x61-0x7A (a-z); every other byte stays.
std::string LowerCaseAscii(std::string_view s);

// Every occurrence of `search` in `text` replaced by `replacement`, found
// from the left without overlap; the replacement already written is never
// searched again. An empty search text gives the text unchanged. Bytes are
// compared exactly (case-sensitive).
std::string FindReplace(std::string_view text, std::string_view search, std::string_view replacement);

}  // namespace qm
