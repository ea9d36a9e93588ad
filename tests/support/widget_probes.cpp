// SPDX-License-Identifier: MIT
#include "widget_probes.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/density.h"

namespace qmtest {

// Measures GTK widgets in whole pixels and scales design lengths to the density under test, so
// that a check can compare the two.
int FontPixelSize(GtkWidget* widget) {
  const PangoFontDescription* font = widget->style->font_desc;
  EXPECT_TRUE(pango_font_description_get_size_is_absolute(font));
  // Pango counts an absolute size in 1/PANGO_SCALE of a pixel: 13312 / 1024 gives 13.
  return pango_font_description_get_size(font) / PANGO_SCALE;
}

GdkRectangle Allocation(GtkWidget* widget) {
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y);
  return {x, y, widget->allocation.width, widget->allocation.height};
}

int ExpectedPpi() {
  const char* dpi = std::getenv("QM_TEST_DPI");
  return dpi ? std::atoi(dpi) : 96;
}

int R(int design) { return qm::ScaleLength(design, ExpectedPpi(), 192); }

}  // namespace qmtest
