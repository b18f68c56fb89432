/*
 * Checks that the skin's text colours stand out from their backgrounds and that applying it to a
 * window sets the window's palette roles without overwriting a colour a child control set for
 * itself. Luminance and Contrast turn two 0xRRGGBB values into a ratio, which must reach 4.5.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QLineEdit>
#include <QPalette>
#include <QWidget>
#include <gtest/gtest.h>

#include "platform/SkinEngine.h"

namespace {

using platform::SkinEngine;

// Linearises each 8-bit channel on the sRGB curve, then weights red, green and blue, so 0xFFFFFF
// gives 1.0 and 0x000000 gives 0.
double Luminance(std::uint32_t rgb) {
  auto channel = [](std::uint32_t v) {
    double c = v / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel((rgb >> 16) & 0xFF) + 0.7152 * channel((rgb >> 8) & 0xFF) + 0.0722 * channel(rgb & 0xFF);
}

double Contrast(std::uint32_t a, std::uint32_t b) {
  double la = Luminance(a), lb = Luminance(b);
  // The 0.05 on both sides keeps the ratio finite for black: white on black gives 1.05 / 0.05 =
  // 21, whichever argument comes first.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(SkinEngine, TextColoursAreReadableOnTheirBackgrounds) {
  SkinEngine skin;
  EXPECT_GE(Contrast(skin.Color(3), skin.Color(2)), 4.5);
  EXPECT_GE(Contrast(SkinEngine::kWindowTextColor, SkinEngine::kWindowColor), 4.5);
  EXPECT_GE(Contrast(SkinEngine::kWindowTextColor, skin.Color(4)), 4.5);
  EXPECT_EQ(skin.Color(1), 0u);
  EXPECT_EQ(skin.Color(6), 0u);
}

TEST(SkinEngine, ApplySetsTheWindowRolesAndKeepsAControlsOwn) {
  QWidget window;
  auto* edit = new QLineEdit(&window);
  QPalette own = edit->palette();
  own.setColor(QPalette::Base, QColor::fromRgb(0x123456));
  edit->setPalette(own);

  SkinEngine().apply(window);
  // QColor::rgb() carries alpha in the top byte, so the mask is needed to compare with the skin's
  // 0xRRGGBB constants.
  EXPECT_EQ(window.palette().color(QPalette::Window).rgb() & 0xFFFFFF, SkinEngine::kWindowColor);
  EXPECT_EQ(window.palette().color(QPalette::WindowText).rgb() & 0xFFFFFF, SkinEngine::kWindowTextColor);
  EXPECT_EQ(edit->palette().color(QPalette::Base).rgb() & 0xFFFFFF, 0x123456u);
  EXPECT_EQ(edit->palette().color(QPalette::Window).rgb() & 0xFFFFFF, SkinEngine::kWindowColor);
}

}  // namespace
