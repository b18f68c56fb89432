#pragma once

#include <functional>
#include <vector>

#include <QDialog>

#include "windows/FormWindow.h"

class QCheckBox;
class QLabel;
class QPushButton;

// The reminder that the program keeps running in the notification area
// after its main window was closed.
class frmStillRunning : public windows::FormWindow<QDialog> {
  Q_OBJECT
 public:
  explicit frmStillRunning(QWidget* parent = nullptr);

  void Form_Load() override;

  // Unloads the main window (which then ends the program); set by its owner.
  std::function<void()> UnloadMain;
  // Whether the main window goes to the tray when closed; set by its owner.
  std::function<bool()> InTray;

  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QCheckBox* chkNoShow = nullptr;
  QCheckBox* chkAlwaysExit = nullptr;
  QPushButton* cmdOK = nullptr;
  std::vector<QLabel*> SkinLabel1;

 public slots:
  void cmdOK_Click();
};
