#pragma once

#include <memory>
#include <string>

#include <QDialog>
#include <QTimer>

#include "windows/FormWindow.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;
namespace ftp {
class FtpSession;
}
class FtpDestinationBox;

// "Create new FTP folder...": asks the name of a new remote folder.
class frmFTPNewFolder : public windows::FormWindow<QDialog> {
  Q_OBJECT
 public:
  explicit frmFTPNewFolder(std::string* folderName = nullptr, QWidget* parent = nullptr);
  void Form_Load() override;

  // False when the name holds < > \ / : " * ? |, a control character or DEL.
  static bool ValidateFolderName(const std::string& strText);

  QLabel* Label1 = nullptr;
  QLineEdit* txtFolderName = nullptr;
  QPushButton* cmdCreate = nullptr;
  QPushButton* cmdCancel = nullptr;

 public slots:
  void cmdCreate_Click();
  void cmdCancel_Click();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::string* m_folderName;
};

// "Select FTP folder...": logs in with the destination dialog's values,
// lists the remote folders and writes the chosen one back into the dialog.
class frmFTPBrowse : public windows::FormWindow<QDialog> {
  Q_OBJECT
 public:
  // Pictures of the list rows, kept in Qt::UserRole of column 0.
  enum Picture { picParent = 1, picFolder = 2, picTextFile = 3, picFile = 4 };

  explicit frmFTPBrowse(FtpDestinationBox* box = nullptr, QWidget* parent = nullptr);
  ~frmFTPBrowse() override;
  void Form_Load() override;
  void Form_Unload() override;

  QLabel* Label1 = nullptr;
  QLabel* lblFTPFolder = nullptr;
  QTreeWidget* ListView1 = nullptr;
  QPushButton* cmdMKDIR = nullptr;
  QPushButton* cmdSelect = nullptr;
  QPushButton* cmdCancel = nullptr;
  QStatusBar* stBar = nullptr;
  QTimer Timer1;
  std::string folderName;  // the name typed in the new-folder dialog

  // Goes up one folder: waits for the session, changes to the parent of the
  // current folder (the root stays the root) and empties the list; the
  // parent's rows follow through the listing.
  void GoToParentFolder();
  // Reports a failure of the connection by its error number: a lost or
  // refused connection (12002, 12004, 12007, 12013-12015) shows the message
  // and closes the window; a server ending the session ("421 ...", 12003)
  // asks whether to reconnect (Yes logs in again, Cancel closes). In service
  // mode, or with quiet errors, nothing is shown and the default answer is
  // taken.
  void ShowFtpError(int number, const std::string& message);
  // Connection errors show no box and take the default answer (for a
  // browser with nobody to answer).
  void SetQuietErrors(bool quiet) { m_quietErrors = quiet; }
  // The parent of a remote folder, as the up-one-level row goes.
  static std::string ParentOf(const std::string& folder);

  // The size column's text: groups of three digits separated by blanks.
  static std::string FormatSize(std::int64_t size);
  // The window's session while it has a client: none before the window
  // loads and after it unloads.
  const ftp::FtpSession* Session() const { return session(); }

 public slots:
  void Timer1_Timer();
  void ListView1_DblClick();
  void cmdMKDIR_Click();
  void cmdSelect_Click();
  void cmdCancel_Click();

 private:
  void closeSession();
  void layColumns();
  void showEvent(QShowEvent* event) override;
  void showStatus(const QString& text);
  void fillList();
  void wait();
  ftp::FtpSession* session() const;

  FtpDestinationBox* m_box;
  std::unique_ptr<ftp::FtpSession> m_session;
  std::string m_host, m_port, m_user, m_password, m_folder, m_loginFolder;
  QString m_statusText;  // the session's own status, shown between listings
  bool m_passive = false;
  bool m_connected = false;
  bool m_loggedIn = false;
  bool m_quietErrors = false;
};
