// SPDX-License-Identifier: MIT
// The texts of the standard error report.
#pragma once

#include <string>
#include <string_view>

namespace qm {

// The message as the report shows it: re-encoded as valid UTF-8, with a
// full stop appended to a non-empty message that lacks one, followed by the
// two lines that explain the buttons.
std::string ErrorReportText(std::string_view message);

// The application title: the executable's file name without its folder and
// without its extension ("/usr/bin/quillmark" gives "quillmark").
std::string ApplicationTitle(std::string_view executablePath);

}  // namespace qm
