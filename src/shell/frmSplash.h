#pragma once

#include <QTimer>
#include <QWidget>
#include <cstdint>

#include "windows/FormWindow.h"

class QLabel;
class frmMain;

// The splash window: fills the branding values, then counts 75 ticks of its
// timer and loads and shows the main window. It stays loaded, hidden, for
// the life of the program.
class frmSplash : public windows::FormWindow<QWidget> {
  Q_OBJECT
 public:
  explicit frmSplash(frmMain& main, QWidget* parent = nullptr);

  void Form_Load() override;
  // True when the load step decided the splash is not to be seen.
  bool StaysHidden() const { return m_staysHidden; }
  std::int16_t intTemp = 0;

  QLabel* Image1 = nullptr;
  QLabel* Label3 = nullptr;
  QTimer Timer2;

 public slots:
  void Timer2_Timer();

 private:
  frmMain& m_main;
  bool m_staysHidden = false;
};
