// SPDX-License-Identifier: MIT
#include "core/density.h"

#include <cmath>

namespace qm {

int RoundHalfEven(double x) noexcept {
  return static_cast<int>(std::nearbyint(x));  // default rounding mode: to even
}

int RoundHalfAway(double x) noexcept { return static_cast<int>(std::round(x)); }

int ScreenDensity(double resolution, int widthPixels, int widthMillimetres) noexcept {
  if (resolution >= 1) return RoundHalfAway(resolution);
  const double millimetres = widthMillimetres < 1 ? 300.0 : widthMillimetres;
  return RoundHalfAway(widthPixels / (millimetres / 25.4));
}

// Scaling works on exact fractions: length * screen / design is computed in
// integers first, so that exact halves are recognised without floating-point
// noise (549.5 must round to 550, not to 549).
namespace {
double Scaled(int length, int screenPpi, int designPpi) noexcept {
  return static_cast<double>(static_cast<long long>(length) * screenPpi) / designPpi;
}
}  // namespace

int ScaleLength(int designLength, int screenPpi, int designPpi) noexcept {
  return RoundHalfEven(Scaled(designLength, screenPpi, designPpi));
}

int ScaleFontSize(int designPixels, int screenPpi, int designPpi) noexcept {
  return RoundHalfAway(Scaled(designPixels, screenPpi, designPpi));
}

}  // namespace qm
