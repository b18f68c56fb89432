#pragma once

#include <functional>

#include <QFont>
#include <QSize>
#include <QString>

namespace controls {

// Measures a caption as it will be drawn: wrapped at words to wrapWidth,
// "&" marking the key. Replaceable per control, so a layout can be checked
// against known text sizes.
using TextMeasurer = std::function<QSize(const QFont& font, const QString& caption, int wrapWidth)>;

QSize MeasureText(const QFont& font, const QString& caption, int wrapWidth);

}  // namespace controls
