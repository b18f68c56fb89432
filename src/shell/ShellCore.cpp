/*
 * Binds the catalogue and the run queue together: the core is the queue's host, reading and
 * changing catalogue rows, and the catalogue's rotation sink, handing each request to the queue.
 */
#include "shell/ShellCore.h"

// m_catalogue gets *this as its RotationRequests. TakenThisMinute is set in the body, after
// m_queue exists.
ShellCore::ShellCore(CatalogueHost& view, VersionSync& versions, RunWindow& runWindow, QTimer& tmrProcessSchedule,
                     QTimer& timSchedule, std::function<bool()> mainWindowVisible)
    : m_view(view),
      m_versions(versions),
      m_catalogue(view, *this),
      m_runWindow(runWindow),
      m_mainWindowVisible(std::move(mainWindowVisible)),
      m_queue(*this, tmrProcessSchedule, timSchedule) {
  // A set the scan has queued shows its next run after this minute.
  m_catalogue.TakenThisMinute = [this](const std::string& name) { return m_queue.TakenThisMinute(name); };
}

std::string ShellCore::RowText(int index) const {
  if (index < 1 || index > m_catalogue.RowCount()) return {};
  return m_catalogue.Row(index).text;
}

std::optional<std::int64_t> ShellCore::NextRunMinuteOf(int index) const {
  if (index < 1 || index > m_catalogue.RowCount()) return std::nullopt;
  return m_catalogue.Row(index).nextRunMinute;
}

// A queued set shows no next run and "Running..." as its location.
void ShellCore::MarkQueued(int index) {
  m_catalogue.SetSubItem(index, kNextRunTime, "");
  m_catalogue.SetSubItem(index, kNextLocation, "Running...");
}

bool ShellCore::LoadBackup(const std::string& name) {
  std::string n = name;
  return m_catalogue.LoadBackup(false, n);
}

// Keep and count are dropped; the queue gets only the name and the set text.
void ShellCore::QueueRotation(const std::string& name, int /*iKeep*/, int /*iQuantity*/, const std::string& text) {
  m_queue.QueueRotation(name, text);
}

// The set is reloaded only when the finished set is the selected row.
void ShellCore::RotationFinished(const std::string& name) {
  const int row = m_catalogue.Selected();
  if (row == 0 || m_catalogue.Row(row).text != name) return;
  std::string n = name;
  m_catalogue.LoadBackup(false, n);
}

void ShellCore::SetRecorded(const std::string& name) {
  std::string selected;
  // LoadBackup fills selected with the selected row's name. With no selection it stays empty, so
  // CheckRotation runs for any name.
  if (m_catalogue.Selected()) m_catalogue.LoadBackup(false, selected);
  if (selected != name) m_catalogue.CheckRotation(name);
}
