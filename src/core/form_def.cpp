// SPDX-License-Identifier: MIT
#include "core/form_def.h"

#include "core/density.h"

namespace qm {

// Turns design-pixel geometry into screen rectangles in two stages: ScaleControl converts sizes
// and edge gaps for one density, then PlaceControl fits them to a client size, so a resize needs
// only the second stage. Border widths pass through unscaled. No state is kept between calls.
ScaledForm ScaleForm(const FormDef& form, int ppi) {
  return {ScaleLength(form.clientWidth, ppi, form.designTimePpi),
          ScaleLength(form.clientHeight, ppi, form.designTimePpi), form.borderWidth};
}

ScaledControl ScaleControl(const FormDef& form, const ControlDef& c, int ppi) {
  const int design = form.designTimePpi;
  const auto scale = [&](int v) { return ScaleLength(v, ppi, design); };
  ScaledControl s{};
  // Each edge is worked out against the client size before scaling.
  s.left = c.leftOnMargin ? form.borderWidth : scale(c.left);
  s.top = scale(c.top);
  s.rightGap = scale(form.clientWidth - c.left - c.width);
  s.bottomGap = c.bottomOnMargin ? form.borderWidth : scale(form.clientHeight - c.top - c.height);
  s.width = scale(c.width);
  s.height = scale(c.height);
  // The sign is dropped, so heights of -11 and 11 scale alike.
  s.fontSize = ScaleFontSize(c.font.height < 0 ? -c.font.height : c.font.height, ppi, design);
  s.buttonWidth = scale(c.buttonWidth);
  return s;
}

Rect PlaceControl(const ControlDef& c, const ScaledControl& s, int clientWidth, int clientHeight,
                  int naturalHeight) {
  Rect r{s.left, s.top, s.width, c.autoHeight ? naturalHeight : s.height};
  const bool left = (c.anchors & kAnchorLeft) || c.leftOnMargin;
  const bool right = c.anchors & kAnchorRight;
  const bool top = c.anchors & kAnchorTop;
  const bool bottom = (c.anchors & kAnchorBottom) || c.bottomOnMargin;
  if (left && right)
    r.width = clientWidth - s.left - s.rightGap;
  else if (right)
    r.x = clientWidth - s.rightGap - s.width;
  // Both anchors override even a natural height. With bottom alone, y follows from r.height, so a
  // taller control grows upward: client 300, gap 10, height 25 give y 265.
  if (top && bottom)
    r.height = clientHeight - s.top - s.bottomGap;
  else if (bottom)
    r.y = clientHeight - s.bottomGap - r.height;
  // A client area smaller than the two gaps together would leave a negative extent.
  if (r.width < 0) r.width = 0;
  if (r.height < 0) r.height = 0;
  return r;
}

std::string CaptionText(std::string_view caption) {
  std::string text;
  text.reserve(caption.size());
  for (std::size_t i = 0; i < caption.size(); ++i) {
    text += caption[i];
    // Skipping the pair's second "&" makes "&&&" come out as "&&".
    if (caption[i] == '&' && i + 1 < caption.size() && caption[i + 1] == '&') ++i;
  }
  return text;
}

}  // namespace qm
