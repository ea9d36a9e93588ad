// SPDX-License-Identifier: MIT
// The real main window for one test, shown and laid out.
#pragma once

#include <gtk/gtk.h>

#include <initializer_list>
#include <string>

#include "temp_dir.h"
#include "unit1.h"

namespace qmtest {

// A main window of its own for one test: built through the application as
// its main window (the one dialogs stay above), shown, and destroyed at the
// end of the scope. The working directory stays the test's.
class ShownForm {
 public:
  ShownForm();
  ~ShownForm();
  ShownForm(const ShownForm&) = delete;
  ShownForm& operator=(const ShownForm&) = delete;
  TForm1* operator->() const noexcept { return form_; }
  TForm1& operator*() const noexcept { return *form_; }
  GtkWindow* Window() const noexcept { return form_->Window(); }

 private:
  TForm1* form_ = nullptr;  // owned by the application
};

// A folder of files whose contents are their own first names, listed in a
// window of its own: a file that moved can be told from a new one by what
// it holds. The window goes before the folder.
struct NamedFilesWindow {
  explicit NamedFilesWindow(std::initializer_list<const char*> names);
  TFileListBox* list() const { return form->FileListBox1; }

  TempDir dir;
  ShownForm form;
};

// Hands the window the text/uri-list that a file manager sends, through
// the toolkit's drag-data-received signal, as a real drop ends.
void DropUriList(GtkWindow* window, const std::string& uriList);

}  // namespace qmtest
