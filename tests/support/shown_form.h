// SPDX-License-Identifier: MIT
// The real main window for one test, shown and laid out.
#pragma once

#include <gtk/gtk.h>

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

}  // namespace qmtest
