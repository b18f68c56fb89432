#pragma once

#include <QDialog>

#include "foundation/clsLanguages.h"
#include "windows/FormWindow.h"

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

// The language chooser: picks a language group of the translation file,
// fetches a newer translation file and opens it for editing.
class frmLanguage : public windows::FormWindow<QDialog> {
  Q_OBJECT
 public:
  explicit frmLanguage(QWidget* parent = nullptr);

  void Form_Load() override;

  QLabel* Label1 = nullptr;
  QComboBox* Combo1 = nullptr;
  QPushButton* Command1 = nullptr;
  QPushButton* Command3 = nullptr;
  QPushButton* Command2 = nullptr;
  QFrame* Line1 = nullptr;

  // How long the download waits for data (tests shorten it).
  static int& FetchIdleLimitMs();

 public slots:
  void Combo1_Click();
  void Command1_Click();
  void Command2_Click();
  void Command3_Click();
  // Escape: the language in force when the window opened comes back, in the
  // stored choice and in the texts of the main window and this one.
  void reject() override;

 protected:
  // The close box keeps the choice, as OK does.
  void closeEvent(QCloseEvent* e) override;

 private:
  void LoadLanguageList();

  // What was in force when the window loaded, and whether a pick changed it.
  clsLanguages::LoadedLanguage m_atOpen;
  std::string m_storedAtOpen;
  bool m_picked = false;
};
