#pragma once

#include <QKeyEvent>
#include <QWidget>

#include "restore/RestoreRequest.h"
#include "windows/FormWindow.h"

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolBar;

// Asks for the folder a version is restored into, then hands the version on
// to the file selection.
class frmRestoreToNew : public windows::FormWindow<QWidget> {
  Q_OBJECT
 public:
  explicit frmRestoreToNew(QWidget* parent = nullptr);

  // Loads the window for this version and shows it.
  void Open(const RestoreRequest& request);
  void Form_Load() override;
  // Lets the restore window lift itself again.
  void Form_Unload() override;
  const RestoreRequest& Request() const { return m_request; }

 public slots:
  void tbSearchFolder_ButtonClick();
  void cmdOK_Click();
  void cmdCancel_Click();

 public:
  QLineEdit* txtnewFolder;
  QLabel* lblInfo;
  QLabel* Label1;
  QToolBar* tbSearchFolder;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;

 private:
  RestoreRequest m_request;
};
