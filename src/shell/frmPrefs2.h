#pragma once

#include <map>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "windows/FormWindow.h"

class QCheckBox;
class QGroupBox;
class QCloseEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

// The program-wide preferences. Every edit is stored at once; there is no
// OK or Cancel.
class frmPrefs2 : public windows::FormWindow<QWidget> {
  Q_OBJECT
 public:
  explicit frmPrefs2(QWidget* parent = nullptr);

  void Form_Load() override;

  QGroupBox* Frame1 = nullptr;
  QGroupBox* Frame2 = nullptr;
  QGroupBox* Frame3 = nullptr;
  QGroupBox* Frame4 = nullptr;
  QGroupBox* Frame5 = nullptr;
  QLineEdit* txtEmailFrom = nullptr;
  QLineEdit* txtServer = nullptr;
  QLineEdit* txtPort = nullptr;
  QLineEdit* txtEmailTo = nullptr;
  QLineEdit* txtUsername = nullptr;
  QLineEdit* txtPassword2 = nullptr;
  QLineEdit* txtLanFolder = nullptr;
  QLineEdit* txtFTPHost = nullptr;
  QLineEdit* txtFTPPort = nullptr;
  QLineEdit* txtFTPUsername = nullptr;
  QLineEdit* txtFTPPassword = nullptr;
  QLineEdit* txtFTPFolder = nullptr;
  QCheckBox* chkAuth = nullptr;
  QCheckBox* chkAttachment = nullptr;
  QCheckBox* chkRunAtStart = nullptr;
  QCheckBox* chkSplash = nullptr;
  QCheckBox* chkMin = nullptr;
  QCheckBox* chkLog = nullptr;
  QCheckBox* chkAlwaysExit = nullptr;
  QCheckBox* chkNoShow = nullptr;
  QPushButton* cmdBrowse = nullptr;
  QPushButton* cmdSend = nullptr;
  QPushButton* cmdClose = nullptr;

  // The placeholders the mail boxes show when nothing is stored.
  static constexpr const char* kSenderPlaceholder = "backup@example.com";
  static constexpr const char* kServerPlaceholder = "mail.example.com";
  static constexpr const char* kRecipientPlaceholder = "you@example.com";

  // Shows the autostart entry's state without changing it.
  void ShowRunAtStartup(bool on);

 signals:
  void runAtStartupChanged();

 public slots:
  void UpdateRunAtStartup();
  void cmdBrowse_Click();
  void cmdSend_Click();
  // Closes the window once every port and address box holds a value that
  // was stored; otherwise names the first that does not and stays open (as
  // Escape and the close box do).
  void cmdClose_Click();

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  struct TextBox {
    QLineEdit* box;
    const char* key;      // read under
    const char* written;  // written under
    bool secret;
  };
  QLineEdit* textBox(QGroupBox* frame, const char* name, const char* label, const char* initial, const char* tip,
                     int row);
  QCheckBox* checkBox(QGroupBox* frame, const char* name, const char* caption);
  void textChanged(const TextBox& t, const QString& text);
  void checkChanged(QCheckBox* box, int state);
  const TextBox* findBox(const std::string& key) const;
  // The box as the window names it, in quotes: its label and its frame's
  // title ("Port" in "Email Configuration").
  std::string caption(const TextBox& t);

  void fitTips();

  std::vector<TextBox> m_boxes;
  std::vector<QLabel*> m_tips;
  std::map<QLineEdit*, QString> m_lastText;
  bool m_loading = false;
};
