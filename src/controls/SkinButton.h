#pragma once

#include <cstdint>
#include <functional>

#include <QFont>
#include <QImage>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include "controls/Canvas.h"
#include "controls/Colors.h"
#include "controls/TextMeasurer.h"

namespace controls {

class PropertyBag;

// A command button, or a two-state check button, that draws its whole face
// itself: fourteen looks, four colour schemes, hover colours and pictures,
// a picture with a mask colour, a focus mark and an access key taken from
// the caption. It keeps its face in a back buffer; paintEvent only shows it.
//
// Hosting: after construction the container calls InitProperties() for a
// new instance or ReadProperties() with its saved bag, and WriteProperties()
// when it saves. Every persisted change is reported with propertyChanged(key).
//
// No window of the program hosts it; it is kept as a component and tested
// as one (tests/controls).
class SkinButton : public QWidget {
  Q_OBJECT

 public:
  explicit SkinButton(QWidget* parent = nullptr);
  ~SkinButton() override;
  SkinButton(const SkinButton&) = delete;
  SkinButton& operator=(const SkinButton&) = delete;

  // Hosting.
  void InitProperties();
  void ReadProperties(const PropertyBag& bag);
  void WriteProperties(PropertyBag& bag) const;
  // False while the container is being designed.
  void setUserMode(bool userMode) { m_userMode = userMode; }
  bool UserMode() const { return m_userMode; }
  // The container shows this button as its default button.
  void setDefault(bool isDefault);
  bool isDefault() const { return m_default; }

  // Properties.
  ColorRef BackColor() const { return m_backColor; }
  void setBackColor(ColorRef c);
  ColorRef BackOver() const { return m_backOver; }
  void setBackOver(ColorRef c);
  ColorRef ForeColor() const { return m_foreColor; }
  void setForeColor(ColorRef c);
  ColorRef ForeOver() const { return m_foreOver; }
  void setForeOver(ColorRef c);
  ColorRef MaskColor() const { return m_maskColor; }
  void setMaskColor(ColorRef c);
  std::int32_t ButtonType() const { return m_buttonType; }
  void setButtonType(std::int32_t type);
  QString Caption() const { return m_caption; }
  void setCaption(const QString& caption);
  bool Enabled() const { return m_enabled; }
  void setEnabled(bool enabled);  // the property; also sets the widget's own state
  QFont Font() const { return font(); }
  void setFont(const QFont& font);
  bool FontBold() const { return font().bold(); }
  void setFontBold(bool on);
  bool FontItalic() const { return font().italic(); }
  void setFontItalic(bool on);
  bool FontUnderline() const { return font().underline(); }
  void setFontUnderline(bool on);
  std::int16_t FontSize() const;
  void setFontSize(std::int16_t size);
  QString FontName() const { return font().family(); }
  void setFontName(const QString& name);
  std::int32_t ColorScheme() const { return m_colorScheme; }
  void setColorScheme(std::int32_t scheme);
  bool ShowFocusRect() const { return m_showFocusRect; }
  void setShowFocusRect(bool on);
  std::int32_t MousePointer() const { return m_mousePointer; }
  // False, changing nothing, for a value outside the 16-bit range.
  bool setMousePointer(std::int32_t pointer);
  QImage MouseIcon() const { return m_mouseIcon; }
  void setMouseIcon(const QImage& icon);
  bool HandPointer() const { return m_handPointer; }
  void setHandPointer(bool on);
  bool SoftBevel() const { return m_softBevel; }
  void setSoftBevel(bool on);
  QImage PictureNormal() const { return m_pictureNormal; }
  void setPictureNormal(const QImage& picture);
  QImage PictureOver() const { return m_pictureOver; }
  void setPictureOver(const QImage& picture);
  std::int32_t PicturePosition() const { return m_picturePosition; }
  void setPicturePosition(std::int32_t position);
  bool UseMaskColor() const { return m_useMaskColor; }
  void setUseMaskColor(bool on);
  bool UseGreyscale() const { return m_useGreyscale; }
  void setUseGreyscale(bool on);
  std::int32_t SpecialEffect() const { return m_specialEffect; }
  void setSpecialEffect(std::int32_t effect);
  bool CheckBoxBehaviour() const { return m_checkBoxBehaviour; }
  void setCheckBoxBehaviour(bool on);
  bool Value() const { return m_value; }
  void setValue(bool on);
  QString version() const { return QStringLiteral("2.0.6"); }
  WId hWnd() const { return effectiveWinId(); }

  void DisableRefresh() { m_redrawEnabled = false; }
  void Refresh();

  // For whoever checks the drawing: the face last drawn, how many times
  // the face has been drawn, the layout and the access key.
  const QImage& backBuffer() const { return m_canvas.image(); }
  int paintCount() const { return m_paintCount; }
  QRect textRect() const { return m_textRect; }
  QRect pressedTextRect() const { return m_pressedTextRect; }
  QPoint picturePlace() const { return {m_pictureLeft, m_pictureTop}; }
  QString accessKey() const { return m_accessKey; }
  bool isOver() const { return m_isOver; }

  // Replaceable seams: how captions are measured, and whether the cursor is
  // over this button (by default, whether this is the widget under it).
  void setTextMeasurer(TextMeasurer measurer);
  void setCursorProbe(std::function<bool()> probe);

 signals:
  void propertyChanged(const QString& key);
  void Click();
  void MouseDown(int& Button, int& Shift, float& X, float& Y);
  void MouseMove(int& Button, int& Shift, float& X, float& Y);
  void MouseUp(int& Button, int& Shift, float& X, float& Y);
  void KeyPress(int& KeyAscii);
  void KeyDown(int& KeyCode, int& Shift);
  void KeyUp(int& KeyCode, int& Shift);
  void MouseOver();
  void MouseOut();

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void changeEvent(QEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;

 private:
  void notice(const char* key);
  void redrawn(const char* key);
  void recolored(const char* key);
  void changeFont(const std::function<void(QFont&)>& change);
  void pressHandling(int button, int shift, float x, float y);
  void clickHandling();
  void overTimerTick();
  bool IsMouseOver() const;
  void ParseAccessKey();
  void applyPointer();
  void Resize();

  // Painting.
  void DrawButton(int state, bool force);
  void SetColors();
  void SetColorsWithFace(ColorRef backColor);
  void MakeRegion();
  void CalcTextRects();
  void CalcPictureSize();
  void PlacePicture();
  void CaptureBackground();
  void drawLook(int look);
  void drawLookCaption(int look, int disabledMode);
  void drawStyle1(int look);
  void drawStyle2(int look);
  void drawStyle3(int look);
  void drawStyle3Up();
  void drawStyle3Down();
  void drawStyle4(int look);
  void drawStyle4Down();
  void drawType4Edge();
  void drawStyle5(int look);
  void drawStyle6(int look);
  void drawStyle7(int look);
  void drawStyle8(int look);
  void drawStyle9(int look);
  void drawStyle11(int look);
  void drawStyle12(int look);
  void drawStyle13(int look);
  void drawStyle14(int look);
  void drawStyle14Caption();
  void DrawCaption(int mode);
  void DrawCaptionEffect(const QRect& r);
  void DrawFocus();
  void TextFocus();
  void DrawFrame(ColorRef c1, ColorRef c2, ColorRef c3, ColorRef c4, int offset, bool outerOnly);
  void Grad(ColorRef c, int n, bool blueProportional);
  void Corners(ColorRef c);
  void Fill(int x, int y, int w, int h, ColorRef c) { m_canvas.rectangle(x, y, w, h, c, false); }
  void Box(int x, int y, int w, int h, ColorRef c) { m_canvas.rectangle(x, y, w, h, c, true); }
  void Line(int x1, int y1, int x2, int y2, ColorRef c) { m_canvas.line(x1, y1, x2, y2, c); }
  void Pixel(int x, int y, ColorRef c) { m_canvas.pixel(x, y, c); }
  ColorRef S(ColorRef c, int n) const { return ShiftColor(c, n, false, m_softBevel); }
  ColorRef SB(ColorRef c, int n) const { return ShiftColor(c, n, true, m_softBevel); }
  void text(const QRect& r, ColorRef c) { m_canvas.text(r, m_caption, font(), c); }
  int position() const;

  // Pictures.
  void DrawPictures(int state);
  void DrawPictureEffect(int offset, const QImage& picture);
  void DrawPicture(int x, int y, int w, int h, const QImage& picture, ColorRef mask, ColorRef colour, bool darkOnly,
                   bool greyscale, bool blend);

  // Persisted properties.
  ColorRef m_backColor = 0;
  ColorRef m_backOver = 0;
  ColorRef m_foreColor = 0;
  ColorRef m_foreOver = 0;
  ColorRef m_maskColor = 0;
  std::int32_t m_buttonType = 0;
  QString m_caption;
  bool m_enabled = false;
  std::int32_t m_colorScheme = 0;
  bool m_showFocusRect = false;
  std::int16_t m_mousePointer = 0;
  QImage m_mouseIcon;
  bool m_handIcon = false;  // the mouse icon is the hand
  bool m_handPointer = false;
  bool m_softBevel = false;
  QImage m_pictureNormal;
  QImage m_pictureOver;
  std::int32_t m_picturePosition = 0;
  bool m_useMaskColor = false;
  bool m_useGreyscale = false;
  std::int32_t m_specialEffect = 0;
  bool m_checkBoxBehaviour = false;
  bool m_value = false;

  // Host state.
  bool m_userMode = true;
  bool m_default = false;

  // Private state.
  int m_buttonWidth = 0;
  int m_buttonHeight = 0;
  QRect m_focusRect;  // left, top, width, height
  QImage m_background;
  std::uint8_t m_lastMouseButton = 0;
  std::uint8_t m_lastKeyCode = 0;
  bool m_hasFocus = false;
  int m_lastState = 0;
  QString m_lastCaption;
  bool m_redrawEnabled = true;
  bool m_isOver = false;
  bool m_capturingBackground = false;
  bool m_pressSeen = false;    // a press came and its release has not
  bool m_pairPending = false;  // the release ends a double-click pair
  QTimer m_overTimer;
  QString m_accessKey;
  int m_shortcutId = 0;

  // Colour cache, rebuilt by SetColors.
  SchemeColors m_colors;

  // Layout.
  QRect m_textRect;  // exclusive right and bottom kept as left+width
  QRect m_pressedTextRect;
  int m_textWidth = 0;
  int m_textHeight = 0;
  int m_pictureLeft = 0;
  int m_pictureTop = 0;
  int m_pictureWidth = 0;
  int m_pictureHeight = 0;
  int m_captionState = 0;

  Canvas m_canvas;
  int m_paintCount = 0;
  TextMeasurer m_measurer;
  std::function<bool()> m_cursorProbe;
};

}  // namespace controls
