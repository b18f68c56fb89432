#include "controls/Xp_ProgressBar.h"

#include <QPainter>

#include "controls/Messages.h"
#include "controls/PropertyBag.h"
#include "platform/MsgBox.h"
#include "platform/TextUtil.h"

namespace controls {
namespace {

constexpr int kLooks = 8;
constexpr QRgb kTrack = 0xFFFFFFFF;

// Per look: the trailing, middle and leading block of the group. The
// leading block is the one the continuous style repeats.
constexpr QRgb kBlockColours[kLooks][3] = {
    {qRgb(160, 222, 160), qRgb(96, 200, 96), qRgb(36, 170, 36)},      // master
    {qRgb(160, 190, 245), qRgb(90, 140, 230), qRgb(30, 90, 210)},     // blue
    {qRgb(170, 200, 225), qRgb(110, 150, 195), qRgb(55, 100, 160)},   // bluemet
    {qRgb(240, 220, 140), qRgb(220, 185, 70), qRgb(190, 145, 20)},    // goldmet
    {qRgb(170, 210, 170), qRgb(110, 165, 110), qRgb(55, 120, 55)},    // grmet
    {qRgb(210, 210, 210), qRgb(160, 160, 160), qRgb(110, 110, 110)},  // greymet
    {qRgb(250, 200, 140), qRgb(245, 160, 60), qRgb(225, 115, 10)},    // orangemet
    {qRgb(240, 160, 160), qRgb(215, 85, 85), qRgb(180, 25, 25)},      // redmet
};

QImage solid(int w, int h, QRgb colour) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(colour);
  return img;
}

// The frame picture: 59 by 13, a 3-pixel border (an outer dark grey line,
// two lighter grey lines) around the track colour.
const QImage& framePicture() {
  static const QImage img = [] {
    QImage f = solid(59, 13, kTrack);
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 59; ++x) {
        const int ring = std::min(std::min(x, 58 - x), std::min(y, 12 - y));
        if (ring == 0) f.setPixel(x, y, qRgb(104, 104, 104));
        else if (ring < 3) f.setPixel(x, y, qRgb(190, 190, 190));
      }
    return f;
  }();
  return img;
}

const QImage& blankPicture() {
  static const QImage img = solid(8, 10, kTrack);
  return img;
}

}  // namespace

QImage Xp_ProgressBar::lookPicture(int look, int element) {
  if (look < 0 || look >= kLooks || element < 0 || element > 2) return {};
  return solid(8, 10, kBlockColours[look][element]);
}

QRgb Xp_ProgressBar::trackColor() { return kTrack; }

Xp_ProgressBar::Xp_ProgressBar(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

QImage Xp_ProgressBar::blockPicture(int element) const {
  if (element < 0 || element > 2) return {};
  // A slot no look has filled yet draws as the first look.
  return m_pc[element].isNull() ? lookPicture(0, element) : m_pc[element];
}

void Xp_ProgressBar::ReadProperties(const PropertyBag& bag) {
  m_min = bag.readLong("Min", 0);
  m_max = bag.readLong("Max", 100);
  m_value = bag.readLong("Value", 0);
  m_style = bag.readLong("Style", 0);
  setProgressLook(bag.readLong("ProgressLook", 0));
}

void Xp_ProgressBar::WriteProperties(PropertyBag& bag) const {
  if (m_min != 0) bag.writeLong("Min", m_min);
  if (m_max != 100) bag.writeLong("Max", m_max);
  if (m_value != 0) bag.writeLong("Value", m_value);
  if (m_style != 0) bag.writeLong("Style", m_style);
  if (m_progressLook != 0) bag.writeLong("ProgressLook", m_progressLook);
}

namespace {

// The control's own text where the window's table has none for the key.
std::string said(const char* key, const char* english) {
  std::string text = getMessage(key);
  return text.empty() ? english : text;
}

}  // namespace

void Xp_ProgressBar::error(const char* key, const std::string& bound, const char* sentenceKey, const char* sentence) {
  // A translation of the short key is the control's own message, the bound
  // after it; without one the bound alone would say nothing, so the whole
  // sentence says what is wrong.
  const std::string text = getMessage(key);
  const std::string whole = platform::ReplaceAll(said(sentenceKey, sentence), "<bound>", bound);
  platform::MsgBox(text.empty() ? whole : text + bound, platform::vbCritical | platform::vbOKOnly,
                   said("MSG_ERROR_TITLE", "Error"));
}

void Xp_ProgressBar::setValue(std::int32_t value) {
  if (value > m_max) {
    error("MSG_SMALLER", std::to_string(m_max), "MSG_VALUE_ABOVE_MAX",
          "The value must not be greater than the maximum, <bound>.");
    return;
  }
  if (value < m_min) {
    error("MSG_LARGER", std::to_string(m_min), "MSG_VALUE_BELOW_MIN",
          "The value must not be smaller than the minimum, <bound>.");
    return;
  }
  m_value = value;
  emit propertyChanged(QStringLiteral("Value"));
  if (m_style == 0) StepContinuous();
  else if (value == m_max) Resize();
  else StepMoving();
}

void Xp_ProgressBar::setStyle(std::int32_t style) {
  m_style = style;
  emit propertyChanged(QStringLiteral("Style"));
}

void Xp_ProgressBar::setProgressLook(std::int32_t look) {
  m_progressLook = look;
  emit propertyChanged(QStringLiteral("ProgressLook"));
  ApplyLook();
}

void Xp_ProgressBar::setMin(std::int32_t min) {
  if (min > m_max) {
    error("MSG_SMALLER", std::to_string(m_max), "MSG_MIN_ABOVE_MAX",
          "The minimum must not be greater than the maximum, <bound>.");
    return;
  }
  if (min < 0) {
    error("MSG_GREATER", "", "MSG_MIN_BELOW_ZERO", "The minimum must not be smaller than 0.");
    return;
  }
  m_min = min;
  emit propertyChanged(QStringLiteral("Min"));
}

void Xp_ProgressBar::setMax(std::int32_t max) {
  if (max < m_min) {
    error("MSG_SMALLER", std::to_string(m_min), "MSG_MAX_BELOW_MIN",
          "The maximum must not be smaller than the minimum, <bound>.");
    return;
  }
  m_max = max;
  emit propertyChanged(QStringLiteral("Max"));
}

void Xp_ProgressBar::ApplyLook() {
  if (m_progressLook < 0 || m_progressLook >= kLooks) return;
  for (int i = 0; i < 3; ++i) m_pc[i] = lookPicture(m_progressLook, i);
}

void Xp_ProgressBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!m_canvas.image().isNull()) p.drawImage(0, 0, m_canvas.image());
}

void Xp_ProgressBar::resizeEvent(QResizeEvent*) { Resize(); }

// The frame and an empty track, then a fresh start of both styles.
void Xp_ProgressBar::Resize() {
  const int W = width();
  const int H = height();
  m_canvas.reset(W, H);
  m_canvas.fill(RGB(qRed(kTrack), qGreen(kTrack), qBlue(kTrack)));
  const QImage& img = framePicture();
  m_canvas.stretch(QRect(0, 0, 3, 3), img, QRect(0, 0, 3, 3));
  m_canvas.stretch(QRect(W - 3, 0, 3, 3), img, QRect(56, 0, 3, 3));
  m_canvas.stretch(QRect(W - 3, H - 3, 3, 3), img, QRect(56, 10, 3, 3));
  m_canvas.stretch(QRect(0, H - 3, 3, 3), img, QRect(0, 10, 3, 3));
  m_canvas.stretch(QRect(3, 0, W - 6, 3), img, QRect(3, 0, 12, 3));
  m_canvas.stretch(QRect(W - 3, 3, 3, H - 6), img, QRect(56, 3, 3, 3));
  m_canvas.stretch(QRect(3, H - 3, W - 6, 3), img, QRect(3, 10, 1, 3));
  m_canvas.stretch(QRect(0, 3, 3, H - 6), img, QRect(0, 3, 3, 3));
  m_canvas.stretch(QRect(3, 3, W - 6, H - 6), img, QRect(4, 4, 51, 7));
  m_marqueeStart = 4;
  ResetBar();
  update();
}

void Xp_ProgressBar::ResetBar() {
  m_nextBlockX = 4;
  m_barWidth = width();
  m_innerHeight = height() - 6;
  const QImage first = blockPicture(0);
  m_blockWidth = first.width();
  m_blockHeight = first.height();
  m_endReached = false;
}

void Xp_ProgressBar::drawBlock(const QImage& picture, int x, int w) {
  m_canvas.stretch(QRect(x, 3, w, m_innerHeight), picture, QRect(0, 0, m_blockWidth, m_blockHeight));
}

// Draws blocks until the filled part stands for Value: a block at x is
// drawn while x / BarWidth < (Value - Min) / (Max - Min). The bar starts
// again from an empty track when nothing has been drawn since the last
// reset, when Value fell, or when it is at Min.
void Xp_ProgressBar::StepContinuous() {
  if (m_nextBlockX == 4 || m_value < m_lastValue || m_value <= m_min) Resize();
  m_lastValue = m_value;
  const std::int64_t range = static_cast<std::int64_t>(m_max) - m_min;
  const std::int64_t done = static_cast<std::int64_t>(m_value) - m_min;
  while (static_cast<std::int64_t>(m_nextBlockX) * range < done * m_barWidth) {
    if (m_nextBlockX + 10 >= m_barWidth) FinishBar();
    if (m_endReached) break;
    drawBlock(blockPicture(2), m_nextBlockX, m_blockWidth);
    m_nextBlockX += 10;
  }
  update();
}

void Xp_ProgressBar::FinishBar() {
  const int room = (m_barWidth - 3) - m_nextBlockX;
  if (room > 0) drawBlock(blockPicture(2), m_nextBlockX, room);
  m_endReached = true;
}

void Xp_ProgressBar::StepMoving() {
  const int x = m_marqueeStart;
  const int half = m_blockWidth / 2;
  if (x != 4 && x != 2) m_canvas.stretch(QRect(x - 5, 3, half, m_innerHeight), blankPicture(), QRect(0, 0, 8, 10));
  if (x + 20 < m_barWidth) drawBlock(blockPicture(2), x + 20, half);
  if (x + 10 < m_barWidth) drawBlock(blockPicture(1), x + 10, half);
  if (x + 5 < m_barWidth) drawBlock(blockPicture(0), x, half);
  if (x + 5 >= m_barWidth) {
    const int room = (m_barWidth - 3) - x;
    if (room > 0) m_canvas.stretch(QRect(x, 3, room, m_innerHeight), blankPicture(), QRect(0, 0, 8, 10));
    m_marqueeStart = 2;
  } else {
    m_marqueeStart = x + 5;
  }
  update();
}

}  // namespace controls
