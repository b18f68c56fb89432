#pragma once

#include <memory>
#include <string>

#include "foundation/ProgramStart.h"
#include "foundation/modBranding.h"
#include "foundation/modRegistry.h"
#include "platform/FormModel.h"
#include "platform/MsgBox.h"
#include "platform/RegStore.h"
#include "platform/ServiceMode.h"
#include "platform/TrayIcon.h"
#include "shell/ServiceControl.h"
#include "shell/StartMode.h"
#include "shell/WebsitePage.h"
#include "shell/frmMain.h"
#include "shell/frmSplash.h"
#include "run_window_standin.h"
#include "shell_support.h"
#include "version_sync_standin.h"

namespace shelltest {

inline void SaveSetting(const char* key, const std::string& value) {
  modRegistry::SaveRegistrySetting("Quillon", "Settings", key, value);
}
inline void SaveUser(const std::string& key, const std::string& value) {
  modRegistry::SaveUserSetting("Quillon", "Settings", key, value);
}
inline std::string User(const std::string& key, const std::string& def) {
  return modRegistry::GetUserSetting("Quillon", "Settings", key, def);
}

// A fresh program: no stored settings, the splash and the main window built
// but not loaded, the engine's stand-ins.
class WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    FreshState();
    shell::ResetStartMode();
    ResetProgramStart();
    platform::Forms::Reset();
    platform::ServiceMode = false;
    for (const std::string& hive : {platform::RegStore::MachineHivePath(), platform::RegStore::UserHivePath(),
                                    platform::RegStore::UserSettingsHivePath()})
      platform::fileops::RemoveFile(hive);
    shell::EndProgramNow() = [this](int code) { m_ended = code; };
    shell::End() = [this](int code) { m_end = code; };
    m_end.reset();
    m_ended.reset();
    m_modal.clear();
    m_events.clear();
    shell::ShowModal() = [this](QDialog& d) { m_modal.push_back(d.objectName().toStdString()); };
    shell::ServiceEventSink() = [this](const std::string& line) { m_events.push_back(line); };
    shell::WebsitePage().clear();
    // No test reaches the user's service manager.
    shell::StopServiceUnit() = [](std::string& reason) {
      reason = "no service manager in tests";
      return false;
    };
    shell::AskServiceUnit() = [] { return shell::ServiceUnitState {"", "", "no service manager in tests"}; };
    platform::tray_test::Reset();
    platform::tray_test::Script(false);
    platform::fileops::RemoveFile(platform::ProgramFolder() + "/quillon.lock");
    platform::ReleaseInstanceLock();
    // A start that is not the first: no language chooser, no help.
    SaveUser("Language", "English");
    SaveUser("showHelp", "0");
  }
  void TearDown() override {
    m_splash.reset();
    m_main.reset();
    platform::Forms::Reset();
    shell::ServiceEventSink() = nullptr;
    platform::tray_test::Reset();
    platform::ReleaseInstanceLock();
  }

  void Build() {
    m_main = std::make_unique<frmMain>(m_runWindow, m_versions);
    m_splash = std::make_unique<frmSplash>(*m_main);
  }
  // Loads the splash and lets its timer tick `ticks` times, as the program does.
  void Start(const std::string& commandLine, int ticks = 75) {
    shell::CommandLine() = commandLine;
    Build();
    platform::Forms::Load(*m_splash);
    EXPECT_TRUE(m_splash->Timer2.isActive());
    // The test gives the ticks itself.
    m_splash->Timer2.stop();
    if (!m_splash->StaysHidden()) m_splash->show();
    for (int i = 0; i < ticks; ++i) m_splash->Timer2_Timer();
  }
  // Loads only the main window.
  void LoadMain() {
    Build();
    modBranding::InitBranding();
    platform::Forms::Load(*m_main);
  }

  RunWindowStandIn m_runWindow {10};
  VersionSyncStandIn m_versions;
  std::unique_ptr<frmMain> m_main;
  std::unique_ptr<frmSplash> m_splash;
  std::optional<int> m_ended;  // ended before the event loop
  std::optional<int> m_end;    // End(): the loop quit
  std::vector<std::string> m_modal;
  std::vector<std::string> m_events;
};

inline void SetServiceSetting(bool on) {
  std::string reason;
  ASSERT_TRUE(shell::SetServiceActive(on, reason)) << reason;
}

}  // namespace shelltest
