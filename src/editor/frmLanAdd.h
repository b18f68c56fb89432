#pragma once

#include <optional>

#include <QDialog>

#include "editor/DestinationRow.h"
#include "windows/FormWindow.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// The folder destination dialog: names a local or network folder and returns
// it as a folder row; the destinations page that opened it puts the row in
// place.
class frmLanAdd : public windows::FormWindow<QDialog> {
  Q_OBJECT
 public:
  explicit frmLanAdd(QWidget* parent = nullptr);

  // Loads the dialog and fills the folder box from a folder row.
  void LoadDetails(const editor::DestinationRow& row);
  // The row OK accepted; none until then, and none after Cancel.
  const std::optional<editor::DestinationRow>& Row() const { return m_row; }

  void Form_Load() override;

  QLabel* lblInfo1;
  QLabel* lblInfo2;
  QLineEdit* txtFolderBackup;
  QToolButton* tbSearchFolder;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QCheckBox* chkNew;  // checked: opened to add a row; unchecked: opened on the selected row

 public slots:
  void tbSearchFolder_ButtonClick();
  void cmdOK_Click();
  void cmdCancel_Click();

 private:
  bool parentThereOrKept(const std::string& folder);

  std::optional<editor::DestinationRow> m_row;
};
