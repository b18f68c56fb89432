/*
 * Maps the skin's colour numbers to their constants and sets a window's Window and WindowText
 * palette roles, starting from the window's current palette so other roles keep their colours.
 */
#include "platform/SkinEngine.h"

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace platform {

std::uint32_t SkinEngine::Color(int number) const {
  switch (number) {
    case 2: return kColor2;
    case 3: return kColor3;
    case 4: return kColor4;
    case 5: return kColor5;
    default: return 0;
  }
}

void SkinEngine::apply(QWidget& window) const {
  QPalette pal = window.palette();
  pal.setColor(QPalette::Window, QColor::fromRgb(kWindowColor));
  pal.setColor(QPalette::WindowText, QColor::fromRgb(kWindowTextColor));
  window.setPalette(pal);
}

}  // namespace platform
