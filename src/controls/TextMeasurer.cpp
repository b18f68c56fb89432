/*
 * Returns the pixel size of a caption word-wrapped at wrapWidth, measured with a non-antialiased
 * copy of the font.
 */
#include "controls/TextMeasurer.h"

#include <algorithm>

#include <QFontMetrics>
#include <QRect>

namespace controls {

QSize MeasureText(const QFont& font, const QString& caption, int wrapWidth) {
  if (caption.isEmpty()) return {0, 0};
  QFont f(font);
  f.setStyleStrategy(QFont::NoAntialias);
  const QFontMetrics fm(f);
  // Negative wrap widths are clamped to 0 before measuring.
  const QRect r =
      fm.boundingRect(QRect(0, 0, std::max(wrapWidth, 0), 0), Qt::TextWordWrap | Qt::TextShowMnemonic, caption);
  return r.size();
}

}  // namespace controls
