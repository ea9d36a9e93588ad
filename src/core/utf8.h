// SPDX-License-Identifier: MIT
// UTF-8 validation and the readable display form of byte strings.
#pragma once

#include <string>
#include <string_view>

namespace qm {

// Length of the valid UTF-8 sequence that starts at s[i], or 0 when the
// bytes there begin no valid sequence (overlong forms, surrogates and
// values above U+10FFFF count as invalid).
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) noexcept;

bool IsValidUtf8(std::string_view s) noexcept;

// The text as valid UTF-8: valid sequences are kept, every byte that begins
// no valid sequence becomes U+FFFD. Valid input comes back unchanged.
std::string ToValidUtf8(std::string_view s);

}  // namespace qm
