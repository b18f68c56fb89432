#pragma once

#include <QDialog>

#include "platform/FormModel.h"

class DestinationsPage;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// The folder destination dialog: names a local or network folder and writes
// it as a folder row into the destinations page it is bound to.
class frmLanAdd : public QDialog, public platform::Form {
  Q_OBJECT
 public:
  explicit frmLanAdd(QWidget* parent = nullptr);

  // Binds the dialog to the page whose list it fills.
  void SetCaller(DestinationsPage* caller) { m_caller = caller; }
  // Fills the folder box from the bound page's selected row.
  void LoadDetails();

  void Form_Load() override;

  QLabel* lblInfo1;
  QLabel* lblInfo2;
  QLineEdit* txtFolderBackup;
  QToolButton* tbSearchFolder;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QCheckBox* chkNew;  // checked: OK appends a row; unchecked: OK rewrites the selected row

 public slots:
  void tbSearchFolder_ButtonClick();
  void cmdOK_Click();
  void cmdCancel_Click();

 private:
  DestinationsPage* m_caller = nullptr;
};
