#pragma once

#include "restoreview/FileToolWindow.h"

// The file extractor: unpacks one zip archive into a folder by hand.
class frmExtract : public restore::FileToolWindow {
  Q_OBJECT
 public:
  explicit frmExtract(QWidget* parent = nullptr);

  void Command1_Click() override;
  void Command2_Click() override;

  QLabel* Label2;
  QLineEdit* Text2;  // the folder unpacked into
};
