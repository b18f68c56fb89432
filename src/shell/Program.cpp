#include "shell/Program.h"

#include <memory>
#include <string>
#include <string_view>

#include <QApplication>

#include "controls/Messages.h"
#include "editor/frmAddFTP.h"
#include "editor/frmEmailAdd.h"
#include "editor/frmFilesAndDirectories.h"
#include "editor/frmLanAdd.h"
#include "editor/frmSettings.h"
#include "editor/frmTimeStampSettings.h"
#include "editor/frmWizard.h"
#include "engine/VersionRotation.h"
#include "engineview/frmProcessing.h"
#include "foundation/AppState.h"
#include "foundation/BackupItem.h"
#include "foundation/ProgramStart.h"
#include "foundation/modBranding.h"
#include "platform/SerialWriter.h"
#include "restoreview/RestoreWindows.h"
#include "restoreview/frmDecrypt.h"
#include "restoreview/frmExtract.h"
#include "restoreview/frmRestoreToNew.h"
#include "restoreview/frmRestoring.h"
#include "restoreview/frmSelectFiles.h"
#include "restoreview/frmVersions.h"
#include "restoreview/frmWarning.h"
#include "shell/Form8.h"
#include "ftpview/frmFTPBrowse.h"
#include "shell/RunListener.h"
#include "shell/RunWindow.h"
#include "shell/ServiceControl.h"
#include "shell/ShellRules.h"
#include "shell/StartMode.h"
#include "shell/VersionSync.h"
#include "shell/frmMain.h"
#include "shell/frmAbout.h"
#include "shell/frmLanguage.h"
#include "shell/frmPrefs2.h"
#include "shell/frmSplash.h"
#include "shell/frmStillRunning.h"
#include "shell/frmWebsite.h"

namespace shell {
namespace {

// The backup engine's run window, as the scheduler and the Backup command
// drive it.
class EngineRunWindow : public RunWindow {
 public:
  void load() override { m_window.load(); }
  void turnOffTimer(const SetState& set) override { m_window.turnOffTimer(set); }
  void showModal() override { m_window.showModal(); }
  bool isLoaded() const override { return m_window.isLoaded(); }
  void closeIfFinished() override { m_window.closeIfFinished(); }
  platform::RunControl& Control() override { return m_window.Run().Control(); }
  const engine::RunState& State() const override { return m_window.Run().State(); }
  frmProcessing& Window() { return m_window; }

 private:
  frmProcessing m_window;
};

// The engine's version rotation, which the run queue starts as a job once a
// set that keeps more versions than it asks for was loaded or has run.
class EngineVersionSync : public VersionSync {
 public:
  void RotateSet(const std::string& name) override { engine::RotateSetVersions(name); }
};

// What the editor windows are built with when only their design is read.
class DesignOnlyHost : public editor::EditorHost, public editor::TimeStampLabelsOwner {
 public:
  void setNewItem(bool) override {}
  void setModified(bool) override {}
  void reloadSelecting(const std::string&) override {}
  const SetState& LoadedSet() const override { return m_none; }
  editor::TimeStampLabels& Labels() override { return m_labels; }

 private:
  editor::TimeStampLabels m_labels;
  SetState m_none;
};

DesignOnlyHost& designHost() {
  static DesignOnlyHost host;
  return host;
}

}  // namespace

// Each registration stays on one line with its window's name, so a search
// for a window's name finds where it is registered.
// clang-format off
void RegisterWindowDesigns() {
  // The run window's constructor builds its design only: no timer runs and
  // no backup starts until it is loaded.
  platform::Forms::RegisterDesign("frmProcessing", [] { return std::make_unique<frmProcessing>(); }, true);
  // The restore's windows; none reads, starts or shows anything until loaded.
  platform::Forms::RegisterDesign("frmVersions", [] { return std::make_unique<frmVersions>(); }, true);
  platform::Forms::RegisterDesign("frmRestoreToNew", [] { return std::make_unique<frmRestoreToNew>(); }, true);
  platform::Forms::RegisterDesign("frmSelectFiles", [] { return std::make_unique<frmSelectFiles>(); }, true);
  platform::Forms::RegisterDesign("frmRestoring", [] { return std::make_unique<frmRestoring>(); }, true);
  platform::Forms::RegisterDesign("frmWarning", [] { return std::make_unique<frmWarning>(); }, true);
  platform::Forms::RegisterDesign("frmExtract", [] { return std::make_unique<frmExtract>(); }, true);
  platform::Forms::RegisterDesign("frmDecrypt", [] { return std::make_unique<frmDecrypt>(); }, true);
  platform::Forms::RegisterDesign("frmWizard", [] { return std::make_unique<frmWizard>(designHost()); }, true);
  // The properties window translates itself when it is activated, not when it loads.
  platform::Forms::RegisterDesign("frmSettings", [] { return std::make_unique<frmSettings>(designHost()); }, false);
  platform::Forms::RegisterDesign("frmLanAdd", [] { return std::make_unique<frmLanAdd>(); }, true);
  platform::Forms::RegisterDesign("frmTimeStampSettings", [] { return std::make_unique<frmTimeStampSettings>(designHost()); }, true);
  // The shell's own windows; the about box, the help launcher and the
  // website window are never translated.
  platform::Forms::RegisterDesign("frmStillRunning", [] { return std::make_unique<frmStillRunning>(); }, true);
  platform::Forms::RegisterDesign("frmPrefs2", [] { return std::make_unique<frmPrefs2>(); }, true);
  platform::Forms::RegisterDesign("frmLanguage", [] { return std::make_unique<frmLanguage>(); }, true);
  platform::Forms::RegisterDesign("frmAbout", [] { return std::make_unique<frmAbout>(); }, false);
  platform::Forms::RegisterDesign("Form8", [] { return std::make_unique<Form8>(); }, false);
  platform::Forms::RegisterDesign("frmWebsite", [] { return std::make_unique<frmWebsite>(); }, false);
  platform::Forms::RegisterDesign("frmAddFTP", [] { return std::make_unique<frmAddFTP>(); }, true);
  platform::Forms::RegisterDesign("frmEmailAdd", [] { return std::make_unique<frmEmailAdd>(); }, true);
  // Nothing opens the folder tree yet; a caller names itself in CalledBy.
  platform::Forms::RegisterDesign("frmFilesAndDirectories", [] { return std::make_unique<frmFilesAndDirectories>(); }, true);
  platform::Forms::RegisterDesign("frmFTPBrowse", [] { return std::make_unique<frmFTPBrowse>(); }, true);
  platform::Forms::RegisterDesign("frmFTPNewFolder", [] { return std::make_unique<frmFTPNewFolder>(); }, true);
}
// clang-format on

void WireControlMessages() {
  controls::setMessageLookup([](std::string_view key) {
    const std::string k(key);
    std::string text = App().Languages.getMessages(k);
    // The table has slots only for the program's own messages; the
    // controls' keys can come from the loaded language alone.
    return text.empty() ? App().Languages.GetTranslation(k) : text;
  });
}

int RunProgram(int argc, char** argv) {
  QApplication app(argc, argv);
  // The program lives on in the tray with no window open; only End() quits.
  app.setQuitOnLastWindowClosed(false);
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  CommandLine() = line;
  // Before any window is built: every window and the mail dispatch name the
  // program by these.
  modBranding::InitBranding();
  RegisterWindowDesigns();
  WireControlMessages();

  EngineRunWindow runWindow;
  EngineVersionSync versions;
  frmMain main(runWindow, versions);
  // The shell follows the run by its announcements; the run never calls it.
  RunListener runListener(main);
  runListener.Listen(runWindow.Window().Run().State());
  runListener.Follow(runWindow.Window());
  // Signals stand for the service manager's requests and the session's end.
  SignalBridge signalBridge;
  QObject::connect(&signalBridge, &SignalBridge::signalReceived, &main, &frmMain::OnSignal);
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &main, [&main] { main.RequestClose(kCloseSessionEnd); });
  frmSplash splash(main);
  platform::Forms::Load(splash);
  if (!splash.StaysHidden()) splash.show();
  const int rc = app.exec();
  restore::DestroyWindows();
  // Every set file save still queued is written before the program ends.
  platform::DrainWriter();
  return rc;
}

}  // namespace shell
