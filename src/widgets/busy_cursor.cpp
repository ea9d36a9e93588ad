// SPDX-License-Identifier: MIT
#include "widgets/busy_cursor.h"

namespace qm {

namespace {

// How many guards are alive on a window, kept on the window itself.
constexpr const char* kDepthKey = "qm-busy-cursor-depth";

// A window that never had a guard has no data under the key; the null that comes back converts to
// depth 0, so nothing needs setting up first.
int Depth(GdkWindow* window) { return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window), kDepthKey)); }

void SetDepth(GdkWindow* window, int depth) {
  g_object_set_data(G_OBJECT(window), kDepthKey, GINT_TO_POINTER(depth));
}

}  // namespace

BusyCursor::BusyCursor(GtkWidget* widget) {
  GtkWidget* toplevel = widget ? gtk_widget_get_toplevel(widget) : nullptr;
  if (!toplevel || !gtk_widget_is_toplevel(toplevel) || !gtk_widget_get_realized(toplevel)) return;
  GdkWindow* window = gtk_widget_get_window(toplevel);
  window_ = GObjectRef<GdkWindow>::Sink(window);
  const int depth = Depth(window);
  SetDepth(window, depth + 1);
  // An inner guard only counts: it raises 1 to 2 here, and its destructor lowers 2 to 1 without
  // touching the cursor.
  if (depth > 0) return;
  outermost_ = true;
  previous_ = gdk_window_get_cursor(window);
  // The getter hands out no reference, so one is taken to keep the old cursor alive while the
  // watch replaces it.
  if (previous_) gdk_cursor_ref(previous_);
  GdkCursor* watch = gdk_cursor_new_for_display(gdk_drawable_get_display(window), GDK_WATCH);
  gdk_window_set_cursor(window, watch);
  gdk_cursor_unref(watch);
  gdk_flush();
}

BusyCursor::~BusyCursor() {
  GdkWindow* window = window_.get();
  if (!window) return;
  SetDepth(window, Depth(window) - 1);
  if (!outermost_) return;
  // A null previous_ is valid here: the window goes back to its parent's cursor.
  gdk_window_set_cursor(window, previous_);
  if (previous_) gdk_cursor_unref(previous_);
  gdk_flush();
}

}  // namespace qm
