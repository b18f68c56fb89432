#pragma once

#include <string>

#include <QWidget>

#include "windows/FormWindow.h"

// The invisible help launcher: loading it opens the program's help (HTML,
// shipped with the program) in the user's web browser when it is there.
class Form8 : public windows::FormWindow<QWidget> {
  Q_OBJECT
 public:
  explicit Form8(QWidget* parent = nullptr);
  void Form_Load() override;
  // The help file beside the program.
  static std::string HelpFile();
  // True when the last load found the help file and handed it on.
  bool Opened() const { return m_opened; }
  // Why the last load did not open the help; "" when it did.
  const std::string& Failure() const { return m_failure; }

 private:
  bool m_opened = false;
  std::string m_failure;
};
