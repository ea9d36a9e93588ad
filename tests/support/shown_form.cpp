// SPDX-License-Identifier: MIT
#include "shown_form.h"

#include <gtest/gtest.h>

#include <chrono>

#include "pump.h"
#include "widgets/application.h"

namespace qmtest {

// Gives a test a real main window and feeds it folders or drops. The application creates the form
// and must also destroy it, and events are pumped after each step so that the test sees settled
// state. Failed checks here are recorded without ending the constructor.
ShownForm::ShownForm() {
  qm::Application.CreateForm(form_);
  EXPECT_EQ(qm::Application.MainForm(), form_) << "another main window is still open";
  form_->Show();
  EXPECT_TRUE(form_->WaitUntilLaidOut(std::chrono::seconds(5)))
      << "the main window was not shown and laid out";
  Pump();
}

ShownForm::~ShownForm() {
  qm::Application.DestroyForm(form_);
  Pump();
}

NamedFilesWindow::NamedFilesWindow(std::initializer_list<const char*> names) {
  // The files must exist before SetDirectory lists the folder.
  for (const char* n : names) WriteFile(dir / n, n);
  form->DirectoryEdit1->SetDirectory(dir.path());
}

void DropUriList(GtkWindow* window, const std::string& uriList) {
  GdkDragContext* context = GDK_DRAG_CONTEXT(g_object_new(GDK_TYPE_DRAG_CONTEXT, nullptr));
  context->protocol = GDK_DRAG_PROTO_NONE;
  GtkSelectionData data{};
  data.display = gdk_display_get_default();
  data.target = gdk_atom_intern_static_string("text/uri-list");
  // Format 8 means plain bytes. GTK stores its own copy in data.data, which is why it is freed
  // after the emission, while uriList stays untouched.
  gtk_selection_data_set(&data, gdk_atom_intern_static_string("text/uri-list"), 8,
                         reinterpret_cast<const guchar*>(uriList.data()), static_cast<gint>(uriList.size()));
  g_signal_emit_by_name(window, "drag-data-received", context, 0, 0, &data, 0u, GDK_CURRENT_TIME);
  g_free(data.data);
  g_object_unref(context);
  Pump();
}

}  // namespace qmtest
