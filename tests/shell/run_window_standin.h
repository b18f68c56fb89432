#pragma once

#include <QDialog>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "shell/RunWindow.h"

class QLabel;

// Takes the run window's place in the shell's tests: an armed run records
// the set it was asked to run, logs that nothing was backed up and reports
// its end. It writes nothing to the set.
class RunWindowStandIn : public QDialog, public RunWindow {
  Q_OBJECT
 public:
  explicit RunWindowStandIn(int delayMs = 250, QWidget* parent = nullptr);
  ~RunWindowStandIn() override;

  void load() override;
  void turnOffTimer(const SetState& set) override;
  void showModal() override;
  bool isLoaded() const override { return m_loaded; }
  platform::RunControl& Control() override { return m_control; }
  const engine::RunState& State() const override { return m_state; }

  // The ItemName of the set each run was handed, in order.
  const std::vector<std::string>& Runs() const { return m_runs; }
  // True once the window has been shown.
  bool WasShown() const { return m_wasShown; }
  // Unloads the window; an armed run that has not begun still reports its end.
  void unload();

 public slots:
  void Timer1_Timer();

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void RunBackup();

  std::string m_armedName;
  QLabel* lblStatus = nullptr;
  QTimer Timer1;
  bool m_loaded = false;
  bool m_armed = false;
  bool m_wasShown = false;
  std::vector<std::string> m_runs;
  platform::RunControl m_control;
  engine::RunState m_state;
};
