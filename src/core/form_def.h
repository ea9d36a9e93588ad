// SPDX-License-Identifier: MIT
// A window held as data: the window's own properties and one row per
// control, in design pixels. The component layer builds real windows from
// it; the arithmetic that scales and places the controls lives here, free of
// any toolkit, so that it can be checked without a display.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qm {

enum Anchor : unsigned {
  kAnchorTop = 1u << 0,
  kAnchorLeft = 1u << 1,
  kAnchorRight = 1u << 2,
  kAnchorBottom = 1u << 3,
};

enum class ControlKind { Button, DirectoryEdit, FileListBox };

enum class Colour { Default, Black, Red };

struct FontDef {
  std::string_view family;
  int height;  // negative: the em's size in pixels at the design density
  Colour colour;
};

struct ControlDef {
  std::string_view name;
  ControlKind kind;
  std::string_view caption;  // "&&" stands for one literal "&"
  std::string_view hint;
  int left, top, width, height;
  unsigned anchors;
  // Edges that sit on the window's inner margin (BorderWidth) instead of
  // keeping a scaled distance: never scaled.
  bool leftOnMargin = false;
  bool bottomOnMargin = false;
  bool autoHeight = false;  // the control takes its natural height
  int tabOrder = 0;
  std::string_view onEvent;  // the handler's name: OnClick, OnChange, or a list's OnDblClick
  FontDef font{};
  Colour background = Colour::Default;
  int buttonWidth = 0;  // the folder button inside a directory edit
};

// A key that runs a handler, written as "<Control>z", "<Control><Shift>z"
// (letters in lower case) or "F2": wherever the focus is in the window, or
// only while the control named `control` has it (so that the key keeps its
// own meaning in every other control).
struct ShortcutDef {
  std::string_view keys;
  std::string_view handler;
  std::string_view control{};
};

struct FormDef {
  std::string_view className;
  std::string_view caption;
  int clientWidth, clientHeight;
  int borderWidth;  // screen pixels at every density
  int designTimePpi;
  std::string_view onCreate, onResize;
  std::span<const ControlDef> controls;
  std::span<const ShortcutDef> shortcuts{};
  // The handler of files dropped onto the window (OnDropFiles); none: the
  // window takes no drops.
  std::string_view onDropFiles{};
};

// A control's geometry at the screen density: positions by anchor, in
// screen pixels. The edge that an anchor does not hold is derived when the
// control is placed in a client area of a given size.
struct ScaledControl {
  int left, top, width, height;
  int rightGap, bottomGap;
  int fontSize;     // pixels
  int buttonWidth;  // folder button of a directory edit
};

struct ScaledForm {
  int clientWidth, clientHeight;
  int borderWidth;
};

ScaledForm ScaleForm(const FormDef& form, int screenPpi);
ScaledControl ScaleControl(const FormDef& form, const ControlDef& control, int screenPpi);

struct Rect {
  int x, y, width, height;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Where a scaled control sits in a client area of the given size.
// `naturalHeight` is used for controls that size themselves; `width` for
// controls whose width no anchor pair decides (it is kept as set).
Rect PlaceControl(const ControlDef& control, const ScaledControl& scaled, int clientWidth, int clientHeight,
                  int naturalHeight);

// A caption as shown: "&&" stands for one literal "&"; captions carry no
// keyboard accelerators, so a lone "&" is shown as it stands.
std::string CaptionText(std::string_view caption);

}  // namespace qm
