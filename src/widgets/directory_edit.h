// SPDX-License-Identifier: MIT
// The folder chooser: a one-line text field with a button at its right end
// that opens the folder dialog.
#pragma once

#include <string>

#include "widgets/controls.h"

namespace qm {

class TDirectoryEdit : public TControl {
 public:
  explicit TDirectoryEdit(const ControlDef& def);
  ~TDirectoryEdit() override;

  // The text, as bytes. Writing a different text replaces it and raises
  // the change event; writing the same text does nothing.
  const std::string& Directory() const noexcept { return text_; }
  void SetDirectory(const std::string& text);

  bool ShowHidden = false;

  // The text field takes the keyboard focus, with its whole text selected.
  void SetFocus();
  void SelectAll();

  GtkWidget* FocusWidget() const noexcept override { return entry_; }
  GtkWidget* Entry() const noexcept { return entry_; }
  GtkWidget* FolderButton() const noexcept { return button_; }
  int NaturalHeight() const override;
  void ScaleFor(const FormDef& form, int ppi) override;

 private:
  void EntryChanged();
  static gboolean RaisePendingChange(gpointer self);
  void ButtonClicked();
  void SetFolderPicture(int size);

  std::string text_;
  GtkWidget* entry_ = nullptr;  // both owned by the box
  GtkWidget* button_ = nullptr;
  GtkWidget* picture_ = nullptr;
  gulong changedHandler_ = 0;
  guint pendingChange_ = 0;  // a user's edit whose change event is still to come
};

}  // namespace qm
