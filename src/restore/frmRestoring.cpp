/*
 * Runs one restore in its own window. Start holds the host's backups, reloads the window and arms
 * Timer1. Its single tick calls RestoreRun::RestoreBackup, then releases the hold and tells the
 * host the restore returned. While the run works, it calls back through RestoreStatusSink to show
 * status, to enable Close and to begin the countdown, and through OverwritePrompt to ask about
 * replacing files. The window also proxies the run's download progress. Timer3 keeps the window
 * and the main window in step each second. tmrClose counts down from lblTime's 15 and then goes
 * through cmdClose_Click. m_busy ties the hold to the window: release clears it once, whether the
 * run ended or never started.
 */
#include "restore/frmRestoring.h"

#include <sys/stat.h>

#include <QCloseEvent>
#include <QColor>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/ErrorIn.h"
#include "foundation/StatusLog.h"
#include "foundation/modBranding.h"
#include "platform/DoEvents.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "platform/ProgramFolder.h"
#include "platform/MsgBox.h"
#include "restore/RestoreHost.h"
#include "restore/RestoreWindows.h"
#include "restore/WindowText.h"
#include "restore/frmWarning.h"

using restore::message;
using restore::qs;

namespace {

// The timer is only made and given its interval in milliseconds; callers start it.
QTimer* makeTimer(QObject* parent, int interval) {
  auto* t = new QTimer(parent);
  t->setInterval(interval);
  return t;
}

}  // namespace

// The run is built with this window as both its status sink and its overwrite prompt, so all its
// feedback comes back here.
frmRestoring::frmRestoring(QWidget* parent)
    : QWidget(parent),
      m_run(static_cast<restore::RestoreStatusSink&>(*this), static_cast<OverwritePrompt&>(*this)) {
  setObjectName("frmRestoring");
  lblLabel = addControl("Label", "lblLabel", new QLabel(this));
  lblStatus = addControl("TextBox", "lblStatus", new QPlainTextEdit(this));
  lblStatus->setReadOnly(true);
  lblTime = addControl("Label", "lblTime", new QLabel(this));
  cmdPause = addControl("CommandButton", "cmdPause", new QPushButton(this));
  cmdMin = addControl("CommandButton", "cmdMin", new QPushButton(this));
  cmdClose = addControl("CommandButton", "cmdClose", new QPushButton(this));
  // Timer1 fires the start 250 ms after Start, Timer3 and tmrClose tick each second, and Timer2
  // runs at 50 ms.
  Timer1 = addControl("Timer", "Timer1", makeTimer(this, 250));
  Timer2 = addControl("Timer", "Timer2", makeTimer(this, 50));
  Timer3 = addControl("Timer", "Timer3", makeTimer(this, 1000));
  tmrClose = addControl("Timer", "tmrClose", makeTimer(this, 1000));

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(lblTime);
  buttons->addStretch(1);
  buttons->addWidget(cmdPause);
  buttons->addWidget(cmdMin);
  buttons->addWidget(cmdClose);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblLabel);
  layout->addWidget(lblStatus, 1);
  layout->addLayout(buttons);
  resize(460, 240);

  connect(Timer1, &QTimer::timeout, this, &frmRestoring::Timer1_Timer);
  connect(Timer3, &QTimer::timeout, this, &frmRestoring::Timer3_Timer);
  connect(tmrClose, &QTimer::timeout, this, &frmRestoring::tmrClose_Timer);
  connect(cmdPause, &QPushButton::clicked, this, &frmRestoring::cmdPause_Click);
  connect(cmdMin, &QPushButton::clicked, this, &frmRestoring::cmdMin_Click);
  connect(cmdClose, &QPushButton::clicked, this, &frmRestoring::cmdClose_Click);
  designValues();
}

frmRestoring::~frmRestoring() = default;

// Puts every control back to its first look, so each restore starts from the same state: countdown
// 15, Pause on, Cancel shown.
void frmRestoring::designValues() {
  setWindowTitle("Restoring backup, please wait...");
  lblLabel->setText("Please wait while restoring the backup set...");
  lblLabel->setPalette(QPalette());
  lblStatus->clear();
  // The label only keeps the countdown; the Close button shows it.
  lblTime->setText("15");
  lblTime->hide();
  cmdPause->setText("Pause");
  cmdPause->setEnabled(true);
  cmdMin->setText("Minimize");
  cmdClose->setText("Cancel");
  cmdClose->setVisible(true);
}

void frmRestoring::stopTimers() {
  for (QTimer* t : {Timer1, Timer2, Timer3, tmrClose}) t->stop();
}

// The backups wait from the hand-over until the restore has returned.
void frmRestoring::release() {
  // Only the first call after a hand-over drops the host's hold; later calls find m_busy false and
  // do nothing.
  if (!m_busy) return;
  m_busy = false;
  if (RestoreHost* host = restore::Host()) host->holdRuns(false);
}

// A second hand-over while one is in progress is ignored. Unload then Load resets the window
// through Form_Load before it is shown.
void frmRestoring::Start(const RestoreRequest& request) {
  if (m_busy) return;
  m_request = request;
  m_busy = true;
  if (RestoreHost* host = restore::Host()) host->holdRuns(true);
  platform::Forms::Unload(*this);
  platform::Forms::Load(*this);
  // Form_Load unloads the window when the cancel flag is set or the skin step fails; the hold is
  // then dropped at once.
  if (!platform::Forms::IsLoaded(*this)) {
    release();
    return;
  }
  // For example, set "Daily" gives "Daily - Restoring backup, please wait...".
  if (!m_request.SetName.empty()) setWindowTitle(qs(m_request.SetName) + " - " + windowTitle());
  show();
  raise();
  Timer1->start();
}

void frmRestoring::Form_Load() {
  designValues();
  guarded("frmRestoring.Form_Load", NoArgs, [&] { App().Languages.ChangeLanguage(*this, App().CurrentLanguage); });
  // A pending cancel keeps the window from loading, so the start timer is never armed by Start.
  if (App().CancelFlag) {
    stopTimers();
    platform::Forms::Unload(*this);
    return;
  }
  const bool ok = guarded("frmRestoring.Form_Load", NoArgs, [&] {
    if (App().SkinEnabled) modBranding::ApplySkin(*this);
    Timer2->start();
    Timer3->start();
  });
  if (!ok) {
    stopTimers();
    platform::Forms::Unload(*this);
  }
}

void frmRestoring::Form_Unload() {
  stopTimers();
  // Unloaded before its start tick: the restore will not run.
  if (!m_run.Running()) release();
}

void frmRestoring::Timer1_Timer() {
  // Off first: a restore can never start twice from one hand-over.
  Timer1->stop();
  // Runs the whole restore inside this tick; a throw is reported by guarded and the steps after
  // still run.
  guarded("frmRestoring.Timer1_Timer", NoArgs, [&] { m_run.RestoreBackup(m_request); });
  release();
  // A restore that took its cancel exit while the window stayed open.
  if (m_run.Ending() == restore::RestoreRun::End::Cancelled && platform::Forms::IsLoaded(*this))
    platform::Forms::Unload(*this);
  // Called on every path out of the tick, after the hold is dropped.
  restore::RestoreReturned();
}

void frmRestoring::turnOffOnTopTimer() { Timer3->stop(); }

// Each second, a minimized main window is restored unless this one is minimized too, and this
// window follows the main window out of the minimized state; it is then raised.
void frmRestoring::Timer3_Timer() {
  RestoreHost* host = restore::Host();
  if (!host) return;
  if (host->mainWindowMinimized() && !isMinimized()) host->restoreMainWindow();
  if (!host->mainWindowMinimized() && isMinimized()) showNormal();
  raise();
}

// Bringing this window back from minimized also brings back a minimized main window.
void frmRestoring::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::WindowStateChange && !isMinimized() && restore::Host() &&
      restore::Host()->mainWindowMinimized())
    restore::Host()->restoreMainWindow();
}

void frmRestoring::closeEvent(QCloseEvent* e) {
  // The title bar's close is the Cancel button.
  e->ignore();
  cmdClose_Click();
}

// FirstCountdownStep calls this once directly, which starts tmrClose. For example, label "15"
// becomes 14, showing "Close (14)" and a title of the set name plus " (closing in 14 seconds)". At
// 1 the title says "second)", and at 0 the window closes through cmdClose_Click.
void frmRestoring::tmrClose_Timer() {
  guarded("frmRestoring.tmrClose_Timer", NoArgs, [&] {
    Timer2->stop();
    if (!tmrClose->isActive()) tmrClose->start();
    const int left = lblTime->text().toInt() - 1;
    lblTime->setText(QString::number(left));
    if (left != 0) {
      cmdClose->setVisible(true);
      cmdClose->setText(qs(message("MSG_CLOSE", "Close") + " (" + std::to_string(left) + ")"));
      cmdClose->repaint();
      setWindowTitle(qs(m_request.SetName + message("MSG_CLOSING1", " (closing in ") + std::to_string(left) +
                        (left > 1 ? message("MSG_CLOSING2", " seconds)") : message("MSG_CLOSING3", " second)"))));
    } else {
      cmdClose_Click();
    }
  });
}

void frmRestoring::cmdPause_Click() {
  // The restore advances only when it pumps, and the box holds the pump.
  platform::MsgBox(message("MSG_PAUSED", "Paused.  Click OK to continue."), platform::vbOKOnly);
}

// The host minimizes and hides the main window before this one minimizes.
void frmRestoring::cmdMin_Click() {
  if (RestoreHost* host = restore::Host()) host->minimizeAndHideMainWindow();
  showMinimized();
}

void frmRestoring::cmdClose_Click() {
  guarded("frmRestoring.cmdClose_Click", NoArgs, [&] {
    // Only a restore still going (or about to start) is cancelled: the
    // countdown of one that has ended closes the window and stops nothing.
    const bool going = Timer1->isActive() || (m_run.Running() && !tmrClose->isActive());
    // A cancel is logged and the flag raised; DoEvents lets pending events run before the timers
    // stop and the window unloads.
    if (going) {
      modGeneral::LogEvent("============RESTORE CANCEL/STOP BUTTON PRESSED===============");
      App().CancelFlag = true;
      platform::DoEvents();
    }
    stopTimers();
    platform::Forms::Unload(*this);
  });
}

// Windows line ends become single newlines before the text replaces the box's contents.
void frmRestoring::ShowStatus(const std::string& text) {
  QString shown = qs(text);
  shown.replace("\r\n", "\n");
  lblStatus->setPlainText(shown);
}

void frmRestoring::EnableClose() { cmdClose->setEnabled(true); }

// The heading says how the restore ended: a restore that left files out
// says so in red, with the first line of its status.
void frmRestoring::FirstCountdownStep() {
  // Nothing is done when the window was already unloaded, e.g. by Cancel.
  if (!platform::Forms::IsLoaded(*this)) return;
  cmdPause->setEnabled(false);
  const std::string& status = m_run.StatusText();
  // Success needs both no failures and a status of exactly "Done!"; anything else counts as
  // partial.
  const bool done = m_run.Failures().empty() && status == "Done!";
  lblLabel->setText(done ? QString("The restore was completed successfully.")
                         : qs(status.substr(0, status.find_first_of("\r\n"))));
  QPalette p = lblLabel->palette();
  p.setColor(QPalette::WindowText, done ? QPalette().color(QPalette::WindowText) : QColor(192, 0, 0));
  lblLabel->setPalette(p);
  // The first countdown step runs now, not a second later.
  tmrClose_Timer();
}

int frmRestoring::ask(const OverwriteQuestion& question) {
  // The question must stay above this window.
  turnOffOnTopTimer();
  return restore::Warning().Ask(question);
}

// The download's progress goes to the same status line as FTP transfers.
void frmRestoring::DownloadProgress(std::int64_t bytes, std::int64_t total) { mFTP_FileTransferProgress(bytes, total); }

void frmRestoring::mFTP_FileTransferProgress(std::int64_t lCurrentBytes, std::int64_t lTotalBytes) {
  // Whole kilobytes by integer division: 1536000 of 3072000 bytes shows "Downloading file...
  // (1500Kb of 3000Kb)"; a negative total leaves out the "of" part.
  std::string text = "Downloading file... (" + std::to_string(lCurrentBytes / 1024) + "Kb";
  if (lTotalBytes >= 0) text += " of " + std::to_string(lTotalBytes / 1024) + "Kb";
  ShowStatus(text + ")");
  platform::DoEvents();
}

// True only when Download returns an empty reason; a throw inside leaves it false and is reported
// by guarded.
bool frmRestoring::DownloadFile(const RestoreRequest& version, const std::string& filename,
                                const std::string& localFile) {
  bool fetched = false;
  guarded("frmRestoring.DownloadFile(filename)", [&] { return Args {filename}; }, [&] {
    ShowStatus("FTP: Connecting...");
    const std::string why = m_run.Download(version, filename, localFile);
    fetched = why.empty();
    ShowStatus(fetched ? std::string("Done!") : filename + ": " + why);
  });
  return fetched;
}

// The search starts at index 1, so a leading "/" stays: "/a/b/c" gives "/a", "a/b" gives "a", and
// "/" or a name with no later slash is returned whole.
std::string frmRestoring::Firstdir(const std::string& FullName) {
  const size_t slash = FullName.size() > 1 ? FullName.find('/', 1) : std::string::npos;
  return slash == std::string::npos ? FullName : FullName.substr(0, slash);
}

void frmRestoring::RemoveDir(const std::string& dirname) {
  guarded("frmRestoring.RemoveDir(dirname)", [&] { return Args {dirname}; }, [&] {
    // Deleting is for the restore's own working folders, nothing else.
    const std::string tmp = platform::ProgramFolder() + "/tmp";
    auto parts = platform::SplitRoot(dirname);
    // IsStrictlyBelow means the tmp folder itself is refused as well; the path is rebuilt from the
    // part after its root.
    if (!parts || !parts->absolute() || !platform::IsStrictlyBelow("/" + parts->rest, tmp))
      Raise(75, "Path/File access error: not a working folder of the program");
    // A nonzero error from the tree removal is raised as a file error.
    if (int e = platform::fileops::RemoveTree("/" + parts->rest); e != 0) RaiseFileError(e);
  });
}

// Empty names are false. stat follows links, so a link to a folder counts as a folder.
bool frmRestoring::DirExists(const std::string& OrigFile) {
  struct stat st {};
  return !OrigFile.empty() && ::stat(OrigFile.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
