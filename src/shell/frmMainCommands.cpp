// The main window's commands, its tray icon, its closing rules and the
// service events.
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QWindow>
#include <QTreeWidget>

#include <csignal>

#include "foundation/AppState.h"
#include "foundation/BackupItem.h"
#include "foundation/ErrorIn.h"
#include "foundation/Paths.h"
#include "foundation/ProgramIcon.h"
#include "foundation/ProgramStart.h"
#include "foundation/StatusLog.h"
#include "foundation/modLanguages.h"
#include "foundation/modRegistry.h"
#include "platform/DoEvents.h"
#include "platform/MsgBox.h"
#include "platform/ProgramFolder.h"
#include "platform/QtString.h"
#include "platform/ServiceMode.h"
#include "platform/TextUtil.h"
#include "platform/TrayIcon.h"
#include "platform/versioninfo.h"
#include "shell/RunWindow.h"
#include "shell/LoadedSet.h"
#include "shell/AddRemove.h"
#include "shell/Form8.h"
#include "shell/ServiceControl.h"
#include "shell/ShellRules.h"
#include "shell/StartMode.h"
#include "shell/WebsitePage.h"
#include "shell/frmAbout.h"
#include "shell/frmLanguage.h"
#include "shell/frmMain.h"

#include "restoreview/RestoreWindows.h"
#include "shell/frmPrefs2.h"
#include "shell/frmStillRunning.h"
#include "shell/frmWebsite.h"
#include "windows/SettingsQuestion.h"

namespace {

// Handles the main window's commands, its tray icon, how it closes, and the signals and service
// events that end or pause the program. Child windows (preferences, language chooser, about,
// website, still-running reminder, help launcher) are created on first use and kept for the rest
// of the run. Every close goes through RequestClose: Form_QueryUnload asks shell::DecideClose, a
// running backup defers the unload through afterRunEnds, and unloadAndEnd marks the window as
// unloading while the form is unloaded. Form_Unload saves the column widths, unloads the other
// windows and stops the timers. ReallyExit, ServiceSystemClose, m_unloading and m_afterRun are
// shared between these steps, and platform::ServiceMode changes how the tray, the close rule and
// signals behave.
std::string Msg(const char* key) { return App().Languages.getMessages(key); }
// Returns "0" both when the key is missing and when the registry read fails inside guarded,
// because v keeps its initial value.
std::string setting(const char* key) {
  std::string v = "0";
  guarded("frmMain.setting", NoArgs,
          [&] { v = modRegistry::GetRegistrySetting(QUILLON_PRODUCT_NAME, "Settings", key, "0"); });
  return v;
}

// The windows the unload step unloads, in its order.
const char* const kUnloadOrder[] = {
    "Form8",           "frmAbout",    "frmAddFTP", "frmEmailAdd",     "frmFilesAndDirectories", "frmFTPBrowse",
    "frmFTPNewFolder", "frmLanAdd",   "frmPrefs2", "frmProcessing",   "frmRestoreToNew",        "frmRestoring",
    "frmSck",          "frmSettings", "frmSplash", "frmStillRunning", "frmTimeStampSettings",   "frmVersions",
    "frmWarning",      "frmWizard"};

// A stored width is the pixel width times this factor: a 120-pixel column is saved as "1800".
constexpr int kTwipsPerPixel = 15;

}  // namespace

// ---------------------------------------------------------------- windows

frmPrefs2& frmMain::Prefs() {
  // The signal is connected only when the window is first made, so a change made in preferences
  // refreshes the toolbar and Run menu check marks once, not once per opening.
  if (!m_prefs) {
    m_prefs = std::make_unique<frmPrefs2>();
    connect(m_prefs.get(), &frmPrefs2::runAtStartupChanged, this, &frmMain::ShowStartState);
  }
  return *m_prefs;
}
frmLanguage& frmMain::LanguageChooser() {
  // Like the other accessors here, the window is built on first use and owned by its unique_ptr
  // until the main window goes.
  if (!m_language) m_language = std::make_unique<frmLanguage>();
  return *m_language;
}
frmAbout& frmMain::About() {
  if (!m_about) m_about = std::make_unique<frmAbout>();
  return *m_about;
}
frmWebsite& frmMain::Website() {
  if (!m_website) m_website = std::make_unique<frmWebsite>();
  return *m_website;
}
frmStillRunning& frmMain::StillRunning() {
  if (!m_stillRunning) {
    m_stillRunning = std::make_unique<frmStillRunning>();
    // ReallyExit is cleared first, so Form_QueryUnload reads chkAlwaysExit and chkNoShow and the
    // close rule decides as for an ordinary unload.
    m_stillRunning->UnloadMain = [this] {
      ReallyExit = false;
      RequestClose(shell::kCloseUnload);
    };
    // Lets the reminder know whether the tray icon is currently shown.
    m_stillRunning->InTray = [this] { return m_tray->IsUp(); };
  }
  return *m_stillRunning;
}
Form8& frmMain::HelpLauncher() {
  if (!m_help) m_help = std::make_unique<Form8>();
  return *m_help;
}

// If the form does not end up loaded, nothing is shown; raise and activateWindow also bring an
// already open window to the front.
void frmMain::showModeless(QWidget& window, platform::Form& form) {
  platform::Forms::Load(form);
  if (!platform::Forms::IsLoaded(form)) return;
  window.show();
  window.raise();
  window.activateWindow();
}

// ---------------------------------------------------------------- tray

bool frmMain::tmrTrayIcon_Timer() {
  // Returns whether the icon is up. Modify is tried first and Add only when it fails; a null
  // window icon falls back to the style's drive icon. The timer then rechecks every 15 s when the
  // icon is up and retries every 5 s when it is not.
  bool up = false;
  guarded("frmMain.tmrTrayIcon_Timer", NoArgs, [&] {
    // A service has no desktop to show an icon on.
    if (platform::ServiceMode) {
      // In service mode the timer keeps a 15 s interval and the function returns false without
      // touching the icon.
      tmrTrayIcon.setInterval(15000);
      return;
    }
    const QString tip = QUILLON_PRODUCT_NAME;
    up = m_tray->Modify(tip);
    if (!up)
      up = m_tray->Add(windowIcon().isNull() ? style()->standardIcon(QStyle::SP_DriveHDIcon) : windowIcon(), tip,
                       mnuTray);
    tmrTrayIcon.setInterval(up ? 15000 : 5000);
  });
  return up;
}

void frmMain::HideToTray() {
  // The window is hidden only when the tray icon can bring it back; otherwise it is only
  // minimised.
  if (m_tray->IsUp()) hide();
  else showMinimized();
}

// X carries the tray's value rather than a position (wireCommands passes it in that way); Button,
// Shift and Y are not read. 7710 or 7755 pops the tray menu with Open as its default; 7725 shows
// and focuses the window; any other value does nothing.
void frmMain::pctTray_MouseDown(int Button, int Shift, float X, float Y) {
  guarded(
      "frmMain.pctTray_MouseDown(Button,Shift,X,Y)",
      [&] {
        return Args {Button, Shift, double(X), double(Y)};
      },
      [&] {
        const int x = static_cast<int>(X);
        if (x == 7710 || x == 7755) {
          mnuTray->setDefaultAction(mnuTrayOpen);
          // An open menu is not popped a second time.
          if (!mnuTray->isVisible()) mnuTray->popup(QCursor::pos());
        } else if (x == 7725) {
          if (!isVisible()) {
            show();
            // Hide is only offered while the window is visible.
            mnuTrayHide->setEnabled(true);
          }
          raise();
          activateWindow();
        }
      });
}

void frmMain::mnuTrayOpen_Click() {
  guarded("frmMain.mnuTrayOpen_Click", NoArgs, [&] {
    // Restores maximised when MainWindowState is 2, normal otherwise; only a hidden or minimised
    // window is restored, but it is always raised.
    if (!isVisible() || isMinimized()) {
      if (ProgramStart().MainWindowState == 2) showMaximized();
      else showNormal();
      mnuTrayHide->setEnabled(true);
    }
    raise();
    activateWindow();
  });
}

void frmMain::mnuTrayHide_Click() {
  guarded("frmMain.mnuTrayHide_Click", NoArgs, [&] {
    // Only a window the user can see keeps this one up: the splash stays
    // loaded, hidden, for the whole run.
    for (platform::Form* f : platform::Forms::Loaded()) {
      // The main window itself is skipped; only other forms with a visible widget stop the hide.
      if (f == this) continue;
      const QWidget* w = f->FormWidget();
      if (w && w->isVisible()) {
        raise();
        activateWindow();
        return;
      }
    }
    // Hide is disabled while the window is away, and the reminder appears only when both settings
    // are still "0".
    HideToTray();
    mnuTrayHide->setEnabled(false);
    if (setting("chkAlwaysExit") == "0" && setting("chkNoShow") == "0") showModeless(StillRunning(), StillRunning());
  });
}

void frmMain::mnuTrayClose_Click() {
  guarded("frmMain.mnuTrayClose_Click", NoArgs, [&] {
    // ReallyExit set before the request marks this as a forced exit, so the close rule skips the
    // user's exit settings.
    ReallyExit = true;
    RequestClose(shell::kCloseUnload);
  });
}

// ---------------------------------------------------------------- closing

void frmMain::closeEvent(QCloseEvent* e) {
  // The window goes only through the close rule and the unload step.
  e->ignore();
  // The event is always ignored, so Qt never closes the window itself. During an unload, the close
  // that the unload causes is dropped instead of starting a second request.
  if (!m_unloading) RequestClose(shell::kCloseBox);
}

// Turns the close reason and state into shell::CloseInputs and applies the decision: it may change
// ReallyExit, hide to the tray, log an ignored session end or show the reminder. Cancel comes back
// as 1 or 0.
void frmMain::Form_QueryUnload(int& Cancel, int UnloadMode) {
  guarded(
      "frmMain.Form_QueryUnload(Cancel,UnloadMode)",
      [&] {
        return Args {Cancel, UnloadMode};
      },
      [&] {
        shell::CloseInputs in;
        in.reason = UnloadMode;
        in.serviceMode = platform::ServiceMode;
        in.reallyExit = ReallyExit;
        if (!ReallyExit) {
          in.alwaysExit = setting("chkAlwaysExit");
          in.noShow = setting("chkNoShow");
        }
        const shell::CloseDecision d = shell::DecideClose(in);
        ReallyExit = d.reallyExit;
        // Cleared on every close query, so Form_Unload's early return applies only if the flag is
        // set again after this point.
        ServiceSystemClose = false;
        if (d.sessionIgnored) modGeneral::LogEvent("Session end ignored in service mode");
        if (d.hide) {
          HideToTray();
          mnuTrayHide->setEnabled(false);
        }
        if (d.showReminder) showModeless(StillRunning(), StillRunning());
        Cancel = d.cancel ? 1 : 0;
      });
}

// Returns true only when the unload ran now. It returns false when already unloading, not loaded,
// cancelled by the close rule, or deferred until the running backup ends; a deferred unload runs
// later without asking the close rule again.
bool frmMain::RequestClose(int reason) {
  if (m_unloading || !platform::Forms::IsLoaded(*this)) return false;
  int cancel = 0;
  Form_QueryUnload(cancel, reason);
  if (cancel) return false;
  if (m_core.Queue().RunInProgress()) {
    afterRunEnds([this] { unloadAndEnd(); });
    return false;
  }
  unloadAndEnd();
  return true;
}

void frmMain::unloadAndEnd() {
  // The flag makes re-entry a no-op, and closeEvent checks it so the close fired during Unload
  // does not call RequestClose again.
  if (m_unloading) return;
  m_unloading = true;
  platform::Forms::Unload(*this);
  m_unloading = false;
}

// With no run in progress, then runs at once. Otherwise it is stored, replacing any action already
// waiting, so only the latest runs. Only the first call cancels the run and starts a 100 ms poll
// plus a 60 s guard. Whichever fires first stops both timers and runs the stored action.
void frmMain::afterRunEnds(std::function<void()> then) {
  if (!m_core.Queue().RunInProgress()) {
    then();
    return;
  }
  // True when an earlier call is still waiting; then only the stored action is swapped and the
  // timers keep going.
  const bool waiting = static_cast<bool>(m_afterRun);
  m_afterRun = std::move(then);
  if (waiting) return;
  m_core.ProcessingWindow().Control().Cancel();
  modGeneral::LogEvent("Closing after the running backup is cancelled");
  auto finish = [this] {
    m_runEndPoll.stop();
    m_runEndGuard.stop();
    // The action is moved out and the member cleared before the call, so an action that calls
    // afterRunEnds again starts a fresh wait.
    auto then2 = std::move(m_afterRun);
    m_afterRun = nullptr;
    if (then2) then2();
  };
  m_runEndPoll.setInterval(100);
  m_runEndGuard.setSingleShot(true);
  m_runEndGuard.setInterval(60000);
  // Earlier connections are dropped so a later wait does not run finish twice per tick.
  disconnect(&m_runEndPoll, nullptr, this, nullptr);
  disconnect(&m_runEndGuard, nullptr, this, nullptr);
  connect(&m_runEndPoll, &QTimer::timeout, this, [this, finish] {
    if (!m_core.Queue().RunInProgress()) finish();
  });
  // After 60 000 ms the action runs even if the queue still reports a run in progress.
  connect(&m_runEndGuard, &QTimer::timeout, this, finish);
  m_runEndPoll.start();
  m_runEndGuard.start();
}

void frmMain::Form_Unload() {
  // Column keys count from 1: a user-set first column 150 px wide is saved as BackupSetColumn1 =
  // "2250". Nothing is saved unless the widths were shown.
  guarded(
      "frmMain.Form_Unload(Cancel)", [&] { return Args {0}; },
      [&] {
        // Only widths the user set: a fitted width stored would hold the
        // column at it for good.
        for (int i = 1; m_columnWidthsShown && i <= lstBackupSet->columnCount(); ++i)
          if (i - 1 < static_cast<int>(m_columnSetByUser.size()) && m_columnSetByUser[static_cast<size_t>(i - 1)])
            modRegistry::SaveUserSetting(QUILLON_PRODUCT_NAME, "Settings", "BackupSetColumn" + std::to_string(i),
                                         std::to_string(lstBackupSet->columnWidth(i - 1) * kTwipsPerPixel));
        // A restore in progress is cancelled first, as by its own Cancel button.
        restore::UnloadWindows();
        // Windows in kUnloadOrder that are not loaded are skipped.
        for (const char* name : kUnloadOrder)
          if (platform::Form* f = platform::Forms::FindLoaded(name)) platform::Forms::Unload(*f);
        // Stopped so that no timer fires into a window that is being torn down.
        for (QTimer* t : {&tmrScheduler, &tmrProcessSchedule, &timSchedule, &tmrTrayIcon, &mailTimer}) t->stop();
        // When set, the tray icon stays, no close is logged and the program does not end here.
        if (ServiceSystemClose) {
          ServiceSystemClose = false;
          return;
        }
        m_tray->Remove();
        modGeneral::LogEvent(App().ProgramName + " closed");
        ReallyExit = false;
        shell::End()(0);
      });
}

// ---------------------------------------------------------------- service

void frmMain::Win2KService_Start(bool& Success) {
  // Setting ServiceMode makes the tray timer leave the icon alone and passes service mode to the
  // close rule.
  Success = true;
  platform::ServiceMode = true;
}

void frmMain::Win2KService_Stop() {
  std::int32_t number = 0;
  std::string description;
  // Runs only if guarded reports a failure; it keeps the error number and text for the service log
  // below, e.g. number 5 with text "X" gives "[5] X".
  const auto failure = [&] {
    number = Err().Number;
    description = Err().Description;
    return Args {};
  };
  const bool ok = guarded("frmMain.Win2KService_Stop", failure, [&] {
    // Set at once so any close request made before the run ends is treated as a forced exit.
    ReallyExit = true;
    // The service stays a service until its running backup has ended, so
    // nothing in between waits on a box that nobody sees.
    afterRunEnds([this] {
      // Cleared just before closing, so the close rule sees a plain forced exit rather than a
      // service one.
      platform::ServiceMode = false;
      ReallyExit = true;
      RequestClose(shell::kCloseUnload);
    });
  });
  if (!ok) shell::LogServiceEvent(109, 1, "[" + std::to_string(number) + "] " + description);
}

// Pause, continue and control requests are accepted and do nothing; the success flag is left as
// given.
void frmMain::Win2kService_Pause(bool&) {}
void frmMain::Win2kService_Continue(bool&) {}
void frmMain::Win2kService_Control(const std::string&) {}

void frmMain::OnSignal(int signo) {
  // Before the main window is loaded, only SIGTERM and SIGINT act, and they end the program at
  // once.
  if (!platform::Forms::IsLoaded(*this)) {
    // Still on the splash: nothing to save yet.
    if (signo == SIGTERM || signo == SIGINT) shell::End()(0);
    return;
  }
  bool success = true;
  // In service mode, SIGTERM and SIGINT stop the service, SIGUSR1 and SIGUSR2 reach the empty
  // pause and continue handlers, and SIGHUP is a session end; the success value is not used
  // afterwards.
  if (platform::ServiceMode) {
    switch (signo) {
      case SIGTERM:
      case SIGINT: Win2KService_Stop(); break;
      case SIGUSR1: Win2kService_Pause(success); break;
      case SIGUSR2: Win2kService_Continue(success); break;
      case SIGHUP: RequestClose(shell::kCloseSessionEnd); break;
      default: break;
    }
    return;
  }
  // On the desktop, SIGTERM and SIGINT request a terminate close, SIGHUP a session-end close, and
  // every other signal is ignored.
  if (signo == SIGTERM || signo == SIGINT) RequestClose(shell::kCloseTerminate);
  if (signo == SIGHUP) RequestClose(shell::kCloseSessionEnd);
}

// ---------------------------------------------------------------- commands

void frmMain::wireCommands() {
  // Connects an action's triggered signal to a member slot on this window.
  auto on = [this](QAction* a, auto slot) { connect(a, &QAction::triggered, this, slot); };
  on(mnuFileNewItem, &frmMain::mnuFileNewItem_Click);
  on(mnuFileRestore, &frmMain::mnuFileRestore_Click);
  on(mnuFileDelete, &frmMain::mnuFileDelete_Click);
  on(mnuFileSettings, &frmMain::mnuFileSettings_Click);
  on(mnu_Pref, &frmMain::mnu_Pref_Click);
  on(mnuFileExit, &frmMain::mnuFileExit_Click);
  on(mnuProjectSettings, &frmMain::mnuProjectSettings_Click);
  on(mnuViewToolbar, &frmMain::mnuViewToolbar_Click);
  on(mnuViewStatusBar, &frmMain::mnuViewStatusBar_Click);
  on(mnuViewRefresh, &frmMain::mnuViewRefresh_Click);
  on(mnuTrayOpen, &frmMain::mnuTrayOpen_Click);
  on(mnuTrayHide, &frmMain::mnuTrayHide_Click);
  on(mnuTrayClose, &frmMain::mnuTrayClose_Click);
  // Indexed menu entries get a lambda that passes their index to the shared handler.
  for (int i = 0; i < 2; ++i) connect(mnuRunItem[i], &QAction::triggered, this, [this, i] { mnuRunItem_Click(i); });
  for (int i = 0; i < 3; ++i) connect(mnuToolsItem[i], &QAction::triggered, this, [this, i] { mnuToolsItem_Click(i); });
  connect(mnuLanguagesItem[0], &QAction::triggered, this, [this] { mnuLanguagesItem_Click(0); });
  connect(mnuHelpItem[0], &QAction::triggered, this, [this] { mnuHelpItem_Click(0); });
  connect(mnuAboutItem[0], &QAction::triggered, this, [this] { mnuAboutItem_Click(0); });
  connect(cmdNewItem, &QPushButton::clicked, this, &frmMain::cmdNewItem_Click);
  connect(cmdRestore, &QPushButton::clicked, this, &frmMain::cmdRestore_Click);
  connect(cmdDelete, &QPushButton::clicked, this, &frmMain::cmdDelete_Click);
  connect(cmdSettings, &QPushButton::clicked, this, &frmMain::cmdSettings_Click);
  connect(cmdWebsite, &QPushButton::clicked, this, &frmMain::cmdWebsite_Click);
  connect(cmdRefresh, &QPushButton::clicked, this, &frmMain::cmdRefresh_Click);
  connect(Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
  // The hidden menus' shortcuts only act inside their menu, which never shows.
  for (QAction* a : {mnuProjectSettings, mnuViewRefresh}) a->setShortcutContext(Qt::WidgetShortcut);
  // Presses, releases and double-clicks on the set list, and its resizes.
  lstBackupSet->viewport()->installEventFilter(this);
  // The tray's integer goes in as X; pctTray_MouseDown chooses its action from X alone.
  connect(m_tray, &platform::TrayIcon::mouseDown, this, [this](int x) { pctTray_MouseDown(0, 0, float(x), 0.f); });
}

void frmMain::setIcons() {
  // Outside a desktop session no icon theme is named; the common freedesktop
  // theme then gives the icons, so no menu item shows a stand-in picture.
  if (QIcon::themeName().isEmpty() || QIcon::themeName() == "hicolor") {
    // Each XDG_DATA_DIRS entry plus "/icons" is added to the search paths, with /usr/local/share
    // and /usr/share used when the variable is unset; duplicates are skipped.
    QStringList roots = QIcon::themeSearchPaths();
    const QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    for (const QString& dir : dataDirs.split(':', Qt::SkipEmptyParts))
      if (!roots.contains(dir + "/icons")) roots << dir + "/icons";
    QIcon::setThemeSearchPaths(roots);
    // Adwaita is chosen from the first root that has it; if none does, the theme stays as it was
    // and every icon falls back to the style.
    for (const QString& root : roots)
      if (QFileInfo::exists(root + "/Adwaita/index.theme")) {
        QIcon::setThemeName("Adwaita");
        break;
      }
  }
  // Uses the theme icon by name when the theme has it, and otherwise the style's standard pixmap.
  auto themed = [this](const char* name, QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(name, style()->standardIcon(fallback));
  };
  const struct {
    const char* key;
    const char* theme;
    QStyle::StandardPixmap fallback;
  } tools[] = {{"new", "document-new", QStyle::SP_FileIcon},
               {"go", "media-playback-start", QStyle::SP_MediaPlay},
               {"restore", "edit-undo", QStyle::SP_ArrowBack},
               {"delete", "edit-delete", QStyle::SP_TrashIcon},
               {"settings", "document-properties", QStyle::SP_FileDialogDetailedView},
               {"refresh", "view-refresh", QStyle::SP_BrowserReload},
               {"about", "help-about", QStyle::SP_MessageBoxInformation},
               {"service", "system-run", QStyle::SP_ComputerIcon},
               {"start", "system-log-out", QStyle::SP_DesktopIcon}};
  // Buttons are looked up by key, and a key with no button is skipped; 14 and 15 are reached by
  // index below.
  for (const auto& t : tools)
    if (QAction* a = ToolButton(t.key)) a->setIcon(themed(t.theme, t.fallback));
  ToolButton(14)->setIcon(themed("application-exit", QStyle::SP_DialogCloseButton));
  ToolButton(15)->setIcon(themed("web-browser", QStyle::SP_DriveNetIcon));
  // Menus and push buttons reuse the toolbar icons, so a command looks the same wherever it
  // appears.
  mnuFileNewItem->setIcon(ToolButton("new")->icon());
  mnuFileExecute->setIcon(ToolButton("go")->icon());
  mnuBackupAll->setIcon(themed("media-seek-forward", QStyle::SP_MediaSeekForward));
  mnuFileRestore->setIcon(ToolButton("restore")->icon());
  mnuFileDelete->setIcon(ToolButton("delete")->icon());
  mnuFileSettings->setIcon(ToolButton("settings")->icon());
  mnuProjectSettings->setIcon(ToolButton("settings")->icon());
  mnu_Pref->setIcon(themed("preferences-system", QStyle::SP_FileDialogContentsView));
  mnuFileExit->setIcon(ToolButton(14)->icon());
  mnuViewRefresh->setIcon(ToolButton("refresh")->icon());
  mnuToolsItem[0]->setIcon(themed("package-x-generic", QStyle::SP_DirOpenIcon));
  mnuToolsItem[1]->setIcon(themed("dialog-password", QStyle::SP_DialogYesButton));
  mnuToolsItem[2]->setIcon(themed("text-x-generic", QStyle::SP_FileDialogInfoView));
  mnuLanguagesItem[0]->setIcon(themed("preferences-desktop-locale", QStyle::SP_DialogHelpButton));
  mnuHelpItem[0]->setIcon(themed("help-contents", QStyle::SP_DialogHelpButton));
  mnuAboutItem[0]->setIcon(ToolButton("about")->icon());
  mnuTrayOpen->setIcon(themed("window-new", QStyle::SP_TitleBarNormalButton));
  mnuTrayHide->setIcon(themed("go-down", QStyle::SP_TitleBarMinButton));
  mnuTrayClose->setIcon(ToolButton(14)->icon());
  cmdNewItem->setIcon(ToolButton("new")->icon());
  cmdBackup->setIcon(ToolButton("go")->icon());
  cmdRestore->setIcon(ToolButton("restore")->icon());
  cmdDelete->setIcon(ToolButton("delete")->icon());
  cmdSettings->setIcon(ToolButton("settings")->icon());
  cmdWebsite->setIcon(ToolButton(15)->icon());
  // The tray takes the window's icon: both show the program's own picture.
  setWindowIcon(modBranding::ProgramIcon());
}

// Indexes not listed do nothing. For 11 and 12, the button's checked state after the click is
// taken as the state the user wants.
void frmMain::tlbTools_ButtonClick(int index) {
  guarded(
      "frmMain.tlbTools_ButtonClick(Button)", [&] { return Args {index}; },
      [&] {
        switch (index) {
          case 1: mnuFileNewItem_Click(); break;
          case 3: mnuFileExecute_Click(); break;
          case 4: restore::showVersionPicker(); break;
          case 5: mnuFileDelete_Click(); break;
          case 7: mnuProjectSettings_Click(); break;
          case 8: mnuViewRefresh_Click(); break;
          case 10: mnuHelpAbout_Click(); break;
          case 11: ToggleRunAsService(ToolButton("service")->isChecked()); break;
          case 12: ToggleRunOnStart(ToolButton("start")->isChecked()); break;
          case 15: cmdWebsite_Click(); break;
          case 14: {
            // Exit from the toolbar asks first, then ends directly once any run is over, without
            // going through RequestClose or the close rule.
            const int answer = platform::MsgBox(Msg("MSG_REALLY_EXIT"), platform::vbYesNo | platform::vbCritical);
            if (answer == platform::vbYes) afterRunEnds([] { shell::End()(0); });
            break;
          }
          default: break;
        }
      });
}

void frmMain::mnuFileSettings_Click() { mnuProjectSettings_Click(); }

void frmMain::mnuRunItem_Click(int Index) {
  // The Run menu inverts the state read from the system, unlike the toolbar, which uses its
  // checked state.
  if (Index == 0) ToggleRunOnStart(!AddRemove::AutostartInPlace());
  if (Index == 1) ToggleRunAsService(!shell::ServiceModeInstalled());
}

// Reads the real autostart and service state and pushes it to the toolbar, the Run menu and, if
// loaded, preferences. Every toggle calls it afterwards, so a failed or declined change puts the
// controls back to the real state.
void frmMain::ShowStartState() {
  const bool autostart = AddRemove::AutostartInPlace();
  const bool service = shell::ServiceModeInstalled();
  ToolButton("start")->setChecked(autostart);
  ToolButton("service")->setChecked(service);
  mnuRunItem[0]->setCheckable(true);
  mnuRunItem[0]->setChecked(autostart);
  mnuRunItem[1]->setCheckable(true);
  mnuRunItem[1]->setChecked(service);
  if (m_prefs && platform::Forms::IsLoaded(*m_prefs)) m_prefs->ShowRunAtStartup(autostart);
}

void frmMain::ToggleRunOnStart(bool on) {
  std::string reason;
  // On failure, the reason RunAtStartup returns fills <reason> in the message for the direction
  // that was asked for.
  if (!shell::RunAtStartup(on, reason))
    platform::MsgBox(
        modLanguages::Message(on ? "MSG_START_AT_LOGIN_NOT_SET" : "MSG_START_AT_LOGIN_NOT_OFF", {{"<reason>", reason}}),
        platform::vbExclamation, ProgramStart().ProgramTitle);
  ShowStartState();
}

void frmMain::ToggleRunAsService(bool on) {
  std::string out, err;
  // Only installing asks first; saying No refreshes the controls so the toolbar button loses the
  // check the click gave it. Removal goes ahead without a question.
  if (on) {
    const std::string ask = modLanguages::Message("MSG_INSTALL_SERVICE", {{"<program>", App().ProgramName}});
    if (platform::MsgBox(ask, platform::vbYesNo | platform::vbQuestion, ProgramStart().ProgramTitle) !=
        platform::vbYes) {
      ShowStartState();
      return;
    }
  }
  const int code =
      on ? shell::InstallService(shell::ApplicationFilePath()(), out, err) : shell::RemoveService(out, err);
  // Exit code 0 shows the command's output; any other code shows err inside the failure message.
  if (code == 0) platform::MsgBox(out, platform::vbInformation, ProgramStart().ProgramTitle);
  else
    platform::MsgBox(
        modLanguages::Message(on ? "MSG_SERVICE_NOT_INSTALLED" : "MSG_SERVICE_NOT_REMOVED", {{"<reason>", err}}),
        platform::vbExclamation, ProgramStart().ProgramTitle);
  ShowStartState();
}

void frmMain::mnuFileExit_Click() {
  guarded("frmMain.mnuFileExit_Click", NoArgs, [&] {
    ReallyExit = true;
    RequestClose(shell::kCloseUnload);
  });
}

void frmMain::mnuFileDelete_Click() {
  QTreeWidgetItem* row = lstBackupSet->currentItem();
  // Needs a current row that is also selected; the set is named by its first column.
  if (!row || !row->isSelected()) return;
  const std::string name = platform::ss(row->text(0));
  if (m_core.Queue().RunInProgress()) {
    platform::MsgBox(Msg("MSG_DELETE_WHILE_RUNNING"), platform::vbExclamation, ProgramStart().ProgramTitle);
    return;
  }
  if (m_core.Queue().Rotating()) {
    platform::MsgBox(Msg("MSG_DELETE_WHILE_ROTATING"), platform::vbExclamation, ProgramStart().ProgramTitle);
    return;
  }
  // The question alone would leave the user to guess whether the backups go too.
  const std::string prompt = platform::ReplaceAll(Msg("MSG_CONFIRM_DELETION"), "<filename>", name) + "\r\n\r\n" +
                             Msg("MSG_DELETE_KEEPS_BACKUPS");
  // vbDefaultButton2 makes No the default answer.
  if (platform::MsgBox(prompt, platform::vbYesNo | platform::vbExclamation | platform::vbDefaultButton2,
                       ProgramStart().ProgramTitle) != platform::vbYes)
    return;
  shell::DeleteSetFiles(name);
  // With the set gone nothing is selected, so the per-set commands are disabled before the list is
  // reloaded.
  for (const char* key : {"go", "restore", "delete", "settings"}) ToolButton(key)->setEnabled(false);
  for (QPushButton* b : {cmdRestore, cmdBackup, cmdSettings, cmdDelete}) b->setEnabled(false);
  SyncButtons();
  LoadBackupSets(-1);
}

void frmMain::mnu_Pref_Click() {
  frmPrefs2& prefs = Prefs();
  // Preferences last opened modal over another window is hidden first, because Qt does not apply a
  // modality change to a window that is already visible.
  if (prefs.windowModality() != Qt::NonModal) {
    prefs.hide();
    prefs.setWindowModality(Qt::NonModal);
  }
  showModeless(prefs, prefs);
}

void frmMain::showMailPreferences() {
  // With no modal window open, preferences open as an ordinary window; otherwise they open modal
  // over the modal one.
  QWidget* over = QApplication::activeModalWidget();
  if (!over) {
    mnu_Pref_Click();
    return;
  }
  showMailPreferencesOver(*over);
}

// Asked for from an editor window or a modal one (the wizard, the
// properties window, a destination dialog): modal on top of it, so a plain
// window gets no input lost behind a modal one and the window asking
// carries on with its entries once they close.
void frmMain::showMailPreferencesOver(QWidget& over) {
  frmPrefs2& prefs = Prefs();
  platform::Forms::Load(prefs);
  if (!platform::Forms::IsLoaded(prefs)) return;
  prefs.hide();
  prefs.setWindowModality(Qt::ApplicationModal);
  // winId forces the native window to exist, so windowHandle() is not null when the transient
  // parent is set.
  prefs.winId();
  if (prefs.windowHandle() && over.windowHandle()) prefs.windowHandle()->setTransientParent(over.windowHandle());
  prefs.show();
  prefs.raise();
  prefs.activateWindow();
}

void frmMain::enableTestButton() {
  // Loads preferences if needed so that cmdSend exists before it is enabled.
  frmPrefs2& prefs = Prefs();
  platform::Forms::Load(prefs);
  prefs.cmdSend->setEnabled(true);
}

// The person who pressed Test looks at the window, not the status bar: the
// result comes as a box too, once the mail's own event has returned.
void frmMain::testMailFinished(bool sent, const std::string& text) {
  // A sent mail shows its text unchanged; a failure wraps the text as <reason>. The lambda
  // captures copies because text is only a reference.
  const std::string shown = sent ? text : modLanguages::Message("MSG_TEST_MAIL_NOT_SENT", {{"<reason>", text}});
  QTimer::singleShot(0, this, [shown, sent] {
    platform::MsgBox(shown, platform::vbOKOnly | (sent ? platform::vbInformation : platform::vbExclamation));
  });
}

void frmMain::mnuViewRefresh_Click() {
  guarded("frmMain.mnuViewRefresh_Click", NoArgs, [&] {
    const SetCatalogue& cat = m_core.Catalogue();
    // Reloads and reselects the current set by its row text, or by an empty name when none is
    // selected.
    m_core.Catalogue().ReloadSelecting(cat.Selected() ? cat.Row(cat.Selected()).text : std::string());
  });
}

void frmMain::mnuViewStatusBar_Click() {
  guarded("frmMain.mnuViewStatusBar_Click", NoArgs, [&] {
    // The check mark follows the bar's real visibility, and Form_Resize lays the window out again
    // for the changed space.
    StatusBar1->setVisible(!StatusBar1->isVisible());
    mnuViewStatusBar->setChecked(StatusBar1->isVisible());
    Form_Resize();
  });
}

void frmMain::mnuViewToolbar_Click() {
  guarded("frmMain.mnuViewToolbar_Click", NoArgs, [&] {
    tlbTools->setVisible(!tlbTools->isVisible());
    mnuViewToolbar->setChecked(tlbTools->isVisible());
    Form_Resize();
  });
}

void frmMain::mnuToolsItem_Click(int Index) {
  guarded(
      "frmMain.mnuToolsItem_Click(Index)", [&] { return Args {Index}; },
      [&] {
        // Index 0 opens the extractor, 1 the decryptor, and 2 the status log in the program
        // folder.
        if (Index == 0) restore::openExtractor();
        if (Index == 1) restore::openDecryptor();
        if (Index != 2) return;
        const std::string log = platform::ProgramFolder() + "/status.log";
        if (modGeneral::FileExists(log)) {
          // The log opens in the user's viewer; no command line is built.
          const std::int32_t r = modGeneral::ExecShell(log, "");
          // A result of 32 or less counts as failure, and its text and the file path go into the
          // message.
          if (r <= 32)
            platform::MsgBox(modLanguages::Message("MSG_LOG_NOT_OPENED",
                                                   {{"<reason>", modGeneral::ShellErrorText(r)}, {"<file>", log}}),
                             platform::vbExclamation, ProgramStart().ProgramTitle);
          return;
        }
        // With no log yet, the user is asked to turn logging on; Yes enables it for this run,
        // saves chkLog as "1" and logs a first event.
        if (platform::MsgBox(Msg("MSG_LOGGING"), platform::vbYesNo) != platform::vbYes) return;
        App().LoggingEnabled = true;
        windows::SaveRegistrySettingAsking(QUILLON_PRODUCT_NAME, "Settings", "chkLog", "1");
        modGeneral::LogEvent("Started Logging");
      });
}

void frmMain::mnuLanguagesItem_Click(int) { showModeless(LanguageChooser(), LanguageChooser()); }

void frmMain::mnuHelpItem_Click(int) {
  // The launcher is loaded, given one round of events to do its work, asked for its failure text
  // and unloaded; only a non-empty failure is shown.
  Form8& help = HelpLauncher();
  platform::Forms::Load(help);
  platform::DoEvents();
  const std::string failure = help.Failure();
  platform::Forms::Unload(help);
  if (!failure.empty()) platform::MsgBox(failure, platform::vbExclamation, ProgramStart().ProgramTitle);
}

void frmMain::mnuAboutItem_Click(int) { showModeless(About(), About()); }

void frmMain::mnuHelpAbout_Click() {
  guarded("frmMain.mnuHelpAbout_Click", NoArgs, [&] {
    // Shown modal and unloaded afterwards if it is still loaded.
    frmAbout& about = About();
    // An open box cannot be shown modal as well.
    if (about.isVisible()) Raise(400, "Form already displayed; can't show modally");
    platform::Forms::Load(about);
    shell::ShowModal()(about);
    if (platform::Forms::IsLoaded(about)) platform::Forms::Unload(about);
  });
}

void frmMain::cmdRefresh_Click() {
  // name receives a value from LoadBackup that is not used here.
  std::string name;
  LoadBackup(false, name);
}

void frmMain::cmdWebsite_Click() {
  // The page name is set before the window is shown.
  shell::WebsitePage() = "Website";
  showModeless(Website(), Website());
}

void frmMain::Command1_Click() {
  // One at a time: the template builds every registered window.
  Command1->setEnabled(false);
  App().Languages.makeLocalizationFile();
  Command1->setEnabled(true);
}

// ---------------------------------------------------------------- the set list's mouse

bool frmMain::eventFilter(QObject* watched, QEvent* e) {
  // A left button is passed as 1 and any other button as 2. The event always goes on to the base
  // filter, so the list still handles it.
  if (watched == lstBackupSet->viewport()) {
    if (e->type() == QEvent::MouseButtonPress) {
      lstBackupSet_MouseDown(static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton ? 1 : 2);
    } else if (e->type() == QEvent::MouseButtonRelease) {
      auto* me = static_cast<QMouseEvent*>(e);
      const QPoint at = me->position().toPoint();
      const int button = me->button() == Qt::LeftButton ? 1 : 2;
      // The press has selected the row; its set is loaded before the rule runs.
      QMetaObject::invokeMethod(
          this, [this, button, at] { lstBackupSet_MouseUp(button, at); }, Qt::QueuedConnection);
    } else if (e->type() == QEvent::MouseButtonDblClick) {
      // A double-click records its button as a press would, then the double-click handler runs
      // queued, after the list has handled the event.
      lstBackupSet_MouseDown(static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton ? 1 : 2);
      QMetaObject::invokeMethod(
          this, [this] { lstBackupSet_DblClick(); }, Qt::QueuedConnection);
    } else if (e->type() == QEvent::Resize) {
      // The name column's share follows the list's width.
      fitColumns();
    }
  }
  return QMainWindow::eventFilter(watched, e);
}

void frmMain::lstBackupSet_MouseDown(int Button) {
  // Records whether the last press was the left button; the double-click handler reads it.
  guarded(
      "frmMain.lstBackupSet_MouseDown(Button,Shift,X,Y)", [&] { return Args {Button}; },
      [&] { LeftButtonDown = Button == 1; });
}

void frmMain::lstBackupSet_MouseUp(int, const QPoint& at) {
  // A release over empty space clears the selection, with m_syncingSelection true only while it is
  // cleared. An invalid set file allows only Delete. A valid set allows Go, Delete and Settings,
  // and Restore only when shell::HasVersionLine finds one in globalVersions.
  QTreeWidgetItem* item = lstBackupSet->itemAt(at);
  const BackupItem& set = Sets().CurrentItem;
  bool go = false, restore = false, del = false, settings = false;
  if (!item) {
    m_syncingSelection = true;
    lstBackupSet->clearSelection();
    lstBackupSet->setCurrentItem(nullptr);
    m_syncingSelection = false;
  } else if (set.FileInvalid) {
    del = true;
  } else {
    go = del = settings = true;
    restore = shell::HasVersionLine(Sets().globalVersions);
  }
  ToolButton("go")->setEnabled(go);
  cmdBackup->setEnabled(go);
  ToolButton("restore")->setEnabled(restore);
  cmdRestore->setEnabled(restore);
  ToolButton("delete")->setEnabled(del);
  cmdDelete->setEnabled(del);
  ToolButton("settings")->setEnabled(settings);
  cmdSettings->setEnabled(settings);
  mnuFileSettings->setEnabled(settings);
  SyncButtons();
}

void frmMain::lstBackupSet_DblClick() {
  guarded("frmMain.lstBackupSet_DblClick", NoArgs, [&] {
    // Opens the set's settings only for a left double-click and only while that menu entry is
    // enabled.
    if (LeftButtonDown && mnuProjectSettings->isEnabled()) mnuProjectSettings_Click();
  });
}
