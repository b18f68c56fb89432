/*
 * Declares the zip extractor window, which is both a QWidget and a platform::Form. It has slots
 * for the picker, the extract action and Close, and public pointers to the controls its
 * constructor creates.
 */
#pragma once

#include <QWidget>

#include "platform/FormModel.h"

class QCloseEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

// The file extractor: unpacks one zip archive into a folder by hand.
class frmExtract : public QWidget, public platform::Form {
  Q_OBJECT
 public:
  explicit frmExtract(QWidget* parent = nullptr);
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
  QLabel* Label2;
  QLineEdit* Text2;
  QPushButton* Command1;
  QPushButton* Command2;
  QPushButton* cmdClose;
  QLabel* lblStatus;
};
