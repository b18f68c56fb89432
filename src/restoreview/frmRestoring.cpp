#include "restoreview/frmRestoring.h"

#include <sys/stat.h>

#include <QCloseEvent>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"
#include "foundation/StatusLog.h"
#include "foundation/modLanguages.h"
#include "platform/DoEvents.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "platform/ProgramFolder.h"
#include "restoreview/RestoreHost.h"
#include "restoreview/RestoreWindows.h"
#include "restoreview/WindowText.h"
#include "restoreview/frmWarning.h"

using restore::qs;

frmRestoring::frmRestoring(QWidget* parent)
    : RunView(parent),
      m_run(static_cast<restore::RestoreStatusSink&>(*this), static_cast<OverwritePrompt&>(*this), m_control) {
  setObjectName("frmRestoring");
  addHeading();
  addStatusAndButtons();
  addTimers();
  addCloseTimer();
  finishDesign({}, {});
  designValues();
  m_statusTimer = new QTimer(this);
  m_statusTimer->setSingleShot(true);
  connect(m_statusTimer, &QTimer::timeout, this, [this] { showWaitingStatus(); });
}

frmRestoring::~frmRestoring() = default;

void frmRestoring::designValues() {
  setWindowTitle(qs(runview::Message("MSG_RESTORING")));
  designCaptions("Please wait while restoring the backup set...");
  cmdPause->setToolTip({});
}

// The run holds at its next pause point (between files; a file under way,
// here or on a worker, and a download under way are finished first).
bool frmRestoring::Paused() const { return PauseHeld(); }

void frmRestoring::showPaused(bool on) {
  showWaitingStatus();
  showPausedTitle(on, m_request.SetName);
}

// The backups wait from the hand-over until the restore has returned.
void frmRestoring::release() {
  if (!m_busy) return;
  m_busy = false;
  if (RestoreHost* host = restore::Host()) host->holdRuns(false);
}

void frmRestoring::Start(const RestoreRequest& request) {
  if (m_busy) return;
  m_request = request;
  m_busy = true;
  // A cancel of the restore before is not this one's.
  m_control.Clear();
  if (RestoreHost* host = restore::Host()) host->holdRuns(true);
  platform::Forms::Unload(*this);
  platform::Forms::Load(*this);
  if (!platform::Forms::IsLoaded(*this)) {
    release();
    return;
  }
  if (!m_request.SetName.empty()) setWindowTitle(qs(m_request.SetName) + " - " + windowTitle());
  show();
  raise();
  Timer1->start();
}

void frmRestoring::Form_Load() {
  designValues();
  guarded("frmRestoring.Form_Load", NoArgs, [&] { LoadLanguage(); });
  // In the language just loaded.
  setWindowTitle(qs(runview::Message("MSG_RESTORING")));
  if (m_control.Cancelled()) {
    stopTimers();
    platform::Forms::Unload(*this);
    return;
  }
  const bool ok = guarded("frmRestoring.Form_Load", NoArgs, [&] {
    LoadSkin();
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
  m_statusTimer->stop();
  // Unloaded before its start tick: the restore will not run.
  if (!m_run.Running()) release();
}

void frmRestoring::Timer1_Timer() {
  // Off first: a restore can never start twice from one hand-over.
  Timer1->stop();
  guarded("frmRestoring.Timer1_Timer", NoArgs, [&] { m_run.RestoreBackup(m_request); });
  showWaitingStatus();
  release();
  // A restore that took its cancel exit while the window stayed open.
  if (m_run.Ending() == restore::RestoreRun::End::Cancelled && platform::Forms::IsLoaded(*this))
    platform::Forms::Unload(*this);
  restore::RestoreReturned();
}

void frmRestoring::turnOffOnTopTimer() { Timer3->stop(); }

void frmRestoring::turnOnOnTopTimer() {
  if (!platform::Forms::IsLoaded(*this)) return;
  if (platform::Forms::IsLoaded(restore::Warning())) return;
  Timer3->start();
}

void frmRestoring::Timer3_Timer() {
  RestoreHost* host = restore::Host();
  if (!host) return;
  if (host->mainWindowMinimized() && !isMinimized()) host->restoreMainWindow();
  if (!host->mainWindowMinimized() && isMinimized()) showNormal();
  // Raised, never activated: the user's typing in another program stays
  // there.
  if (isVisible()) raise();
}

void frmRestoring::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::WindowStateChange && !isMinimized() && restore::Host() &&
      restore::Host()->mainWindowMinimized())
    restore::Host()->restoreMainWindow();
}

// The close box is Escape: a question while the restore goes, Close after it.
void frmRestoring::closeEvent(QCloseEvent* e) {
  e->ignore();
  askToCancel();
}

bool frmRestoring::runGoing() const { return Timer1->isActive() || (m_run.Running() && !tmrClose->isActive()); }

std::string frmRestoring::cancelQuestion() const {
  return runview::Message("MSG_CANCEL_RESTORE");
}

void frmRestoring::tmrClose_Timer() {
  guarded("frmRestoring.tmrClose_Timer", NoArgs, [&] {
    if (!countDown(m_request.SetName)) cmdClose_Click();
  });
}

void frmRestoring::cmdMin_Click() {
  if (RestoreHost* host = restore::Host()) host->minimizeAndHideMainWindow();
  showMinimized();
}

void frmRestoring::cmdClose_Click() {
  guarded("frmRestoring.cmdClose_Click", NoArgs, [&] {
    // Only a restore still going (or about to start) is cancelled: the
    // countdown of one that has ended closes the window and stops nothing.
    if (runGoing()) {
      modGeneral::LogEvent("============RESTORE CANCEL/STOP BUTTON PRESSED===============");
      m_control.Cancel();
      platform::DoEvents();
    }
    stopTimers();
    platform::Forms::Unload(*this);
  });
}

void frmRestoring::ShowStatus(const std::string& text) {
  constexpr auto kEvery = std::chrono::milliseconds(100);
  m_statusWaiting = text;
  m_statusWaits = true;
  const auto since = std::chrono::steady_clock::now() - m_statusShownAt;
  if (since >= kEvery) {
    showWaitingStatus();
  } else if (!m_statusTimer->isActive()) {
    m_statusTimer->start(std::chrono::ceil<std::chrono::milliseconds>(kEvery - since));
  }
}

void frmRestoring::showWaitingStatus() {
  if (!m_statusWaits) return;
  m_statusWaits = false;
  m_statusTimer->stop();
  m_statusShownAt = std::chrono::steady_clock::now();
  showStatus(m_statusWaiting);
}

void frmRestoring::EnableClose() {
  showWaitingStatus();
  cmdClose->setEnabled(true);
}

// The heading says how the restore ended: a restore that left files out
// says so in red.
void frmRestoring::ShowOutcome(bool ok, const std::string& text) {
  if (!platform::Forms::IsLoaded(*this)) return;
  showWaitingStatus();
  lblLabel->setText(qs(text));
  colourHeading(ok);
}

void frmRestoring::FirstCountdownStep() {
  if (!platform::Forms::IsLoaded(*this)) return;
  dropCancelQuestion();
  cmdPause->setEnabled(false);
  tmrClose_Timer();
}

void frmRestoring::ask(const OverwriteQuestion& question) {
  // The question must stay above this window.
  turnOffOnTopTimer();
  restore::Warning().Open(question);
}

int frmRestoring::answer() { return restore::Warning().Answer(); }

void frmRestoring::drop() { restore::Warning().Drop(); }

void frmRestoring::DownloadProgress(std::int64_t bytes, std::int64_t total) { mFTP_FileTransferProgress(bytes, total); }

std::string frmRestoring::Translation(const std::string& key) const { return App().Languages.GetTranslation(key); }

void frmRestoring::mFTP_FileTransferProgress(std::int64_t lCurrentBytes, std::int64_t lTotalBytes) {
  const std::string done = std::to_string(lCurrentBytes / 1024);
  const std::string text =
      lTotalBytes >= 0 ? modLanguages::FillIn(runview::Message("MSG_DOWNLOADING_OF"),
                                              {{"<done>", done}, {"<size>", std::to_string(lTotalBytes / 1024)}})
                       : modLanguages::FillIn(runview::Message("MSG_DOWNLOADING"), {{"<done>", done}});
  // Shown only, and at once (one line a block of one file, not one a small
  // file): the download's own wait is the run's pump, and a pump here
  // would let timers and keys in under the transfer that called it.
  m_statusWaiting = text;
  m_statusWaits = true;
  showWaitingStatus();
}

std::string frmRestoring::Firstdir(const std::string& FullName) {
  const size_t slash = FullName.size() > 1 ? FullName.find('/', 1) : std::string::npos;
  return slash == std::string::npos ? FullName : FullName.substr(0, slash);
}

void frmRestoring::RemoveDir(const std::string& dirname) {
  guarded(
      "frmRestoring.RemoveDir(dirname)", [&] { return Args {dirname}; },
      [&] {
        // Deleting is for the restore's own working folders, nothing else.
        const std::string tmp = platform::ProgramFolder() + "/tmp";
        auto parts = platform::SplitRoot(dirname);
        if (!parts || !parts->absolute() || !platform::IsStrictlyBelow("/" + parts->rest, tmp))
          Raise(75, "Path/File access error: not a working folder of the program");
        if (int e = platform::fileops::RemoveTree("/" + parts->rest); e != 0) RaiseFileError(e);
      });
}

bool frmRestoring::DirExists(const std::string& OrigFile) {
  struct stat st {};
  return !OrigFile.empty() && ::stat(OrigFile.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
