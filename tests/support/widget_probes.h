// SPDX-License-Identifier: MIT
// What a widget measures on the screen: the font it draws with and its
// place in its window, for the density checks.
#pragma once

#include <gtk/gtk.h>

namespace qmtest {

// The font size in pixels that a widget draws with.
int FontPixelSize(GtkWidget* widget);
// A widget's rectangle relative to its toplevel's client area.
GdkRectangle Allocation(GtkWidget* widget);

// The density this run of the window tests is for (QM_TEST_DPI, set by
// each gui_* entry; 96 without it), and a length of the form's design at
// 192 dpi scaled to it, as the window must place it.
int ExpectedPpi();
int R(int design);

}  // namespace qmtest
