// SPDX-License-Identifier: MIT
#include "widgets/dialogs.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/utf8.h"
#include "widgets/application.h"
#include "widgets/gobject_ptr.h"

namespace qm {

namespace {

// A modal dialog centred on the screen, above the main window; destroyed
// when the scope ends.
class ScopedDialog {
 public:
  // Takes over a dialog that is already built; both the message boxes and the folder dialog come
  // through here, so position, modality and parent are set in one place. Before a main form exists
  // MainWindow gives null, and the dialog then simply has no parent.
  explicit ScopedDialog(GtkWidget* dialog) : dialog_(dialog) {
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    if (GtkWindow* main = Application.MainWindow()) gtk_window_set_transient_for(GTK_WINDOW(dialog), main);
  }
  // A copy would destroy the same widget a second time.
  ScopedDialog(const ScopedDialog&) = delete;
  ScopedDialog& operator=(const ScopedDialog&) = delete;
  // GTK keeps a toplevel window alive until it is destroyed explicitly, so every way out of a
  // dialog function, an early return or an exception included, has to pass here.
  ~ScopedDialog() { gtk_widget_destroy(dialog_); }
  GtkWidget* get() const noexcept { return dialog_; }
  GtkDialog* dialog() const noexcept { return GTK_DIALOG(dialog_); }
  int Run() const { return gtk_dialog_run(dialog()); }

 private:
  GtkWidget* dialog_;
};

// Built without a parent, because ScopedDialog sets that afterwards. GTK accepts only UTF-8, hence
// the conversion of the text.
GtkWidget* MessageDialog(GtkMessageType type, const std::string& text) {
  // "%s" keeps the text literal: no markup, no format directives.
  return gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                ToValidUtf8(text).c_str());
}

}  // namespace

namespace {

// Line breaks as the system writes them: CR LF and a lone CR become LF.
std::string SystemLineBreaks(const std::string& text) {
  std::string out;
  // The result is never longer than the input, so this one reservation is enough.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else {
      out += '\n';
      // Skips the LF of a CR LF pair, so that "a\r\nb\rc" becomes "a\nb\nc" and not a text with a
      // blank line after "a". The bounds check covers a CR as the last byte.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  return out;
}

}  // namespace

void ShowMessage(const std::string& text) {
  ScopedDialog box(MessageDialog(GTK_MESSAGE_INFO, SystemLineBreaks(text)));
  gtk_window_set_title(GTK_WINDOW(box.get()), "");
  gtk_dialog_add_button(box.dialog(), GTK_STOCK_OK, GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(box.dialog(), GTK_RESPONSE_OK);
  box.Run();
}

// The buttons carry the answers themselves as response ids, so a response that matches one of them
// is returned unchanged. A caller that passes MB_YESNO must also expect IDCANCEL, which closing
// the box gives although no such button is shown.
int MessageBoxDialog(const std::string& text, const std::string& caption, int flags) {
  ScopedDialog box(MessageDialog(GTK_MESSAGE_INFO, text));
  gtk_window_set_title(GTK_WINDOW(box.get()), ToValidUtf8(caption).c_str());
  // A message dialog calls itself "Information" to a screen reader; the
  // question in its title is what the user must hear.
  if (!caption.empty())
    atk_object_set_name(gtk_widget_get_accessible(box.get()), ToValidUtf8(caption).c_str());
  // The answers are positive numbers, while GTK's own responses, such as the one for a closed
  // window, are negative; the two cannot be confused.
  struct Choice {
    const char* stock;
    int answer;
  };
  std::vector<Choice> choices;
  // The low four bits choose the buttons: 0x24 & 0xF is 4, which is MB_YESNO. A value without a
  // case of its own gets a single OK.
  switch (flags & 0xF) {
    case MB_OKCANCEL: choices = {{GTK_STOCK_CANCEL, IDCANCEL}, {GTK_STOCK_OK, IDOK}}; break;
    case MB_YESNOCANCEL:
      choices = {{GTK_STOCK_CANCEL, IDCANCEL}, {GTK_STOCK_NO, IDNO}, {GTK_STOCK_YES, IDYES}};
      break;
    case MB_YESNO: choices = {{GTK_STOCK_NO, IDNO}, {GTK_STOCK_YES, IDYES}}; break;
    default: choices = {{GTK_STOCK_OK, IDOK}}; break;
  }
  // Every branch above puts in at least one choice, so after the loop this is not null and
  // choices.back() is valid.
  GtkWidget* last = nullptr;
  for (const Choice& c : choices) last = gtk_dialog_add_button(box.dialog(), c.stock, c.answer);
  // The last button (OK or Yes) is the default and has the focus.
  gtk_dialog_set_default_response(box.dialog(), choices.back().answer);
  gtk_widget_grab_focus(last);
  const int response = box.Run();
  for (const Choice& c : choices)
    if (c.answer == response) return response;
  // Escape, the close button, or anything else.
  return flags == MB_OK ? IDOK : IDCANCEL;
}

namespace {

// The field's text, as the user typed it, for the prompt's live part.
void TellLive(GtkEditable* entry, gpointer live) {
  // GTK calls this from its C code, which no exception may cross, so the call goes through
  // Dispatch.
  Dispatch([&] { static_cast<PromptLive*>(live)->TextChanged(gtk_entry_get_text(GTK_ENTRY(entry))); });
}

// Tells the live part once its prompt is over, however the prompt ends.
class LiveScope {
 public:
  // Null is allowed and stands for a prompt without a live part.
  explicit LiveScope(PromptLive* live) : live_(live) {}
  LiveScope(const LiveScope&) = delete;
  LiveScope& operator=(const LiveScope&) = delete;
  ~LiveScope() {
    if (live_) live_->Closed();
  }

 private:
  PromptLive* live_;
};

// Both InputBox functions end here. Any response other than OK, closing the window included, gives
// the default text back untouched.
std::string AskText(const std::string& caption, const std::string& prompt, const std::string& defaultText,
                    PromptLive* live) {
  GtkWidget* dialog = gtk_dialog_new();
  ScopedDialog box(dialog);
  gtk_window_set_title(GTK_WINDOW(dialog), ToValidUtf8(caption).c_str());
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_dialog_set_has_separator(box.dialog(), FALSE);
  GtkWidget* content = gtk_dialog_get_content_area(box.dialog());
  GtkWidget* vbox = gtk_vbox_new(FALSE, 6);
  gtk_container_set_border_width(GTK_CONTAINER(vbox), 8);
  GtkWidget* label = gtk_label_new(ToValidUtf8(prompt).c_str());
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  GtkWidget* entry = gtk_entry_new();
  // Kept until the end, to tell an unedited answer from an edited one.
  const std::string shown = ToValidUtf8(defaultText);
  gtk_entry_set_text(GTK_ENTRY(entry), shown.c_str());
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 40);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
  gtk_box_pack_start(GTK_BOX(vbox), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(vbox), entry, FALSE, FALSE, 0);
  if (live) gtk_box_pack_start(GTK_BOX(vbox), live->Build(), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(content), vbox, TRUE, TRUE, 0);
  gtk_dialog_add_button(box.dialog(), GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(box.dialog(), GTK_STOCK_OK, GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(box.dialog(), GTK_RESPONSE_OK);
  gtk_widget_show_all(vbox);
  gtk_widget_grab_focus(entry);
  // Declared after the dialog, so that the live part stops before its
  // widgets are destroyed.
  const LiveScope liveScope(live);
  if (live) {
    // The field was filled before the signal is connected, so the opening text has to be reported
    // by hand.
    live->TextChanged(shown);
    g_signal_connect(entry, "changed", G_CALLBACK(TellLive), live);
  }
  if (box.Run() != GTK_RESPONSE_OK) return defaultText;
  // Copied, because the entry owns its text and is destroyed with the dialog on return.
  std::string answer = gtk_entry_get_text(GTK_ENTRY(entry));
  // With a default holding an invalid byte, the field shows a converted form; OK without an edit
  // must return the original bytes, or a name taken from the disk would no longer match.
  return answer == shown ? defaultText : answer;
}

}  // namespace

std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& defaultText) {
  return AskText(caption, prompt, defaultText, nullptr);
}

std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& defaultText,
                     PromptLive& live) {
  return AskText(caption, prompt, defaultText, &live);
}

namespace {

// stat follows symbolic links, so a link to a folder counts as a folder; a path that cannot be
// read counts as none.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Joins a relative path to the working directory: "docs" in "/home" gives "/home/docs". Parts such
// as ".." stay as they are.
std::string Absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  GCharPtr cwd(g_get_current_dir());
  return std::string(cwd.get()) + "/" + path;
}

}  // namespace

std::optional<std::string> SelectDirectory(const std::string& initial, bool showHidden) {
  GtkWidget* chooser =
      gtk_file_chooser_dialog_new("", nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, GTK_STOCK_CANCEL,
                                  GTK_RESPONSE_CANCEL, GTK_STOCK_OPEN, GTK_RESPONSE_ACCEPT, nullptr);
  ScopedDialog box(chooser);
  gtk_dialog_set_default_response(box.dialog(), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_show_hidden(GTK_FILE_CHOOSER(chooser), showHidden);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  // An existing folder is opened itself. Other text is handed over as a file name, which makes the
  // chooser start from its parent folder, and an empty text leaves the start to the toolkit.
  if (IsFolder(initial)) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), Absolute(initial).c_str());
  } else if (!initial.empty()) {
    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), Absolute(initial).c_str());
  }
  if (box.Run() != GTK_RESPONSE_ACCEPT) return std::nullopt;
  GCharPtr chosen(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser)));
  // The chooser has no file name to give when nothing is selected; that counts as a cancel.
  if (!chosen) return std::nullopt;
  return std::string(chosen.get());
}

}  // namespace qm

namespace qm {

int TApplication::MessageBox(const std::string& text, const std::string& caption, int flags) {
  return MessageBoxDialog(text, caption, flags);
}

}  // namespace qm
