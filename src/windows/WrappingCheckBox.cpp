/*
 * A check box whose caption wraps over several lines. sizeHint takes a width of one line of
 * caption, capped at kLineChars average characters, and a height from the wrapped text. paintEvent
 * draws the indicator with no text, then draws the caption itself. Sizing and painting both use
 * textRect and kTextFlags, so the measured text and the drawn text agree.
 */
#include "windows/WrappingCheckBox.h"

#include <algorithm>

#include <QStyleOptionButton>
#include <QStylePainter>

namespace windows {

namespace {

// The widest a caption runs before it wraps, in average characters.
constexpr int kLineChars = 48;

// Text wraps at words, and an "&" in the caption shows as an underlined mnemonic.
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextShowMnemonic;

}  // namespace

WrappingCheckBox::WrappingCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
  // Minimum vertical policy: a layout never gives the box less height than its wrapped lines need.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

int WrappingCheckBox::indicatorRoom() const {
  QStyleOptionButton opt;
  initStyleOption(&opt);
  // The indicator's width plus its spacing is the x offset where the caption starts.
  return style()->pixelMetric(QStyle::PM_IndicatorWidth, &opt, this) +
         style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &opt, this);
}

// Where the caption goes in a box `width` wide, as high as its lines need.
QRect WrappingCheckBox::textRect(int width) const {
  const int left = indicatorRoom();
  const QRect wrapped =
      fontMetrics().boundingRect(QRect(left, 0, std::max(1, width - left), 100000), kTextFlags, text());
  return QRect(left, 0, std::max(1, width - left), wrapped.height());
}

QSize WrappingCheckBox::sizeHint() const {
  // With an average character 7 px wide, the cap is 336 px; a caption 200 px long keeps its own
  // 201 px.
  const int oneLine = fontMetrics().horizontalAdvance(text()) + 1;
  const int width = indicatorRoom() + std::min(oneLine, kLineChars * fontMetrics().averageCharWidth());
  QStyleOptionButton opt;
  initStyleOption(&opt);
  const int indicator = style()->pixelMetric(QStyle::PM_IndicatorHeight, &opt, this);
  // The taller of the indicator and the wrapped text, plus 2 px.
  return {width, std::max(indicator, textRect(width).height()) + 2};
}

// The minimum equals the hint, so a layout cannot squeeze the caption's lines together.
QSize WrappingCheckBox::minimumSizeHint() const { return sizeHint(); }

void WrappingCheckBox::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  QStyleOptionButton opt;
  initStyleOption(&opt);
  const QString caption = opt.text;
  // The text is cleared so the style draws only the indicator; the caption is drawn separately
  // with wrapping.
  opt.text.clear();
  // The box beside the first line.
  opt.rect.setHeight(std::max(style()->pixelMetric(QStyle::PM_IndicatorHeight, &opt, this), fontMetrics().height()));
  p.drawControl(QStyle::CE_CheckBox, opt);
  p.drawItemText(textRect(width()), kTextFlags, palette(), isEnabled(), caption, QPalette::WindowText);
}

// A click anywhere in the widget, including on a wrapped line, toggles the box.
bool WrappingCheckBox::hitButton(const QPoint& pos) const { return rect().contains(pos); }

}  // namespace windows
