#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/RunControl.h"
#include "restore/OverwritePrompt.h"
#include "restore/RestoreRequest.h"
#include "restore/RestoreRun.h"
#include "windows/RunView.h"

// The restore window: starts the restore a quarter of a second after the
// hand-over, shows its progress, offers Pause, Minimize and Cancel, and
// closes by a countdown from 15 once the restore has ended. Pause holds the
// restore between files until the OK of its box (a download under way completes
// first). The run is a member; Cancel only cancels the restore's control
// (Control()) and closes the window at once, so the run on the stack keeps
// everything it uses. The layout, captions and
// countdown it shares with the backup window are runview::RunView's.
class frmRestoring : public runview::RunView, private restore::RestoreStatusSink, private OverwritePrompt {
  Q_OBJECT
 public:
  explicit frmRestoring(QWidget* parent = nullptr);
  ~frmRestoring() override;

  // The hand-over: holds the backups, loads and shows the window and arms
  // the start timer.
  void Start(const RestoreRequest& request);
  // True from the hand-over until the restore has returned.
  bool Busy() const { return m_busy; }
  restore::RestoreRun& Run() { return m_run; }
  // The restore's Cancel: the window's Cancel and the program's closing act
  // on it; cleared at each hand-over.
  platform::RunControl& Control() { return m_control; }

  void turnOffOnTopTimer();
  // Restarts the keep-on-top timer. Only a loaded window does: loading one
  // here would leave a restore window with no version handed over. While an
  // overwrite question is open the timer stays off, so the question is not
  // covered.
  void turnOnOnTopTimer();

  // The text before the first "/" after the first character ("/home/me/x"
  // gives "/home"); the whole text when there is none.
  static std::string Firstdir(const std::string& FullName);
  // Deletes a folder with its contents; only a folder inside the program's
  // tmp/, where the restore works. Failures go to the error reports.
  void RemoveDir(const std::string& dirname);
  // True when a folder of that path exists.
  static bool DirExists(const std::string& OrigFile);
  // Shows how far the running download has come; pumps no events.
  void mFTP_FileTransferProgress(std::int64_t lCurrentBytes, std::int64_t lTotalBytes);

  void Form_Load() override;
  void Form_Unload() override;

 public slots:
  void Timer1_Timer() override;
  void Timer3_Timer() override;
  void tmrClose_Timer() override;
  void cmdMin_Click() override;
  void cmdClose_Click() override;

 protected:
  void changeEvent(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void ShowStatus(const std::string& text) override;
  void EnableClose() override;
  void FirstCountdownStep() override;
  void ShowOutcome(bool ok, const std::string& text) override;
  void DownloadProgress(std::int64_t bytes, std::int64_t total) override;
  std::string Translation(const std::string& key) const override;
  bool Paused() const override;
  void showPaused(bool on) override;
  void ask(const OverwriteQuestion& question) override;
  int answer() override;
  void drop() override;
  bool runGoing() const override;
  std::string cancelQuestion() const override;

  void designValues();
  void release();
  // The status line waiting to be shown: shown at most ten times a second,
  // as laying out its text for each of thousands of small files cost more
  // than restoring them; the last one always.
  void showWaitingStatus();

  platform::RunControl m_control;
  restore::RestoreRun m_run;
  RestoreRequest m_request;
  bool m_busy = false;
  QTimer* m_statusTimer = nullptr;
  std::string m_statusWaiting;
  bool m_statusWaits = false;
  std::chrono::steady_clock::time_point m_statusShownAt {};
};
