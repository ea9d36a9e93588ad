// SPDX-License-Identifier: MIT
#include "core/progress_text.h"

namespace qm {

// Turns counts into text by copying decimal digits from the left and putting commas between
// groups.
std::string GroupedNumber(std::size_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // With seven digits, commas precede indexes 1 and 4.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string FilesDoneText(std::size_t done, std::size_t total) {
  return GroupedNumber(done) + " of " + GroupedNumber(total) + " files";
}

}  // namespace qm
