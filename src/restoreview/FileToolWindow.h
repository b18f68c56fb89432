#pragma once

#include <string>

#include <QWidget>

#include "windows/FormWindow.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace restore {

// What sets the two file tools apart in their design: the window's name and
// title, the captions and the second row's control names.
struct FileToolDesign {
  const char* name;         // the window name, "frmDecrypt"
  const char* title;        // "File Decryptor"
  const char* fileCaption;  // the first row's label, "Encrypted File:"
  const char* rowLabel;     // the second row's label name, "Label3"
  const char* rowCaption;   // "Password:"
  const char* rowBox;       // the second row's box name, "Text3"
  bool rowIsSecret;         // the second box shows no text
  const char* action;       // Command2's caption, "Decrypt"
};

// The window both file tools are (frmDecrypt, frmExtract): a file box with
// its picker, a second box, the action, Close and a status line. Escape and
// the close box close it, and a closed tool leaves the loaded list.
class FileToolWindow : public windows::FormWindow<QWidget> {
  Q_OBJECT
 public:
  void Form_Load() override;

  virtual void Command1_Click() = 0;
  virtual void Command2_Click() = 0;
  // True while the tool's work runs (it lets the window's events run).
  bool Busy() const { return m_busy; }
  void cmdClose_Click() { close(); }

  QLabel* Label1;
  QLineEdit* Text1;
  QPushButton* Command1;
  QPushButton* Command2;
  QPushButton* cmdClose;
  QLabel* lblStatus;

 protected:
  FileToolWindow(const FileToolDesign& design, QWidget* parent);

  // Held while the work runs: the picker and the action are off, and a
  // click that still reaches them finds Busy() and does nothing, so one
  // piece of work never runs inside another.
  class Work {
   public:
    explicit Work(FileToolWindow& window);
    ~Work();
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

   private:
    FileToolWindow& m_window;
  };

  QLabel* m_rowLabel;
  QLineEdit* m_rowBox;

 private:
  std::string m_loadName;
  bool m_busy = false;
};

}  // namespace restore
