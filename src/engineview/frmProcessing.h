#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/BackupRun.h"
#include "windows/RunView.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QTimer;

namespace engine {
class MailDispatch;
}

// The backup run window: starts the run of the set it is armed with a quarter of a
// second after it is loaded, shows its progress, offers Pause, Minimize and
// Cancel, repeats the scheduler's due scan while it is open, and closes by a
// countdown from 15 once the run has ended. The run itself is a BackupRun
// member; the window only drives it, so hiding the window (Cancel, the end
// of the countdown) frees nothing the run still uses.
//
// The shell uses it through load(), turnOffTimer(), showModal() and
// isLoaded(); the application keeps one instance for its whole life. The
// layout, captions and countdown it shares with the restore window are
// runview::RunView's.
//
// What the run has done it shows from the run's state (Run().State()), as
// the shell's set list does; it never calls into the shell. It follows the
// main window as the shell tells it (MainWindowShown) and asks the shell by
// signal for what only the shell does: the due scan, and restoring or
// minimising the main window.
class frmProcessing : public runview::RunView, private engine::RunStatusSink {
  Q_OBJECT

 public:
  // The mail dispatch is not owned; null means the program's SMTP dispatch.
  explicit frmProcessing(engine::MailDispatch* mail = nullptr, QWidget* parent = nullptr);
  ~frmProcessing() override;

  // The run-window interface of the shell.
  void load();
  // Arms the run of `set` (copied); it begins about 250 ms later.
  void turnOffTimer(const SetState& set);
  // Shows the window application-modal and returns once it is unloaded
  // (Cancel) or its run has ended; the window then counts down to its close
  // as an ordinary window.
  void showModal();
  bool isLoaded() const;
  // True while the window is loaded and its run has ended: it only counts
  // down to its close.
  bool CountingDown() const;
  // Closes a window that only counts down, so the next run starts at once.
  void closeIfFinished();

  bool DirExists(const std::string& OrigFile) const;

  // The main window's state, as the shell tells it whenever it changes.
  void MainWindowShown(bool visible, bool minimized);

  engine::BackupRun& Run() { return *m_run; }
  const engine::BackupRun& Run() const { return *m_run; }

  void Form_Load() override;
  void Form_Unload() override;

 public slots:
  void Timer1_Timer() override;
  void Timer2_Timer();
  void Timer3_Timer() override;
  void tmrScheduler_Timer();
  void timFTP_Timer();
  void tmrClose_Timer() override;
  void cmdMin_Click() override;
  void cmdClose_Click() override;
  void m_ftpClient_OnDataTransferProgress(std::int64_t lngBytesTransferred);
  // The upload in progress: bytes sent of its size; 0 done starts it.
  void ShowUploadSpeed(std::int64_t bytesDone, std::int64_t bytesTotal);
  // The clock the upload speed is timed by, in milliseconds: the steady
  // clock unless a test sets its own; an empty one goes back to it.
  void SetUploadClock(std::function<std::int64_t()> msNow);
  // Files and bytes done of the total, in the label and the progress bar.
  void ShowCounts(const engine::RunCounts& counts);
  void ShowFtpError(std::int32_t code, const std::string& text) override;
  void ShowFtpNotice(const std::string& text) override;
  std::string Translation(const std::string& key) const override;
  void poMailSender_Progress(int PercentComplete);
  void poMailSender_SendFailed(const std::string& Explanation);
  void poMailSender_SendSuccesful();

 signals:
  // The scheduler's due scan is due (every 500 ms, its log line off).
  void dueScanWanted();
  // The main window is to come back from minimised (Timer3).
  void restoreMainWindowWanted();
  // The main window is to be minimised and hidden (Minimize).
  void minimizeMainWindowWanted();

 public:
  QLabel* lblProgress;        // counts and the FTP watchdog
  QProgressBar* prgProgress;  // the counts' bytes done of the total (files without bytes)
  QLabel* lblUpload;          // the upload in progress: its size and speed
  QLabel* lblFtpError;  // the last FTP error of the run
  QListWidget* List1;
  std::vector<QLabel*> SkinLabel1;
  QTimer* tmrScheduler;
  QTimer* timFTP;

 private:
  // What the run shows.
  void ShowStatus(const std::string& text) override;
  void ShowLabel(const std::string& text) override;
  void SetStatusColour(int rgb) override;
  void ClearList() override;
  void EnableClose() override;
  void FirstCountdownStep() override;
  void ShowOutcome(bool ok, const std::string& text) override;
  void FtpConnecting(bool on) override;
  void MailFinished(bool sent, const std::string& reason) override;
  bool Paused() const override { return PauseHeld(); }
  void showPaused(bool on) override;
  void showTitle(const std::string& state);

  bool runGoing() const override;
  std::string cancelQuestion() const override;
  void closeEvent(QCloseEvent* e) override;

  void designValues();
  void stopTimers();

  std::unique_ptr<engine::BackupRun> m_run;
  std::string m_setName;        // of the run this window was armed for
  SetState m_armedSet;          // the set that run is handed
  bool m_armed = false;         // turnOffTimer gave a set that has not run yet
  bool m_runEnded = false;      // the run has taken its first countdown step
  bool m_outcomeShown = false;  // the run put its outcome in the heading
  int intConnectTicks = 0;      // of the FTP connection attempt in progress
  std::function<std::int64_t()> m_uploadClock;  // milliseconds, see SetUploadClock
  std::optional<std::int64_t> m_uploadStart;    // when the first bytes of the upload in progress were sent
  std::int64_t m_uploadFirst = 0;               // the bytes sent then
  double sngUploadSpeed = 0;    // KB/s, last worked out by ShowUploadSpeed
  bool m_mainVisible = false;   // the main window, as the shell last told
  bool m_mainMinimized = false;
};
