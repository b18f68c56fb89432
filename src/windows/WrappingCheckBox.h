#pragma once

#include <QCheckBox>

namespace windows {

// A check box whose caption wraps onto further lines instead of widening the
// window: a long caption, or a longer translation of it, would otherwise set
// the window's least width past a small screen's. Its caption is set and
// translated as any check box's.
class WrappingCheckBox : public QCheckBox {
 public:
  WrappingCheckBox(const QString& text, QWidget* parent);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  int indicatorRoom() const;
  QRect textRect(int width) const;
};

}  // namespace windows
