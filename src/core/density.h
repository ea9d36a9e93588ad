// SPDX-License-Identifier: MIT
// Screen density and the arithmetic that scales a window designed at one
// density for the screen it runs on.
#pragma once

namespace qm {

// x to the nearest integer; an exact half goes to the even neighbour.
int RoundHalfEven(double x) noexcept;
// x to the nearest integer; an exact half goes away from zero.
int RoundHalfAway(double x) noexcept;

// The screen density in pixels per inch. `resolution` is the desktop's font
// resolution as the toolkit reports it (below 1: none set); otherwise the
// density follows from the screen's width in pixels and millimetres, where a
// width below 1 mm counts as 300 mm.
int ScreenDensity(double resolution, int widthPixels, int widthMillimetres) noexcept;

// A design length scaled from `designPpi` to `screenPpi`, rounded half to even.
int ScaleLength(int designLength, int screenPpi, int designPpi) noexcept;
// A font size in pixels scaled likewise, rounded half away from zero.
int ScaleFontSize(int designPixels, int screenPpi, int designPpi) noexcept;

}  // namespace qm
