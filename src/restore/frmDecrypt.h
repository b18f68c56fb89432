#pragma once

#include <QWidget>

#include "platform/FormModel.h"

class QCloseEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

// The file decryptor: turns one .bf file back into the file it was made
// from, under the password typed in.
class frmDecrypt : public QWidget, public platform::Form {
  Q_OBJECT
 public:
  explicit frmDecrypt(QWidget* parent = nullptr);
  void Form_Load() override;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 public slots:
  void Command1_Click();
  void Command2_Click();
  void cmdClose_Click() { close(); }

 public:
  QLabel* Label1;
  QLineEdit* Text1;
  QPushButton* Command1;
  QLabel* Label3;
  QLineEdit* Text3;
  QPushButton* Command2;
  QPushButton* cmdClose;
  QLabel* lblStatus;
};
