#include "shell/ShellCore.h"

ShellCore::ShellCore(CatalogueHost& view, VersionSync& versions, RunWindow& runWindow, QTimer& tmrProcessSchedule,
                     QTimer& timSchedule, std::function<bool()> mainWindowVisible)
    : m_catalogue(view, versions),
      m_runWindow(runWindow),
      m_mainWindowVisible(std::move(mainWindowVisible)),
      m_queue(*this, tmrProcessSchedule, timSchedule) {}

std::string ShellCore::RowText(int index) const {
  if (index < 1 || index > m_catalogue.RowCount()) return {};
  return m_catalogue.Row(index).text;
}

std::optional<std::int64_t> ShellCore::NextRunMinuteOf(int index) const {
  if (index < 1 || index > m_catalogue.RowCount()) return std::nullopt;
  return m_catalogue.Row(index).nextRunMinute;
}

void ShellCore::MarkQueued(int index) {
  m_catalogue.SetSubItem(index, kNextRunTime, "");
  m_catalogue.SetSubItem(index, kNextLocation, "Running...");
}

bool ShellCore::LoadBackup(const std::string& name) {
  std::string n = name;
  return m_catalogue.LoadBackup(false, n);
}
