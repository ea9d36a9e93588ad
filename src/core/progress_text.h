// SPDX-License-Identifier: MIT
// The count under the progress window's bar.
#pragma once

#include <cstddef>
#include <string>

namespace qm {

// A number with a comma between groups of three digits: "1,234,567".
std::string GroupedNumber(std::size_t n);
// "1,234 of 5,000 files".
std::string FilesDoneText(std::size_t done, std::size_t total);

}  // namespace qm
