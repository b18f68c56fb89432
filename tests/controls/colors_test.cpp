/*
 * Checks the controls' colour arithmetic with worked values. ShiftColor and LightenColor are
 * tested on single colours. ComputeColors is tested deriving a whole SchemeColors set from
 * SchemeInputs and a palette, for the custom, fixed grey and palette schemes. OleColorToRGB is
 * tested on plain, system and unrecognised colours.
 */
#include <QPalette>
#include <gtest/gtest.h>

#include "controls/Colors.h"

using namespace controls;

namespace {

// One ShiftColor call. blueProportional and soft are passed straight through as its third and
// fourth arguments.
struct ShiftCase {
  ColorRef colour;
  int amount;
  bool blueProportional;
  bool soft;
  ColorRef expected;
};

// Each channel gets the amount added and is clamped to 0..255, as 250+20 gives 255 and 10-20 gives
// 0. With blueProportional set, blue moves by a different step: blue 96 shifted by -48 becomes 72,
// not 48.
TEST(ColorShift, AddsSaturatesAndHalves) {
  const ShiftCase cases[] = {
      {RGB(128, 128, 128), 0, true, false, RGB(128, 128, 128)},
      {RGB(64, 128, 255), 64, true, false, RGB(128, 192, 255)},
      {RGB(100, 100, 96), -48, true, false, RGB(52, 52, 72)},
      {RGB(250, 10, 200), 20, false, false, RGB(255, 30, 220)},
      {RGB(250, 10, 200), -20, false, false, RGB(230, 0, 180)},
      {RGB(0, 0, 0), 600, false, false, RGB(255, 255, 255)},
      // Soft bevels halve towards zero: -5 becomes -2, 31 becomes 15.
      {RGB(100, 100, 100), -5, false, true, RGB(98, 98, 98)},
      {RGB(100, 100, 100), 31, false, true, RGB(115, 115, 115)},
      {RGB(100, 100, 100), -64, false, true, RGB(68, 68, 68)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ShiftColor(c.colour, c.amount, c.blueProportional, c.soft), c.expected)
        << "shift " << c.amount << " of " << c.colour;
}

// A channel already at 255 stays there, even for an amount above 255. Black lightened by 176
// becomes grey 176.
TEST(ColorShift, LightenMovesTowardsWhite) {
  EXPECT_EQ(LightenColor(RGB(0, 0, 255), 128), RGB(128, 128, 255));
  EXPECT_EQ(LightenColor(0, 176), RGB(176, 176, 176));
  EXPECT_EQ(LightenColor(RGB(255, 255, 255), 300), RGB(255, 255, 255));
}

// Scheme 2 copies BackColor, ForeColor and ForeOver into Face, Text and TextOver and derives the
// rest from face 192. Without a soft bevel, Shadow is 128 and DarkShadow is black. With one,
// Shadow rises to 160 and DarkShadow becomes 96.
TEST(ColorSchemes, CustomSchemeWorkedValues) {
  struct Case {
    bool soft;
    SchemeColors expected;
  };
  SchemeColors plain;
  plain.Shadow = RGB(128, 128, 128);
  plain.Light = RGB(223, 223, 223);
  plain.Highlight = RGB(239, 239, 239);
  plain.DarkShadow = 0;
  plain.SelectFrame = RGB(64, 64, 64);
  plain.SelectFill = RGB(192, 192, 192);
  plain.LightFace = RGB(240, 240, 240);
  SchemeColors soft;
  soft.Shadow = RGB(160, 160, 160);
  soft.Light = RGB(207, 207, 207);
  soft.Highlight = RGB(215, 215, 215);
  soft.DarkShadow = RGB(96, 96, 96);
  soft.SelectFrame = RGB(128, 128, 128);
  soft.SelectFill = RGB(192, 192, 192);
  soft.LightFace = RGB(216, 216, 216);
  for (const Case& c : {Case {false, plain}, Case {true, soft}}) {
    SchemeInputs in;
    in.ColorScheme = 2;
    in.BackColor = RGB(192, 192, 192);
    in.ForeColor = RGB(1, 2, 3);
    in.ForeOver = RGB(4, 5, 6);
    in.ButtonType = 2;
    in.SoftBevel = c.soft;
    const SchemeColors got = ComputeColors(in, QPalette());
    SCOPED_TRACE(c.soft ? "soft bevel" : "plain");
    EXPECT_EQ(got.Face, RGB(192, 192, 192));
    EXPECT_EQ(got.Text, RGB(1, 2, 3));
    EXPECT_EQ(got.TextOver, RGB(4, 5, 6));
    EXPECT_EQ(got.Shadow, c.expected.Shadow);
    EXPECT_EQ(got.Light, c.expected.Light);
    EXPECT_EQ(got.Highlight, c.expected.Highlight);
    EXPECT_EQ(got.DarkShadow, c.expected.DarkShadow);
    EXPECT_EQ(got.SelectFrame, c.expected.SelectFrame);
    EXPECT_EQ(got.SelectFill, c.expected.SelectFill);
    EXPECT_EQ(got.LightFace, c.expected.LightFace);
  }
}

// A soft bevel on a pure white face still gives DarkShadow 159, a mid grey rather than white or
// black.
TEST(ColorSchemes, SoftWhiteFaceKeepsAGreyDarkShadow) {
  SchemeInputs in;
  in.ColorScheme = 2;
  in.BackColor = RGB(255, 255, 255);
  in.SoftBevel = true;
  EXPECT_EQ(ComputeColors(in, QPalette()).DarkShadow, RGB(159, 159, 159));
}

// Scheme 3 disregards the BackColor and ForeColor set here: the face stays grey 192 and the text
// black.
TEST(ColorSchemes, FixedGreysIgnoreTheColourProperties) {
  SchemeInputs in;
  in.ColorScheme = 3;
  in.BackColor = RGB(1, 2, 3);
  in.ForeColor = RGB(200, 0, 0);
  in.ButtonType = 3;
  const SchemeColors c = ComputeColors(in, QPalette());
  EXPECT_EQ(c.Face, RGB(192, 192, 192));
  EXPECT_EQ(c.Text, 0);
  EXPECT_EQ(c.SelectFill, RGB(173, 173, 209));
  // Style 3 lightens its face with blue kept in proportion.
  EXPECT_EQ(c.LightFace, RGB(240, 240, 240));
}

// Schemes 1, 0 and 7 each take Face and Text from the palette's Button and ButtonText roles and
// ignore BackColor 200. SelectFill 176,176,255 is the value LightenColor gives for pure blue at
// 176.
TEST(ColorSchemes, SystemColoursComeFromThePalette) {
  QPalette pal;
  pal.setColor(QPalette::Button, QColor(10, 20, 30));
  pal.setColor(QPalette::ButtonText, QColor(40, 50, 60));
  pal.setColor(QPalette::Highlight, QColor(0, 0, 255));
  for (int scheme : {1, 0, 7}) {
    SchemeInputs in;
    in.ColorScheme = scheme;
    in.BackColor = RGB(200, 200, 200);
    const SchemeColors c = ComputeColors(in, pal);
    EXPECT_EQ(c.Face, RGB(10, 20, 30)) << scheme;
    EXPECT_EQ(c.Text, RGB(40, 50, 60)) << scheme;
    EXPECT_EQ(c.SelectFill, RGB(176, 176, 255)) << scheme;
  }
}

// A plain RGB value passes through unchanged, and COLOR_BTNFACE maps to the palette's Button role.
// Index 200 and the 0x8000FF0F value both give 0.
TEST(ColorSchemes, OleColoursTranslate) {
  QPalette pal;
  pal.setColor(QPalette::Button, QColor(10, 20, 30));
  EXPECT_EQ(OleColorToRGB(RGB(1, 2, 3), pal), RGB(1, 2, 3));
  EXPECT_EQ(OleColorToRGB(SystemColor(COLOR_BTNFACE), pal), RGB(10, 20, 30));
  EXPECT_EQ(OleColorToRGB(SystemColor(200), pal), 0);
  EXPECT_EQ(OleColorToRGB(static_cast<ColorRef>(0x8000FF0F), pal), 0);
}

}  // namespace
