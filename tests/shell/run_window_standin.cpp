#include "run_window_standin.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "foundation/AppState.h"
#include "foundation/StatusLog.h"

RunWindowStandIn::RunWindowStandIn(int delayMs, QWidget* parent) : QDialog(parent) {
  setObjectName("frmProcessing");
  setWindowTitle("Backup");
  lblStatus = new QLabel(this);
  lblStatus->setObjectName("lblStatus");
  lblStatus->setTextFormat(Qt::PlainText);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblStatus);
  Timer1.setObjectName("Timer1");
  Timer1.setSingleShot(true);
  Timer1.setInterval(delayMs);
  connect(&Timer1, &QTimer::timeout, this, &RunWindowStandIn::Timer1_Timer);
}

RunWindowStandIn::~RunWindowStandIn() { Timer1.stop(); }

void RunWindowStandIn::load() {
  if (m_loaded) return;
  m_loaded = true;
  // A window loaded while a cancel is pending closes at once.
  if (m_control.Cancelled()) unload();
}

void RunWindowStandIn::turnOffTimer(const SetState& set) {
  if (!m_loaded) {
    // Closed at once by a pending cancel: the run asked for never begins,
    // and the queue waiting for it must still hear that it ended.
    m_state.Finish();
    return;
  }
  m_armed = true;
  m_armedName = set.CurrentItem.ItemName;
  lblStatus->clear();
  Timer1.start();
}

void RunWindowStandIn::showModal() {
  if (!m_loaded || !m_armed) return;
  m_wasShown = true;
  exec();
}

void RunWindowStandIn::Timer1_Timer() {
  Timer1.stop();
  if (!m_armed) return;
  RunBackup();
}

void RunWindowStandIn::RunBackup() {
  const std::string name = m_armedName;
  m_runs.push_back(name);
  lblStatus->setText(QString::fromStdString("No backup engine: " + name + " was not backed up"));
  modGeneral::LogEvent("No backup engine: " + name + " was not backed up");
  m_armed = false;
  m_loaded = false;
  if (isVisible()) done(QDialog::Rejected);
  m_state.Finish();
}

void RunWindowStandIn::unload() {
  const bool wasArmed = m_armed;
  m_armed = false;
  m_loaded = false;
  Timer1.stop();
  if (isVisible()) done(QDialog::Rejected);
  // An armed run that never began still reports its end, so the queue goes on.
  if (wasArmed) m_state.Finish();
}

void RunWindowStandIn::showEvent(QShowEvent* e) {
  m_wasShown = true;
  QDialog::showEvent(e);
}

void RunWindowStandIn::closeEvent(QCloseEvent* e) {
  unload();
  QDialog::closeEvent(e);
}
