/*
 * Implements the colour arithmetic and the colour cache a button paints from. Components are
 * unpacked from and repacked into the blue-green-red ColorRef layout by hand. ShiftColor and
 * LightenColor compute in 64-bit integers and clamp to 0..255. System colours come from a QPalette
 * through GetSysColor. ComputeColors picks the base colours by scheme and derives bevel shades
 * from the face where the scheme has no fixed ones. For every scheme it then adds the mask colour
 * and the lighter face.
 */
#include "controls/Colors.h"

#include <QPalette>

namespace controls {
namespace {

// Clamps only on the side the shift moved towards: a positive amount can only raise a component
// past 255, and a negative one can only take it below 0.
int clampShifted(int value, std::int32_t amount) {
  if (amount > 0 && value > 255) return 255;
  if (amount < 0 && value < 0) return 0;
  return value;
}

ColorRef fromQColor(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

}  // namespace

// Example: RGB(192,192,192) shifted by -64 gives 128 in each component, or 160 with softBevel
// (amount -32). With blueProportional and amount 48, a blue of 96 moves by 96*48/192 = 24, to 120.
ColorRef ShiftColor(ColorRef colour, std::int32_t amount, bool blueProportional, bool softBevel) {
  if (softBevel) amount /= 2;
  const std::int64_t c = colour;
  std::int64_t red = c & 255;
  std::int64_t green = (c / 256) % 256;
  std::int64_t blue = (c / 65536) % 256;
  red += amount;
  green += amount;
  blue = blueProportional ? blue + (blue * amount) / 192 : blue + amount;
  const int r = clampShifted(static_cast<int>(red), amount);
  const int g = clampShifted(static_cast<int>(green), amount);
  const int b = clampShifted(static_cast<int>(blue), amount);
  return static_cast<ColorRef>(r + 256 * g + 65536 * b);
}

ColorRef LightenColor(ColorRef colour, std::int32_t weight) {
  auto lighten = [weight](int c) {
    // Example with weight 176: component 0 gives 176, 255 gives 255, and 128 gives 176 +
    // 79*128/255 = 176 + 39 = 215.
    const std::int64_t v = weight + ((255 - static_cast<std::int64_t>(weight)) * c) / 255;
    return static_cast<int>(v > 255 ? 255 : v);
  };
  const int r = lighten(RedOf(colour));
  const int g = lighten(GreenOf(colour));
  const int b = lighten(BlueOf(colour));
  return static_cast<ColorRef>(r + 256 * g + 65536 * b);
}

ColorRef GetSysColor(const QPalette& palette, int index) {
  // COLOR_WINDOW takes the Base role and COLOR_GRAYTEXT the disabled button text. Any index
  // without a case gives 0.
  switch (index) {
    case COLOR_WINDOW: return fromQColor(palette.color(QPalette::Base));
    case COLOR_WINDOWTEXT: return fromQColor(palette.color(QPalette::WindowText));
    case COLOR_HIGHLIGHT: return fromQColor(palette.color(QPalette::Highlight));
    case COLOR_HIGHLIGHTTEXT: return fromQColor(palette.color(QPalette::HighlightedText));
    case COLOR_BTNFACE: return fromQColor(palette.color(QPalette::Button));
    case COLOR_BTNSHADOW: return fromQColor(palette.color(QPalette::Dark));
    case COLOR_GRAYTEXT: return fromQColor(palette.color(QPalette::Disabled, QPalette::ButtonText));
    case COLOR_BTNTEXT: return fromQColor(palette.color(QPalette::ButtonText));
    case COLOR_BTNHIGHLIGHT: return fromQColor(palette.color(QPalette::Light));
    case COLOR_3DDKSHADOW: return fromQColor(palette.color(QPalette::Shadow));
    case COLOR_3DLIGHT: return fromQColor(palette.color(QPalette::Midlight));
    default: return 0;
  }
}

ColorRef OleColorToRGB(ColorRef colour, const QPalette& palette) {
  const auto u = static_cast<std::uint32_t>(colour);
  // The top byte is the tag. Tag 0 is a plain colour and is returned as it is. Tag 0x80 names a
  // system colour in the low byte, but only when bits 8-23 are zero. Any other value gives 0.
  const std::uint32_t tag = u >> 24;
  if (tag == 0) return colour;
  if (tag == 0x80) {
    if ((u & 0x00FFFF00u) != 0) return 0;
    return GetSysColor(palette, static_cast<int>(u & 0xFF));
  }
  return 0;
}

SchemeColors ComputeColors(const SchemeInputs& in, const QPalette& system) {
  SchemeColors c;
  // Sets the four bevel shades from the face, for the schemes that have no fixed shades. A face of
  // grey 192 gives shadow 128, light 223, highlight 239 and dark shadow 0.
  auto derived = [&](ColorRef face) {
    c.Shadow = ShiftColor(face, -64, false, in.SoftBevel);
    c.Light = ShiftColor(face, 31, false, in.SoftBevel);
    c.Highlight = ShiftColor(face, 47, false, in.SoftBevel);
    c.DarkShadow = ShiftColor(face, -192, false, in.SoftBevel);
  };
  switch (in.ColorScheme) {
    case 2:
      c.Face = OleColorToRGB(in.BackColor, system);
      c.Text = OleColorToRGB(in.ForeColor, system);
      c.TextOver = OleColorToRGB(in.ForeOver, system);
      derived(c.Face);
      // Scheme 2 draws the selection frame 128 darker than the face and fills it with the face
      // itself.
      c.SelectFrame = ShiftColor(c.Face, -128, false, in.SoftBevel);
      c.SelectFill = c.Face;
      break;
    case 3:
      c.Face = RGB(192, 192, 192);
      c.Text = c.TextOver = 0;
      c.Shadow = RGB(128, 128, 128);
      c.Light = RGB(223, 223, 223);
      c.Highlight = RGB(255, 255, 255);
      c.DarkShadow = 0;
      c.SelectFrame = RGB(0, 0, 128);
      c.SelectFill = RGB(173, 173, 209);
      break;
    case 4:
      c.Face = in.ParentBack;
      c.Text = c.TextOver = in.ParentText;
      derived(c.Face);
      c.SelectFrame = GetSysColor(system, COLOR_HIGHLIGHT);
      c.SelectFill = LightenColor(c.SelectFrame, 176);
      break;
    default:
      c.Face = GetSysColor(system, COLOR_BTNFACE);
      c.Text = c.TextOver = GetSysColor(system, COLOR_BTNTEXT);
      c.Shadow = GetSysColor(system, COLOR_BTNSHADOW);
      c.Light = GetSysColor(system, COLOR_3DLIGHT);
      c.Highlight = GetSysColor(system, COLOR_BTNHIGHLIGHT);
      c.DarkShadow = GetSysColor(system, COLOR_3DDKSHADOW);
      c.SelectFrame = GetSysColor(system, COLOR_HIGHLIGHT);
      c.SelectFill = LightenColor(c.SelectFrame, 176);
      break;
  }
  // These two are set after the switch, so they apply to every scheme. Only ButtonType 3 moves
  // blue proportionally.
  c.MaskRGB = OleColorToRGB(in.MaskColor, system);
  c.LightFace = ShiftColor(c.Face, 48, in.ButtonType == 3, in.SoftBevel);
  return c;
}

}  // namespace controls
