#pragma once

#include <string>
#include <vector>

#include <QDialog>

#include "editor/TimeStampLabels.h"
#include "windows/FormWindow.h"

class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;

// The time-stamp and retention dialog: reads its opener's seven labels when
// it loads and writes them back on OK.
class frmTimeStampSettings : public windows::FormWindow<QDialog> {
  Q_OBJECT
 public:
  explicit frmTimeStampSettings(editor::TimeStampLabelsOwner& frmParent, QWidget* parent = nullptr);

  void Form_Load() override;

  QLabel* lblItem1;
  QComboBox* cmbAccurancy;
  QLabel* lblItem2;
  QComboBox* cmbTimestampFormat;
  QRadioButton* optRemoveVersions[3];
  QSpinBox* txtVersions;
  QSpinBox* txtPeriod;
  QComboBox* cmbPeriod;
  QPushButton* cmdCancel;
  QPushButton* cmdOK;

 public slots:
  void cmbAccurancy_Click();
  void optRemoveVersions_Click(int Index);
  void cmdOK_Click();
  void cmdCancel_Click();

 private:
  editor::TimeStampLabelsOwner& m_parent;
  std::vector<std::string> m_formatPatterns;
};
