#pragma once

#include <string>
#include <vector>

#include <QWidget>

#include "platform/FormModel.h"
#include "restore/OverwritePrompt.h"
#include "restore/RestoreRequest.h"
#include "restore/RestoreRun.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

// The restore window: starts the restore a quarter of a second after the
// hand-over, shows its progress, offers Pause, Minimize and Cancel, and
// closes by a countdown from 15 once the restore has ended. The run is a
// member; Cancel only raises the cancel flag and hides the window, so the
// run on the stack keeps everything it uses.
class frmRestoring : public QWidget,
                     public platform::Form,
                     private restore::RestoreStatusSink,
                     private OverwritePrompt {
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

  void turnOffOnTopTimer();
  void turnOnOnTopTimer();

  void Form_Load() override;
  void Form_Unload() override;

 public slots:
  void Timer1_Timer();
  void Timer3_Timer();
  void tmrClose_Timer();
  void cmdPause_Click();
  void cmdMin_Click();
  void cmdClose_Click();

 public:
  QLabel* lblLabel;
  QPlainTextEdit* lblStatus;
  QLabel* lblTime;
  QPushButton* cmdPause;
  QPushButton* cmdMin;
  QPushButton* cmdClose;
  QTimer* Timer1;
  QTimer* Timer2;
  QTimer* Timer3;
  QTimer* tmrClose;

 protected:
  void changeEvent(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void ShowStatus(const std::string& text) override;
  void EnableClose() override;
  void FirstCountdownStep() override;
  int ask(const OverwriteQuestion& question) override;

  void designValues();
  void stopTimers();
  void release();

  restore::RestoreRun m_run;
  RestoreRequest m_request;
  bool m_busy = false;
};
