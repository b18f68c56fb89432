#pragma once

#include <optional>

#include <QDialog>

#include "editor/DestinationChecks.h"
#include "editor/DestinationRow.h"
#include "windows/FormWindow.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolBar;

// The FTP destination dialog: host, port, user, password, remote folder and
// passive mode, returned as an FTP row; the destinations page that opened it
// puts the row in place. A new dialog proposes the program's FTP defaults; the first FTP
// destination entered fills the defaults nobody has set yet.
class frmAddFTP : public windows::FormWindow<QDialog> {
  Q_OBJECT
 public:
  explicit frmAddFTP(QWidget* parent = nullptr);

  // Loads the dialog and fills the boxes from an FTP row.
  void LoadDetails(const editor::DestinationRow& row);
  // The row OK accepted; none until then, and none after Cancel.
  const std::optional<editor::DestinationRow>& Row() const { return m_row; }

  void Form_Load() override;
  void Form_Unload() override;

  // The six values as the boxes hold them.
  editor::FtpFields Fields() const;

  QLabel* lblInfo1;
  QLabel* lblInfo5;
  QLabel* lblInfo2;
  QLabel* lblInfo3;
  QLabel* lblInfo4;
  QLineEdit* txtFTPHost;
  QLineEdit* txtFTPPort;
  QLineEdit* txtFTPUsername;
  QLineEdit* txtFTPPassword;
  QLineEdit* txtFTPFolder;
  QPushButton* cmdBrowse;
  QToolBar* Toolbar1;
  QAction* Toolbar1Browse;
  QCheckBox* chkFTPPassive;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QCheckBox* chkNew;  // checked: opened to add a row; unchecked: opened on the selected row

 public slots:
  void cmdBrowse_Click();
  void Toolbar1_ButtonClick();
  void cmdOK_Click();
  void cmdCancel_Click();

 private:
  void setDesignValues();
  void showFields(const editor::FtpFields& f);
  // Shows the refusal and puts the focus on its field; false when refused.
  bool accepted(const std::optional<editor::FieldRefusal>& refusal);
  void browse();

  std::optional<editor::DestinationRow> m_row;
};
