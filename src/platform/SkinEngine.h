#pragma once

#include <cstdint>

class QWidget;

namespace platform {

// The skin: one built-in light look, applied to a window as a palette.
// Colours are 0xRRGGBB. The numbers are the ones the windows read them by:
// 2 the back colour of buttons and of text and list controls, 3 the text
// colour of text and list controls, 4 the back colour of picture boxes, 5 an
// accent nothing uses yet. Text colours keep a contrast of at least 4.5:1
// against the back colours they are drawn on.
class SkinEngine {
 public:
  static constexpr std::uint32_t kColor2 = 0xF9FAFB;
  static constexpr std::uint32_t kColor3 = 0x1F2933;
  static constexpr std::uint32_t kColor4 = 0xE3E8EF;
  static constexpr std::uint32_t kColor5 = 0x2F5D8A;
  static constexpr std::uint32_t kWindowColor = 0xEEF1F5;
  static constexpr std::uint32_t kWindowTextColor = 0x1F2933;

  // The colour of that number (2 to 5); 0 for any other number.
  std::uint32_t Color(int number) const;

  // Skins a window: its Window and WindowText roles. Roles a control of the
  // window set on itself before stay as they are, so a window is coloured
  // control by control first and skinned last.
  void apply(QWidget& window) const;
};

}  // namespace platform
