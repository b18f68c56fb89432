#pragma once

#include <QTimer>
#include <functional>

#include "shell/RunQueue.h"
#include "shell/SetCatalogue.h"
#include "shell/VersionSync.h"

class RunWindow;

// The main window's work apart from its widgets: the set catalogue and the
// scheduler's run queue over it. The window draws the rows and the file
// view (CatalogueHost) and owns the timers; everything here can run without
// a window.
class ShellCore : public QueueHost, private RotationRequests {
 public:
  ShellCore(CatalogueHost& view, VersionSync& versions, RunWindow& runWindow, QTimer& tmrProcessSchedule,
            QTimer& timSchedule, std::function<bool()> mainWindowVisible);

  SetCatalogue& Catalogue() { return m_catalogue; }
  const SetCatalogue& Catalogue() const { return m_catalogue; }
  RunQueue& Queue() { return m_queue; }
  const RunQueue& Queue() const { return m_queue; }

  // QueueHost
  int RowCount() const override { return m_catalogue.RowCount(); }
  std::string RowText(int index) const override;
  std::optional<std::int64_t> NextRunMinuteOf(int index) const override;
  void MarkQueued(int index) override;
  void RefreshNextRun(int index) override { m_catalogue.RefreshNextRun(index); }
  bool LoadBackup(const std::string& name) override;
  void LoadBackupSets(int id) override { m_catalogue.LoadBackupSets(id); }
  int SelectedSetIndex() const override { return m_catalogue.SelectedSetIndex(); }
  bool MainWindowVisible() const override { return m_mainWindowVisible && m_mainWindowVisible(); }
  RunWindow& ProcessingWindow() override { return m_runWindow; }
  VersionSync& Versions() override { return m_versions; }
  void RotationFinished(const std::string& name) override;
  void ShowQueueNote(const std::string& text) override { m_view.ShowStatusNote(text); }

  // A run has recorded its outcome in the named set's file: the selected
  // set is loaded afresh (its rotation queued when due), and so is the
  // run's own set's rotation when that set is not the one shown.
  void SetRecorded(const std::string& name);

 private:
  void QueueRotation(const std::string& name, int iKeep, int iQuantity, const std::string& text) override;

  CatalogueHost& m_view;
  VersionSync& m_versions;
  SetCatalogue m_catalogue;
  RunWindow& m_runWindow;
  std::function<bool()> m_mainWindowVisible;
  RunQueue m_queue;
};
