#pragma once

#include <optional>

#include <QDialog>

#include "editor/DestinationChecks.h"
#include "editor/DestinationRow.h"
#include "windows/FormWindow.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The e-mail destination dialog: recipient, subject and body of the backup
// mails, returned as an e-mail row; the destinations page that opened it
// puts the row in place. The address box is the program's default recipient: every accepted
// change is stored at once, and a test message goes there.
class frmEmailAdd : public windows::FormWindow<QDialog> {
  Q_OBJECT
 public:
  explicit frmEmailAdd(QWidget* parent = nullptr);

  // Loads the dialog and fills the boxes from an e-mail row.
  void LoadDetails(const editor::DestinationRow& row);
  // The row OK accepted; none until then, and none after Cancel.
  const std::optional<editor::DestinationRow>& Row() const { return m_row; }

  void Form_Load() override;
  void Form_Unload() override;

  // The three values; the body with CR LF line breaks.
  editor::EmailFields Fields() const;

  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLineEdit* txtEmail;
  QLineEdit* txtSub;
  QPlainTextEdit* txtBody;
  QPushButton* cmdSend;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  QCheckBox* chkNew;  // checked: opened to add a row; unchecked: opened on the selected row

 public slots:
  void cmdSend_Click();
  void cmdOK_Click();
  void cmdCancel_Click();

 private:
  void setDesignValues();
  bool accepted(const std::optional<editor::FieldRefusal>& refusal);

  std::optional<editor::DestinationRow> m_row;
};
