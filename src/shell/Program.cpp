#include "shell/Program.h"

#include <memory>

#include <QApplication>

#include "engine/ShellServices.h"
#include "engine/VersionRotation.h"
#include "engine/frmProcessing.h"
#include "foundation/BackupItem.h"
#include "foundation/ProgramStart.h"
#include "ftp/frmFTPBrowse.h"
#include "shell/RunWindow.h"
#include "shell/StartMode.h"
#include "shell/VersionSync.h"
#include "shell/frmMain.h"
#include "shell/frmSplash.h"

namespace shell {
namespace {

// The backup engine's run window, as the scheduler and the Backup command
// drive it.
class EngineRunWindow : public RunWindow {
 public:
  void load() override { m_window.load(); }
  void turnOffTimer() override { m_window.turnOffTimer(); }
  void showModal() override { m_window.showModal(); }
  bool isLoaded() const override { return m_window.isLoaded(); }

 private:
  frmProcessing m_window;
};

// The engine's version rotation, which the catalogue starts after loading a
// set that keeps more versions than it asks for.
class EngineVersionSync : public VersionSync {
 public:
  void SyncVersions(std::vector<std::string>& arrVersions, int iKeep, int iQuantity, std::string& prjData) override {
    engine::SyncVersions(arrVersions, iKeep, iQuantity, prjData);
  }
};

// What the run and its window need of the main window.
class MainWindowServices : public engine::ShellServices {
 public:
  explicit MainWindowServices(frmMain& main) : m_main(main) {}

  void SetSelectedRowStatus(const std::string& status, int colour) override {
    SetCatalogue& catalogue = m_main.Core().Catalogue();
    const int row = catalogue.Selected();
    catalogue.SetSubItem(row, kStatus, status);
    catalogue.SetRed(row, colour == 255);
  }
  modGeneral::SetRowView& SetRows() override { return m_main; }
  bool LoadBackup(bool fromCache, const std::string& name) override {
    std::string backupName = name;
    return m_main.LoadBackup(fromCache, backupName);
  }
  void DueScan(bool writeLogLine) override { m_main.Core().Queue().DueScan(writeLogLine); }
  bool MainWindowVisible() const override { return m_main.isVisible(); }
  bool MainWindowMinimized() const override { return m_main.isMinimized(); }
  void RestoreMainWindow() override {
    if (ProgramStart().MainWindowState == 2)
      m_main.showMaximized();
    else
      m_main.showNormal();
  }
  void MinimizeAndHideMainWindow() override {
    m_main.showMinimized();
    m_main.hide();
  }

 private:
  frmMain& m_main;
};

}  // namespace

void RegisterWindowDesigns() {
  // The run window's constructor builds its design only: no timer runs and
  // no backup starts until it is loaded.
  platform::Forms::RegisterDesign("frmProcessing", [] { return std::make_unique<frmProcessing>(); }, true);
  platform::Forms::RegisterDesign("frmFTPBrowse", [] { return std::make_unique<frmFTPBrowse>(); }, true);
  platform::Forms::RegisterDesign("frmFTPNewFolder", [] { return std::make_unique<frmFTPNewFolder>(); }, true);
}

int RunProgram(int argc, char** argv) {
  QApplication app(argc, argv);
  std::string line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
  CommandLine() = line;
  RegisterWindowDesigns();

  EngineRunWindow runWindow;
  EngineVersionSync versions;
  frmMain main(runWindow, versions);
  MainWindowServices services(main);
  engine::SetShellServices(&services);
  frmSplash splash(main);
  platform::Forms::Load(splash);
  if (!splash.StaysHidden()) splash.show();
  const int rc = app.exec();
  engine::SetShellServices(nullptr);
  return rc;
}

}  // namespace shell
