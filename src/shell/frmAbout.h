/*
 * Declares the about box, a dialog whose labels, picture and OK button are public pointers that
 * stay null until its constructor creates them; Form_Load then fills in the product details.
 */
#pragma once

#include <vector>

#include <QDialog>

#include "windows/FormWindow.h"

class QLabel;
class QPushButton;

// The about box: product, version, owner and website.
class frmAbout : public windows::FormWindow<QDialog> {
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
};
