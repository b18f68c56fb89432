#pragma once

#include <QWidget>

#include "platform/FormModel.h"

// The invisible help launcher: loading it opens the help file with the
// desktop's viewer when the file is there.
class Form8 : public QWidget, public platform::Form {
  Q_OBJECT
 public:
  explicit Form8(QWidget* parent = nullptr);
  void Form_Load() override;
  // The help file beside the program.
  static std::string HelpFile();
  // True when the last load found the help file and handed it on.
  bool Opened() const { return m_opened; }

 private:
  bool m_opened = false;
};
