// SPDX-License-Identifier: MIT
#include "widgets/directory_edit.h"

#include <algorithm>

#include "core/resolve.h"
#include "core/utf8.h"
#include "widgets/dialogs.h"

namespace qm {

TDirectoryEdit::TDirectoryEdit(const ControlDef& def) : TControl(def) {
  GtkWidget* box = gtk_hbox_new(FALSE, 0);
  entry_ = gtk_entry_new();
  gtk_entry_set_max_length(GTK_ENTRY(entry_), 0);  // no limit
  button_ = gtk_button_new();
  picture_ = gtk_image_new();
  gtk_container_add(GTK_CONTAINER(button_), picture_);
  gtk_box_pack_start(GTK_BOX(box), entry_, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), button_, FALSE, FALSE, 0);
  gtk_widget_show_all(box);
  SetWidget(box);
  SetAccessible(entry_, "Folder");
  SetAccessible(button_, "Choose folder");
  changedHandler_ = ConnectSignal<TDirectoryEdit, &TDirectoryEdit::EntryChanged>(entry_, "changed", this);
  ConnectSignal<TDirectoryEdit, &TDirectoryEdit::ButtonClicked>(button_, "clicked", this);
}

void TDirectoryEdit::SetDirectory(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  // The field shows the text; an edit by the user makes the field's text
  // the new value, so the program's own write must not count as one.
  g_signal_handler_block(entry_, changedHandler_);
  gtk_entry_set_text(GTK_ENTRY(entry_), ToValidUtf8(text_).c_str());
  g_signal_handler_unblock(entry_, changedHandler_);
  if (pendingChange_) {
    // The program's text comes after the user's edit, which it overtakes.
    g_source_remove(pendingChange_);
    pendingChange_ = 0;
  }
  RaiseEvent();
}

// The change event of a user's edit runs once the edit is over, not inside
// it: a handler that handles events while it works (a fill of a slow
// folder) would otherwise take the next key while the field is still
// inserting the last one, before its cursor has moved. Edits that come
// before it runs make one change.
void TDirectoryEdit::EntryChanged() {
  text_ = gtk_entry_get_text(GTK_ENTRY(entry_));
  if (pendingChange_) return;
  pendingChange_ = g_idle_add_full(G_PRIORITY_HIGH, RaisePendingChange, this, nullptr);
}

gboolean TDirectoryEdit::RaisePendingChange(gpointer self) {
  auto* edit = static_cast<TDirectoryEdit*>(self);
  edit->pendingChange_ = 0;
  Dispatch([edit] { edit->RaiseEvent(); });
  return G_SOURCE_REMOVE;
}

TDirectoryEdit::~TDirectoryEdit() {
  if (pendingChange_) g_source_remove(pendingChange_);
}

void TDirectoryEdit::ButtonClicked() {
  const std::optional<std::string> chosen = SelectDirectory(text_, ShowHidden);
  if (chosen) SetDirectory(ResolveFolderLinks(*chosen));
}

int TDirectoryEdit::NaturalHeight() const {
  // The natural height of a one-line text field in the control's font.
  GtkRequisition r{};
  gtk_widget_size_request(entry_, &r);
  return r.height;
}

void TDirectoryEdit::ScaleFor(const FormDef& form, int ppi) {
  TControl::ScaleFor(form, ppi);
  ApplyFont(entry_);
  gtk_widget_set_size_request(button_, Scaled().buttonWidth, -1);
  // The picture fits inside the button, whose frame takes about 10 pixels.
  SetFolderPicture(std::max(8, Scaled().buttonWidth - 10));
}

void TDirectoryEdit::SetFolderPicture(int size) {
  GdkPixbuf* icon = gtk_widget_render_icon(button_, GTK_STOCK_DIRECTORY, GTK_ICON_SIZE_DIALOG, nullptr);
  if (!icon) return;
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_BILINEAR);
  gtk_image_set_from_pixbuf(GTK_IMAGE(picture_), scaled);
  g_object_unref(scaled);
  g_object_unref(icon);
}

void TDirectoryEdit::SetFocus() { gtk_widget_grab_focus(entry_); }

void TDirectoryEdit::SelectAll() { gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1); }

}  // namespace qm
