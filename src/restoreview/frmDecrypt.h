#pragma once

#include "restoreview/FileToolWindow.h"

// The file decryptor: turns one .bf file back into the file it was made
// from, under the password typed in.
class frmDecrypt : public restore::FileToolWindow {
  Q_OBJECT
 public:
  explicit frmDecrypt(QWidget* parent = nullptr);

  void Command1_Click() override;
  void Command2_Click() override;

  QLabel* Label3;
  QLineEdit* Text3;  // the password
};
