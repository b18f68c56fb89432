#pragma once

#include <QFileIconProvider>
#include <QIcon>
#include <QMainWindow>
#include <QMap>
#include <QTimer>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/SetText.h"
#include "mail/MailUi.h"
#include "platform/FormModel.h"
#include "shell/SetCatalogue.h"
#include "shell/ShellCore.h"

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
namespace platform {
class WinsockControl;
}

// The main window: the set catalogue above, the selected set's files below,
// the scheduler's timers and the start-up of the program.
class frmMain : public QMainWindow,
                public platform::Form,
                public CatalogueHost,
                public modGeneral::SetRowView,
                public MailUi {
  Q_OBJECT
 public:
  // The run window and the version rotation are the backup engine's; until
  // it exists the shell passes its stand-ins.
  frmMain(RunWindow& runWindow, VersionSync& versions, QWidget* parent = nullptr);
  ~frmMain() override;

  // The load step, in its fixed order, under one handler.
  void Form_Load() override;
  // Steps of the resize step that layouts leave to the code: the hidden
  // start and the remembered window state; the file column's width.
  void Form_Resize();

  // The catalogue.
  void LoadBackupSets(int Id) { m_core.Catalogue().LoadBackupSets(Id); }
  bool LoadBackup(bool fromCache, std::string& BackupName) { return m_core.Catalogue().LoadBackup(fromCache, BackupName); }
  void SelectBackupSet(const std::string& name) { m_core.Catalogue().SelectBackupSet(name); }
  void SaveFileList() { m_core.Catalogue().SaveFileList(); }
  std::string CalculateDate(const std::string& txtTemp);
  const std::string& SelectedSetName() const { return m_core.Catalogue().SelectedSetName; }
  std::int16_t SelectedSetIndex() const { return m_core.Catalogue().SelectedSetIndex; }
  ShellCore& Core() { return m_core; }

  // Copies the toolbar's set-command states onto the menu items.
  void SyncButtons();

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

  // MailUi: the mail's status goes to the status bar's first panel. The
  // preferences window does not exist yet, so there is nothing to open or
  // enable.
  void setMainStatus(const std::string& text) override;

  // SetRowView: the run's refresh of the selected row and the file view.
  bool HasSelectedRow() const override;
  void SetColumn(int column, const std::string& text) override;
  void AddFileLine(const std::string& line) override;
  void RedrawFileView() override;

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
  platform::WinsockControl* Winsock2 = nullptr;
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

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void buildMenus();
  void buildToolbar();
  void buildBody();
  void wireTimers();
  void loadSteps();
  bool serviceDecision();
  void restoreColumnWidths();
  void fillRow(QTreeWidgetItem* item, const BackupSetRow& row);
  QIcon iconFor(const std::string& path, IconKind kind);

  ShellCore m_core;
  std::vector<QAction*> m_toolButtons;  // positions 1 to 15
  QMap<QString, QIcon> m_images;        // ilImages after its first image, keyed by path
  QMap<QString, IconKind> m_imageKinds;
  std::array<QIcon, 4> m_comboImages;   // ilComboImages: allfiles, folder, folderopen, uplevel
  QIcon m_folderIcon;                   // PicIconFolder
  QIcon m_unknownIcon;                  // picIconUnknown
  QFileIconProvider m_iconProvider;
  Qt::SortOrder m_fileSortOrder = Qt::AscendingOrder;
  QLabel* m_statusPanel1 = nullptr;
  bool m_syncingSelection = false;
  bool m_trayIconUp = false;
};
