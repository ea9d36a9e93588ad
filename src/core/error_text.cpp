// SPDX-License-Identifier: MIT
#include "core/error_text.h"

#include "core/utf8.h"

namespace qm {

std::string ErrorReportText(std::string_view message) {
  std::string text = ToValidUtf8(message);
  // The empty test comes first because back() on an empty string is undefined.
  if (!text.empty() && text.back() != '.') text += '.';
  text += "\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.";
  return text;
}

std::string ApplicationTitle(std::string_view executablePath) {
  std::string_view name = executablePath;
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // With the folder already gone, a dot in its name cannot match. A leading dot stays: ".tool" is
  // kept whole, "a.tar.gz" gives "a.tar".
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

}  // namespace qm
