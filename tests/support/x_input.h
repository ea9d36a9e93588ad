// SPDX-License-Identifier: MIT
// Real input on the virtual display, sent through the XTest extension so
// that the server delivers it as it would a user's: keys, typed text,
// clicks, the input focus, and the window manager's close request.
#pragma once

#include <gtk/gtk.h>

#include <initializer_list>
#include <string>

namespace qmtest {

void FocusWindow(GtkWidget* toplevel);
void PressKey(unsigned keysym, unsigned modifierKeysym = 0);
// A key with several modifiers held (Ctrl+Shift+Z: XK_z, {XK_Control_L, XK_Shift_L}).
void PressKeys(unsigned keysym, std::initializer_list<unsigned> modifierKeysyms);
void TypeText(const std::string& ascii);
// A click at the widget's centre, or on a tree view's row `row` (scrolled
// into view first); `clicks` 2 makes it a double-click.
void Click(GtkWidget* widget, unsigned modifierKeysym = 0);
void ClickRow(GtkTreeView* view, int row, unsigned modifierKeysym = 0, int clicks = 1);
// What a window manager does on a click on the close button.
void SendCloseRequest(GtkWidget* toplevel);

}  // namespace qmtest
