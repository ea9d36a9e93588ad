// SPDX-License-Identifier: MIT
// qm::ErrorReportText, the text of the standard error report, on any
// message bytes: the text is valid UTF-8; it ends with the blank line and
// the two lines that explain the buttons; before them stands the message in
// its display form, with a full stop appended to a non-empty message that
// lacks one, and nothing else.
#include "core/error_text.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"

namespace {

constexpr std::string_view kButtonLines =
    "\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const std::string text = qm::ErrorReportText(message);

  qmfuzz::Check(qmfuzz::ReferenceIsValidUtf8(text), "the report text is not valid UTF-8",
                {{"message", message}, {"text", text}});
  qmfuzz::Check(text.size() >= kButtonLines.size() &&
                    std::string_view(text).substr(text.size() - kButtonLines.size()) == kButtonLines,
                "the report text does not end with the two button lines",
                {{"message", message}, {"text", text}});

  const std::string_view shown = std::string_view(text).substr(0, text.size() - kButtonLines.size());
  std::string expected = qmfuzz::ReferenceDisplayForm(message);
  if (!expected.empty() && expected.back() != '.') expected += '.';
  qmfuzz::CheckEqual(shown, expected, "the message part is wrong", {{"message", message}});
  // The full-stop rule, stated on the message's own bytes.
  if (message.empty()) {
    qmfuzz::Check(shown.empty(), "an empty message gave text before the button lines");
  } else {
    qmfuzz::Check(shown.back() == '.', "the message part does not end with a full stop",
                  {{"message", message}});
    const bool hadStop = message.back() == '.';
    const std::size_t added = shown.size() - qmfuzz::ReferenceDisplayForm(message).size();
    qmfuzz::Check(added == (hadStop ? 0u : 1u),
                  "a full stop was added to a message that had one, or "
                  "more than one was added",
                  {{"message", message}});
  }
  return 0;
}
