/*
 * Two modal dialogs: one asks for a new folder name, the other browses a remote FTP server to pick
 * a destination folder. The browser reads its connection values from a FtpDestinationBox in
 * Form_Load and builds one session there. A short single-shot timer then opens the connection once
 * the window is up. The session's result handler chains a folder change to a directory query, that
 * query to a listing, and the listing to fillList. Each user action starts a session method and
 * waits on it with wait(). Ok writes the chosen folder back to the box, and every way out closes
 * the session first.
 */
#include "ftpview/frmFTPBrowse.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"
#include "foundation/ProgramStart.h"
#include "foundation/modLanguages.h"
#include "ftpview/FtpDestinationBox.h"
#include "ftp/FtpSession.h"
#include "platform/AppError.h"
#include "platform/MsgBox.h"
#include "platform/PathParts.h"
#include "platform/PumpUntil.h"
#include "platform/QtString.h"
#include "platform/ServiceMode.h"
#include "platform/TextUtil.h"

namespace {

using platform::qs;
using platform::ss;

// Compares the lower-cased text after the last dot with the list; a name without a dot is compared
// whole. For example, "Index.HTML" gives "html" and counts as text.
bool TextLike(const std::string& name) {
  const size_t dot = name.rfind('.');
  const std::string ext = platform::LowerAscii(dot == std::string::npos ? name : name.substr(dot + 1));
  static const char* const kinds[] = {"asp",  "asa", "inc", "css", "shtml", "txt", "htm",
                                      "html", "lst", "log", "ini", "inf",   ""};
  for (const char* k : kinds)
    if (ext == k) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- new folder

frmFTPNewFolder::frmFTPNewFolder(std::string* folderName, QWidget* parent)
    : FormWindow(parent), m_folderName(folderName) {
  setObjectName("frmFTPNewFolder");
  setWindowTitle("Create new FTP folder...");
  setModal(true);
  Label1 = addControl("Label", "Label1", new QLabel("Please enter folder name:", this));
  txtFolderName = addControl("TextBox", "txtFolderName", new QLineEdit(this));
  cmdCreate = addControl("CommandButton", "cmdCreate", new QPushButton("Create", this));
  EnterPresses(cmdCreate);
  cmdCancel = addControl("CommandButton", "cmdCancel", new QPushButton("Cancel", this));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1);
  layout->addWidget(txtFolderName);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  buttons->addWidget(cmdCreate);
  buttons->addWidget(cmdCancel);
  layout->addLayout(buttons);
  connect(cmdCreate, &QPushButton::clicked, this, &frmFTPNewFolder::cmdCreate_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frmFTPNewFolder::cmdCancel_Click);
  // The filter below handles focus changes on the name box.
  txtFolderName->installEventFilter(this);
}

// The name box selects its text when it gains the focus and is trimmed when
// it loses it.
bool frmFTPNewFolder::eventFilter(QObject* watched, QEvent* event) {
  if (watched == txtFolderName) {
    // Deferred to the next event-loop pass, so the selection is made after the box's own handling
    // of the focus change.
    if (event->type() == QEvent::FocusIn)
      QTimer::singleShot(0, txtFolderName, [box = txtFolderName] { box->selectAll(); });
    else if (event->type() == QEvent::FocusOut)
      txtFolderName->setText(qs(platform::TrimBlanks(ss(txtFolderName->text()))));
  }
  // The event is always passed on, never swallowed.
  return QDialog::eventFilter(watched, event);
}

void frmFTPNewFolder::Form_Load() {
  LoadLanguage();
  LoadSkin();
}

bool frmFTPNewFolder::ValidateFolderName(const std::string& strText) {
  for (unsigned char c : strText) {
    if (platform::IsControlByte(static_cast<char>(c))) return false;
    if (std::string("<>\\/:\"*?|").find(static_cast<char>(c)) != std::string::npos) return false;
  }
  return true;
}

void frmFTPNewFolder::cmdCreate_Click() {
  // Trimmed again because Enter can press Create while the box still has the focus, before the
  // focus-out trim has run.
  const std::string text = platform::TrimBlanks(ss(txtFolderName->text()));
  if (!text.empty() && ValidateFolderName(text)) {
    // The caller's string is written only for an accepted name.
    if (m_folderName) *m_folderName = text;
    platform::Forms::Unload(*this);
    accept();
    return;
  }
  // On a bad name the dialog stays open for another try.
  platform::MsgBox(App().Languages.getMessages("MSG_INVALID_FOLDER_NAME"), platform::vbExclamation,
                   ProgramStart().ProgramTitle);
}

void frmFTPNewFolder::cmdCancel_Click() {
  // Cleared so the caller reads an empty name as "nothing to create".
  if (m_folderName) m_folderName->clear();
  platform::Forms::Unload(*this);
  reject();
}

// ---------------------------------------------------------------- browser

frmFTPBrowse::frmFTPBrowse(FtpDestinationBox* box, QWidget* parent) : FormWindow(parent), m_box(box) {
  setObjectName("frmFTPBrowse");
  setWindowTitle("Select FTP folder...");
  setModal(true);
  Label1 = addControl("Label", "Label1", new QLabel("Please select the FTP destination folder:", this));
  lblFTPFolder = addControl("Label", "lblFTPFolder", new QLabel(this));
  ListView1 = addControl("ListView", "ListView1", new QTreeWidget(this));
  ListView1->setRootIsDecorated(false);
  ListView1->setColumnCount(3);
  ListView1->setHeaderLabels({"File Name", "File Size (bytes)", "Last Modified"});
  cmdMKDIR = addControl("CommandButton", "cmdMKDIR", new QPushButton("New", this));
  cmdSelect = addControl("CommandButton", "cmdSelect", new QPushButton("Ok", this));
  EnterPresses(cmdSelect);
  cmdCancel = addControl("CommandButton", "cmdCancel", new QPushButton("Cancel", this));
  stBar = addControl("StatusBar", "stBar", new QStatusBar(this));
  // Started at the end of Form_Load and again after a reconnect, so connecting begins 100 ms later
  // from the event loop.
  Timer1.setInterval(100);
  Timer1.setSingleShot(true);
  addControl("Timer", "Timer1", &Timer1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1);
  layout->addWidget(lblFTPFolder);
  layout->addWidget(ListView1);
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(cmdMKDIR);
  buttons->addStretch();
  buttons->addWidget(cmdSelect);
  buttons->addWidget(cmdCancel);
  layout->addLayout(buttons);
  layout->addWidget(stBar);
  resize(520, 380);
  connect(&Timer1, &QTimer::timeout, this, &frmFTPBrowse::Timer1_Timer);
  connect(ListView1, &QTreeWidget::itemDoubleClicked, this, [this] { ListView1_DblClick(); });
  connect(cmdMKDIR, &QPushButton::clicked, this, &frmFTPBrowse::cmdMKDIR_Click);
  connect(cmdSelect, &QPushButton::clicked, this, &frmFTPBrowse::cmdSelect_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frmFTPBrowse::cmdCancel_Click);
}

// The session is destroyed in the destructor body, before the members and child widgets that its
// handlers use.
frmFTPBrowse::~frmFTPBrowse() { m_session.reset(); }

ftp::FtpSession* frmFTPBrowse::session() const {
  // Null when there is no session or it has no client, so every caller stops once the session is
  // closed or reset.
  return m_session && m_session->HasClient() ? m_session.get() : nullptr;
}

std::string frmFTPBrowse::FormatSize(std::int64_t size) {
  // A negative size, such as MLSD's -1 for an unknown size, shows as 0. Digits are grouped in
  // threes from the right: 1234567 gives "1 234 567", with blanks before index 1 and index 4.
  std::string digits = std::to_string(size < 0 ? 0 : size);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

void frmFTPBrowse::Form_Load() {
  LoadLanguage();
  m_connected = false;
  m_loggedIn = false;
  setWindowTitle(qs(ProgramStart().ProgramTitle + App().Languages.getMessages("MSG_BROWSE")));
  ListView1->clear();
  layColumns();
  LoadSkin();
  // Opened only by a destination dialog, which hands in its values.
  if (!m_box) {
    // Unloading is deferred until Form_Load has returned.
    QTimer::singleShot(0, this, [this] {
      platform::Forms::Unload(*this);
      reject();
    });
    return;
  }
  m_host = m_box->host();
  m_port = m_box->port();
  m_user = m_box->user();
  m_password = m_box->password();
  m_folder = m_box->folder();
  m_passive = ftp::PassiveMode(m_box->FTPPassive());
  {
    // A password is sent only with a user name.
    ftp::FtpSession::Peer peer {.host = m_host, .user = m_user, .password = m_user.empty() ? "" : m_password};
    // A port that is not a number, or lies outside 1..65535, leaves the session's default port.
    // For example, "0" or "" does, while "21x" reads as 21.
    if (const long port = std::strtol(m_port.c_str(), nullptr, 10); port >= 1 && port <= 65535)
      peer.port = static_cast<std::int32_t>(port);
    peer.passive = m_passive;
    m_session = std::make_unique<ftp::FtpSession>(std::move(peer));
    m_session->SetNotifier([](const std::string& text) { platform::MsgBox(text, platform::vbOKOnly); });
    m_session->Renew();
  }
  // The window goes by the session's result events: each step starts the
  // next from its slot.
  using Verb = ftp::FtpCall::Verb;
  m_session->SetOnResult([this](Verb verb, int r) {
    switch (verb) {
      case Verb::Open:
        // Only a successful Open records the log-in folder, which hides the parent row at the top,
        // and marks the window logged in.
        if (r != 0 || !session()) return;
        m_loginFolder = session()->Directory();
        m_loggedIn = true;
        return;
      case Verb::Cwd:
        // A failed folder change ends the chain, and the list stays as it was cleared.
        if (r == 0 && session()) session()->Start(ftp::FtpCall::Pwd());
        return;
      case Verb::Pwd:
        // The listing follows whatever the directory query returned.
        if (session()) session()->Start(ftp::FtpCall::List());
        return;
      case Verb::List:
        if (r == 0) fillList();
        return;
      case Verb::Quit: m_connected = false; return;
      default: return;
    }
  });
  m_session->SetOnStage([this](ftp::FtpSession::Stage stage) {
    // Leaving the listing stage restores the last text given to showStatus, which is why that text
    // is kept.
    stBar->showMessage(stage == ftp::FtpSession::Stage::Listing ? QString("Retrieving directory information...")
                                                                : m_statusText);
  });
  Timer1.start();
}

void frmFTPBrowse::showEvent(QShowEvent* event) {
  FormWindow::showEvent(event);
  // The viewport width is only settled once the window is shown, so the columns are laid again.
  layColumns();
}

// The name column takes half the list less a margin, size and date half of
// it each.
void frmFTPBrowse::layColumns() {
  if (layout()) layout()->activate();
  // Example: a 500-pixel viewport gives 500 / 2 - 13 = 237 for names and 118 each for size and
  // date. The floor of 120 keeps narrow windows usable.
  const int name = std::max(120, ListView1->viewport()->width() / 2 - 13);
  ListView1->header()->resizeSection(0, name);
  ListView1->header()->resizeSection(1, name / 2);
  ListView1->header()->resizeSection(2, name / 2);
}

// Until the session is idle or gone, at most three minutes; the window's
// slots take what the method answered.
void frmFTPBrowse::wait() {
  platform::pumpUntil([this] { return !session() || !session()->Busy(); }, std::chrono::minutes(3));
}

void frmFTPBrowse::Timer1_Timer() {
  Timer1.stop();
  if (!session()) return;
  setCursor(Qt::WaitCursor);
  try {
    showStatus("Connecting...");
    // Opened only when no earlier attempt got through, so a retry after a failed log-in reuses the
    // connection.
    if (!m_connected) session()->Start(ftp::FtpCall::Open());
    wait();
  } catch (const AppError& e) {
    showStatus(qs(modLanguages::Message("MSG_LOGIN_FAILED", {{"<reason>", std::to_string(e.number) + " " + e.description}})));
    unsetCursor();
    return;
  }
  // This is set even when the log-in failed; whether the log-in worked is told by m_loggedIn,
  // which the Open result sets.
  m_connected = true;
  if (!session() || !m_loggedIn) {
    if (session()) showStatus(qs(modLanguages::Message("MSG_LOGIN_FAILED", {{"<reason>", m_session->ErrorText()}})));
    unsetCursor();
    return;
  }
  showStatus("Connected!");
  ListView1->clear();
  // Runs of slashes shrink one at a time: "//a///b" becomes "/a///b", then "/a//b", then "/a/b".
  // An empty folder becomes "/".
  std::string start = platform::TrimBlanks(m_folder);
  while (start.find("//") != std::string::npos) start.erase(start.find("//"), 1);
  session()->Start(ftp::FtpCall::Cwd(start.empty() ? "/" : start));
  wait();
  unsetCursor();
}

// The text is kept for the stage handler to restore.
void frmFTPBrowse::showStatus(const QString& text) {
  m_statusText = text;
  stBar->showMessage(text);
}

void frmFTPBrowse::fillList() {
  if (!session()) return;
  // The stored picture number is what double-click and Ok read back to tell the parent row and
  // folders from files.
  const clsFtpFiles* files = session()->Entries();
  auto add = [this](const std::string& name, int picture, const clsFtpFile* f) {
    auto* row = new QTreeWidgetItem(ListView1);
    row->setText(0, qs(name));
    row->setData(0, Qt::UserRole, picture);
    static const QStyle::StandardPixmap pictures[] = {QStyle::SP_FileDialogToParent, QStyle::SP_DirIcon,
                                                      QStyle::SP_FileIcon, QStyle::SP_FileIcon};
    row->setIcon(0, style()->standardIcon(pictures[picture - 1]));
    if (f) {
      row->setText(1, qs(FormatSize(f->FileSize)));
      row->setText(2, qs(platform::FormatGeneralDate(f->LastWriteTime)));
    }
  };
  lblFTPFolder->setText(qs(session()->Directory()));
  // At the log-in folder no parent row is offered.
  if (session()->Directory() != m_loginFolder) add("Go to parent directory", picParent, nullptr);
  // Without entries only the parent row is shown.
  if (!files) return;
  // Folders come first, without "." and ".."; files follow.
  for (const clsFtpFile& f : *files)
    if (f.IsDirectory && f.Filename != "." && f.Filename != "..") add(f.Filename, picFolder, &f);
  for (const clsFtpFile& f : *files)
    if (!f.IsDirectory) add(f.Filename, TextLike(f.Filename) ? picTextFile : picFile, &f);
}

void frmFTPBrowse::ListView1_DblClick() {
  QTreeWidgetItem* row = ListView1->currentItem();
  // Ignored while a method runs, since the session takes one at a time.
  if (!row || !session() || session()->Busy()) return;
  const int picture = row->data(0, Qt::UserRole).toInt();
  if (picture == picParent) {
    GoToParentFolder();
    return;
  }
  if (picture != picFolder) return;
  // The folder is named relative to the current one, and the result chain refills the cleared
  // list.
  session()->Start(ftp::FtpCall::Cwd(ss(row->text(0))));
  ListView1->clear();
}

// Cut at the last slash and nothing more: a folder the server names without
// a leading slash, or with two, keeps that form.
std::string frmFTPBrowse::ParentOf(const std::string& folder) {
  const size_t slash = folder.rfind('/');
  // "/a/b" gives "/a", and "/a" or "a" gives "/". "a/b" gives "a".
  return slash == std::string::npos || slash == 0 ? "/" : folder.substr(0, slash);
}

void frmFTPBrowse::GoToParentFolder() {
  if (!session()) return;
  // Any running method must finish before the folder change starts.
  wait();
  if (!session()) return;
  // Emptied before the change, so the parent's rows that arrive while it
  // waits stay.
  ListView1->clear();
  session()->Start(ftp::FtpCall::Cwd(ParentOf(session()->Directory())));
  wait();
}

void frmFTPBrowse::ShowFtpError(int number, const std::string& message) {
  const std::string& title = ProgramStart().ProgramTitle;
  const bool quiet = platform::ServiceMode || m_quietErrors;
  // Each number in this group shows its message unless quiet, then closes the browser as a cancel
  // would.
  switch (number) {
    case 12002:
    case 12004:
    case 12007:
    case 12013:
    case 12014:
    case 12015:
      if (!quiet) platform::MsgBox(message, platform::vbCritical, title);
      cmdCancel_Click();
      return;
    case 12003: {
      // Only a message beginning with "421" is handled. When quiet, the answer is taken as Yes.
      if (message.rfind("421", 0) != 0) return;
      const int answer =
          quiet ? platform::vbYes
                : platform::MsgBox(message + "\n" + modLanguages::Message("MSG_RECONNECT"), platform::vbYesNoCancel, title);
      if (answer == platform::vbYes) {
        ListView1->clear();
        closeSession();
        wait();
        // Cleared so the next Open's result must mark the log-in again, and the timer restarts the
        // whole connection sequence.
        m_loggedIn = false;
        Timer1.start();
      } else if (answer == platform::vbCancel) {
        cmdCancel_Click();
      }
      return;
    }
    default: return;
  }
}

void frmFTPBrowse::cmdMKDIR_Click() {
  // Not while a listing or a log-in goes: one method at a time.
  if (!session() || !m_loggedIn || session()->Busy()) return;
  guarded("frmFTPBrowse.cmdMKDIR_Click", NoArgs, [&] {
    // A dialog closed by its frame must not repeat the last name.
    folderName.clear();
    frmFTPNewFolder dialog(&folderName, this);
    platform::Forms::Load(dialog);
    dialog.exec();
    if (folderName.empty()) return;
    // The Mkd result is not checked; the listing is refreshed either way, showing the new folder
    // if the server made it.
    session()->Start(ftp::FtpCall::Mkd(platform::JoinPath(session()->Directory(), folderName)));
    wait();
    ListView1->clear();
    session()->Start(ftp::FtpCall::List());
    wait();
  });
}

void frmFTPBrowse::cmdSelect_Click() {
  // Only a folder the session actually reached is written back.
  if (session() && m_loggedIn && m_box) {
    QTreeWidgetItem* row = ListView1->currentItem();
    // A selected folder row gives that subfolder's full path. Any other selection gives the
    // current directory.
    if (row && row->data(0, Qt::UserRole).toInt() == picFolder)
      m_box->setFolder(platform::JoinPath(session()->Directory(), ss(row->text(0))));
    else m_box->setFolder(session()->Directory());
  }
  closeSession();
  platform::Forms::Unload(*this);
  accept();
}

void frmFTPBrowse::cmdCancel_Click() {
  closeSession();
  platform::Forms::Unload(*this);
  reject();
}

void frmFTPBrowse::closeSession() {
  if (!session()) return;
  // A failure while closing is dropped, so Ok, Cancel and unload always go on to close the window.
  try {
    session()->Close();
  } catch (const AppError&) {
  }
  m_connected = false;
}

// The flags are cleared so that a later Form_Load starts from a fresh connection.
void frmFTPBrowse::Form_Unload() {
  closeSession();
  m_session.reset();
  m_connected = false;
  m_loggedIn = false;
}
