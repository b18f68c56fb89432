// How the skinned button draws itself: the face of each style, the caption,
// the focus mark, the pictures, the layout and the window shape.
#include <cmath>

#include <QPainter>

#include "controls/SkinButton.h"
#include "platform/DoEvents.h"

namespace controls {

// ---- colours ---------------------------------------------------------------

void SkinButton::SetColors() { SetColorsWithFace(m_backColor); }

// Gathers every property the scheme depends on and rebuilds the colour cache with ComputeColors.
// The face colour is a parameter so that DrawButton can build hover shades from BackOver without
// changing BackColor.
void SkinButton::SetColorsWithFace(ColorRef backColor) {
  SchemeInputs in;
  in.ColorScheme = m_colorScheme;
  in.BackColor = backColor;
  in.ForeColor = m_foreColor;
  in.ForeOver = m_foreOver;
  in.MaskColor = m_maskColor;
  in.ButtonType = m_buttonType;
  in.SoftBevel = m_softBevel;
  // Scheme 4 also takes the background and text colours of the parent's palette roles, or this
  // widget's own when it has no parent.
  if (m_colorScheme == 4) {
    const QWidget* host = parentWidget() ? parentWidget() : this;
    const QPalette& pal = host->palette();
    const QColor back = pal.color(host->backgroundRole());
    const QColor text = pal.color(host->foregroundRole());
    in.ParentBack = RGB(back.red(), back.green(), back.blue());
    in.ParentText = RGB(text.red(), text.green(), text.blue());
  }
  m_colors = ComputeColors(in, palette());
}

// ---- the face --------------------------------------------------------------

void SkinButton::DrawButton(int state, bool force) {
  // A check button whose Value is on always draws pressed (state 2).
  if (m_checkBoxBehaviour && m_value) state = 2;
  // Unforced calls with the same caption and state do nothing; repeated moves off the button, each
  // asking for state 0, draw only once.
  if (!force && m_caption == m_lastCaption && state == m_lastState) return;
  // Nothing is drawn at zero height or while drawing is held off, and the state is then not
  // recorded either.
  if (m_buttonHeight == 0 || !m_redrawEnabled) return;
  // Recorded before drawing so that redrawn and the focus and palette handlers can repeat this
  // state later.
  m_lastState = state;
  m_lastCaption = m_caption;
  ++m_paintCount;
  if (m_canvas.width() != m_buttonWidth || m_canvas.height() != m_buttonHeight)
    m_canvas.reset(m_buttonWidth, m_buttonHeight);

  // A hovered scheme-2 button takes every shade from BackOver. BackColor
  // itself is left alone, so nothing outside the paint ever sees it change.
  const bool hoverShades = m_isOver && m_colorScheme == 2;
  if (hoverShades) SetColorsWithFace(m_backOver);

  // The fill comes first, and every style draws over it.
  Fill(0, 0, m_buttonWidth, m_buttonHeight, m_colors.Face);
  // Disabled overrides the state; a state other than 0 and 2 draws only the fill.
  if (!m_enabled) {
    drawLook(2);
    DrawPictures(2);
  } else if (state == 0) {
    drawLook(0);
    DrawPictures(0);
  } else if (state == 2) {
    drawLook(1);
    DrawPictures(1);
  }

  // Puts the cache back to BackColor shades after a hovered paint.
  if (hoverShades) SetColors();
  // update() schedules paintEvent to show the buffer.
  update();
}

// Picture positions outside 0..4 are treated as 4, which centres the picture and lays the caption
// over the full width.
int SkinButton::position() const { return (m_picturePosition >= 0 && m_picturePosition <= 4) ? m_picturePosition : 4; }

// One pixel diagonally inside each corner of the button.
void SkinButton::Corners(ColorRef c) {
  const int W = m_buttonWidth;
  const int H = m_buttonHeight;
  Pixel(1, 1, c);
  Pixel(1, H - 2, c);
  Pixel(W - 2, 1, c);
  Pixel(W - 2, H - 2, c);
}

// Draws an outline as two L shapes: c1 along the left and top, c2 along the right and bottom.
// Unless outerOnly is set, an inner ring one pixel in follows with c3 and c4. With k = -1 on a
// 50x20 button the outer frame runs from (1,1) to (48,18).
void SkinButton::DrawFrame(ColorRef c1, ColorRef c2, ColorRef c3, ColorRef c4, int k, bool outerOnly) {
  const int o = std::abs(k);
  const int x = m_buttonWidth - 1 + k;
  const int y = m_buttonHeight - 1 + k;
  m_canvas.moveTo(o, y);
  m_canvas.lineTo(o, o, c1);
  m_canvas.lineTo(x, o, c1);
  m_canvas.lineTo(x, y, c2);
  // Ends at o - 1, so the bottom line reaches the left column.
  m_canvas.lineTo(o - 1, y, c2);
  m_canvas.moveTo(o + 1, y - 1);
  if (outerOnly) return;
  m_canvas.lineTo(o + 1, o + 1, c3);
  m_canvas.lineTo(x - 1, o + 1, c3);
  m_canvas.lineTo(x - 1, y - 1, c4);
  m_canvas.lineTo(o, y - 1, c4);
}

// One full-width line per row, each a little further shifted: the step is
// kept in single precision and rounded half to even, so rows match exactly.
void SkinButton::Grad(ColorRef c, int n, bool blueProportional) {
  const int W = m_buttonWidth;
  const int H = m_buttonHeight;
  // With n = 58 and H = 29 the step is 2, so row 1 is shifted by -2 and row 29 by -58.
  const float step = static_cast<float>(n) / static_cast<float>(H);
  for (int i = 1; i <= H; ++i) {
    const float v = step * static_cast<float>(i);
    const int shift = -static_cast<int>(std::nearbyint(v));
    Line(0, i, W, i, ShiftColor(c, shift, blueProportional, m_softBevel));
  }
}

void SkinButton::DrawFocus() {
  // Shown only when focus marks are on and the button has focus, as the canvas's focus border in
  // the text colour around the rectangle Resize set.
  if (!(m_showFocusRect && m_hasFocus)) return;
  m_canvas.focusBorder(m_focusRect, m_colors.Text);
}

void SkinButton::TextFocus() {
  if (!(m_hasFocus && m_showFocusRect)) return;
  // Used by style 5 in place of the focus rectangle: the caption is outlined 2 px wider and 1 px
  // taller on each side, so a 40x12 caption at (30,9) gets a 44x14 box at (28,8).
  Box(m_textRect.left() - 2, m_textRect.top() - 1, m_textWidth + 4, m_textHeight + 2, RGB(153, 153, 204));
}

// Each style has an up (0), a down (1) and a disabled (2) look.
void SkinButton::drawLook(int look) {
  switch (m_buttonType) {
    case 1: drawStyle1(look); break;
    case 2: drawStyle2(look); break;
    case 3: drawStyle3(look); break;
    case 4: drawStyle4(look); break;
    case 5: drawStyle5(look); break;
    case 6: drawStyle6(look); break;
    case 7: drawStyle7(look); break;
    case 8: drawStyle8(look); break;
    case 9: drawStyle9(look); break;
    case 11: drawStyle11(look); break;
    case 12: drawStyle12(look); break;
    case 13: drawStyle13(look); break;
    case 14: drawStyle14(look); break;
    default:  // 10 and any unknown type: the face alone
      break;
  }
}

// The caption most styles draw: hovered or plain when up, pressed when down,
// and the style's own mode when disabled.
void SkinButton::drawLookCaption(int look, int disabledMode) {
  // Up uses mode 1 when hovered and 0 otherwise; down uses mode 2, the rectangle shifted by a
  // pixel; disabled uses the mode given, 3 or 4.
  if (look == 0) DrawCaption(m_isOver ? 1 : 0);
  else DrawCaption(look == 1 ? 2 : disabledMode);
}

void SkinButton::drawStyle1(int look) {
  const SchemeColors& c = m_colors;
  // The caption comes first, so the frames drawn after it sit on top at the edges.
  drawLookCaption(look, 3);
  // Down swaps which edges get the highlight and which the shadow.
  if (look == 1) DrawFrame(c.Shadow, c.Highlight, c.Shadow, c.Highlight, -1, false);
  else DrawFrame(c.Highlight, c.Shadow, c.Highlight, c.Shadow, -1, false);
  Box(0, 0, m_buttonWidth, m_buttonHeight, c.DarkShadow);
  if (look != 2) DrawFocus();
}

void SkinButton::drawStyle2(int look) {
  const int W = m_buttonWidth;
  const int H = m_buttonHeight;
  const SchemeColors& c = m_colors;
  // The default button gets the heavier frame only while focus marks are shown.
  const bool markDefault = m_showFocusRect && m_default;
  drawLookCaption(look, 3);
  if (look == 0 && markDefault) {
    DrawFrame(c.Highlight, c.DarkShadow, c.Light, c.Shadow, -1, false);
    DrawFocus();
    Box(0, 0, W, H, c.DarkShadow);
  } else if (look == 1 && markDefault) {
    Box(0, 0, W, H, c.DarkShadow);
    Box(1, 1, W - 2, H - 2, c.Shadow);
    DrawFocus();
  } else if (look == 1) {
    DrawFrame(c.DarkShadow, c.Highlight, c.Shadow, c.Light, 0, false);
  } else {
    DrawFrame(c.Highlight, c.DarkShadow, c.Light, c.Shadow, 0, false);
  }
}

void SkinButton::drawStyle3(int look) {
  // Up and down have their own methods; only the disabled look is drawn here, flat with a box and
  // shaded corners.
  if (look == 0) return drawStyle3Up();
  if (look == 1) return drawStyle3Down();
  const int W = m_buttonWidth;
  const int H = m_buttonHeight;
  const SchemeColors& c = m_colors;
  Fill(0, 0, W, H, SB(c.LightFace, -24));
  DrawCaption(5);
  Box(0, 0, W, H, SB(c.LightFace, -84));
  Corners(SB(c.LightFace, -72));
}

void SkinButton::drawStyle4(int look) {
  if (look == 1) return drawStyle4Down();
  // The Light fill stays inside the 1 px border that drawType4Edge draws.
  Fill(1, 1, m_buttonWidth - 2, m_buttonHeight - 2, m_colors.Light);
  drawLookCaption(look, 3);
  drawType4Edge();
}

void SkinButton::drawStyle4Down() {
  const int W = m_buttonWidth;
  const int H = m_buttonHeight;
  const SchemeColors& c = m_colors;
  const ColorRef s16 = S(c.Shadow, -16);
  const ColorRef s32 = S(c.Shadow, -32);
  const ColorRef s64 = S(c.Shadow, -64);
  Fill(1, 1, W - 2, H - 2, s16);
  // DrawCaptionEffect reads LightFace for type 4, so it is set to the pressed fill while the
  // caption is drawn.
  m_colors.LightFace = s16;
  DrawCaption(2);
  // Afterwards LightFace is set to Face shifted by 48.
  m_colors.LightFace = S(c.Face, 48);
  Box(0, 0, W, H, c.DarkShadow);
  Box(1, 1, W - 2, H - 2, s64);
  Box(2, 2, W - 4, H - 4, s32);
  Pixel(2, 2, s64);
  Pixel(3, 3, s32);
  Corners(c.DarkShadow);
  Line(W - 3, 1, W - 3, H - 3, c.Shadow);
  Line(1, H - 3, W - 2, H - 3, c.Shadow);
  Pixel(W - 4, H - 4, c.Shadow);
  Line(W - 2, 3, W - 2, H - 2, s16);
  Line(3, H - 2, W - 2, H - 2, s16);
  Line(W - 2, H - 3, W - 4, H - 1, s32);
  Pixel(2, H - 2, s32);
  Pixel(W - 2, 2, s32);
}

void SkinButton::drawStyle5(int look) {
  const int W = m_buttonWidth;
  const int H = m_buttonHeight;
  const SchemeColors& c = m_colors;
  if (look == 0) {
    // Up is a face fill shifted by 12 inside a highlight box, with a darker box one pixel up and
    // left.
    Fill(1, 1, W - 1, H - 1, S(c.Face, 12));
    DrawCaption(m_isOver ? 1 : 0);
    Box(1, 1, W - 1, H - 1, c.Highlight);
    Box(0, 0, W - 1, H - 1, S(c.Shadow, -26));
    Pixel(1, H - 2, S(c.Shadow, 26));
    Pixel(W - 2, 1, S(c.Shadow, 26));
    TextFocus();
  } else if (look == 1) {
    Fill(1, 1, W - 2, H - 2, S(c.Shadow, 16));
    Box(0, 0, W - 1, H - 1, S(c.Shadow, -26));
    Line(W - 1, 1, W - 1, H, c.Highlight);
    Line(1, H - 1, W - 1, H - 1, c.Highlight);
    // Down draws the caption in TextOver at the unpressed place, without the effect that
    // DrawCaption adds.
    text(m_textRect, c.TextOver);
    TextFocus();
  } else {
    DrawCaption(4);
    Box(0, 0, W, H, c.Shadow);
  }
}

void SkinButton::drawStyle6(int look) {
  const SchemeColors& c = m_colors;
  // Light shifted by 8 gives both light edges of the frame.
  const ColorRef light8 = S(c.Light, 8);
  drawLookCaption(look, 4);
  if (look == 1) DrawFrame(c.Shadow, light8, c.Shadow, light8, 0, false);
  else DrawFrame(light8, c.Shadow, light8, c.Shadow, 0, false);
  if (look != 2) DrawFocus();
}

void SkinButton::drawStyle7(int look) {
  const SchemeColors& c = m_colors;
  drawLookCaption(look, 3);
  // Only the outer ring is drawn.
  if (look == 1) DrawFrame(c.Shadow, c.Highlight, 0, 0, 0, true);
  else DrawFrame(c.Highlight, c.Shadow, 0, 0, 0, true);
  if (look != 2) DrawFocus();
}

void SkinButton::drawStyle8(int look) {
  const SchemeColors& c = m_colors;
  drawLookCaption(look, 3);
  // Plain up draws no frame; the frame appears only when hovered or pressed.
  if (look == 0 && m_isOver) DrawFrame(c.Highlight, c.Shadow, 0, 0, 0, true);
  else if (look == 1) DrawFrame(c.Shadow, c.Highlight, 0, 0, 0, true);
  if (look != 2) DrawFocus();
}

void SkinButton::drawStyle9(int look) {
  const int W = m_buttonWidth;
  const int H = m_buttonHeight;
  const SchemeColors& c = m_colors;
  if (look == 0) {
    // While hovered, the fill and the frame use the selection colours.
    if (m_isOver) Fill(1, 1, W, H, c.SelectFill);
    DrawCaption(m_isOver ? 1 : 0);
    if (m_isOver) Box(0, 0, W, H, c.SelectFrame);
    DrawFocus();
  } else if (look == 1) {
    // Pressed while hovered: scheme 2 shifts SelectFill by -32, and other schemes lighten
    // SelectFrame by 128.
    if (m_isOver) Fill(0, 0, W, H, m_colorScheme == 2 ? S(c.SelectFill, -32) : LightenColor(c.SelectFrame, 128));
    DrawCaption(2);
    Box(0, 0, W, H, c.SelectFrame);
    DrawFocus();
  } else {
    DrawCaption(4);
  }
}

void SkinButton::drawStyle11(int look) {
  // Shows the captured background under the caption; until a capture exists, only the face fill
  // shows.
  if (!m_background.isNull()) m_canvas.blit(0, 0, m_background);
  drawLookCaption(look, 3);
  if (look != 2) DrawFocus();
}

void SkinButton::drawStyle12(int look) {
  const SchemeColors& c = m_colors;
  drawLookCaption(look, 3);
  if (look == 0 && m_isOver) DrawFrame(c.Highlight, c.DarkShadow, c.Light, c.Shadow, 0, false);
  else if (look == 1) DrawFrame(c.DarkShadow, c.Highlight, c.Shadow, c.Light, 0, false);
  if (look != 2) DrawFocus();
}

void SkinButton::drawStyle13(int look) {
  const SchemeColors& c = m_colors;
  // The first colour switches to Shadow when hovered; down uses DarkShadow and the face shifted by
  // -32. MakeRegion gives type 13 the same elliptical shape.
  if (look == 0) m_canvas.ellipse(0, 0, m_buttonWidth, m_buttonHeight, m_isOver ? c.Shadow : c.Face, c.Face);
  else if (look == 1) m_canvas.ellipse(0, 0, m_buttonWidth, m_buttonHeight, c.DarkShadow, S(c.Face, -32));
  drawLookCaption(look, 3);
}

void SkinButton::drawStyle14(int look) {
  const int W = m_buttonWidth;
  const int H = m_buttonHeight;
  const SchemeColors& c = m_colors;
  // Down is a flat fill with a dark box, highlight lines on the inner bottom and right, and
  // caption mode 7.
  if (look == 1) {
    Fill(1, 1, W, H, S(c.Face, -9));
    Box(0, 0, W, H, S(c.Shadow, -48));
    Line(2, H - 2, W - 2, H - 2, c.Highlight);
    Line(W - 2, 2, W - 2, H - 1, c.Highlight);
    DrawCaption(7);
    DrawFocus();
    return;
  }
  // A hovered up face is flat Light; plain up and disabled use a gradient from Highlight.
  if (look == 0 && m_isOver) Fill(0, 0, W, H, c.Light);
  else Grad(c.Highlight, 58, false);
  if (look == 0) drawStyle14Caption();
  Box(0, 0, W, H, S(c.Shadow, -50));
  Box(1, 1, W - 2, H - 2, S(c.Face, -9));
  Fill(2, 2, W - 4, 2, c.Highlight);
  Fill(2, 4, 2, H - 6, c.Highlight);
  // Up draws the focus mark; disabled draws caption mode 6 instead, last, over the edges.
  if (look == 0) DrawFocus();
  else DrawCaption(6);
}

void SkinButton::drawStyle3Up() {
  const int W = m_buttonWidth;
  const int H = m_buttonHeight;
  const ColorRef lf = m_colors.LightFace;
  // Blue-proportional shifts across 25 steps down the rows.
  Grad(lf, 25, true);
  DrawCaption(m_isOver ? 1 : 0);
  Box(0, 0, W, H, RGB(0, 60, 115));
  Corners(RGB(16, 77, 123));
  // The ring inside the frame that marks the pointer over it or the focus.
  auto ring = [&](ColorRef box, ColorRef bottom, ColorRef top, ColorRef belowTop, ColorRef sides) {
    Box(1, 2, W - 2, H - 4, box);
    Line(2, H - 2, W - 2, H - 2, bottom);
    Line(2, 1, W - 2, 1, top);
    Line(1, 2, W - 1, 2, belowTop);
    Line(2, 3, 2, H - 3, sides);
    Line(W - 3, 3, W - 3, H - 3, sides);
  };
  // The hover ring shows whatever ShowFocusRect says; the blue ring needs ShowFocusRect and either
  // focus or the default flag.
  if (m_isOver) {
    ring(RGB(255, 178, 49), RGB(231, 150, 0), RGB(255, 243, 206), RGB(255, 219, 140), RGB(255, 203, 107));
  } else if (m_showFocusRect && (m_hasFocus || m_default)) {
    ring(RGB(140, 174, 231), RGB(107, 130, 239), RGB(206, 231, 255), RGB(189, 215, 247), RGB(181, 209, 240));
  } else {
    // Without a ring, the edges are shades of LightFace.
    Line(2, H - 2, W - 2, H - 2, SB(lf, -48));
    Line(1, H - 3, W - 2, H - 3, SB(lf, -32));
    Line(W - 2, 2, W - 2, H - 2, SB(lf, -36));
    Line(W - 3, 3, W - 3, H - 3, SB(lf, -24));
    Line(2, 1, W - 2, 1, SB(lf, 16));
    Line(1, 2, W - 2, 2, SB(lf, 10));
    Line(1, 2, 1, H - 2, SB(lf, -5));
    Line(2, 3, 2, H - 3, SB(lf, -10));
  }
}

void SkinButton::drawStyle3Down() {
  const int W = m_buttonWidth;
  const int H = m_buttonHeight;
  const ColorRef lf = m_colors.LightFace;
  const ColorRef base = SB(lf, -32);
  // The same rounding as Grad with n = 25, but filled from the bottom up: row H-1 takes the
  // smallest shift and row 0 the full -25.
  const float step = 25.0F / static_cast<float>(H);
  for (int i = 1; i <= H; ++i) {
    const int shift = -static_cast<int>(std::nearbyint(step * static_cast<float>(i)));
    Line(0, H - i, W, H - i, SB(base, shift));
  }
  DrawCaption(2);
  Box(0, 0, W, H, RGB(0, 60, 115));
  Corners(RGB(16, 77, 123));
  Line(2, H - 2, W - 2, H - 2, SB(base, 16));
  Line(1, H - 3, W - 2, H - 3, SB(base, 10));
  Line(W - 2, 2, W - 2, H - 2, SB(base, 5));
  Line(W - 3, 3, W - 3, H - 3, lf);
  Line(2, 1, W - 2, 1, SB(base, -32));
  Line(1, 2, W - 2, 2, SB(base, -24));
  Line(1, 2, 1, H - 2, SB(base, -32));
  Line(2, 2, 2, H - 2, SB(base, -22));
}

void SkinButton::drawType4Edge() {
  const int W = m_buttonWidth;
  const int H = m_buttonHeight;
  const SchemeColors& c = m_colors;
  // A dark outer box with shaded corners, highlight inside the top and left, and shadow along the
  // bottom and right.
  Box(0, 0, W, H, c.DarkShadow);
  Corners(c.DarkShadow);
  Line(1, 2, 2, 0, c.Face);
  Line(3, 2, W - 3, 2, c.Highlight);
  Line(2, 2, 2, H - 3, c.Highlight);
  Pixel(3, 3, c.Highlight);
  Line(W - 3, 1, W - 3, H - 3, c.Face);
  Line(1, H - 3, W - 3, H - 3, c.Face);
  Pixel(W - 4, H - 4, c.Face);
  Line(W - 2, 2, W - 2, H - 2, c.Shadow);
  Line(2, H - 2, W - 2, H - 2, c.Shadow);
  Pixel(W - 3, H - 3, c.Shadow);
}

// The default button of style 14 shows its caption bold. The font is
// switched through the property so the layout follows it; painting is held
// off meanwhile, so the switch causes no second paint.
void SkinButton::drawStyle14Caption() {
  const int mode = m_isOver ? 1 : 0;
  if (!m_default) {
    DrawCaption(mode);
    return;
  }
  m_redrawEnabled = false;
  // The bold state is put back after the caption is drawn, so the property keeps its value.
  const bool wasBold = FontBold();
  // setFontBold lays the text out again, so the caption is placed for the bold width. Its
  // DrawButton call returns at once because drawing is held off, and it emits no propertyChanged.
  setFontBold(true);
  DrawCaption(mode);
  if (m_default) {
    setFontBold(wasBold);
    m_redrawEnabled = true;
  }
}

// ---- caption ---------------------------------------------------------------

void SkinButton::DrawCaption(int mode) {
  // Remembered so that DrawPictures can draw the caption again over a centred picture.
  m_captionState = mode;
  const SchemeColors& c = m_colors;
  // 0, 1 and 2 add the effect and draw once; 3, 6 and 7 draw a copy in the pressed rectangle under
  // the caption; 4 and 5 draw once in a single flat colour.
  switch (mode) {
    case 0:
      DrawCaptionEffect(m_textRect);
      text(m_textRect, c.Text);
      break;
    case 1:
      DrawCaptionEffect(m_textRect);
      text(m_textRect, c.TextOver);
      break;
    case 2:
      DrawCaptionEffect(m_pressedTextRect);
      // The type-4 pressed caption uses Light.
      text(m_pressedTextRect, m_buttonType == 4 ? c.Light : c.TextOver);
      break;
    case 3:
      text(m_pressedTextRect, c.Highlight);
      text(m_textRect, c.Shadow);
      break;
    case 4: text(m_textRect, c.Shadow); break;
    case 5: text(m_textRect, SB(c.LightFace, -104)); break;
    case 6:
      text(m_pressedTextRect, c.Highlight);
      text(m_textRect, c.Face);
      break;
    case 7:
      text(m_pressedTextRect, S(c.Shadow, -50));
      text(m_textRect, c.Highlight);
      break;
    default: break;
  }
}

void SkinButton::DrawCaptionEffect(const QRect& r) {
  // At 0 or below no effect is drawn. Effect 2 puts the lighter copy down-right and the darker one
  // up-left; 1 reverses them, and 3 or above draws only the down-right copy.
  if (m_specialEffect <= 0) return;
  ColorRef base = m_colors.Face;
  // The effect shades derive from the colour under the caption: type 9, hovered and up outside
  // scheme 2, uses the selection fill it was painted on.
  if (m_buttonType == 3 || m_buttonType == 4 || m_buttonType == 14) base = m_colors.LightFace;
  else if (m_buttonType == 9 && m_lastState == 0 && m_isOver && m_colorScheme != 2) base = m_colors.SelectFill;
  const bool sunken = m_specialEffect == 2;
  text(r.translated(1, 1), S(base, sunken ? 40 : -40));
  if (m_specialEffect < 3) text(r.translated(-1, -1), S(base, sunken ? -40 : 40));
}

// ---- layout ----------------------------------------------------------------

void SkinButton::CalcPictureSize() {
  // A null picture counts as 0x0, so layout reserves no room for it.
  m_pictureWidth = m_pictureNormal.isNull() ? 0 : m_pictureNormal.width();
  m_pictureHeight = m_pictureNormal.isNull() ? 0 : m_pictureNormal.height();
}

void SkinButton::CalcTextRects() {
  const int W = m_buttonWidth;
  const int H = m_buttonHeight;
  const int pw = m_pictureWidth;
  const int ph = m_pictureHeight;
  const int pos = position();
  // Starts from the inner rectangle; positions 0–3 take the picture's width or height from the
  // left, right, top or bottom.
  int left = 1, top = 1, right = W - 2, bottom = H - 2;
  switch (pos) {
    case 0: left = pw + 1; break;
    case 1: right = W - 2 - pw; break;
    case 2: top = ph + 1; break;
    case 3: bottom = H - 2 - ph; break;
    default: break;
  }
  (void)bottom;
  // The measurer gets the room left: a 100-wide button with a 16 px picture on the left gives 98 -
  // 17 = 81.
  const QSize size = m_measurer ? m_measurer(font(), m_caption, right - left) : QSize();
  right = left + size.width();
  bottom = top + size.height();
  m_textWidth = size.width();
  m_textHeight = size.height();
  // Centres the text in the leftover space; positions 1 and 3 also subtract the picture and a 4 px
  // gap. A 40x12 caption in a 100x30 button at position 4 lands at (30,9).
  int dx = (W - right) / 2;
  int dy = (H - bottom) / 2;
  if (pos == 1) dx = (W - right - pw - 4) / 2;
  if (pos == 3) dy = (H - bottom - ph - 4) / 2;
  m_textRect = QRect(left + dx, top + dy, size.width(), size.height());
  // The pressed caption sits one pixel right and one pixel down.
  m_pressedTextRect = m_textRect.translated(1, 1);
  PlacePicture();
}

void SkinButton::PlacePicture() {
  // Nothing to place without either picture; the size always comes from PictureNormal.
  if (m_pictureNormal.isNull() && m_pictureOver.isNull()) return;
  const int W = m_buttonWidth;
  const int H = m_buttonHeight;
  const int pw = m_pictureWidth;
  const int ph = m_pictureHeight;
  const int pos = position();
  QString trimmed = m_caption;
  while (trimmed.startsWith(QLatin1Char(' '))) trimmed.remove(0, 1);
  while (trimmed.endsWith(QLatin1Char(' '))) trimmed.chop(1);
  const int textRight = m_textRect.left() + m_textRect.width();
  const int textBottom = m_textRect.top() + m_textRect.height();
  // A blank or all-space caption, or position 4, centres the picture: 16x16 in 100x30 goes to
  // (42,7).
  if (trimmed.isEmpty() || pos == 4) {
    m_pictureLeft = (W - pw) / 2;
    m_pictureTop = (H - ph) / 2;
    return;
  }
  // Otherwise the picture sits 4 px beside the caption or 2 px above or below it, centred on the
  // other axis.
  switch (pos) {
    case 0:
      m_pictureLeft = m_textRect.left() - pw - 4;
      m_pictureTop = (H - ph) / 2;
      break;
    case 1:
      m_pictureLeft = textRight + 4;
      m_pictureTop = (H - ph) / 2;
      break;
    case 2:
      m_pictureLeft = (W - pw) / 2;
      m_pictureTop = m_textRect.top() - ph - 2;
      break;
    default:
      m_pictureLeft = (W - pw) / 2;
      m_pictureTop = textBottom + 2;
      break;
  }
}

// ---- window shape ----------------------------------------------------------

void SkinButton::MakeRegion() {
  const int W = m_buttonWidth;
  const int H = m_buttonHeight;
  // A zero or negative size clears the mask instead of setting an empty one.
  if (W <= 0 || H <= 0) {
    clearMask();
    return;
  }
  QRegion region(0, 0, W, H);
  auto cut = [&](int x, int y) { region -= QRegion(x, y, 1, 1); };
  // Cuts single pixels from the corners for each style; types 3 and 4 lose three pixels at each
  // corner, and the other listed types one or two.
  switch (m_buttonType) {
    case 1:
    case 14:
      cut(0, 0);
      cut(W - 1, 0);
      cut(0, H - 1);
      cut(W - 1, H - 1);
      break;
    case 5:
      cut(0, H - 1);
      cut(W - 1, 0);
      break;
    case 3:
    case 4:
      for (auto [x, y] : {std::pair {0, 0},
                          {1, 0},
                          {0, 1},
                          {W - 2, 0},
                          {W - 1, 0},
                          {W - 1, 1},
                          {0, H - 1},
                          {1, H - 1},
                          {0, H - 2},
                          {W - 2, H - 1},
                          {W - 1, H - 1},
                          {W - 1, H - 2}})
        cut(x, y);
      break;
    // Type 13 takes the elliptical shape of its face.
    case 13: region = Canvas::ellipseRegion(W, H); break;
    default: break;
  }
  // Pixels outside the region belong to whatever lies behind the button.
  setMask(region);
}

// ---- see-through background ------------------------------------------------

// Shrinks the button to nothing for a moment, lets the container repaint
// and copies what lies behind it. Each capture makes a fresh image of the
// button's present size, so a button that has grown shows all of it.
void SkinButton::CaptureBackground() {
  // Keeps Resize from laying out and drawing during the two resizes below.
  m_capturingBackground = true;
  const int W = width();
  const int H = height();
  // Height 0 uncovers the area, and DoEvents is called so the container can repaint it before the
  // grab.
  resize(W, 0);
  platform::DoEvents();
  QWidget* parent = parentWidget();
  // With no parent or a zero size, the previous background is kept.
  if (parent && W > 0 && H > 0)
    m_background = parent->grab(QRect(pos(), QSize(W, H))).toImage().convertToFormat(QImage::Format_RGB32);
  resize(W, H);
  m_capturingBackground = false;
}

// ---- pictures --------------------------------------------------------------

void SkinButton::DrawPictures(int state) {
  // Everything depends on PictureNormal: without it even the over picture is not drawn.
  if (m_pictureNormal.isNull()) return;
  const QImage& normal = m_pictureNormal;
  const bool hasOver = !m_pictureOver.isNull();
  const SchemeColors& c = m_colors;
  // d moves the picture diagonally, and colour -1 keeps the picture's own colours, since
  // DrawPicture recolours only for values of 0 or more.
  auto draw = [&](int d, const QImage& pic, ColorRef colour, bool darkOnly = false, bool grey = false,
                  bool blend = false) {
    DrawPicture(m_pictureLeft + d, m_pictureTop + d, m_pictureWidth, m_pictureHeight, pic, c.MaskRGB, colour, darkOnly,
                grey, blend);
  };
  if (state == 0) {
    // Up and not hovered: greyscale if asked, and type 9 blends with the face.
    if (!m_isOver) {
      DrawPictureEffect(0, normal);
      draw(0, normal, -1, false, m_useGreyscale, m_buttonType == 9);
    } else if (m_buttonType == 9) {
      DrawPictureEffect(-1, normal);
      draw(1, normal, c.Shadow);
      draw(-1, normal, -1);
    } else {
      const QImage& p = hasOver ? m_pictureOver : normal;
      DrawPictureEffect(0, p);
      draw(0, p, -1);
    }
  } else if (state == 1) {
    // Down uses the over picture when there is one, shifted by 1 (0 for type 5). Otherwise types 5
    // and 9 stay in place and other types move 1 px.
    if (hasOver && m_buttonType != 9) {
      draw(m_buttonType == 5 ? 0 : 1, m_pictureOver, -1);
    } else if (m_buttonType == 5 || m_buttonType == 9) {
      DrawPictureEffect(0, normal);
      draw(0, normal, -1);
    } else {
      DrawPictureEffect(1, normal);
      draw(1, normal, -1);
    }
  } else {
    // Disabled: type 3 draws greyscale shifted by 1; types 5, 6 and 9 draw a single silhouette of
    // the dark pixels; others draw a highlight silhouette under a shadow one.
    if (m_buttonType == 3) {
      draw(1, normal, -1, false, true);
    } else if (m_buttonType == 5 || m_buttonType == 6 || m_buttonType == 9) {
      draw(0, normal, m_buttonType == 9 ? S(c.Shadow, 13) : c.Shadow, true);
    } else {
      draw(1, normal, c.Highlight, true);
      draw(0, normal, c.Shadow, true);
    }
  }
  // A centred picture covers the caption, so the caption is drawn again in its last mode on top.
  if (position() == 4) DrawCaption(m_captionState);
}

void SkinButton::DrawPictureEffect(int a, const QImage& picture) {
  // Two flat-colour copies around offset a, in shades of the colour beneath. a = -1, used by
  // hovered type 9, takes the selection fill outside scheme 2.
  if (m_specialEffect <= 0) return;
  ColorRef base = m_colors.Face;
  // Type 3 takes the LightFace base in any case.
  if (m_buttonType == 3) base = m_colors.LightFace;
  else if (a == -1 && m_colorScheme != 2) base = m_colors.SelectFill;
  const bool sunken = m_specialEffect == 2;
  DrawPicture(m_pictureLeft + a + 1, m_pictureTop + a + 1, m_pictureWidth, m_pictureHeight, picture, m_colors.MaskRGB,
              S(base, sunken ? 40 : -40), false, false, false);
  if (m_specialEffect < 3)
    DrawPicture(m_pictureLeft + a - 1, m_pictureTop + a - 1, m_pictureWidth, m_pictureHeight, picture, m_colors.MaskRGB,
                S(base, sunken ? -40 : 40), false, false, false);
}

// Composes a picture over the face pixel by pixel. A picture with an alpha
// channel is an icon: it is first drawn onto the mask colour, so its clear
// parts count as mask pixels.
void SkinButton::DrawPicture(int x, int y, int w, int h, const QImage& picture, ColorRef mask, ColorRef colour,
                             bool darkOnly, bool greyscale, bool blend) {
  // A zero size or a null picture draws nothing; a negative size means the picture's own size.
  if (w == 0 || h == 0 || picture.isNull()) return;
  if (w < 0) w = picture.width();
  if (h < 0) h = picture.height();
  QImage source(w, h, QImage::Format_RGB32);
  // Pixels the picture leaves clear keep this fill: the mask colour for pictures with alpha, black
  // for others.
  source.fill(picture.hasAlphaChannel() ? ToQRgb(mask) : qRgb(0, 0, 0));
  {
    QPainter p(&source);
    p.drawImage(0, 0, picture);
  }
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      const int tx = x + i;
      const int ty = y + j;
      // Pixels beyond the buffer are skipped, so a picture may hang over the edges.
      if (tx < 0 || ty < 0 || tx >= m_canvas.width() || ty >= m_canvas.height()) continue;
      const ColorRef p = FromQRgb(source.pixel(i, j));
      // Mask pixels leave the face as it is.
      if (m_useMaskColor && p == mask) continue;
      const int r = RedOf(p), g = GreenOf(p), b = BlueOf(p);
      ColorRef out;
      if (colour >= 0) {
        // darkOnly keeps only pixels whose channels sum to 384 or less: (200,100,50) sums to 350
        // and is drawn in the flat colour.
        if (darkOnly && r + g + b > 384) continue;
        out = colour;
      } else if (greyscale) {
        // Weights of 0.3, 0.59 and 0.11, with the red part rounded first; (100,100,100) stays 100.
        const double red = std::nearbyint(0.3 * r);
        int grey = static_cast<int>(std::nearbyint(red + 0.59 * g + 0.11 * b));
        if (grey > 255) grey = 255;
        out = RGB(grey, grey, grey);
      } else if (blend) {
        const ColorRef bg = m_canvas.pixelAt(tx, ty);
        // Two parts picture to one part what is already on the canvas: 255 over 0 gives 170.
        out = RGB((2 * r + RedOf(bg)) / 3, (2 * g + GreenOf(bg)) / 3, (2 * b + BlueOf(bg)) / 3);
      } else {
        out = p;
      }
      m_canvas.pixel(tx, ty, out);
    }
  }
}

}  // namespace controls
