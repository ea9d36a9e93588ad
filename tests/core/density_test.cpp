// SPDX-License-Identifier: MIT
#include "core/density.h"
#include "core/error_text.h"
#include "core/form_def.h"
#include "unit1_form.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Checks rounding, screen density, form layout, captions and error texts against tables of worked
// values. The layout tests take the form's own resource, scale it for a density with ScaleForm and
// ScaleControl, and hand the results to PlaceControl, so a change to the form or to a scaling rule
// shows up here. ScaledWindow runs once for each row of kDensities and looks the controls up by
// name, which ties the tables to the names in the form.
TEST(Rounding, HalvesGoToEvenOrAwayFromZero) {
  struct Case {
    double x;
    int even, away;
  };
  // 18.5 tells the two rules apart, giving 18 or 19, while 13.5 gives 14 under both because the
  // even neighbour is also the one farther from zero. The negative halves show that "away" means
  // down below zero: -0.5 gives -1.
  const Case cases[] = {{549.5, 550, 550}, {601.5, 602, 602}, {18.5, 18, 19}, {13.5, 14, 14}, {89.5, 90, 90},
                        {76.5, 76, 77},    {34.5, 34, 35},    {14.5, 14, 15}, {0.5, 0, 1},    {-0.5, 0, -1},
                        {-1.5, -2, -2},    {2.4, 2, 2},       {2.6, 3, 3},    {0, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(qm::RoundHalfEven(c.x), c.even) << c.x;
    EXPECT_EQ(qm::RoundHalfAway(c.x), c.away) << c.x;
  }
}

TEST(ScreenDensity, FromResolutionOrScreenWidth) {
  struct Case {
    double resolution;
    int px, mm;
    int expected;
  };
  // A resolution of at least 1 is rounded and used, whatever the screen size says: 143.6 gives 144
  // even with 0 px and 0 mm. Otherwise the density is the width in pixels over the width in
  // inches: 1920 px on 508 mm, or 20 in, gives 96. A negative width in mm is treated like 0, so
  // 600 / 11.81 gives 51.
  const Case cases[] = {
      {96.0, 2400, 635, 96},  {143.6, 0, 0, 144},
      {192.0, 1, 1, 192},     {-1.0, 2400, 635, 96},  // 2400 px over 25 in
      {-1.0, 2400, 423, 144},                         // 144.1
      {-1.0, 2400, 318, 192},                         // 191.7
      {0.5, 1920, 508, 96},                           // below 1 counts as unset
      {-1.0, 3000, 0, 254},                           // 0 mm counts as 300 mm: 3000 / 11.81
      {-1.0, 600, -5, 51},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qm::ScreenDensity(c.resolution, c.px, c.mm), c.expected)
        << c.resolution << " " << c.px << "px " << c.mm << "mm";
  }
}

struct Geometry {
  int x, y, width, height;
};

// Every control's place once the window has been scaled and shown, in
// screen pixels. The list's width is left out: the resize rule sets it.
struct DensityCase {
  int ppi;
  // The 96 row is the 192 row halved, and the halves show the rounding: the client width 1099
  // becomes 549.5 and then 550, the font size 29 becomes 14.5 and then 15, but the chooser's x of
  // 37 becomes 18.5 and then 18.
  int clientWidth, clientHeight, fontSize, folderButton;
  Geometry chooser;  // height: natural, not checked here
  int buttonWidth, buttonHeight, buttonX;
  // Entry i belongs to the button named in kButtonColumn[i], so both arrays must keep the same
  // order and length.
  int buttonTops[10];
  // In each row this equals the first button's top, so the list and the column start level.
  int listTop;
};

// A table of cases, a row each: kept as written.
// clang-format off
const DensityCase kDensities[] = {
    {192, 1099, 1203, 29, 46, {37, 26, 1035, 0}, 272, 64, 800,
     {102, 179, 256, 336, 416, 496, 576, 656, 736, 816}, 102},
    {96, 550, 602, 15, 23, {18, 13, 518, 0}, 136, 32, 400,
     {51, 90, 128, 168, 208, 248, 288, 328, 368, 408}, 51},
    {144, 824, 902, 22, 34, {28, 20, 776, 0}, 204, 48, 600,
     {76, 134, 192, 252, 312, 372, 432, 492, 552, 612}, 76},
};
// clang-format on

const char* const kButtonColumn[] = {
    "ButtonAbout", "ButtonClose",   "ButtonDelete", "ButtonFindReplace", "ButtonLowerCase",
    "ButtonOpen",  "ButtonRefresh", "ButtonRename", "ButtonSelectAll",   "ButtonUpperCase1"};

class ScaledWindow : public testing::TestWithParam<DensityCase> {};

TEST_P(ScaledWindow, EveryControlSitsWhereTheDesignSays) {
  const DensityCase& d = GetParam();
  const qm::FormDef& form = kTForm1Resource;
  const qm::ScaledForm window = qm::ScaleForm(form, d.ppi);
  EXPECT_EQ(window.clientWidth, d.clientWidth);
  EXPECT_EQ(window.clientHeight, d.clientHeight);
  // The border is 25 pixels at every density tested; it does not grow with the scale.
  EXPECT_EQ(window.borderWidth, 25);

  std::map<std::string, qm::Rect> placed;
  for (const qm::ControlDef& c : form.controls) {
    const qm::ScaledControl s = qm::ScaleControl(form, c, d.ppi);
    EXPECT_EQ(s.fontSize, d.fontSize) << c.name;
    // The 40 stands for the natural height a toolkit would report. The chooser must take it, while
    // the buttons must keep their scaled height.
    placed[std::string(c.name)] = qm::PlaceControl(c, s, window.clientWidth, window.clientHeight, 40);
    if (c.kind == qm::ControlKind::DirectoryEdit) {
      EXPECT_EQ(s.buttonWidth, d.folderButton);
    }
  }
  const qm::Rect chooser = placed["DirectoryEdit1"];
  EXPECT_EQ(chooser.x, d.chooser.x);
  EXPECT_EQ(chooser.y, d.chooser.y);
  EXPECT_EQ(chooser.width, d.chooser.width);
  EXPECT_EQ(chooser.height, 40) << "the chooser takes its natural height";
  for (int i = 0; i < 10; ++i) {
    // A name the form lacks yields a default Rect here, so a renamed button fails the comparison
    // below.
    const qm::Rect b = placed[kButtonColumn[i]];
    EXPECT_EQ(b, (qm::Rect{d.buttonX, d.buttonTops[i], d.buttonWidth, d.buttonHeight})) << kButtonColumn[i];
  }
  const qm::Rect list = placed["FileListBox1"];
  EXPECT_EQ(list.x, 25);
  EXPECT_EQ(list.y, d.listTop);
  // At 96 pixels per inch the list runs from 51 to 602 - 25 = 577, which makes it 526 high.
  EXPECT_EQ(list.y + list.height, d.clientHeight - 25) << "bottom edge on the margin";
}

// The density becomes part of the test's name, as in "ppi192", so no two rows may share one.
INSTANTIATE_TEST_SUITE_P(Densities, ScaledWindow, testing::ValuesIn(kDensities),
                         [](const auto& testCase) { return "ppi" + std::to_string(testCase.param.ppi); });

TEST(ScaledWindow, WidenedWindowMovesTheColumnAndStretchesTheChooser) {
  const qm::FormDef& form = kTForm1Resource;
  for (const qm::ControlDef& c : form.controls) {
    // Scaled once and placed in two windows that differ only by 100 pixels of width, so any
    // difference comes from PlaceControl alone.
    const qm::ScaledControl s = qm::ScaleControl(form, c, 96);
    const qm::Rect narrow = qm::PlaceControl(c, s, 550, 602, 30);
    const qm::Rect wide = qm::PlaceControl(c, s, 650, 602, 30);
    switch (c.kind) {
      case qm::ControlKind::Button: EXPECT_EQ(wide.x, narrow.x + 100) << c.name; break;
      case qm::ControlKind::DirectoryEdit: EXPECT_EQ(wide.width, narrow.width + 100); break;
      case qm::ControlKind::FileListBox: EXPECT_EQ(wide, narrow) << "only the resize rule widens it"; break;
    }
  }
}

TEST(Captions, DoubledAmpersandShowsOne) {
  EXPECT_EQ(qm::CaptionText("Find && replace"), "Find & replace");
  EXPECT_EQ(qm::CaptionText("a&b"), "a&b");
  // Ampersands are taken in pairs, so four show as two. A single one stays, even at the end of the
  // text.
  EXPECT_EQ(qm::CaptionText("&&&&"), "&&");
  EXPECT_EQ(qm::CaptionText("x&"), "x&");
}

TEST(ErrorReport, TextRules) {
  const std::string tail =
      "\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.";
  struct Case {
    std::string message, shown;
  };
  // A full stop is added unless the message is empty or already ends in one. A byte that is not
  // valid UTF-8 becomes the three bytes of U+FFFD, and markup and percent signs come through as
  // plain text.
  const Case cases[] = {
      {"x", "x." + tail},
      {"Done.", "Done." + tail},
      {"", tail},
      {"bad \xE9 byte", "bad \xEF\xBF\xBD byte." + tail},
      {"<b>&amp;%s%n", "<b>&amp;%s%n." + tail},
  };
  for (const auto& c : cases) EXPECT_EQ(qm::ErrorReportText(c.message), c.shown) << c.message;
}

TEST(ErrorReport, TitleIsTheExecutableNameWithoutFolderAndExtension) {
  EXPECT_EQ(qm::ApplicationTitle("/usr/bin/quillmark"), "quillmark");
  EXPECT_EQ(qm::ApplicationTitle("./build/quillmark.bin"), "quillmark");
  EXPECT_EQ(qm::ApplicationTitle("quillmark"), "quillmark");
  // A leading dot starts the name, not an extension, so the title does not end up empty.
  EXPECT_EQ(qm::ApplicationTitle("/opt/.hidden"), ".hidden");
}

}  // namespace
