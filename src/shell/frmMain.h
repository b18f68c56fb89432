#pragma once

#include <QFileIconProvider>
#include <QIcon>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QTimer>
#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "editor/EditorHost.h"
#include "editor/frmSettings.h"
#include "foundation/SetText.h"
#include "mail/MailUi.h"
#include "restoreview/RestoreHost.h"
#include "shell/SetCatalogue.h"
#include "shell/ShellCore.h"
#include "windows/FormWindow.h"

class QAction;
class QComboBox;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QStatusBar;
class QTextBrowser;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class RunWindow;
class VersionSync;
class Form8;
class frmAbout;
class frmLanguage;
class frmPrefs2;
class frmStillRunning;
class frmWebsite;
namespace platform {
class TrayIcon;
class WinsockControl;
}  // namespace platform

// The main window: the set catalogue above, the selected set's files below,
// the scheduler's timers and the start-up of the program.
class frmMain : public windows::FormWindow<QMainWindow>,
                public CatalogueHost,
                public modGeneral::SetRowView,
                public MailUi,
                public RestoreHost,
                public editor::EditorHost {
  Q_OBJECT
 public:
  // The run window and the version rotation come from outside: the program
  // passes the backup engine's (shell/Program.cpp), tests their own.
  frmMain(RunWindow& runWindow, VersionSync& versions, QWidget* parent = nullptr);
  ~frmMain() override;

  // The load step, in its fixed order, under one handler.
  void Form_Load() override;
  // Steps of the resize step that layouts leave to the code: the hidden
  // start and the remembered window state; the file column's width.
  void Form_Resize();

  // The catalogue.
  void LoadBackupSets(int Id) { m_core.Catalogue().LoadBackupSets(Id); }
  bool LoadBackup(bool fromCache, std::string& BackupName) {
    return m_core.Catalogue().LoadBackup(fromCache, BackupName);
  }
  void SelectBackupSet(const std::string& name) { m_core.Catalogue().SelectBackupSet(name); }
  void SaveFileList() { m_core.Catalogue().SaveFileList(); }
  std::string CalculateDate(const std::string& txtTemp);
  const std::string& SelectedSetName() const { return m_core.Catalogue().SelectedSetName(); }
  std::int16_t SelectedSetIndex() const { return m_core.Catalogue().SelectedSetIndex(); }
  ShellCore& Core() { return m_core; }

  // Copies the toolbar's set-command states onto the menu items.
  void SyncButtons();
  // The texts the window sets from the message table, in the language now
  // loaded: the language chooser calls it after translating the window.
  void ShowMessageTexts();

  // File view.
  void StickIconOntoListView(std::string& line, bool fromCache) override;
  bool ShowFolder(const std::string& folder);

  // The toolbar button at a position (1 to 15) or with a key.
  QAction* ToolButton(int index) const;
  QAction* ToolButton(const std::string& key) const;

  // What kind of picture a row of the file view got.
  enum class IconKind { System, Folder, Unknown };
  int ImageCount() const { return 1 + static_cast<int>(m_images.size()); }
  IconKind ImageKind(const std::string& path) const;

  // True when the start-up found a tray icon up.
  bool TrayIconWasUp() const { return m_trayIconUp; }

  // Tray and closing. ReallyExit makes the next close end the program;
  // ServiceSystemClose is left over from a session end a service ignores.
  bool ReallyExit = false;
  bool ServiceSystemClose = false;
  platform::TrayIcon& Tray() { return *m_tray; }
  // Hides the window to the tray, or minimises it where there is no tray.
  void HideToTray();
  // Closes the window for a reason (shell::CloseReason): the close rule,
  // then the unload step. False when the close was cancelled or waits for
  // the running backup.
  bool RequestClose(int reason);
  void Form_QueryUnload(int& Cancel, int UnloadMode);
  void Form_Unload() override;
  void pctTray_MouseDown(int Button, int Shift, float X, float Y);

  // Service events and the signals standing for them.
  void Win2KService_Start(bool& Success);
  void Win2KService_Stop();
  void Win2kService_Pause(bool& Success);
  void Win2kService_Continue(bool& Success);
  void Win2kService_Control(const std::string& sEvent);
  void OnSignal(int signo);

  // Set by the wizard and the properties window after they saved a set.
  bool newItem = false;
  bool Modified = false;
  bool LeftButtonDown = false;

  // The windows this one opens, built on first use.
  frmPrefs2& Prefs();
  frmLanguage& LanguageChooser();
  frmAbout& About();
  frmWebsite& Website();
  frmStillRunning& StillRunning();
  Form8& HelpLauncher();

  // CatalogueHost
  void RowsReset() override;
  void RowChanged(int index) override;
  void SelectionChanged() override;
  void ClearFileRows() override;
  void ClearFileView() override;
  void RefreshFileView() override;
  std::vector<std::string> FileViewTexts() const override;
  void ShowFileView(bool visible) override;
  void SetSetButtons(bool go, bool restore, bool settings, std::optional<bool> del) override;
  void ShowStatusNote(const std::string& text) override;

  // MailUi: the mail's status goes to the status bar's first panel; missing
  // mail settings open the preferences, whose Test button the mail enables
  // again when it closes its socket.
  void setMainStatus(const std::string& text) override;
  // Empties the status bar once no mail is under way, so a "Message Sent"
  // does not stand for hours; while one is, it looks again later.
  void clearStaleStatus();
  // Armed by each status text.
  QTimer tmrStatusClear;
  void showMailPreferences() override;
  void enableTestButton() override;
  void testMailFinished(bool sent, const std::string& text) override;

  // SetRowView: the run's refresh of the selected row and the file view.
  bool HasSelectedRow() const override;
  void SetColumn(int column, const std::string& text) override;
  void AddFileLine(const std::string& line) override;
  void RedrawFileView() override;

  // RestoreHost: what the restore windows need of this window.
  std::string selectedSetName() const override { return SelectedSetName(); }
  int mainWindowState() const override;
  bool mainWindowMinimized() const override { return isMinimized(); }
  void restoreMainWindow() override;
  void minimizeAndHideMainWindow() override;
  bool runInProgress() const override;
  bool rotationInProgress() const override;
  void holdRuns(bool hold) override;
  // EditorHost: the wizard's and the properties window's hold on the main window.
  void setNewItem(bool value) override { newItem = value; }
  void setModified(bool value) override { Modified = value; }
  void reloadSelecting(const std::string& name) override { m_core.Catalogue().ReloadSelecting(name); }
  const SetState& LoadedSet() const override;
  void showMailPreferencesOver(QWidget& window) override;
  // The properties window while it is open.
  frmSettings* SettingsWindow() const { return m_settings; }

  // Controls, by their design names.
  QWidget* Picture1 = nullptr;
  QPushButton* cmdNewItem = nullptr;
  QPushButton* cmdBackup = nullptr;
  QPushButton* cmdRestore = nullptr;
  QPushButton* cmdDelete = nullptr;
  QPushButton* cmdSettings = nullptr;
  QPushButton* cmdWebsite = nullptr;
  QPushButton* cmdRefresh = nullptr;
  QPushButton* Command1 = nullptr;
  QTreeWidget* lstBackupSet = nullptr;
  QComboBox* imgCombo = nullptr;
  QToolBar* tlbUplevel = nullptr;
  QLabel* lblBackupSet = nullptr;
  QTreeWidget* lstBackupFiles = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QToolBar* tlbTools = nullptr;
  QTextBrowser* wbBanner = nullptr;
  QWidget* pctTray = nullptr;
  QListWidget* lstSchedule = nullptr;
  QObject* Win2kService = nullptr;
  QObject* Inet1 = nullptr;
  // The e-mail delivery's socket and watchdog, handed to the mail dispatch.
  QTimer tmrScheduler;
  QTimer tmrProcessSchedule;
  QTimer timSchedule;
  QTimer tmrTrayIcon;
  QTimer mailTimer;

  QMenu* mnuFile = nullptr;
  QAction* mnuFileNewItem = nullptr;
  QAction* mnuFileExecute = nullptr;
  QAction* mnuBackupAll = nullptr;
  QAction* mnuFileRestore = nullptr;
  QAction* mnuFileStop = nullptr;
  QAction* mnuFileDelete = nullptr;
  QAction* mnuFileSettings = nullptr;
  QAction* mnu_Pref = nullptr;
  QAction* mnuFileExit = nullptr;
  QMenu* mnuProject = nullptr;
  QAction* mnuProjectSettings = nullptr;
  QMenu* mnuView = nullptr;
  QAction* mnuViewToolbar = nullptr;
  QAction* mnuViewStatusBar = nullptr;
  QAction* mnuViewRefresh = nullptr;
  QMenu* mnuActions = nullptr;
  QMenu* mnuRun = nullptr;
  std::array<QAction*, 2> mnuRunItem {};
  QMenu* mnuTray = nullptr;
  QAction* mnuTrayOpen = nullptr;
  QAction* mnuTrayHide = nullptr;
  QAction* mnuTrayClose = nullptr;
  QMenu* mnuTools = nullptr;
  std::array<QAction*, 3> mnuToolsItem {};
  QMenu* mnuLanguages = nullptr;
  std::array<QAction*, 1> mnuLanguagesItem {};
  QMenu* mnuHelp = nullptr;
  std::array<QAction*, 1> mnuHelpItem {};
  QMenu* mnuAbout = nullptr;
  std::array<QAction*, 1> mnuAboutItem {};

 public slots:
  void tmrScheduler_Timer();
  void tmrProcessSchedule_Timer();
  void timSchedule_Timer();
  // The tray-icon keeper; tells whether an icon is up.
  bool tmrTrayIcon_Timer();
  void mailTimer_Timer();
  void mnuBackupAll_Click();
  void mnuFileExecute_Click();
  void cmdBackup_Click() { mnuFileExecute_Click(); }
  void imgCombo_Click();
  void lstBackupFiles_ColumnClick(int column);
  void lstBackupSet_ItemClick(int index);
  void tlbTools_ButtonClick(int index);

  void mnuTrayOpen_Click();
  void mnuTrayHide_Click();
  void mnuTrayClose_Click();

  void mnuFileNewItem_Click();
  void mnuFileDelete_Click();
  void mnuFileExit_Click();
  void mnuFileRestore_Click() { cmdRestore_Click(); }
  void mnuFileSettings_Click();
  void mnuProjectSettings_Click();
  void mnu_Pref_Click();
  void mnuViewRefresh_Click();
  void mnuViewStatusBar_Click();
  void mnuViewToolbar_Click();
  void mnuRunItem_Click(int Index);
  // The toolbar's and the Run menu's two switches: each asks the system,
  // changes it and shows the state the system is left in.
  void ToggleRunOnStart(bool on);
  void ToggleRunAsService(bool on);
  // Shows on the switches whether the autostart entry and the service unit exist.
  void ShowStartState();
  void mnuToolsItem_Click(int Index);
  void mnuLanguagesItem_Click(int Index);
  void mnuHelpItem_Click(int Index);
  void mnuAboutItem_Click(int Index);
  void mnuHelpAbout_Click();
  void cmdNewItem_Click() { mnuFileNewItem_Click(); }
  void cmdRestore_Click();
  void cmdDelete_Click() { mnuFileDelete_Click(); }
  void cmdSettings_Click() { mnuProjectSettings_Click(); }
  void cmdRefresh_Click();
  void cmdWebsite_Click();
  void Command1_Click();
  void lstBackupSet_MouseDown(int Button);
  void lstBackupSet_MouseUp(int Button, const QPoint& at);
  void lstBackupSet_DblClick();

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void changeEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void buildMenus();
  void buildToolbar();
  void buildBody();
  void wireTimers();
  void loadSteps();
  bool serviceDecision();
  bool offerServiceModeOff();
  void restoreColumnWidths();
  void fillRow(QTreeWidgetItem* item, const BackupSetRow& row);
  QIcon iconFor(const std::string& path, IconKind kind);
  void wireCommands();
  void setIcons();
  void showModeless(QWidget& window, platform::Form& form);
  // Runs then at once, or once the running backup has ended (it is asked
  // to cancel); a guard runs it after 60 s whatever the run does.
  void afterRunEnds(std::function<void()> then);
  void unloadAndEnd();

  ShellCore m_core;
  std::vector<QAction*> m_toolButtons;  // positions 1 to 15
  QMap<QString, QIcon> m_images;        // ilImages after its first image, keyed by path
  QMap<QString, IconKind> m_imageKinds;
  std::array<QIcon, 4> m_comboImages;  // ilComboImages: allfiles, folder, folderopen, uplevel
  QIcon m_folderIcon;                  // PicIconFolder
  QIcon m_unknownIcon;                 // picIconUnknown
  QFileIconProvider m_iconProvider;
  Qt::SortOrder m_fileSortOrder = Qt::AscendingOrder;
  QLabel* m_statusPanel1 = nullptr;
  bool m_syncingSelection = false;
  bool m_trayIconUp = false;
  // Set once the stored widths are shown: a start that ends before then
  // must not store the design's widths over the user's.
  bool m_columnWidthsShown = false;
  // Fits the set list's columns the user has not sized to what they show.
  void fitColumns();
  // The columns whose width the user set (stored, or dragged since the
  // start): only these keep their width and are stored at the end.
  std::vector<bool> m_columnSetByUser;
  bool m_fittingColumns = false;
  // The service-mode question was answered Yes: its service may still hold the lock.
  std::string m_serviceStopFailure;
  bool m_serviceSwitchedOff = false;
  QPointer<frmSettings> m_settings;
  platform::TrayIcon* m_tray = nullptr;
  std::unique_ptr<frmPrefs2> m_prefs;
  std::unique_ptr<frmLanguage> m_language;
  std::unique_ptr<frmAbout> m_about;
  std::unique_ptr<frmWebsite> m_website;
  std::unique_ptr<frmStillRunning> m_stillRunning;
  std::unique_ptr<Form8> m_help;
  QTimer m_runEndPoll;
  QTimer m_runEndGuard;
  std::function<void()> m_afterRun;
  bool m_unloading = false;
};
