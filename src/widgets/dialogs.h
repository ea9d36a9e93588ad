// SPDX-License-Identifier: MIT
// The modal dialogs: the information box, the text prompt, the message box
// with its standard answers, and the folder dialog.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace qm {

// What a text prompt shows under its field while the user types, such as
// a count of the names a text occurs in: built once into the prompt, told
// of the field's text as it opens and after every change. It lives longer
// than the prompt; Closed tells it that its widgets are about to go.
class PromptLive {
 public:
  virtual ~PromptLive() = default;
  // The widget to pack under the field; the prompt takes it over.
  virtual GtkWidget* Build() = 0;
  virtual void TextChanged(const std::string& text) = 0;
  virtual void Closed() = 0;
};

// An information box with one OK button and an empty title; the text is
// shown literally.
void ShowMessage(const std::string& text);

// The text prompt: the field's text when confirmed with OK, otherwise the
// default text. A default that is not valid UTF-8 is shown in its display
// form; an answer equal to that form gives the default's own bytes back.
std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& defaultText);
// The same prompt, with `live` under its field; it asks and answers exactly
// as the one above.
std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& defaultText,
                     PromptLive& live);

// A message box; returns IDYES, IDNO, IDCANCEL or IDOK (see application.h).
int MessageBoxDialog(const std::string& text, const std::string& caption, int flags);

// The folder dialog: the chosen folder's absolute path on Open, nothing on
// Cancel. `initial` is the folder text to start from.
std::optional<std::string> SelectDirectory(const std::string& initial, bool showHidden);

}  // namespace qm
