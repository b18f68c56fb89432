/*
 * Implements the skinned button's hosting, property setters and input handling, and calls the
 * paint methods that draw its face. Each setter stores its value and rebuilds what depends on it:
 * the colour cache through SetColors, the layout through CalcTextRects and the access key through
 * ParseAccessKey. It then redraws the back buffer through DrawButton and reports the key through
 * notice, which emits propertyChanged. Mouse and key events turn Qt values into 1/2/4 button and
 * modifier bits and platform key numbers, emit the matching signals, draw the pressed or up face
 * and emit Click when a press completes. Hover is held in m_isOver: a move sets it, and a short
 * polling timer clears it once the cursor probe reports that the cursor has gone.
 */
#include "controls/SkinButton.h"

#include <cmath>
#include <limits>

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QShortcutEvent>

#include "controls/PropertyBag.h"
#include "platform/DoEvents.h"

namespace controls {
namespace {

// The mask colour given to new buttons by InitProperties, and the fallback when a bag has no
// "MCOL".
constexpr ColorRef kDefaultMask = 0xC0C0C0;

// Maps the single button of a press or release to the bit the signals carry; any other button
// gives 0, so a press of any other button emits MouseDown with button 0.
int buttonOf(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton: return 1;
    case Qt::RightButton: return 2;
    case Qt::MiddleButton: return 4;
    default: return 0;
  }
}

// Combines all held buttons into one mask, because several can be down during a move; for example,
// left and middle held gives 1|4 = 5.
int buttonsOf(Qt::MouseButtons bs) {
  return (bs.testFlag(Qt::LeftButton) ? 1 : 0) | (bs.testFlag(Qt::RightButton) ? 2 : 0) |
         (bs.testFlag(Qt::MiddleButton) ? 4 : 0);
}

// Shift is 1, Control 2 and Alt 4, OR'ed together, so Ctrl+Alt gives 6; Meta and the keypad
// modifier are dropped.
int shiftOf(Qt::KeyboardModifiers m) {
  return (m.testFlag(Qt::ShiftModifier) ? 1 : 0) | (m.testFlag(Qt::ControlModifier) ? 2 : 0) |
         (m.testFlag(Qt::AltModifier) ? 4 : 0);
}

// The key code the button's events carry: the platform's virtual-key numbers.
int windowsKeyCode(const QKeyEvent* e) {
  const int k = e->key();
  switch (k) {
    case Qt::Key_Space: return 32;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    default: break;
  }
  // Letters and digits pass through unchanged because Qt's codes for A–Z and 0–9 equal their
  // upper-case ASCII codes (Key_A is 65). Every other key yields 0.
  if ((k >= Qt::Key_A && k <= Qt::Key_Z) || (k >= Qt::Key_0 && k <= Qt::Key_9)) return k;
  return 0;
}

// The character code a key-press event carries, 0 for a key with none.
int charCodeOf(const QKeyEvent* e) {
  // Takes the first UTF-16 unit of the typed text, so Shift+a gives 65. Keys with no text fall
  // back to the control codes below; any other key gives 0, and then no KeyPress is emitted.
  if (!e->text().isEmpty()) return e->text().at(0).unicode();
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Backspace: return 8;
    default: return 0;
  }
}

}  // namespace

SkinButton::SkinButton(QWidget* parent) : QWidget(parent) {
  m_redrawEnabled = true;
  setFocusPolicy(Qt::StrongFocus);
  // Tracking is needed so that mouseMoveEvent arrives with no button held, which is how hover
  // begins.
  setMouseTracking(true);
  // paintEvent covers the whole widget with the back buffer, so Qt need not clear it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Polls every 3 ms once hover has begun; overTimerTick ends the hover when the probe reports the
  // cursor gone.
  m_overTimer.setInterval(3);
  connect(&m_overTimer, &QTimer::timeout, this, &SkinButton::overTimerTick);
  // MeasureText is the default measurer; setTextMeasurer restores it when given an empty function.
  m_measurer = MeasureText;
  // The default probe is true only when this widget itself is the topmost widget under the cursor,
  // so an overlapping widget counts as outside.
  m_cursorProbe = [this] { return QApplication::widgetAt(QCursor::pos()) == this; };
}

// DrawButton returns early while m_redrawEnabled is false, so no drawing happens during teardown.
SkinButton::~SkinButton() { m_redrawEnabled = false; }

// ---- hosting ---------------------------------------------------------------

void SkinButton::InitProperties() {
  m_enabled = true;
  m_showFocusRect = true;
  m_useMaskColor = true;
  m_caption = objectName();
  // Takes the parent's font, or the application font when there is no parent, before the text is
  // laid out.
  QWidget::setFont(parentWidget() ? parentWidget()->font() : QApplication::font());
  m_buttonType = 2;
  m_colorScheme = 1;
  // The scheme is built first because the face and text defaults below are read from it.
  SetColors();
  m_backColor = m_backOver = m_colors.Face;
  m_foreColor = m_foreOver = m_colors.Text;
  m_maskColor = kDefaultMask;
  // Layout comes last, once the font and caption are final.
  CalcTextRects();
}

void SkinButton::ReadProperties(const PropertyBag& bag) {
  // A key missing from the bag takes the default given; for example, a bag without "BCOLO" gives
  // BackOver the BackColor just read.
  m_buttonType = bag.readLong("BTYPE", 2);
  m_caption = QString::fromStdString(bag.readString("TX", ""));
  m_enabled = bag.readBoolean("ENAB", true);
  QWidget::setFont(bag.readFont("FONT", font()));
  m_colorScheme = bag.readLong("COLTYPE", 1);
  m_showFocusRect = bag.readBoolean("FOCUSR", true);
  m_backColor = bag.readLong("BCOL", GetSysColor(palette(), COLOR_BTNFACE));
  m_backOver = bag.readLong("BCOLO", m_backColor);
  m_foreColor = bag.readLong("FCOL", GetSysColor(palette(), COLOR_BTNTEXT));
  m_foreOver = bag.readLong("FCOLO", m_foreColor);
  m_maskColor = bag.readLong("MCOL", kDefaultMask);
  m_mousePointer = bag.readInteger("MPTR", 0);
  m_mouseIcon = bag.readPicture("MICON");
  // setHandPointer below sets m_handIcon again. It also clears MouseIcon and sets MousePointer to
  // 99 or 1, so the "MICON" and "MPTR" values just read are overwritten according to "HAND".
  m_handIcon = false;
  m_pictureNormal = bag.readPicture("PICN");
  m_pictureOver = bag.readPicture("PICH");
  m_useMaskColor = bag.readBoolean("UMCOL", true);
  m_softBevel = bag.readBoolean("SOFT", false);
  m_picturePosition = bag.readLong("PICPOS", 0);
  m_useGreyscale = bag.readBoolean("NGREY", false);
  m_specialEffect = bag.readLong("FX", 0);
  setHandPointer(bag.readBoolean("HAND", false));
  m_checkBoxBehaviour = bag.readBoolean("CHECK", false);
  m_value = bag.readBoolean("VALUE", false);
  // Applies the read state to the widget directly, without setEnabled's redraw and notice.
  QWidget::setEnabled(m_enabled);
  // The picture size comes first because CalcTextRects uses it to reserve room beside the caption
  // and to place the picture.
  CalcPictureSize();
  CalcTextRects();
  // Grabs the Alt shortcut for the caption's access key.
  ParseAccessKey();
}

void SkinButton::WriteProperties(PropertyBag& bag) const {
  // Writes the same keys that ReadProperties reads.
  bag.writeLong("BTYPE", m_buttonType);
  bag.writeString("TX", m_caption.toStdString());
  bag.writeBoolean("ENAB", m_enabled);
  bag.writeFont("FONT", font());
  bag.writeLong("COLTYPE", m_colorScheme);
  bag.writeBoolean("FOCUSR", m_showFocusRect);
  bag.writeLong("BCOL", m_backColor);
  bag.writeLong("BCOLO", m_backOver);
  bag.writeLong("FCOL", m_foreColor);
  bag.writeLong("FCOLO", m_foreOver);
  bag.writeLong("MCOL", m_maskColor);
  bag.writeInteger("MPTR", m_mousePointer);
  // The hand is a cursor shape, not a picture; "HAND" brings it back.
  bag.writePicture("MICON", m_mouseIcon);
  bag.writePicture("PICN", m_pictureNormal);
  bag.writePicture("PICH", m_pictureOver);
  bag.writeBoolean("UMCOL", m_useMaskColor);
  bag.writeBoolean("SOFT", m_softBevel);
  bag.writeLong("PICPOS", m_picturePosition);
  bag.writeBoolean("NGREY", m_useGreyscale);
  bag.writeLong("FX", m_specialEffect);
  bag.writeBoolean("HAND", m_handPointer);
  bag.writeBoolean("CHECK", m_checkBoxBehaviour);
  bag.writeBoolean("VALUE", m_value);
}

void SkinButton::setDefault(bool isDefault) { m_default = isDefault; }

// Every setter ends here, so the container learns which persisted key changed.
void SkinButton::notice(const char* key) { emit propertyChanged(QString::fromLatin1(key)); }

// ---- properties ------------------------------------------------------------

// A property the face shows changed: drawn anew and the change told.
void SkinButton::redrawn(const char* key) {
  // Redraws in the last state, so a pressed or hovered face stays as it is; force bypasses
  // DrawButton's unchanged-state shortcut.
  DrawButton(m_lastState, true);
  notice(key);
}

// A change of the caption's font: the text laid out and drawn anew.
void SkinButton::changeFont(const std::function<void(QFont&)>& change) {
  // font() returns a copy, so the copy is changed and set back; layout and face follow. Unlike
  // setFont, this emits no propertyChanged.
  QFont f = font();
  change(f);
  QWidget::setFont(f);
  CalcTextRects();
  DrawButton(0, true);
}

// A colour changed: the scheme made again first.
void SkinButton::recolored(const char* key) {
  // The cached scheme colours are derived from the properties, so they are rebuilt before the face
  // is drawn.
  SetColors();
  redrawn(key);
}

void SkinButton::setBackColor(ColorRef c) {
  m_backColor = c;
  // While designing, the hover colour follows the normal one, so setting BackColor to red also
  // makes BackOver red. At run time BackOver keeps its own value.
  if (!m_userMode) m_backOver = c;
  recolored("BCOL");
}

void SkinButton::setBackOver(ColorRef c) {
  m_backOver = c;
  recolored("BCOLO");
}

void SkinButton::setForeColor(ColorRef c) {
  m_foreColor = c;
  if (!m_userMode) m_foreOver = c;
  recolored("FCOL");
}

void SkinButton::setForeOver(ColorRef c) {
  m_foreOver = c;
  recolored("FCOLO");
}

void SkinButton::setMaskColor(ColorRef c) {
  m_maskColor = c;
  recolored("MCOL");
}

void SkinButton::setButtonType(std::int32_t type) {
  m_buttonType = type;
  // Type 5 turns the font bold only while designing. Type 11 copies the container behind the
  // button, but only while drawing is enabled.
  if (type == 5 && !m_userMode) {
    QFont f = font();
    f.setBold(true);
    QWidget::setFont(f);
  } else if (type == 11 && m_redrawEnabled) {
    CaptureBackground();
  }
  // Resize recomputes the focus rectangle, the layout and the window shape, all of which depend on
  // the type, and then redraws.
  Resize();
  notice("BTYPE");
}

void SkinButton::setCaption(const QString& caption) {
  m_caption = caption;
  // Parsed before layout; ParseAccessKey releases the previous shortcut before grabbing a new one.
  ParseAccessKey();
  CalcTextRects();
  DrawButton(0, true);
  notice("TX");
}

void SkinButton::setEnabled(bool enabled) {
  m_enabled = enabled;
  // The face reads m_enabled, which is already set, so it is drawn in its new look before the
  // widget's own state changes.
  DrawButton(0, true);
  QWidget::setEnabled(enabled);
  notice("ENAB");
}

void SkinButton::setFont(const QFont& f) {
  QWidget::setFont(f);
  CalcTextRects();
  DrawButton(0, true);
  notice("FONT");
}

void SkinButton::setFontBold(bool on) {
  changeFont([on](QFont& f) { f.setBold(on); });
}

void SkinButton::setFontItalic(bool on) {
  changeFont([on](QFont& f) { f.setItalic(on); });
}

void SkinButton::setFontUnderline(bool on) {
  changeFont([on](QFont& f) { f.setUnderline(on); });
}

// Rounds the point size under the default rounding mode, halves to even: 8.5 gives 8 and 9.5 gives
// 10.
std::int16_t SkinButton::FontSize() const { return static_cast<std::int16_t>(std::nearbyint(font().pointSizeF())); }

void SkinButton::setFontSize(std::int16_t size) {
  changeFont([size](QFont& f) {
    // A zero or negative size leaves the font as it was, but the text is still laid out and the
    // face redrawn.
    if (size > 0) f.setPointSizeF(size);
  });
}

void SkinButton::setFontName(const QString& name) {
  changeFont([&name](QFont& f) { f.setFamily(name); });
}

void SkinButton::setColorScheme(std::int32_t scheme) {
  m_colorScheme = scheme;
  SetColors();
  DrawButton(0, true);
  notice("COLTYPE");
}

void SkinButton::setShowFocusRect(bool on) {
  m_showFocusRect = on;
  redrawn("FOCUSR");
}

bool SkinButton::setMousePointer(std::int32_t pointer) {
  // Rejects anything outside -32768..32767 before the narrowing cast, returning false with nothing
  // changed.
  if (pointer < std::numeric_limits<std::int16_t>::min() || pointer > std::numeric_limits<std::int16_t>::max())
    return false;
  m_mousePointer = static_cast<std::int16_t>(pointer);
  applyPointer();
  notice("MPTR");
  return true;
}

void SkinButton::setMouseIcon(const QImage& icon) {
  m_mouseIcon = icon;
  // An explicit icon replaces the hand; applyPointer shows the icon only when MousePointer is 99.
  m_handIcon = false;
  applyPointer();
  notice("MICON");
}

void SkinButton::setHandPointer(bool on) {
  m_handPointer = on;
  // Any custom icon is dropped, on or off.
  m_mouseIcon = QImage();
  m_handIcon = on;
  // Turning the hand on selects pointer 99 so applyPointer shows it; turning it off resets the
  // pointer to 1, the arrow.
  m_mousePointer = on ? 99 : 1;
  applyPointer();
  notice("HAND");
}

void SkinButton::applyPointer() {
  // Maps the pointer number to a Qt cursor shape; 0 and any unlisted number unset the cursor, so
  // the inherited one shows.
  switch (m_mousePointer) {
    case 1: setCursor(Qt::ArrowCursor); break;
    case 2: setCursor(Qt::CrossCursor); break;
    case 3: setCursor(Qt::IBeamCursor); break;
    case 4: setCursor(Qt::ArrowCursor); break;
    case 5: setCursor(Qt::SizeAllCursor); break;
    case 6: setCursor(Qt::SizeBDiagCursor); break;
    case 7: setCursor(Qt::SizeVerCursor); break;
    case 8: setCursor(Qt::SizeFDiagCursor); break;
    case 9: setCursor(Qt::SizeHorCursor); break;
    case 10: setCursor(Qt::UpArrowCursor); break;
    case 11: setCursor(Qt::WaitCursor); break;
    case 12: setCursor(Qt::ForbiddenCursor); break;
    case 13: setCursor(Qt::BusyCursor); break;
    case 14: setCursor(Qt::WhatsThisCursor); break;
    case 15: setCursor(Qt::SizeAllCursor); break;
    // Pointer 99 tries the hand first, then the icon image, and otherwise falls back to the
    // inherited cursor.
    case 99:
      if (m_handIcon) setCursor(Qt::PointingHandCursor);
      else if (!m_mouseIcon.isNull()) setCursor(QCursor(QPixmap::fromImage(m_mouseIcon)));
      else unsetCursor();
      break;
    default: unsetCursor(); break;
  }
}

void SkinButton::setSoftBevel(bool on) {
  m_softBevel = on;
  recolored("SOFT");
}

void SkinButton::setPictureNormal(const QImage& picture) {
  m_pictureNormal = picture;
  CalcPictureSize();
  CalcTextRects();
  redrawn("PICN");
}

void SkinButton::setPictureOver(const QImage& picture) {
  // No layout step: the picture's size and place come from PictureNormal alone.
  m_pictureOver = picture;
  if (m_isOver) DrawButton(m_lastState, true);
  notice("PICH");
}

void SkinButton::setPicturePosition(std::int32_t position) {
  m_picturePosition = position;
  notice("PICPOS");
  CalcTextRects();
  DrawButton(m_lastState, true);
}

void SkinButton::setUseMaskColor(bool on) {
  m_useMaskColor = on;
  // Mask and greyscale act only on picture pixels, so a button without a normal picture is not
  // redrawn.
  if (!m_pictureNormal.isNull()) DrawButton(m_lastState, true);
  notice("UMCOL");
}

void SkinButton::setUseGreyscale(bool on) {
  m_useGreyscale = on;
  if (!m_pictureNormal.isNull()) DrawButton(m_lastState, true);
  notice("NGREY");
}

void SkinButton::setSpecialEffect(std::int32_t effect) {
  m_specialEffect = effect;
  redrawn("FX");
}

void SkinButton::setCheckBoxBehaviour(bool on) {
  m_checkBoxBehaviour = on;
  redrawn("CHECK");
}

void SkinButton::setValue(bool on) {
  m_value = on;
  // Only check buttons show Value, because DrawButton turns any state into the pressed look while
  // their Value is true.
  if (m_checkBoxBehaviour) DrawButton(0, true);
  notice("VALUE");
}

void SkinButton::Refresh() {
  // Recaptures the background for type 11, rebuilds colours and layout, and re-enables drawing
  // that DisableRefresh turned off before the forced redraw.
  if (m_buttonType == 11) CaptureBackground();
  SetColors();
  CalcTextRects();
  m_redrawEnabled = true;
  DrawButton(m_lastState, true);
}

void SkinButton::setTextMeasurer(TextMeasurer measurer) {
  // An empty measurer falls back to MeasureText, so layout always has one.
  m_measurer = measurer ? std::move(measurer) : TextMeasurer(MeasureText);
  CalcTextRects();
}

void SkinButton::setCursorProbe(std::function<bool()> probe) { m_cursorProbe = std::move(probe); }

// ---- access key ------------------------------------------------------------

void SkinButton::ParseAccessKey() {
  // The earlier grab is released first, so at most one shortcut is held; a caption without a key
  // leaves m_shortcutId at 0.
  if (m_shortcutId != 0) releaseShortcut(m_shortcutId);
  m_shortcutId = 0;
  m_accessKey.clear();
  const QString& c = m_caption;
  // A caption of one character cannot hold '&' plus a key.
  if (c.size() <= 1) return;
  const qsizetype p = c.indexOf(QLatin1Char('&'));
  // No '&', or one in last place, marks no key.
  if (p < 0 || p == c.size() - 1) return;
  QChar key;
  if (c.at(p + 1) != QLatin1Char('&')) {
    key = c.at(p + 1);
  } else {
    // "&&" is a literal ampersand; only the next ampersand place is looked at.
    const qsizetype q = c.indexOf(QLatin1Char('&'), p + 2);
    if (q < 0 || q == c.size() - 1 || c.at(q + 1) == QLatin1Char('&')) return;
    key = c.at(q + 1);
  }
  // "Save &As" gives "a"; in "Fish && &Chips" the literal pair is skipped, and the next '&' gives
  // "c".
  m_accessKey = QString(key).toLower();
  const QString upper = m_accessKey.toUpper();
  // For a letter, its upper-case character code is the Qt key code ('A' is Key_A), so "a" grabs
  // Alt+A.
  m_shortcutId = grabShortcut(QKeySequence(QKeyCombination(Qt::AltModifier, Qt::Key(upper.at(0).unicode()))));
}

// ---- events ----------------------------------------------------------------

bool SkinButton::event(QEvent* e) {
  // A shortcut event from this button's own grab acts as a left click; any other shortcut event
  // goes on to QWidget.
  if (e->type() == QEvent::Shortcut) {
    auto* se = static_cast<QShortcutEvent*>(e);
    if (m_shortcutId != 0 && se->shortcutId() == m_shortcutId) {
      // Set to 1 because clickHandling ignores any other button.
      m_lastMouseButton = 1;
      clickHandling();
      return true;
    }
  }
  return QWidget::event(e);
}

void SkinButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Nothing is drawn here: the back buffer kept by DrawButton is copied, and an empty buffer
  // leaves the widget as it was.
  if (!m_canvas.image().isNull()) p.drawImage(0, 0, m_canvas.image());
}

void SkinButton::resizeEvent(QResizeEvent*) { Resize(); }

void SkinButton::Resize() {
  // CaptureBackground resizes the widget to height 0 and back; those resizes must not lay out or
  // redraw.
  if (m_capturingBackground) return;
  const int W = width();
  const int H = height();
  m_buttonWidth = W;
  m_buttonHeight = H;
  // The focus inset depends on the type: 3 px for 7–13, 6 px for 14 and 4 px otherwise. A 100x30
  // type-2 button gets (4,4,92,22).
  if (m_buttonType >= 7 && m_buttonType <= 13) m_focusRect = QRect(3, 3, W - 6, H - 6);
  else if (m_buttonType == 14) m_focusRect = QRect(5 + 1, 5 + 1, W - 10, H - 10);
  else m_focusRect = QRect(4, 4, W - 8, H - 8);
  // Rebuilt only when the size changes, and filled with the face colour so no stale pixels show
  // before the first draw.
  if (m_canvas.width() != W || m_canvas.height() != H) {
    m_canvas.reset(W, H);
    m_canvas.fill(m_colors.Face);
  }
  CalcTextRects();
  MakeRegion();
  // A zero-height button is not drawn.
  if (H != 0) DrawButton(0, true);
}

void SkinButton::showEvent(QShowEvent*) {
  // A type-11 button copies what lies behind it each time it is shown.
  if (m_buttonType == 11) CaptureBackground();
  // Drawing was turned off by hideEvent; colours may have changed while hidden, so they are
  // rebuilt before the redraw.
  m_redrawEnabled = true;
  SetColors();
  DrawButton(0, true);
}

void SkinButton::hideEvent(QHideEvent*) { m_redrawEnabled = false; }

void SkinButton::changeEvent(QEvent* e) {
  // A palette change rebuilds the scheme colours, except under scheme 2.
  if (e->type() == QEvent::PaletteChange && m_colorScheme != 2) {
    SetColors();
    DrawButton(m_lastState, true);
  }
  QWidget::changeEvent(e);
}

void SkinButton::focusInEvent(QFocusEvent*) {
  // DrawFocus reads m_hasFocus, so the face is redrawn in its last state to show or drop the mark.
  m_hasFocus = true;
  DrawButton(m_lastState, true);
}

void SkinButton::focusOutEvent(QFocusEvent*) {
  m_hasFocus = false;
  DrawButton(m_lastState, true);
}

void SkinButton::pressHandling(int button, int shift, float x, float y) {
  // MouseDown goes out before the face changes; a right press does not draw the pressed face.
  emit MouseDown(button, shift, x, y);
  // Remembered for clickHandling, which clicks only for the left button (1).
  m_lastMouseButton = static_cast<std::uint8_t>(button);
  if (button != 2) DrawButton(2, false);
}

void SkinButton::mousePressEvent(QMouseEvent* e) {
  // Marks a press as seen, so a double-click event that follows does not simulate another one.
  m_pressSeen = true;
  const QPointF p = e->position();
  pressHandling(buttonOf(e->button()), shiftOf(e->modifiers()), static_cast<float>(p.x()), static_cast<float>(p.y()));
  e->accept();
}

// The second press of a quick pair. Qt reports it as a press followed by a
// double-click; some senders give the double-click alone. Either way the
// pair clicks once: the release that ends it raises MouseUp but no Click.
void SkinButton::mouseDoubleClickEvent(QMouseEvent* e) {
  // Only a left pair is handled; after any other button, the double click just marks the press as
  // seen.
  if (m_lastMouseButton == 1) {
    // When no press came before it, a simulated left press at (0,0) with no modifiers pairs
    // MouseDown with the MouseUp to come.
    if (!m_pressSeen) pressHandling(1, 0, 0.0F, 0.0F);
    m_pairPending = true;
  }
  m_pressSeen = true;
  e->accept();
}

void SkinButton::mouseReleaseEvent(QMouseEvent* e) {
  // Cleared so that the next double click can tell whether its own press arrived.
  m_pressSeen = false;
  int button = buttonOf(e->button());
  int shift = shiftOf(e->modifiers());
  const QPointF p = e->position();
  float x = static_cast<float>(p.x());
  float y = static_cast<float>(p.y());
  emit MouseUp(button, shift, x, y);
  // A right release leaves the face alone, as a right press never pressed it.
  if (button != 2) DrawButton(0, false);
  // Read and cleared here, so only the release that ends a pair skips Click.
  const bool endsPair = m_pairPending;
  m_pairPending = false;
  // Click comes only for a release inside the widget: pressing, dragging off and releasing outside
  // emits MouseUp but no Click.
  if (!endsPair && rect().contains(e->position().toPoint())) clickHandling();
  e->accept();
}

void SkinButton::clickHandling() {
  // Only a left click on an enabled button counts; a check button toggles Value before the up face
  // is drawn.
  if (m_lastMouseButton != 1 || !m_enabled) return;
  if (m_checkBoxBehaviour) setValue(!m_value);
  DrawButton(0, true);
  // repaint shows the new face at once, before any Click handler runs.
  repaint();
  emit Click();
}

// False when the probe has been set to an empty function.
bool SkinButton::IsMouseOver() const { return m_cursorProbe && m_cursorProbe(); }

void SkinButton::mouseMoveEvent(QMouseEvent* e) {
  int button = buttonsOf(e->buttons());
  int shift = shiftOf(e->modifiers());
  const QPointF p = e->position();
  float x = static_cast<float>(p.x());
  float y = static_cast<float>(p.y());
  emit MouseMove(button, shift, x, y);
  e->accept();
  // A held right or middle button makes the value 2 or more, and such moves skip hover and press
  // tracking.
  if (button >= 2) return;
  // Unforced, so a face that is already up is not drawn again; m_isOver stays set until the timer
  // clears it.
  if (!IsMouseOver()) {
    DrawButton(0, false);
  } else if (button == 0 && !m_isOver) {
    // First move over the button with nothing held: the poll starts, hover is marked, the hovered
    // face is drawn and MouseOver is emitted once. Later moves fall through while hover lasts.
    m_overTimer.start();
    m_isOver = true;
    DrawButton(0, true);
    emit MouseOver();
  } else if (button == 1) {
    // Left held over the button: the pressed face is drawn with hover set for this draw only.
    // Clearing it afterwards means the next button-free move starts hover again with MouseOver.
    m_isOver = true;
    DrawButton(2, false);
    m_isOver = false;
  }
}

void SkinButton::overTimerTick() {
  // Keeps polling while the cursor stays over; the first tick that finds it gone stops the timer,
  // draws the plain face and emits MouseOut once.
  if (IsMouseOver()) return;
  m_overTimer.stop();
  m_isOver = false;
  DrawButton(0, true);
  emit MouseOut();
}

void SkinButton::keyPressEvent(QKeyEvent* e) {
  int code = windowsKeyCode(e);
  int shift = shiftOf(e->modifiers());
  emit KeyDown(code, shift);
  // Remembered so that keyReleaseEvent clicks only when Space was also the last key pressed.
  m_lastKeyCode = static_cast<std::uint8_t>(code);
  switch (code) {
    // Space shows the pressed face; the click waits for the release.
    case 32: DrawButton(2, false); break;
    case 37:
    // Left and Up move focus to the previous widget; Right and Down move it to the next.
    case 38: focusNextPrevChild(false); break;
    case 39:
    case 40: focusNextPrevChild(true); break;
    default: break;
  }
  int ascii = charCodeOf(e);
  // KeyPress follows KeyDown only for keys with a character code.
  if (ascii != 0) emit KeyPress(ascii);
  e->accept();
}

void SkinButton::keyReleaseEvent(QKeyEvent* e) {
  // A held key repeats as release and press pairs; only the real release counts.
  if (e->isAutoRepeat()) {
    e->accept();
    return;
  }
  int code = windowsKeyCode(e);
  int shift = shiftOf(e->modifiers());
  emit KeyUp(code, shift);
  // Releasing Space right after pressing it clicks: a check button toggles Value, the up face
  // shows, and Click is emitted. Pressing Space, then A, then releasing Space gives no click,
  // because the last key was A.
  if (m_lastKeyCode == 32 && code == 32) {
    if (m_checkBoxBehaviour) setValue(!m_value);
    DrawButton(0, false);
    repaint();
    emit Click();
  }
  e->accept();
}

}  // namespace controls
