#pragma once

#include <QDialog>

#include "editor/DestinationChecks.h"
#include "platform/FormModel.h"

class DestinationsPage;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The e-mail destination dialog: recipient, subject and body of the backup
// mails, written as an e-mail row into the destinations page it is bound
// to. The address box is the program's default recipient: every accepted
// change is stored at once, and a test message goes there.
class frmEmailAdd : public QDialog, public platform::Form {
  Q_OBJECT
 public:
  explicit frmEmailAdd(QWidget* parent = nullptr);

  void SetCaller(DestinationsPage* caller) { m_caller = caller; }
  // Fills the boxes from the bound page's selected row.
  void LoadDetails();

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
  QCheckBox* chkNew;  // checked: OK appends a row; unchecked: OK rewrites the selected row

 public slots:
  void txtEmail_Change();
  void cmdSend_Click();
  void cmdOK_Click();
  void cmdCancel_Click();

 private:
  void setDesignValues();
  bool accepted(const std::optional<editor::FieldRefusal>& refusal);

  DestinationsPage* m_caller = nullptr;
};
