#pragma once

#include <cstdint>

class QPalette;

// Colours of the controls are 32-bit numbers in blue-green-red order
// (red in bits 0-7, green 8-15, blue 16-23). A value with the top bit set
// names a system colour by its index in the low byte.
namespace controls {

using ColorRef = std::int32_t;

constexpr ColorRef RGB(int red, int green, int blue) {
  return static_cast<ColorRef>((red & 255) | ((green & 255) << 8) | ((blue & 255) << 16));
}
constexpr int RedOf(ColorRef c) { return c & 255; }
constexpr int GreenOf(ColorRef c) { return (c >> 8) & 255; }
constexpr int BlueOf(ColorRef c) { return (c >> 16) & 255; }

// System colour indexes, as the platform numbers them.
enum SysColor : int {
  COLOR_WINDOW = 5,
  COLOR_WINDOWTEXT = 8,
  COLOR_HIGHLIGHT = 13,
  COLOR_HIGHLIGHTTEXT = 14,
  COLOR_BTNFACE = 15,
  COLOR_BTNSHADOW = 16,
  COLOR_GRAYTEXT = 17,
  COLOR_BTNTEXT = 18,
  COLOR_BTNHIGHLIGHT = 20,
  COLOR_3DDKSHADOW = 21,
  COLOR_3DLIGHT = 22,
};

// The OLE form of a system colour index.
constexpr ColorRef SystemColor(int index) { return static_cast<ColorRef>(0x80000000u | static_cast<unsigned>(index)); }

// Adds amount to each component, saturating in the direction of the shift.
// With blueProportional, blue moves by blue * amount / 192 instead. With
// softBevel the amount is halved first (towards zero).
ColorRef ShiftColor(ColorRef colour, std::int32_t amount, bool blueProportional, bool softBevel);

// Moves each component towards white: weight + (255 - weight) * c / 255.
ColorRef LightenColor(ColorRef colour, std::int32_t weight);

// The colour a palette gives for a system colour index; 0 for an index it
// has no colour for. This is where "system colours" come from on Linux.
ColorRef GetSysColor(const QPalette& palette, int index);

// An OLE colour as a plain colour: system colours through the palette, an
// unknown system colour or another tagged value as black.
ColorRef OleColorToRGB(ColorRef colour, const QPalette& palette);

// The colour cache a button paints from, and what it is computed from.
struct SchemeColors {
  ColorRef Face = 0, Light = 0, Highlight = 0, Shadow = 0, DarkShadow = 0;
  ColorRef Text = 0, TextOver = 0, MaskRGB = 0, LightFace = 0, SelectFrame = 0, SelectFill = 0;
};
struct SchemeInputs {
  std::int32_t ColorScheme = 1;
  ColorRef BackColor = 0, ForeColor = 0, ForeOver = 0, MaskColor = 0;
  std::int32_t ButtonType = 2;
  bool SoftBevel = false;
  // Scheme 4: the background and text colours of the containing window.
  ColorRef ParentBack = 0, ParentText = 0;
};

// Scheme 2 derives every shade from BackColor and ForeColor/ForeOver;
// 3 is fixed greys; 4 the containing window's colours; 1 and any other
// value the system colours of the palette.
SchemeColors ComputeColors(const SchemeInputs& in, const QPalette& system);

}  // namespace controls
