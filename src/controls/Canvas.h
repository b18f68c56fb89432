#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>

#include "controls/Colors.h"

class QFont;
class QString;

// The drawing surface of a self-drawn control: a back buffer with the small
// set of primitives the controls are drawn from. Coordinates are pixels,
// rectangles are given as left, top, width, height. Nothing is smoothed, so
// every pixel has exactly the colour it was drawn in.
namespace controls {

class Canvas {
 public:
  // A fresh surface of that size; an empty size gives a surface that
  // ignores all drawing.
  void reset(int width, int height);
  const QImage& image() const { return m_image; }
  int width() const { return m_image.width(); }
  int height() const { return m_image.height(); }

  void fill(ColorRef colour);
  void pixel(int x, int y, ColorRef colour);
  ColorRef pixelAt(int x, int y) const;

  // Filled, or only the 1-pixel border inside the rectangle.
  void rectangle(int x, int y, int w, int h, ColorRef colour, bool frameOnly);

  // A 1-pixel line that leaves out its end point. Along the longer axis
  // every pixel gets the pixel nearest to the ideal line, halves going
  // towards the end point. lineTo starts at the current point and leaves it
  // at the end point.
  void line(int x1, int y1, int x2, int y2, ColorRef colour);
  void moveTo(int x, int y) { m_current = QPoint(x, y); }
  void lineTo(int x, int y, ColorRef colour);

  // The ellipse inscribed in the box: the pixels whose centres lie inside
  // it, filled, and those of them outside the ellipse inset by 2 pixels in
  // the border colour.
  void ellipse(int x, int y, int w, int h, ColorRef border, ColorRef fill);
  static bool insideEllipse(int px, int py, double cx, double cy, double rx, double ry);
  static QRegion ellipseRegion(int w, int h);

  // The dotted focus border: the pixels of the rectangle's border whose
  // x + y is even.
  void focusBorder(const QRect& r, ColorRef colour);

  // A caption centred in the rectangle, wrapped at words, with "&" marking
  // the underlined key and "&&" showing one ampersand.
  void text(const QRect& r, const QString& caption, const QFont& font, ColorRef colour);

  // Part of an image drawn stretched, without smoothing, into the target.
  void stretch(const QRect& target, const QImage& source, const QRect& from);

  // Places an image one to one.
  void blit(int x, int y, const QImage& source);

  QImage& raw() { return m_image; }

 private:
  QImage m_image;
  QPoint m_current;
};

QRgb ToQRgb(ColorRef c);
ColorRef FromQRgb(QRgb c);

}  // namespace controls
