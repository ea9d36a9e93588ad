// SPDX-License-Identifier: MIT
// The benchmark's table (bench_table.h): the lines kept, and each printed
// as a row of fixed-width columns.
#include "bench_table.h"

#include <algorithm>
#include <cstdio>

namespace qm::bench {
namespace {

// A reference that was not measured, or took no time, gives -1 instead of a division by zero;
// Number prints that as a blank and the JSON has null.
double RatioOf(double ours, const Spread& to) { return to.median > 0 ? ours / to.median : -1; }

std::string Shown(const Spread& s, bool bytes = false, const std::string& unit = "B") {
  if (!s.Known()) return "";
  char text[64];
  // Seconds as a value (an absolute bound) keep the digits of a time, and
  // a ratio as a value those of a ratio.
  const std::string digits = unit == "s" || unit == "×" ? "%.3f" : "%.1f";
  // The unit becomes part of the format, so it must hold no percent sign. "ms" gives "%.1f ms
  // [%.1f-%.1f]"; like the format for seconds it takes the median, the least and the greatest, in
  // that order.
  const std::string valueFormat =
      digits + " " + (unit == "B" ? std::string("B/entry") : unit) + " [" + digits + "-" + digits + "]";
  std::snprintf(text, sizeof text, bytes ? valueFormat.c_str() : "%.4fs [%.4f-%.4f]", s.median, s.min, s.max);
  return text;
}

std::string Number(double value, const char* format) {
  if (value < 0) return "";
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// How far over its floor a target may lie.
constexpr double kFloorMargin = 1.1;

// Every column is text, so that a missing figure can be left blank and the header can share the
// format with the rows.
constexpr const char* kRowFormat = "%-36s %-12s %9s  %-26s  %-28s %-26s %7s  %-22s %7s %8s  %s\n";

}  // namespace

void Table::Header() const {
  std::printf(kRowFormat, "measure", "locale", "entries", "ours: median [min-max]", "reference",
              "its median [min-max]", "ratio", "floor [min-max]", "/floor", "target", "met");
}

void Table::Add(Line line) {
  line.group = group_;
  // The group and the target are settled before the line is printed and kept, so the screen and
  // the results file agree. With a floor of 1.2 a target may lie from 1.2 to 1.32: 1.25 stays,
  // while 0 or 1.5 becomes 1.32.
  const double floor = FloorLevel(line);
  if (line.target && floor > 0 && (*line.target < floor || *line.target > kFloorMargin * floor))
    line.target = kFloorMargin * floor;
  // Printing comes first, since the line is moved from below.
  Print(line);
  lines_.push_back(std::move(line));
}

// Lines without a target do not count against this, so it is also true when none has one;
// AnyTarget tells the two cases apart.
bool Table::AllMet() const {
  return std::all_of(lines_.begin(), lines_.end(), [](const Line& l) { return Met(l) != 0; });
}

bool Table::AnyTarget() const {
  return std::any_of(lines_.begin(), lines_.end(), [](const Line& l) { return Met(l) >= 0; });
}

double Table::Ratio(const Line& l) { return l.bytes ? -1 : RatioOf(l.ours.median, l.referenceSeconds); }

double Table::FloorRatio(const Line& l) { return l.bytes ? -1 : RatioOf(l.ours.median, l.floorSeconds); }

double Table::FloorLevel(const Line& l) {
  // A floor measured in this run goes before a `floorLevel` given by hand. A floor of 0.30 s
  // against a reference of 0.25 s is a level of 1.2.
  if (!l.bytes && l.floorSeconds.Known() && l.referenceSeconds.Known())
    return RatioOf(l.floorSeconds.median, l.referenceSeconds);
  return l.floorLevel;
}

int Table::Met(const Line& l) {
  if (!l.target) return -1;
  // A value is held to its bound directly, a time by its ratio; a figure equal to the bound has
  // met it.
  return (l.bytes ? l.ours.median : Ratio(l)) <= *l.target ? 1 : 0;
}

void Table::Print(const Line& l) {
  const std::string target =
      l.target ? Number(*l.target, l.bytes ? ("<= %.3g " + std::string(l.unit)).c_str() : "<= %.3g")
               : std::string();
  const int met = Met(l);
  // The temporary strings behind these c_str() pointers live until the whole call is over, so they
  // may be built in place.
  std::printf(kRowFormat, l.measure.c_str(), l.locale.c_str(), std::to_string(l.entries).c_str(),
              Shown(l.ours, l.bytes, l.unit).c_str(), l.reference.c_str(), Shown(l.referenceSeconds).c_str(),
              Number(Ratio(l), "%.3f").c_str(), Shown(l.floorSeconds).c_str(),
              Number(FloorRatio(l), "%.2f").c_str(), target.c_str(),
              met < 0 ? ""
              : met   ? "yes"
                      : "NO");
  // Each row shows as soon as it is measured, also when the output goes to a pipe or a file.
  std::fflush(stdout);
}

}  // namespace qm::bench
