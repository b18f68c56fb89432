/*
 * Implements the Canvas primitives over a 32-bit RGB QImage back buffer. Pixels, rectangles,
 * lines, ellipses and the focus border are written pixel by pixel, through pixel() or a rectangle
 * clipped to the image, so shapes may lie partly off the surface. Text, stretch and blit paint on
 * the same image through a QPainter. A null image, left by reset with an empty size, turns every
 * primitive into a no-op. lineTo uses the current point that moveTo sets and then moves it on, so
 * a polyline is one moveTo followed by lineTo calls.
 */
#include "controls/Canvas.h"

#include <algorithm>
#include <cstdlib>

#include <QFont>
#include <QPainter>
#include <QString>

namespace controls {

// ColorRef keeps red in its low byte and QRgb keeps blue there, so the components are moved one by
// one rather than copied as a number.
QRgb ToQRgb(ColorRef c) { return qRgb(RedOf(c), GreenOf(c), BlueOf(c)); }
ColorRef FromQRgb(QRgb c) { return RGB(qRed(c), qGreen(c), qBlue(c)); }

void Canvas::reset(int width, int height) {
  if (width <= 0 || height <= 0) {
    m_image = QImage();
    return;
  }
  // The surface starts black so that its content is defined before the first drawing.
  m_image = QImage(width, height, QImage::Format_RGB32);
  m_image.fill(Qt::black);
}

void Canvas::fill(ColorRef colour) {
  if (!m_image.isNull()) m_image.fill(ToQRgb(colour));
}

void Canvas::pixel(int x, int y, ColorRef colour) {
  if (x < 0 || y < 0 || x >= width() || y >= height()) return;
  m_image.setPixel(x, y, ToQRgb(colour));
}

ColorRef Canvas::pixelAt(int x, int y) const {
  // Outside the surface the result is 0, the same value as black.
  if (x < 0 || y < 0 || x >= width() || y >= height()) return 0;
  return FromQRgb(m_image.pixel(x, y));
}

// The filled case clips once and then writes each pixel. The frame case is four 1-pixel strips
// drawn through the filled case. For w = 5, h = 3 at (0,0) these are rows 0 and 2 and columns 0
// and 4.
void Canvas::rectangle(int x, int y, int w, int h, ColorRef colour, bool frameOnly) {
  if (w <= 0 || h <= 0) return;
  if (!frameOnly) {
    const QRect r = QRect(x, y, w, h).intersected(m_image.rect());
    const QRgb c = ToQRgb(colour);
    for (int yy = r.top(); yy <= r.bottom(); ++yy)
      for (int xx = r.left(); xx <= r.right(); ++xx) m_image.setPixel(xx, yy, c);
    return;
  }
  rectangle(x, y, w, 1, colour, false);
  rectangle(x, y + h - 1, w, 1, colour, false);
  rectangle(x, y, 1, h, colour, false);
  rectangle(x + w - 1, y, 1, h, colour, false);
}

void Canvas::line(int x1, int y1, int x2, int y2, ColorRef colour) {
  const int dx = x2 - x1;
  const int dy = y2 - y1;
  const int adx = std::abs(dx);
  const int ady = std::abs(dy);
  const bool alongX = adx >= ady;
  const int steps = alongX ? adx : ady;
  const int minorSpan = alongX ? ady : adx;
  const int majorSign = (alongX ? dx : dy) < 0 ? -1 : 1;
  const int minorSign = (alongX ? dy : dx) < 0 ? -1 : 1;
  // A zero-length line has steps 0 and draws nothing.
  for (int i = 0; i < steps; ++i) {
    // Nearest pixel to the ideal line; a half goes towards the end point.
    const long long offset = (2LL * i * minorSpan + steps) / (2LL * steps);
    const int major = i * majorSign;
    const int minor = static_cast<int>(offset) * minorSign;
    if (alongX) pixel(x1 + major, y1 + minor, colour);
    else pixel(x1 + minor, y1 + major, colour);
  }
}

void Canvas::lineTo(int x, int y, ColorRef colour) {
  line(m_current.x(), m_current.y(), x, y, colour);
  m_current = QPoint(x, y);
}

// The test uses the pixel's centre, (px + 0.5, py + 0.5). A radius of zero or less contains no
// pixel, so for a box 4 pixels or less across the 2-pixel inset is empty and every pixel inside
// the ellipse gets the border colour.
bool Canvas::insideEllipse(int px, int py, double cx, double cy, double rx, double ry) {
  if (rx <= 0 || ry <= 0) return false;
  const double ex = (px + 0.5 - cx) / rx;
  const double ey = (py + 0.5 - cy) / ry;
  return ex * ex + ey * ey <= 1.0;
}

void Canvas::ellipse(int x, int y, int w, int h, ColorRef border, ColorRef fill) {
  if (w <= 0 || h <= 0) return;
  const double cx = x + w / 2.0;
  const double cy = y + h / 2.0;
  const double rx = w / 2.0;
  const double ry = h / 2.0;
  for (int py = y; py < y + h; ++py)
    for (int px = x; px < x + w; ++px) {
      if (!insideEllipse(px, py, cx, cy, rx, ry)) continue;
      pixel(px, py, insideEllipse(px, py, cx, cy, rx - 2, ry - 2) ? fill : border);
    }
}

// A mask for the ellipse in a w by h box at the origin, made of one rectangle per row from the
// first to the last pixel inside. It uses the same centre test as ellipse, so it covers the pixels
// ellipse draws.
QRegion Canvas::ellipseRegion(int w, int h) {
  QRegion region;
  for (int py = 0; py < h; ++py) {
    int first = -1;
    int last = -1;
    for (int px = 0; px < w; ++px)
      if (insideEllipse(px, py, w / 2.0, h / 2.0, w / 2.0, h / 2.0)) {
        if (first < 0) first = px;
        last = px;
      }
    if (first >= 0) region += QRect(first, py, last - first + 1, 1);
  }
  return region;
}

void Canvas::focusBorder(const QRect& r, ColorRef colour) {
  if (r.width() <= 0 || r.height() <= 0) return;
  auto dot = [&](int px, int py) {
    if ((px + py) % 2 == 0) pixel(px, py, colour);
  };
  for (int px = r.left(); px <= r.right(); ++px) {
    dot(px, r.top());
    dot(px, r.bottom());
  }
  for (int py = r.top(); py <= r.bottom(); ++py) {
    dot(r.left(), py);
    dot(r.right(), py);
  }
}

void Canvas::text(const QRect& r, const QString& caption, const QFont& font, ColorRef colour) {
  if (m_image.isNull() || caption.isEmpty()) return;
  QPainter p(&m_image);
  QFont f(font);
  // Antialiasing is switched off so that each glyph pixel takes exactly the pen colour.
  f.setStyleStrategy(QFont::NoAntialias);
  p.setFont(f);
  p.setPen(QColor(ToQRgb(colour)));
  p.drawText(r, Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic, caption);
}

void Canvas::stretch(const QRect& target, const QImage& source, const QRect& from) {
  if (m_image.isNull() || source.isNull() || target.width() <= 0 || target.height() <= 0) return;
  if (from.width() <= 0 || from.height() <= 0) return;
  QPainter p(&m_image);
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  p.drawImage(target, source, from);
}

void Canvas::blit(int x, int y, const QImage& source) {
  if (m_image.isNull() || source.isNull()) return;
  QPainter p(&m_image);
  // Source mode copies the pixels as they are instead of blending them by the source's alpha.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(x, y, source);
}

}  // namespace controls
