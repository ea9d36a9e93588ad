// SPDX-License-Identifier: MIT
// The modal dialogs: the information box, the text prompt, the message box
// with its standard answers, and the folder dialog.
#pragma once

#include <optional>
#include <string>

namespace qm {

// An information box with one OK button and an empty title; the text is
// shown literally.
void ShowMessage(const std::string& text);

// The text prompt: the field's text when confirmed with OK, otherwise the
// default text. A default that is not valid UTF-8 is shown in its display
// form; an answer equal to that form gives the default's own bytes back.
std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& defaultText);

// A message box; returns IDYES, IDNO, IDCANCEL or IDOK (see application.h).
int MessageBoxDialog(const std::string& text, const std::string& caption, int flags);

// The folder dialog: the chosen folder's absolute path on Open, nothing on
// Cancel. `initial` is the folder text to start from.
std::optional<std::string> SelectDirectory(const std::string& initial, bool showHidden);

}  // namespace qm
