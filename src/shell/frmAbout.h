#pragma once

#include <vector>

#include <QDialog>

#include "platform/FormModel.h"

class QLabel;
class QPushButton;

// The about box: product, version, owner and website.
class frmAbout : public QDialog, public platform::Form {
  Q_OBJECT
 public:
  explicit frmAbout(QWidget* parent = nullptr);
  void Form_Load() override;

  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* lblVersion = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* lblCompany = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* lblWebsite = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* Picture1 = nullptr;
  QPushButton* cmdOK = nullptr;

 protected:
  void closeEvent(QCloseEvent* e) override;
};
