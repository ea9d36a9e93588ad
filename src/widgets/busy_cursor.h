// SPDX-License-Identifier: MIT
// The watch cursor on a window while a handler works on the file system.
#pragma once

#include <gtk/gtk.h>

#include "widgets/gobject_ptr.h"

namespace qm {

// Puts the toolkit's watch cursor on the window of `widget`'s toplevel and
// sends it to the X server at once, so that it shows before the work
// starts; the cursor the window had comes back when the outermost guard on
// that window ends, however it ends. Guards nest. Does nothing while the
// toplevel is not realized. No event is handled meanwhile: the cursor
// shows because the server draws it, not because the program redraws.
class BusyCursor {
 public:
  explicit BusyCursor(GtkWidget* widget);
  ~BusyCursor();
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

 private:
  GObjectRef<GdkWindow> window_;   // none when there was nothing to do
  GdkCursor* previous_ = nullptr;  // kept by the outermost guard only
  bool outermost_ = false;
};

}  // namespace qm
