#include "engineview/frmProcessing.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QCloseEvent>
#include <QColor>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "platform/FileCopy.h"
#include "foundation/AppState.h"
#include "foundation/BackupItem.h"
#include "foundation/ErrorIn.h"
#include "foundation/StatusLog.h"
#include "foundation/modLanguages.h"
#include "ftp/FtpSession.h"
#include "platform/DoEvents.h"
#include "platform/MsgBox.h"

using runview::qs;

namespace {

// A byte count as people read it: bytes, KB, MB or GB (powers of 1024).
std::string sizeText(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes) / 1024.0;
  int u = 0;
  while (v >= 1024.0 && u < 3) {
    v /= 1024.0;
    ++u;
  }
  return QString::number(v, 'f', 1).toStdString() + " " + units[u];
}

// The progress bar's steps: fine enough for a smooth bar, far from int's end.
constexpr int kBarSteps = 1000;

int barValue(std::int64_t done, std::int64_t total) {
  if (total <= 0) return 0;
  const long double part = static_cast<long double>(std::clamp<std::int64_t>(done, 0, total)) / total;
  return static_cast<int>(part * kBarSteps);
}

}  // namespace

frmProcessing::frmProcessing(engine::MailDispatch* mail, QWidget* parent)
    : RunView(parent), m_run(std::make_unique<engine::BackupRun>(static_cast<engine::RunStatusSink&>(*this), mail)) {
  setObjectName("frmProcessing");
  SetUploadClock({});
  addHeading();
  lblProgress = addControl("Label", "lblProgress", new QLabel(this));
  lblProgress->setTextFormat(Qt::PlainText);
  prgProgress = addControl("ProgressBar", "prgProgress", new QProgressBar(this));
  prgProgress->setRange(0, kBarSteps);
  prgProgress->setTextVisible(false);
  lblUpload = addControl("Label", "lblUpload", new QLabel(this));
  lblUpload->setTextFormat(Qt::PlainText);
  lblFtpError = addControl("Label", "lblFtpError", new QLabel(this));
  lblFtpError->setTextFormat(Qt::PlainText);
  lblFtpError->setWordWrap(true);
  {
    QPalette red = lblFtpError->palette();
    red.setColor(QPalette::WindowText, QColor(192, 0, 0));
    lblFtpError->setPalette(red);
  }
  addStatusAndButtons();
  List1 = addControl("ListBox", "List1", new QListWidget(this));
  List1->hide();
  SkinLabel1.push_back(addControl("SkinLabel", "SkinLabel1", new QLabel(this), 0));
  SkinLabel1[0]->hide();
  addTimers();
  tmrScheduler = addTimer("tmrScheduler", 500);
  timFTP = addTimer("timFTP", 1000);
  addCloseTimer();
  finishDesign({lblProgress, prgProgress, lblUpload}, {lblFtpError});

  // What the run has done comes from its state.
  const engine::RunState& state = m_run->State();
  connect(&state, &engine::RunState::countsChanged, this, &frmProcessing::ShowCounts);
  connect(&state, &engine::RunState::phaseChanged, this, [this] { ShowCounts(m_run->State().Counts()); });
  connect(&state, &engine::RunState::destinationChanged, this, [this] {
    m_uploadStart.reset();
    lblUpload->clear();
    lblUpload->hide();
  });
  connect(&state, &engine::RunState::uploadChanged, this,
          [this](qint64 done, qint64 total) { ShowUploadSpeed(done, total); });
  connect(Timer2, &QTimer::timeout, this, &frmProcessing::Timer2_Timer);
  connect(tmrScheduler, &QTimer::timeout, this, &frmProcessing::tmrScheduler_Timer);
  connect(timFTP, &QTimer::timeout, this, &frmProcessing::timFTP_Timer);
  designValues();
}

frmProcessing::~frmProcessing() = default;

// The captions and texts a fresh load starts from.
void frmProcessing::designValues() {
  m_runEnded = false;
  m_outcomeShown = false;
  showTitle(runview::Message("MSG_PLEASE_WAIT"));
  designCaptions("Please wait while processing the backup set...");
  lblProgress->clear();
  prgProgress->setValue(0);
  lblUpload->clear();
  lblUpload->hide();
  m_uploadStart.reset();
  lblFtpError->clear();
  lblFtpError->hide();
  lblStatus->setPalette(QPalette());
  List1->clear();
}

void frmProcessing::stopTimers() {
  RunView::stopTimers();
  tmrScheduler->stop();
  timFTP->stop();
}

// ---------------------------------------------------------------- shell side

void frmProcessing::load() { platform::Forms::Load(*this); }

bool frmProcessing::isLoaded() const { return platform::Forms::IsLoaded(*this); }

void frmProcessing::turnOffTimer(const SetState& set) {
  if (!isLoaded()) load();
  if (!isLoaded()) {
    // Closed at once (a cancel was pending): the run that was asked for
    // will not begin, and the queue must hear that it ended.
    m_run->NotBegun();
    return;
  }
  tmrClose->stop();
  m_runEnded = false;
  m_armedSet = set;
  m_armed = true;
  m_setName = set.CurrentItem.ItemName;
  setPaused(false);
  showTitle(runview::Message("MSG_PLEASE_WAIT"));
  cmdPause->setEnabled(true);
  cmdClose->setText(qs(runview::Message("MSG_CANCEL", "Cancel")));
  lblStatus->clear();
  Timer1->start();
  platform::DoEvents();
}

bool frmProcessing::CountingDown() const { return isLoaded() && m_runEnded; }

void frmProcessing::closeIfFinished() {
  if (CountingDown()) cmdClose_Click();
}

void frmProcessing::showPaused(bool on) { showPausedTitle(on, m_setName); }

void frmProcessing::showTitle(const std::string& state) {
  setWindowTitle(qs(m_setName.empty() ? state : m_setName + " - " + state));
}

void frmProcessing::showModal() {
  load();
  if (!isLoaded()) return;
  if (!m_runEnded) {
    if (windowModality() != Qt::ApplicationModal) {
      hide();
      setWindowModality(Qt::ApplicationModal);
    }
    show();
    QEventLoop wait;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &wait, [&] {
      if (!isLoaded() || m_runEnded) wait.quit();
    });
    poll.start(50);
    wait.exec();
  }
  if (!isLoaded()) return;
  // The run has ended: the window counts down without holding the main
  // window, so Backup and the queue can start the next run at once.
  const bool shown = isVisible();
  hide();
  setWindowModality(Qt::NonModal);
  if (shown || m_mainVisible) {
    show();
    raise();
  }
}

bool frmProcessing::DirExists(const std::string& OrigFile) const { return platform::fileops::FolderExists(OrigFile); }

void frmProcessing::MainWindowShown(bool visible, bool minimized) {
  m_mainVisible = visible;
  m_mainMinimized = minimized;
}

// ---------------------------------------------------------------- load and unload

void frmProcessing::Form_Load() {
  m_setName.clear();
  designValues();
  guarded("frmProcessing.Form_Load", NoArgs, [&] { LoadLanguage(); });
  // In the language just loaded.
  showTitle(runview::Message("MSG_PLEASE_WAIT"));
  if (m_run->Control().Cancelled()) {
    // A run cancelled a moment ago must not come back with a new window.
    stopTimers();
    platform::Forms::Unload(*this);
    return;
  }
  // The skin is a palette that colours the labels themselves: no copies of
  // them are laid over the window, where they would show stale text.
  const bool ok = guarded("frmProcessing.Form_Load", NoArgs, [&] {
    LoadSkin();
    for (QTimer* t : {Timer1, Timer2, Timer3, tmrScheduler}) t->start();
    if (!m_mainVisible) {
      hide();
      platform::DoEvents();
    }
  });
  if (!ok) {
    // A skin whose files cannot be read: the window goes without starting
    // the run, and the status log says why.
    stopTimers();
    platform::Forms::Unload(*this);
  }
}

void frmProcessing::Form_Unload() { stopTimers(); }

// ---------------------------------------------------------------- timers

void frmProcessing::Timer1_Timer() {
  // Off first: a run can never start twice in one window life.
  Timer1->stop();
  // Only an armed window runs, and only the set it was handed.
  if (!m_armed) return;
  m_armed = false;
  m_run->RunBackup(m_armedSet);
}

void frmProcessing::Timer2_Timer() {}

void frmProcessing::Timer3_Timer() {
  if (m_mainMinimized && !isMinimized()) {
    // The shell restores it and tells the new state back.
    emit restoreMainWindowWanted();
    raise();
    activateWindow();
  }
  if (!m_mainMinimized && isMinimized()) showNormal();
  setVisible(m_mainVisible);
}

void frmProcessing::tmrScheduler_Timer() {
  try {
    emit dueScanWanted();
  } catch (const AppError& e) {
    // A scan that fails waits for the next tick; the status log says why.
    LogGuardedFailure("frmProcessing.tmrScheduler_Timer", e.description);
  }
}

// Shows how long the connection attempt has waited; giving up is the run's
// own watchdog, which records why.
void frmProcessing::timFTP_Timer() {
  ++intConnectTicks;
  lblProgress->setText(
      qs(modLanguages::FillIn(runview::Message("MSG_FTP_CONNECTING"), {{"<seconds>", std::to_string(intConnectTicks)}})));
}

void frmProcessing::FtpConnecting(bool on) {
  intConnectTicks = 0;
  if (on && isLoaded()) timFTP->start();
  else timFTP->stop();
}

void frmProcessing::tmrClose_Timer() {
  try {
    if (!countDown(m_setName)) cmdClose_Click();
  } catch (const AppError& e) {
    // The window stays open for the user to close; the status log says why.
    LogGuardedFailure("frmProcessing.tmrClose_Timer", e.description);
  }
}

// ---------------------------------------------------------------- buttons

bool frmProcessing::runGoing() const { return m_armed || (m_run->Running() && !m_runEnded); }

std::string frmProcessing::cancelQuestion() const {
  return runview::Message("MSG_CANCEL_BACKUP");
}

// The close box is Escape: a question while the run goes, Close after it.
void frmProcessing::closeEvent(QCloseEvent* e) {
  if (!isLoaded()) return RunView::closeEvent(e);
  e->ignore();
  askToCancel();
}

void frmProcessing::cmdMin_Click() {
  emit minimizeMainWindowWanted();
  showMinimized();
}

void frmProcessing::cmdClose_Click() {
  try {
    // A run asked for but not begun yet never will; its end is reported
    // here, as the run itself would have.
    const bool armed = Timer1->isActive();
    // Only a run still going is cancelled: closing the window of one that
    // has ended (its countdown, or Close) stops nothing, so the run's
    // control stays down for whatever asks it next.
    const bool going = armed || (m_run->Running() && !tmrClose->isActive());
    if (going) {
      m_run->Control().Cancel();
      platform::DoEvents();
      modGeneral::LogEvent("=======BACKUP CANCEL/STOP BUTTON PRESSED=========");
    }
    stopTimers();
    platform::Forms::Unload(*this);
    if (armed) m_run->NotBegun();
  } catch (const AppError& e) {
    // The run's control is cancelled by then, so the run still stops at its
    // next pump; the status log says what failed here.
    LogGuardedFailure("frmProcessing.cmdClose_Click", e.description);
  }
}

void frmProcessing::m_ftpClient_OnDataTransferProgress(std::int64_t lngBytesTransferred) {
  ShowStatus(m_run->UploadProgressText(lngBytesTransferred));
}

void frmProcessing::SetUploadClock(std::function<std::int64_t()> msNow) {
  if (!msNow)
    msNow = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  m_uploadClock = std::move(msNow);
  m_uploadStart.reset();
}

// The speed is measured from the first bytes sent, not from the upload's
// start: the data connection and the server's first answer take no part.
void frmProcessing::ShowUploadSpeed(std::int64_t bytesDone, std::int64_t bytesTotal) {
  if (bytesDone <= 0) {
    m_uploadStart.reset();
    sngUploadSpeed = 0;
  } else if (!m_uploadStart) {
    m_uploadStart = m_uploadClock();
    m_uploadFirst = bytesDone;
    sngUploadSpeed = 0;
  } else if (const std::int64_t ms = m_uploadClock() - *m_uploadStart; ms > 0) {
    const double perSecond =
        std::floor(static_cast<double>(bytesDone - m_uploadFirst) * 1000.0 / static_cast<double>(ms));
    sngUploadSpeed = std::round(perSecond / 1024.0 * 100.0) / 100.0;
  }
  // In the units of the counts line above it.
  std::string text = modLanguages::FillIn(runview::Message("MSG_UPLOADING"),
                                         {{"<done>", sizeText(bytesDone)}, {"<size>", sizeText(bytesTotal)}});
  if (sngUploadSpeed > 0)
    text += modLanguages::FillIn(runview::Message("MSG_UPLOAD_SPEED"),
                                 {{"<speed>", QString::number(sngUploadSpeed, 'f', 2).toStdString()}});
  lblUpload->setText(qs(text));
  lblUpload->show();
}

// Shown in the window, not in a box: a box would hold the run, and a
// scheduled run has nobody to answer it.
void frmProcessing::ShowFtpError(std::int32_t code, const std::string& text) {
  lblFtpError->setText(qs(modLanguages::FillIn(runview::Message("MSG_FTP_ERROR"),
                                               {{"<code>", platform::ShownNumber(code)}, {"<reason>", text}})));
  lblFtpError->show();
  // An upload that goes on shows again with its next bytes; one the error
  // ended (a refused log-in among them) shows no more.
  m_uploadStart.reset();
  lblUpload->clear();
  lblUpload->hide();
}

void frmProcessing::ShowFtpNotice(const std::string& text) { platform::MsgBox(text, platform::vbOKOnly); }

std::string frmProcessing::Translation(const std::string& key) const { return App().Languages.GetTranslation(key); }

void frmProcessing::poMailSender_Progress(int PercentComplete) {
  ShowStatus(modLanguages::FillIn(runview::Message("MSG_UPLOADED"), {{"<percent>", std::to_string(PercentComplete)}}));
}

void frmProcessing::poMailSender_SendFailed(const std::string& Explanation) {
  ShowStatus(modLanguages::FillIn(runview::Message("MSG_MAIL_FAILED"), {{"<reason>", Explanation}}));
}

void frmProcessing::poMailSender_SendSuccesful() { ShowStatus(runview::Message("MSG_MAIL_SENT")); }

void frmProcessing::MailFinished(bool sent, const std::string& reason) {
  if (sent) poMailSender_SendSuccesful();
  else poMailSender_SendFailed(reason);
}

// "Packing: 3 of 5 files (1.2 MB of 4.0 MB)": the step's own counts,
// named by what the run is doing.
void frmProcessing::ShowCounts(const engine::RunCounts& c) {
  std::string step;
  switch (m_run->State().Phase()) {
    case engine::RunPhase::Listing:
      // Nothing is listed until the list is whole.
      if (c.files == 0) {
        lblProgress->clear();
        prgProgress->setValue(0);
        return;
      }
      break;
    case engine::RunPhase::Packing: step = runview::Message("MSG_PACKING"); break;
    case engine::RunPhase::Delivering:
      step = modLanguages::FillIn(runview::Message("MSG_DESTINATION"),
                                  {{"<number>", std::to_string(m_run->State().Destination())}});
      break;
    default: break;
  }
  lblProgress->setText(qs(step + modLanguages::FillIn(runview::Message("MSG_FILE_COUNTS"),
                                                     {{"<done>", std::to_string(c.filesDone)},
                                                      {"<files>", std::to_string(c.files)},
                                                      {"<bytes done>", sizeText(c.bytesDone)},
                                                      {"<bytes>", sizeText(c.bytes)}})));
  prgProgress->setValue(c.bytes > 0
                            ? barValue(c.bytesDone, c.bytes)
                            : barValue(static_cast<std::int64_t>(c.filesDone), static_cast<std::int64_t>(c.files)));
}

// ---------------------------------------------------------------- the run's display

void frmProcessing::ShowStatus(const std::string& text) { showStatus(text); }

void frmProcessing::ShowLabel(const std::string& text) { lblLabel->setText(qs(text)); }

void frmProcessing::SetStatusColour(int rgb) {
  // Colours come as the platform numbers them: red in the low byte.
  QPalette p = lblStatus->palette();
  p.setColor(QPalette::Text, QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF));
  lblStatus->setPalette(p);
}

// The heading tells how the run ended; a failure in red, with its reason.
void frmProcessing::ShowOutcome(bool ok, const std::string& text) {
  m_outcomeShown = true;
  lblLabel->setTextFormat(Qt::PlainText);
  lblLabel->setWordWrap(true);
  lblLabel->setText(qs(text));
  colourHeading(ok);
  fitHeading();
}

void frmProcessing::ClearList() { List1->clear(); }

void frmProcessing::EnableClose() { cmdClose->setEnabled(true); }

// A run that ends after its window was closed starts no countdown: the
// closed window stays closed.
void frmProcessing::FirstCountdownStep() {
  if (!isLoaded()) return;
  m_runEnded = true;
  dropCancelQuestion();
  timFTP->stop();
  setPaused(false);
  cmdPause->setEnabled(false);
  // The heading says how the run ended, unless the run said so itself
  // with its reason.
  if (!m_outcomeShown) {
    if (m_run->RunOK()) lblLabel->setText(qs(runview::Message("MSG_BACKUP_DONE")));
    else if (m_run->Control().Cancelled()) lblLabel->setText(qs(runview::Message("MSG_BACKUP_CANCELLED")));
    else lblLabel->setText(qs(runview::Message("MSG_BACKUP_FAILED")));
  }
  tmrClose_Timer();
}
