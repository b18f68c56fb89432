/*
 * Paints the program icon at any pixel size: a rounded blue tile, a white arc with a triangular
 * head, and a yellow square in the middle, each coordinate a fraction of the size. ProgramIcon
 * renders every size in kProgramIconSizes into one QIcon.
 */
#include "foundation/ProgramIcon.h"

#include <algorithm>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace modBranding {

QImage DrawProgramIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  // A blue tile.
  QLinearGradient ground(0, 0, 0, s);
  ground.setColorAt(0, QColor(66, 133, 214));
  ground.setColorAt(1, QColor(30, 78, 150));
  p.setPen(Qt::NoPen);
  p.setBrush(ground);
  p.drawRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.18, s * 0.18);
  // A circling arrow: copies made again and again.
  const QRectF ring(s * 0.22, s * 0.22, s * 0.56, s * 0.56);
  QPen arc(QColor(255, 255, 255), std::max<qreal>(1.5, s * 0.11), Qt::SolidLine, Qt::FlatCap);
  p.setPen(arc);
  p.setBrush(Qt::NoBrush);
  // Angles are in sixteenths of a degree: the arc starts at 100° and spans 290° counter-clockwise,
  // leaving a 70° gap for the head.
  p.drawArc(ring, 100 * 16, 290 * 16);
  // Its head, at the arc's open end.
  QPainterPath head;
  head.moveTo(s * 0.50, s * 0.08);
  head.lineTo(s * 0.66, s * 0.22);
  head.lineTo(s * 0.50, s * 0.36);
  head.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255));
  p.drawPath(head);
  // The kept copy in the middle.
  p.setBrush(QColor(255, 214, 90));
  p.drawRoundedRect(QRectF(s * 0.40, s * 0.40, s * 0.20, s * 0.20), s * 0.03, s * 0.03);
  return image;
}

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : kProgramIconSizes) icon.addPixmap(QPixmap::fromImage(DrawProgramIcon(size)));
  return icon;
}

}  // namespace modBranding
