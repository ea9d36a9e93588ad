// SPDX-License-Identifier: MIT
#include "x_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <string_view>

#include "pump.h"

namespace qmtest {

namespace {

// Drives a window with keys, clicks and a close request over GDK's own X connection. Keys go to
// whatever window holds the input focus, so FocusWindow has to come before them; clicks go to
// whatever lies under the pointer. Each public input call ends in Pump, so that the program's
// event loop turns before the test looks at the result.
Display* XDisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

}  // namespace

void FocusWindow(GtkWidget* toplevel) {
  // Setting the focus to a window that is not viewable is a BadMatch error in X, so this waits for
  // the map to take effect.
  WaitUntil([toplevel] {
    XWindowAttributes a{};
    GdkWindow* w = gtk_widget_get_window(toplevel);
    return w && XGetWindowAttributes(XDisplay(), GDK_WINDOW_XID(w), &a) && a.map_state == IsViewable;
  });
  XSetInputFocus(XDisplay(), GDK_WINDOW_XID(gtk_widget_get_window(toplevel)), RevertToParent, CurrentTime);
  // GTK learns of the focus only from the server's event, which comes in through the event loop.
  WaitUntil([toplevel] { return gtk_window_has_toplevel_focus(GTK_WINDOW(toplevel)); },
            std::chrono::milliseconds(1000));
}

namespace {

void FakeKey(unsigned keysym, bool down) {
  const KeyCode code = XKeysymToKeycode(XDisplay(), keysym);
  XTestFakeKeyEvent(XDisplay(), code, down, CurrentTime);
}

// A keysym yields just a key, the same one for 'a' and 'A', so Shift must be held for these, the
// shifted characters of a US layout.
bool NeedsShift(char c) {
  return (c >= 'A' && c <= 'Z') ||
         std::string_view("~!@#$%^&*()_+{}|:\"<>?").find(c) != std::string_view::npos;
}

}  // namespace

void PressKey(unsigned keysym, unsigned modifierKeysym) {
  if (modifierKeysym) FakeKey(modifierKeysym, true);
  FakeKey(keysym, true);
  FakeKey(keysym, false);
  if (modifierKeysym) FakeKey(modifierKeysym, false);
  Pump();
}

void PressKeys(unsigned keysym, std::initializer_list<unsigned> modifierKeysyms) {
  for (unsigned m : modifierKeysyms) FakeKey(m, true);
  FakeKey(keysym, true);
  FakeKey(keysym, false);
  for (unsigned m : modifierKeysyms) FakeKey(m, false);
  Pump();
}

void TypeText(const std::string& ascii) {
  for (char c : ascii) {
    const char name[2] = {c, 0};
    // XStringToKeysym knows letters and digits by the character itself but punctuation by name,
    // such as "slash", so each mark typed needs its own case.
    unsigned keysym = c == '/'   ? XK_slash
                      : c == '.' ? XK_period
                      : c == ' ' ? XK_space
                      : c == '-' ? XK_minus
                      : c == '_' ? XK_underscore
                                 : XStringToKeysym(name);
    PressKey(keysym, NeedsShift(c) ? XK_Shift_L : 0);
  }
}

namespace {

// Two clicks sent back to back come within the toolkit's double-click time.
void ClickAt(int rootX, int rootY, unsigned modifierKeysym, int clicks = 1) {
  // Button events carry no position, so the pointer has to move first.
  XTestFakeMotionEvent(XDisplay(), -1, rootX, rootY, CurrentTime);
  if (modifierKeysym) FakeKey(modifierKeysym, true);
  for (int i = 0; i < clicks; ++i) {
    XTestFakeButtonEvent(XDisplay(), 1, True, CurrentTime);
    XTestFakeButtonEvent(XDisplay(), 1, False, CurrentTime);
  }
  if (modifierKeysym) FakeKey(modifierKeysym, false);
  Pump();
}

}  // namespace

void Click(GtkWidget* widget, unsigned modifierKeysym) {
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  // A widget without a window of its own draws in its parent's, at its allocation: origin 100,
  // allocation x 8 and width 80 give a centre of 148.
  if (!gtk_widget_get_has_window(widget)) {
    x += widget->allocation.x;
    y += widget->allocation.y;
  }
  ClickAt(x + widget->allocation.width / 2, y + widget->allocation.height / 2, modifierKeysym);
}

void ClickRow(GtkTreeView* view, int row, unsigned modifierKeysym, int clicks) {
  GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
  gtk_tree_view_scroll_to_cell(view, path, nullptr, FALSE, 0, 0);
  // The scroll has to take effect before the row's area is read.
  Pump();
  GdkRectangle cell{};
  gtk_tree_view_get_background_area(view, path, gtk_tree_view_get_column(view, 0), &cell);
  gtk_tree_path_free(path);
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_tree_view_get_bin_window(view), &x, &y);
  // Single clicks land by turns 20 pixels apart, more than the double-click
  // distance, so that two clicks on one row in quick succession stay two
  // clicks instead of making a double-click that opens the file.
  static bool shifted = false;
  shifted = !shifted;
  // Both clicks of a double-click share one offset, as the turn changes once per call.
  ClickAt(x + (shifted ? 30 : 10), y + cell.y + cell.height / 2, modifierKeysym, clicks);
}

void SendCloseRequest(GtkWidget* toplevel) {
  Display* dpy = XDisplay();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = GDK_WINDOW_XID(gtk_widget_get_window(toplevel));
  event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With no event mask, the server hands the message to the client that created the window.
  XSendEvent(dpy, event.xclient.window, False, NoEventMask, &event);
  Pump();
}

}  // namespace qmtest
