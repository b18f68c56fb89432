#pragma once

#include <array>
#include <cstdint>

#include <QImage>
#include <QWidget>

#include "controls/Canvas.h"

namespace controls {

class PropertyBag;

// A segmented progress bar: blocks of 8 by 10 pixels on a 10-pixel pitch in
// a framed track. Style 0 fills the track from the left as Value grows;
// any other style moves a group of three blocks 5 pixels per change of
// Value. Eight colour looks supply the block pictures.
//
// Hosting: a new instance needs no set-up; a saved one is loaded with
// ReadProperties() and saved with WriteProperties(). Every persisted change
// is reported with propertyChanged(key).
//
// No window of the program hosts it; it is kept as a component and tested
// as one (tests/controls).
class Xp_ProgressBar : public QWidget {
  Q_OBJECT

 public:
  explicit Xp_ProgressBar(QWidget* parent = nullptr);
  Xp_ProgressBar(const Xp_ProgressBar&) = delete;
  Xp_ProgressBar& operator=(const Xp_ProgressBar&) = delete;

  void ReadProperties(const PropertyBag& bag);
  void WriteProperties(PropertyBag& bag) const;

  std::int32_t Value() const { return m_value; }
  void setValue(std::int32_t value);
  std::int32_t Style() const { return m_style; }
  void setStyle(std::int32_t style);
  std::int32_t ProgressLook() const { return m_progressLook; }
  void setProgressLook(std::int32_t look);
  std::int32_t Min() const { return m_min; }
  void setMin(std::int32_t min);
  std::int32_t Max() const { return m_max; }
  void setMax(std::int32_t max);

  // The surface last drawn, and the block pictures now in use (element 0,
  // 1 or 2; an empty slot draws as the first look's).
  const QImage& backBuffer() const { return m_canvas.image(); }
  QImage blockPicture(int element) const;
  // The pictures of a look (0 to 7), and the empty-track colour.
  static QImage lookPicture(int look, int element);
  static QRgb trackColor();

 signals:
  void propertyChanged(const QString& key);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void Resize();
  void ResetBar();
  void StepContinuous();
  void FinishBar();
  void StepMoving();
  void ApplyLook();
  void drawBlock(const QImage& picture, int x, int width);
  // The range box: the key's text with the bound, or the sentence when no
  // table gives the key.
  void error(const char* key, const std::string& bound, const char* sentenceKey, const char* sentence);

  std::int32_t m_value = 0;
  std::int32_t m_style = 0;
  std::int32_t m_progressLook = 0;
  std::int32_t m_min = 0;
  std::int32_t m_max = 100;

  std::array<QImage, 3> m_pc;
  int m_barWidth = 0;
  int m_innerHeight = 0;
  int m_blockWidth = 8;
  int m_blockHeight = 10;
  int m_nextBlockX = 4;
  std::int32_t m_lastValue = 0;
  bool m_endReached = false;
  int m_marqueeStart = 4;
  Canvas m_canvas;
};

}  // namespace controls
