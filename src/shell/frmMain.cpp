#include "shell/frmMain.h"

#include <sys/stat.h>

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTextBrowser>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>

#include "engine/BackupRun.h"
#include "foundation/AppState.h"
#include "foundation/BackupItem.h"
#include "foundation/ErrorIn.h"
#include "foundation/Paths.h"
#include "foundation/ProgramStart.h"
#include "foundation/StatusLog.h"
#include "foundation/modBranding.h"
#include "foundation/modLanguages.h"
#include "foundation/modRegistry.h"
#include "mail/MailDispatcher.h"
#include "platform/Clock.h"
#include "platform/DoEvents.h"
#include "platform/FileOps.h"
#include "platform/MsgBox.h"
#include "platform/QtString.h"
#include "platform/ProgramFolder.h"
#include "platform/ServiceMode.h"
#include "platform/WinsockControl.h"
#include "platform/versioninfo.h"
#include "restoreview/RestoreWindows.h"
#include "shell/Schedule.h"
#include "platform/TrayIcon.h"
#include "shell/Form8.h"
#include "shell/ServiceControl.h"
#include "shell/ShellRules.h"
#include "shell/StartMode.h"
#include "shell/frmAbout.h"
#include "shell/frmLanguage.h"
#include "shell/frmPrefs2.h"
#include "shell/frmStillRunning.h"
#include "shell/LoadedSet.h"
#include "shell/frmWebsite.h"

namespace {

constexpr int kTwipsPerPixel = 15;

// A status text as long as the status bar allows, cut with "..." where it
// is longer: the text never sets the window's width.
class StatusPanel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
  QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect area = contentsRect();
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(),
                          fontMetrics().elidedText(text(), Qt::ElideRight, area.width()), foregroundRole());
  }
};
const QString kFileMarker = QString(QChar(0x00A0));

using platform::qs;
using platform::ss;

std::string Msg(const char* key) { return App().Languages.getMessages(key); }

// A default message with the branding values put in, as translations get them.
std::string Branded(const char* key) {
  std::string text = Msg(key);
  text = modLanguages::ReplaceNoCase(text, "[ProgramName]", App().ProgramName);
  text = modLanguages::ReplaceNoCase(text, "[CompanyName]", App().CompanyName);
  return modLanguages::ReplaceNoCase(text, "[Website]", App().Website);
}

std::string setting(const char* key, const char* def) {
  return modRegistry::GetRegistrySetting(QUILLON_PRODUCT_NAME, "Settings", key, def);
}

std::string userSetting(const std::string& key, const char* def) {
  return modRegistry::GetUserSetting(QUILLON_PRODUCT_NAME, "Settings", key, def);
}

// A stored column width in twips: its leading whole number held to
// 0..32767, or the column's default when it starts with no number.
int storedWidthTwips(const std::string& text, int byDefault) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long v = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
    if (v <= 32767) v = v * 10 + (text[i] - '0');
  if (!digits) return byDefault;
  if (negative) return 0;
  return static_cast<int>(std::min<long long>(v, 32767));
}

// The set list's columns; the second keeps its design width.
const char* kSetColumns[] = {"Item name",     "Item type", "Last run time", "Next run time",
                             "Next location", "Status",    "Creation time", "Duration"};
// The name column takes at most this part of the list's width.
constexpr int kNameShareOfList = 4;
// The columns that show a date and time.
constexpr int kDateColumns[] = {2, 3, 6};

// The width a column needs for its header and every row, and a date column
// for a full date and time ("yyyy-mm-dd hh:mm:ss", widest digit) even before
// a set shows one.
int contentWidth(const QTreeWidget& list, int column) {
  const QAbstractItemView& view = list;
  int width = std::max(list.header()->sectionSizeHint(column), view.sizeHintForColumn(column));
  if (std::find(std::begin(kDateColumns), std::end(kDateColumns), column) == std::end(kDateColumns)) return width;
  const QFontMetrics metrics(list.font());
  const int margin = 2 * (list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1);
  for (char digit = '0'; digit <= '9'; ++digit)
    width =
        std::max(width, metrics.horizontalAdvance(QString("dddd-dd-dd dd:dd:dd").replace('d', QChar(digit))) + margin);
  return width;
}

struct ToolDesign {
  const char* key;
  const char* caption;
  const char* tip;
  bool separator;
  bool check;
};
const ToolDesign kTools[15] = {
    {"new", "New item...", "New item...", false, false},
    {"", "", "", true, false},
    {"go", "Go !", "Execute item", false, false},
    {"restore", "Restore", "", false, false},
    {"delete", "Delete", "Delete item", false, false},
    {"", "", "", true, false},
    {"settings", "Settings...", "Settings...", false, false},
    {"refresh", "Refresh", "Refresh (F5)", false, false},
    {"", "", "", true, false},
    {"about", "About...", "About " QUILLON_PRODUCT_NAME "...", false, false},
    {"service", "Run as service", "Run " QUILLON_PRODUCT_NAME " as a service", false, true},
    {"start", "Run on start", "Run when you log in", false, true},
    {"", "", "", true, false},
    {"", "Exit", "Exit Quillon Pro", false, false},
    {"", "Visit " QUILLON_COMMENTS, "", false, false},
};

}  // namespace

frmMain::frmMain(RunWindow& runWindow, VersionSync& versions, QWidget* parent)
    : FormWindow(parent),
      m_core(*this, versions, runWindow, tmrProcessSchedule, timSchedule, [this] { return isVisible(); }) {
  setObjectName("frmMain");
  setWindowTitle(QUILLON_PRODUCT_NAME);
  resize(800, 600);
  m_folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
  m_unknownIcon = style()->standardIcon(QStyle::SP_FileIcon);
  m_comboImages = {style()->standardIcon(QStyle::SP_DirHomeIcon), m_folderIcon,
                   style()->standardIcon(QStyle::SP_DirOpenIcon), style()->standardIcon(QStyle::SP_FileDialogToParent)};
  m_tray = new platform::TrayIcon(this);
  buildMenus();
  buildToolbar();
  buildBody();
  wireTimers();
  // The mail dispatch works through the window's socket and watchdog and
  // reports in its status bar.
  modMail::Dispatcher().Attach(&mailTimer, this);
  wireCommands();
  setIcons();
}

frmMain::~frmMain() {
  if (modMail::Dispatcher().Ui() == this) modMail::Dispatcher().Detach();
  if (restore::Host() == this) restore::SetHost(nullptr);
  for (QTimer* t : {&tmrScheduler, &tmrProcessSchedule, &timSchedule, &tmrTrayIcon, &mailTimer, &tmrStatusClear})
    t->stop();
  m_runEndPoll.stop();
  m_runEndGuard.stop();
  // The list and its header outlive this body (QWidget's destructor hides
  // and deletes them), and hiding resizes sections: their signals must not
  // reach a window that is no longer one.
  lstBackupSet->header()->disconnect(this);
  lstBackupSet->disconnect(this);
}

void frmMain::mailTimer_Timer() { modMail::Dispatcher().mailTimer_Timer(); }

void frmMain::setMainStatus(const std::string& text) {
  if (!m_statusPanel1) {
    m_statusPanel1 = new StatusPanel(StatusBar1);
    m_statusPanel1->setObjectName("Panel1");
    m_statusPanel1->setTextFormat(Qt::PlainText);
    StatusBar1->addWidget(m_statusPanel1, 1);
  }
  m_statusPanel1->setText(QString::fromStdString(text));
  if (!tmrStatusClear.parent()) {
    tmrStatusClear.setParent(this);
    tmrStatusClear.setSingleShot(true);
    tmrStatusClear.setInterval(15000);
    connect(&tmrStatusClear, &QTimer::timeout, this, &frmMain::clearStaleStatus);
  }
  tmrStatusClear.start();
}

void frmMain::ShowStatusNote(const std::string& text) { setMainStatus(text); }

void frmMain::ShowMessageTexts() {
  cmdWebsite->setText(qs(Branded("MSG_WEBSITE")));
  ToolButton(15)->setText(cmdWebsite->text());
}

void frmMain::clearStaleStatus() {
  if (modMail::Dispatcher().AttemptUnderWay()) {
    tmrStatusClear.start();
    return;
  }
  if (m_statusPanel1) m_statusPanel1->clear();
}

void frmMain::buildMenus() {
  QMenuBar* bar = menuBar();
  auto menu = [&](QMenu*& m, const char* name, const char* caption, bool shown) {
    m = bar->addMenu(caption);
    addControl("Menu", name, m);
    m->menuAction()->setVisible(shown);
    return m;
  };
  auto item = [&](QMenu* parentMenu, const char* name, const char* caption, int index = -1) {
    QAction* a = parentMenu->addAction(caption);
    addControl("Menu", name, a, index);
    return a;
  };
  auto separator = [&](QMenu* parentMenu, const char* name) {
    // A line, not a caption: styles draw a separator's text as a heading.
    QAction* a = parentMenu->addSeparator();
    addControl("Menu", name, a);
    return a;
  };

  menu(mnuFile, "mnuFile", "&File", true);
  mnuFileNewItem = item(mnuFile, "mnuFileNewItem", "&New Item...");
  mnuFileNewItem->setShortcut(QKeySequence("Ctrl+N"));
  separator(mnuFile, "mnuFileSep1");
  mnuFileExecute = item(mnuFile, "mnuFileExecute", "&Backup");
  mnuFileExecute->setShortcut(QKeySequence("Ctrl+F5"));
  mnuBackupAll = item(mnuFile, "mnuBackupAll", "Backup &All");
  mnuFileRestore = item(mnuFile, "mnuFileRestore", "&Restore");
  mnuFileStop = item(mnuFile, "mnuFileStop", "&Stop");
  mnuFileStop->setVisible(false);
  mnuFileDelete = item(mnuFile, "mnuFileDelete", "&Delete");
  mnuFileDelete->setShortcut(QKeySequence(Qt::Key_Delete));
  mnuFileSettings = item(mnuFile, "mnuFileSettings", "&Settings");
  separator(mnuFile, "mnuFileSep2");
  mnu_Pref = item(mnuFile, "mnu_Pref", "General Preferences");
  separator(mnuFile, "mnuFileSep3");
  mnuFileExit = item(mnuFile, "mnuFileExit", "E&xit");
  for (QAction* a : {mnuFileExecute, mnuBackupAll, mnuFileRestore, mnuFileDelete, mnuFileSettings})
    a->setEnabled(false);

  menu(mnuProject, "mnuProject", "&Backup Set", false);
  mnuProjectSettings = item(mnuProject, "mnuProjectSettings", "&Settings...");
  mnuProjectSettings->setShortcut(QKeySequence("Ctrl+F7"));

  menu(mnuView, "mnuView", "&View", false);
  mnuViewToolbar = item(mnuView, "mnuViewToolbar", "&Toolbar");
  mnuViewStatusBar = item(mnuView, "mnuViewStatusBar", "&Status bar");
  for (QAction* a : {mnuViewToolbar, mnuViewStatusBar}) {
    a->setCheckable(true);
    a->setChecked(true);
  }
  separator(mnuView, "mnuViewSep")->setVisible(false);
  mnuViewRefresh = item(mnuView, "mnuViewRefresh", "&Refresh");
  mnuViewRefresh->setShortcut(QKeySequence(Qt::Key_F5));
  mnuViewRefresh->setVisible(false);

  menu(mnuActions, "mnuActions", "&Actions", false);

  menu(mnuRun, "mnuRun", "&Run", false);
  mnuRunItem[0] = item(mnuRun, "mnuRunItem", "At Login", 0);
  mnuRunItem[1] = item(mnuRun, "mnuRunItem", "As Service", 1);

  menu(mnuTray, "mnuTray", "&Tray", false);
  mnuTrayOpen = item(mnuTray, "mnuTrayOpen", "&Open");
  mnuTrayHide = item(mnuTray, "mnuTrayHide", "&Hide window");
  separator(mnuTray, "mnuTraySep");
  mnuTrayClose = item(mnuTray, "mnuTrayClose", "&Exit");

  menu(mnuTools, "mnuTools", "&Tools", true);
  mnuToolsItem[0] = item(mnuTools, "mnuToolsItem", "File Extractor", 0);
  mnuToolsItem[1] = item(mnuTools, "mnuToolsItem", "File Decryptor", 1);
  mnuToolsItem[2] = item(mnuTools, "mnuToolsItem", "View Log", 2);
  menu(mnuLanguages, "mnuLanguages", "&Languages", true);
  mnuLanguagesItem[0] = item(mnuLanguages, "mnuLanguagesItem", "Change Language", 0);
  menu(mnuHelp, "mnuHelp", "&Help", true);
  mnuHelpItem[0] = item(mnuHelp, "mnuHelpItem", "View Help", 0);
  menu(mnuAbout, "mnuAbout", "&About", true);
  mnuAboutItem[0] = item(mnuAbout, "mnuAboutItem", "About this software", 0);

  connect(mnuFileExecute, &QAction::triggered, this, &frmMain::mnuFileExecute_Click);
  connect(mnuBackupAll, &QAction::triggered, this, &frmMain::mnuBackupAll_Click);
}

void frmMain::buildToolbar() {
  // The toolbar heads the window's body rather than a toolbar area: there,
  // buttons that find no room move into the menu of its extension button.
  tlbTools = new QToolBar("Tools", this);
  addControl("Toolbar", "tlbTools", tlbTools);
  tlbTools->setMovable(false);
  tlbTools->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  for (int i = 0; i < 15; ++i) {
    const ToolDesign& tool = kTools[i];
    QAction* a = tool.separator ? tlbTools->addSeparator() : tlbTools->addAction(tool.caption);
    const std::string key = tool.key;
    a->setObjectName(key.empty() ? QString("tlbTools_%1").arg(i + 1) : qs(key));
    a->setData(qs(key));
    if (*tool.tip) a->setToolTip(tool.tip);
    a->setCheckable(tool.check);
    // The set commands wait for a set to be selected.
    if (key == "go" || key == "restore" || key == "delete" || key == "settings") a->setEnabled(false);
    const int index = i + 1;
    if (!tool.separator) connect(a, &QAction::triggered, this, [this, index] { tlbTools_ButtonClick(index); });
    m_toolButtons.push_back(a);
  }
}

void frmMain::buildBody() {
  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(tlbTools);

  Picture1 = addControl("PictureBox", "Picture1", new QWidget(central));
  auto* buttons = new QHBoxLayout(Picture1);
  buttons->setContentsMargins(0, 0, 0, 0);
  auto button = [&](QPushButton*& b, const char* name, const char* caption) {
    b = addControl("CommandButton", name, new QPushButton(caption, Picture1));
    buttons->addWidget(b);
  };
  button(cmdNewItem, "cmdNewItem", "New Item");
  button(cmdBackup, "cmdBackup", "Backup");
  button(cmdRestore, "cmdRestore", "Restore");
  button(cmdDelete, "cmdDelete", "Delete");
  button(cmdSettings, "cmdSettings", "Settings");
  button(cmdWebsite, "cmdWebsite", "");
  buttons->setStretchFactor(cmdWebsite, 1);
  for (QPushButton* b : {cmdBackup, cmdRestore, cmdDelete, cmdSettings}) b->setEnabled(false);
  connect(cmdBackup, &QPushButton::clicked, this, &frmMain::cmdBackup_Click);
  layout->addWidget(Picture1);

  lstBackupSet = addControl("ListView", "lstBackupSet", new QTreeWidget(central));
  lstBackupSet->setColumnCount(8);
  lstBackupSet->setHeaderLabels([] {
    QStringList l;
    for (const char* c : kSetColumns) l << c;
    return l;
  }());
  lstBackupSet->setRootIsDecorated(false);
  lstBackupSet->setUniformRowHeights(true);
  lstBackupSet->setSelectionMode(QAbstractItemView::SingleSelection);
  // Stored widths apply as they are, 0 included.
  lstBackupSet->header()->setMinimumSectionSize(0);
  // A width set here by hand is the user's; the last column stretches with
  // the list, so its width is the list's, not the user's.
  connect(lstBackupSet->header(), &QHeaderView::sectionResized, this, [this](int column, int, int) {
    if (m_fittingColumns || !m_columnWidthsShown || column < 0 || column >= static_cast<int>(m_columnSetByUser.size()))
      return;
    if (lstBackupSet->header()->stretchLastSection() && column == lstBackupSet->columnCount() - 1) return;
    m_columnSetByUser[static_cast<size_t>(column)] = true;
  });
  connect(lstBackupSet, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (m_syncingSelection || !item) return;
    lstBackupSet_ItemClick(lstBackupSet->indexOfTopLevelItem(item) + 1);
  });
  layout->addWidget(lstBackupSet, 1);

  auto* middle = new QHBoxLayout();
  lblBackupSet = addControl("SkinLabel", "lblBackupSet",
                            new QLabel("Files and folders in the currently selected backup set:", central));
  imgCombo = addControl("ImageCombo", "imgCombo", new QComboBox(central));
  cmdRefresh = addControl("CommandButton", "cmdRefresh", new QPushButton("Refresh", central));
  cmdRefresh->setVisible(false);
  tlbUplevel = addControl("Toolbar", "tlbUplevel", new QToolBar(central));
  QAction* up = tlbUplevel->addAction(m_comboImages[3], QString());
  up->setToolTip("Up one level");
  // The view lists a set's own files, never a folder to climb out of: the
  // button shows it has nothing to do rather than take clicks that do nothing.
  up->setEnabled(false);
  middle->addWidget(lblBackupSet);
  middle->addWidget(imgCombo, 1);
  middle->addWidget(cmdRefresh);
  middle->addWidget(tlbUplevel);
  connect(imgCombo, &QComboBox::activated, this, [this] { imgCombo_Click(); });
  layout->addLayout(middle);

  lstBackupFiles = addControl("ListView", "lstBackupFiles", new QTreeWidget(central));
  lstBackupFiles->setColumnCount(1);
  lstBackupFiles->setHeaderLabels({"File name"});
  lstBackupFiles->setRootIsDecorated(false);
  lstBackupFiles->setUniformRowHeights(true);
  lstBackupFiles->header()->setSectionsClickable(true);
  connect(lstBackupFiles->header(), &QHeaderView::sectionClicked, this,
          [this](int logical) { lstBackupFiles_ColumnClick(logical + 1); });
  layout->addWidget(lstBackupFiles, 1);

  Command1 = addControl("CommandButton", "Command1", new QPushButton("Command1", central));
  Command1->setVisible(false);
  lstSchedule = addControl("ListBox", "lstSchedule", new QListWidget(central));
  lstSchedule->setVisible(false);
  wbBanner = addControl("WebBrowser", "wbBanner", new QTextBrowser(central));
  wbBanner->setVisible(false);
  pctTray = addControl("PictureBox", "pctTray", new QWidget(central));
  pctTray->setVisible(false);
  Win2kService = addControl("NTService", "Win2kService", new QObject(this));
  Inet1 = addControl("Inet", "Inet1", new QObject(this));

  StatusBar1 = addControl("StatusBar", "StatusBar1", new QStatusBar(this));
  setStatusBar(StatusBar1);

  m_core.Queue().QueueChanged = [this] {
    lstSchedule->clear();
    for (const auto& name : m_core.Queue().Queue()) lstSchedule->addItem(qs(name));
  };
}

void frmMain::wireTimers() {
  for (QTimer* t : {&tmrScheduler, &tmrProcessSchedule, &timSchedule, &tmrTrayIcon, &mailTimer}) t->setParent(this);
  struct T {
    QTimer* timer;
    const char* name;
    int interval;
  };
  for (const T& t : {T {&tmrScheduler, "tmrScheduler", 500}, T {&tmrProcessSchedule, "tmrProcessSchedule", 500},
                     T {&timSchedule, "timSchedule", 250}, T {&tmrTrayIcon, "tmrTrayIcon", 5000},
                     T {&mailTimer, "mailTimer", 1000}}) {
    t.timer->setInterval(t.interval);
    addControl("Timer", t.name, t.timer);
  }
  connect(&tmrScheduler, &QTimer::timeout, this, &frmMain::tmrScheduler_Timer);
  connect(&tmrProcessSchedule, &QTimer::timeout, this, &frmMain::tmrProcessSchedule_Timer);
  connect(&timSchedule, &QTimer::timeout, this, &frmMain::timSchedule_Timer);
  connect(&tmrTrayIcon, &QTimer::timeout, this, [this] { tmrTrayIcon_Timer(); });
  // mailTimer's tick is wired by the mail dispatch it is handed to.
}

// ---------------------------------------------------------------- start-up

void frmMain::Form_Load() {
  m_core.Queue().ListenForRunEnd();
  // The names are read here, not when the window is built: the splash
  // window's load step sets them, after the main window was built.
  modMail::Dispatcher().SetProgram({.Name = App().ProgramName, .CompanyName = App().CompanyName, .Website = App().Website});
  restore::SetHost(this);
  // A box the program asks while none of its windows is active opens here.
  platform::SetMsgBoxParent(this);
  // The design has these two ticking from the start, whatever the load does.
  tmrScheduler.start();
  tmrTrayIcon.start();
  // A "/s" start shows no box until the service decision says otherwise.
  if (shell::CommandLine() == "/s") platform::ServiceMode = true;
  std::int32_t number = 0;
  std::string description;
  const bool ok = guarded(
      "frmMain.Form_Load",
      [&] {
        number = Err().Number;
        description = Err().Description;
        return Args {};
      },
      [&] { loadSteps(); });
  if (!ok) {
    if (platform::ServiceMode) shell::LogServiceEvent(1, 109, "[" + std::to_string(number) + "] " + description);
    modGeneral::LogEvent("E: Error loading " + App().ProgramName);
  }
}

void frmMain::loadSteps() {
  const bool silent = shell::CommandLine() == "/silent";
  // 1-4: the message table in the stored language.
  const std::string firstLanguage = userSetting("Language", "");
  App().Languages = clsLanguages {};
  App().CurrentLanguage = userSetting("Language", "English");
  modLanguages::LoadDefaultMessages();
  LoadLanguage();
  // 5: a first run offers the languages, unless nobody is there to answer.
  if (firstLanguage.empty() && !shell::QuietCommandLine()) {
    frmLanguage& chooser = LanguageChooser();
    platform::Forms::Load(chooser);
    ++shell::LaterWindows().languageChooser;
    shell::ShowModal()(chooser);
    if (platform::Forms::IsLoaded(chooser)) platform::Forms::Unload(chooser);
    // Stored once the chooser was seen; a choice made there stands.
    if (userSetting("Language", "").empty())
      modRegistry::SaveUserSetting(QUILLON_PRODUCT_NAME, "Settings", "Language", "English");
  }
  // A running service holds the lock: the desktop start is told why it
  // opens no window before the lock would end it without a word.
  if (!offerServiceModeOff()) return;
  // 6: one copy at a time. A lock another copy holds ends this one quietly;
  // a program folder that cannot hold the lock is said so.
  std::string lockReason;
  switch (platform::TryInstanceLock(lockReason)) {
    case platform::InstanceLock::Acquired: break;
    case platform::InstanceLock::HeldElsewhere:
      if (m_serviceSwitchedOff)
        platform::MsgBox(
            modLanguages::Message(
                "MSG_SERVICE_STILL_RUNS",
                {{"<reason>", m_serviceStopFailure.empty() ? std::string() : " (" + m_serviceStopFailure + ")"},
                 {"<unit>", shell::kServiceUnitName},
                 {"<program>", App().ProgramName}}),
            platform::vbExclamation, platform::ProgramBoxTitle());
      shell::EndProgramNow()(0);
      return;
    case platform::InstanceLock::Failed: {
      const std::string text = modLanguages::Message(
          "MSG_PROGRAM_FOLDER_UNUSABLE", {{"<folder>", platform::ProgramFolder()}, {"<reason>", lockReason}});
      if (platform::ServiceMode) shell::LogServiceEvent(1, 109, text);
      else platform::MsgBox(text, platform::vbCritical, platform::ProgramBoxTitle());
      shell::EndProgramNow()(1);
      return;
    }
  }
  // 7-8
  if (setting("chkLog", "0") == "1") App().LoggingEnabled = true;
  setWindowTitle(qs(Branded("MSG_CAPTION")));
  ShowMessageTexts();
  // 9: data/ and tmp/ hold passwords and archives.
  for (const char* sub : {"/data", "/tmp"}) {
    const std::string folder = platform::ProgramFolder() + sub;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
      if (int e = platform::fileops::MakeFolder(folder, 0700)) RaiseFileError(e, "frmMain");
  }
  // The lock is held and no run has started: what a killed run left goes.
  engine::RemoveLeftoverRunFolders();
  // 10-13
  const std::string version = std::to_string(QUILLON_VERSION_MAJOR) + "." + std::to_string(QUILLON_VERSION_MINOR);
  modGeneral::LogEvent(std::string(59, '-'));
  modGeneral::LogEvent(std::string("Loading ") + QUILLON_PRODUCT_NAME + " " + version);
  ProgramStart().ProgramTitle = std::string(QUILLON_PRODUCT_NAME) + " " + version;
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // Wide enough for every toolbar button where the screen has room, and
    // never larger than the screen, which would cut the window off.
    const QSize wanted(
        std::max(width(), tlbTools->sizeHint().width() + centralWidget()->layout()->contentsMargins().left() +
                              centralWidget()->layout()->contentsMargins().right()),
        height());
    resize(wanted.boundedTo(area.size()));
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2 - 300 / kTwipsPerPixel);
  }
  setWindowTitle(qs(ProgramStart().ProgramTitle));
  // 14
  modGeneral::LogEvent("Checking the service setting...");
  if (!serviceDecision()) return;
  // 15-18
  SyncButtons();
  const platform::DateTime now = platform::Now();
  ProgramStart().AppStartDate = platform::FormatDate(now);
  ProgramStart().AppStartTime = platform::FormatTime(now);
  LoadBackupSets(-1);
  m_trayIconUp = tmrTrayIcon_Timer();
  // 19-21
  if (silent || platform::ServiceMode) {
    setVisible(false);
  } else {
    setVisible(true);
    lstBackupSet->setFocus();
  }
  modGeneral::LogEvent(App().ProgramName + "Started successfull");
  modRegistry::LoadMailSettings();
  // 22-24
  restoreColumnWidths();
  if (App().BannerEnabled) {
    modBranding::ShowBanner(*this);
  }
  LoadSkin();
  // 25: the help opens on a start someone sees, until it has opened once;
  // where it cannot open, the user is told why and where it lies, and the
  // next start offers it again.
  if (!silent && !platform::ServiceMode && userSetting("showHelp", "1") == "1") {
    Form8& help = HelpLauncher();
    platform::Forms::Load(help);
    ++shell::LaterWindows().helpLauncher;
    platform::DoEvents();
    const bool opened = help.Opened();
    const std::string failure = help.Failure();
    platform::Forms::Unload(help);
    if (opened) modRegistry::SaveUserSetting(QUILLON_PRODUCT_NAME, "Settings", "showHelp", "0");
    else platform::MsgBox(failure, platform::vbExclamation, ProgramStart().ProgramTitle);
  }
  // 26: minimised to the tray; with no tray to open it from, minimised only.
  if (setting("chkMin", "0") == "1") {
    setWindowState(windowState() | Qt::WindowMinimized);
    if (m_trayIconUp) {
      setVisible(false);
      App().StartHidden = true;
    }
  }
}

bool frmMain::serviceDecision() {
  QAction* service = ToolButton("service");
  QAction* start = ToolButton("start");
  if (!modWindowsVersion::IsNTCompatible()) {
    // A platform without services: only the start at login is offered.
    platform::ServiceMode = false;
    service->setVisible(false);
    start->setVisible(true);
    ShowStartState();
    return true;
  }
  service->setVisible(true);
  if (shell::GetServiceSetting("", "Active", "0") != "1") {
    modGeneral::LogEvent("Service mode is off.");
    platform::ServiceMode = false;
    start->setVisible(true);
    ShowStartState();
    return true;
  }
  modGeneral::LogEvent("Service mode is on.");
  // Switched on since the check before the lock: asked the same way.
  if (shell::CommandLine() != "/s") {
    if (!offerServiceModeOff()) return false;
    return serviceDecision();
  }
  platform::ServiceMode = true;
  service->setChecked(true);
  start->setVisible(false);
  bool success = false;
  Win2KService_Start(success);
  return true;
}

// A desktop start while service mode is on. The user is told, and may switch
// service mode off at once (stopping the running service) and go on to the
// window; otherwise the start ends. True when the start goes on.
bool frmMain::offerServiceModeOff() {
  if (shell::CommandLine() == "/s" || shell::GetServiceSetting("", "Active", "0") != "1") return true;
  platform::ServiceMode = false;
  // The setting alone says only that a service was asked for: whether one
  // runs is systemd's to say.
  const shell::ServiceUnitState unit = shell::AskServiceUnit()();
  std::string ask;
  if (unit.Running()) {
    ask = modLanguages::Message("MSG_SERVICE_RUNS_QUESTION",
                                {{"<program>", App().ProgramName}, {"<unit>", shell::kServiceUnitName}});
  } else {
    const std::string state =
        unit.active.empty() ? modLanguages::Message("MSG_SERVICE_MANAGER_UNASKED", {{"<reason>", unit.reason}})
                            : modLanguages::Message("MSG_SERVICE_STATE", {{"<state>", unit.active}});
    const std::string failed = unit.active == "failed" ? modLanguages::Message(
                                                             "MSG_SERVICE_FAILED_WHY", {{"<unit>", shell::kServiceUnitName}})
                                                       : std::string();
    ask = modLanguages::Message("MSG_SERVICE_IDLE_QUESTION",
                                {{"<state>", state}, {"<unit>", shell::kServiceUnitName}, {"<failed>", failed}});
  }
  if (platform::MsgBox(ask, platform::vbYesNo | platform::vbQuestion, platform::ProgramBoxTitle()) ==
      platform::vbYes) {
    std::string stopReason;
    if (!shell::StopServiceUnit()(stopReason)) m_serviceStopFailure = stopReason;
    std::string out, err;
    if (shell::RemoveService(out, err) == 0) {
      m_serviceSwitchedOff = true;
      modGeneral::LogEvent("Service mode switched off at a desktop start");
      return true;
    }
    platform::MsgBox(modLanguages::Message("MSG_SERVICE_NOT_SWITCHED_OFF", {{"<reason>", err}}),
                     platform::vbExclamation, platform::ProgramBoxTitle());
  }
  ReallyExit = true;
  RequestClose(shell::kCloseUnload);
  return false;
}

void frmMain::restoreColumnWidths() {
  const QScopedValueRollback<bool> fitting(m_fittingColumns, true);
  m_columnSetByUser.assign(static_cast<size_t>(lstBackupSet->columnCount()), false);
  for (int i = 1; i <= lstBackupSet->columnCount(); ++i) {
    const int twips = storedWidthTwips(userSetting("BackupSetColumn" + std::to_string(i), ""), -1);
    if (twips < 0) continue;
    m_columnSetByUser[static_cast<size_t>(i - 1)] = true;
    lstBackupSet->setColumnWidth(i - 1, twips / kTwipsPerPixel);
  }
  m_columnWidthsShown = true;
  fitColumns();
}

// Until the user has set a width, a column is as wide as what it shows now:
// fitted again after every load and resize, so a longer status is never cut.
// The name column alone takes no more than a share of the list, so a long
// name keeps every set's status and next run in view; it is cut with "..."
// and its tool tip shows it whole.
void frmMain::fitColumns() {
  if (!m_columnWidthsShown) return;
  const QScopedValueRollback<bool> fitting(m_fittingColumns, true);
  for (int c = 0; c < lstBackupSet->columnCount() && c < static_cast<int>(m_columnSetByUser.size()); ++c) {
    if (m_columnSetByUser[static_cast<size_t>(c)]) continue;
    int width = contentWidth(*lstBackupSet, c);
    if (c == 0)
      width = std::min(width, std::max(lstBackupSet->header()->sectionSizeHint(0),
                                        lstBackupSet->viewport()->width() / kNameShareOfList));
    lstBackupSet->setColumnWidth(c, width);
  }
}

void frmMain::Form_Resize() {
  if (!lstBackupFiles) return;  // still being built
  if (App().StartHidden) {
    // Hidden once the show that raised this has finished.
    App().StartHidden = false;
    QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
  }
  if (isMinimized()) return;
  ProgramStart().MainWindowState = isMaximized() ? 2 : 0;
  lstBackupFiles->setColumnWidth(0, std::max(0, lstBackupFiles->viewport()->width() - 20));
}

void frmMain::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  Form_Resize();
}

void frmMain::changeEvent(QEvent* e) {
  QMainWindow::changeEvent(e);
  // Qt sends no resize when a window is minimised; the change of state stands in.
  if (e->type() == QEvent::WindowStateChange) Form_Resize();
}

void frmMain::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // A start minimised to the tray is hidden right after the splash shows it.
  if (App().StartHidden) Form_Resize();
}

// ---------------------------------------------------------------- commands

QAction* frmMain::ToolButton(int index) const {
  if (index < 1 || index > static_cast<int>(m_toolButtons.size())) return nullptr;
  return m_toolButtons[static_cast<size_t>(index - 1)];
}

QAction* frmMain::ToolButton(const std::string& key) const {
  for (QAction* a : m_toolButtons)
    if (!key.empty() && a->data().toString() == qs(key)) return a;
  return nullptr;
}

void frmMain::SyncButtons() {
  guarded("frmMain.SyncButtons", NoArgs, [&] {
    mnuFileExecute->setEnabled(ToolButton("go")->isEnabled());
    mnuBackupAll->setEnabled(mnuFileExecute->isEnabled());
    mnuFileRestore->setEnabled(ToolButton("restore")->isEnabled());
    mnuFileDelete->setEnabled(ToolButton("delete")->isEnabled());
    mnuProjectSettings->setEnabled(ToolButton("settings")->isEnabled());
    mnuFileSettings->setEnabled(mnuProjectSettings->isEnabled());
    cmdSettings->setEnabled(mnuProjectSettings->isEnabled());
  });
}

void frmMain::cmdRestore_Click() {
  guarded("frmMain.cmdRestore_Click", NoArgs, [&] { restore::openVersionPicker(); });
}

int frmMain::mainWindowState() const { return ProgramStart().MainWindowState; }

void frmMain::restoreMainWindow() {
  if (ProgramStart().MainWindowState == 2) showMaximized();
  else showNormal();
}

// Hidden only where the tray icon can bring it back: with no icon up, a
// hidden window would leave the user no way to it (a second start ends at
// the lock), so it stays minimised on the taskbar.
void frmMain::minimizeAndHideMainWindow() {
  showMinimized();
  if (m_tray->IsUp()) hide();
}

bool frmMain::runInProgress() const { return m_core.Queue().RunInProgress(); }
bool frmMain::rotationInProgress() const { return m_core.Queue().Rotating(); }

void frmMain::holdRuns(bool hold) { m_core.Queue().HoldRuns(hold); }

void frmMain::tmrScheduler_Timer() { m_core.Queue().DueScan(true); }
void frmMain::tmrProcessSchedule_Timer() { m_core.Queue().tmrProcessSchedule_Timer(); }
void frmMain::timSchedule_Timer() { m_core.Queue().timSchedule_Timer(); }

void frmMain::mnuBackupAll_Click() {
  const int answer =
      platform::MsgBox(Msg("MSG_SURE1") + "\r\n\r\n" + Msg("MSG_SURE2"), platform::vbYesNo, Msg("MSG_SURE3"));
  if (answer == platform::vbYes) m_core.Queue().BackupAll();
}

void frmMain::mnuFileExecute_Click() { m_core.Queue().ManualRun(m_core.Catalogue().Selected()); }

void frmMain::lstBackupSet_ItemClick(int index) {
  const bool ok = guarded(
      "frmMain.lstBackupSet_ItemClick(Item)", [&] { return Args {index}; },
      [&] {
        if (index < 1 || index > m_core.Catalogue().RowCount()) Raise(35600, "Index out of bounds");
        m_core.Catalogue().PickRow(index);
      });
  if (!ok) m_core.Catalogue().FallBackToIndex(m_core.Queue().LastRunIndex);
}

std::string frmMain::CalculateDate(const std::string& txtTemp) { return shell::CalculateDate(txtTemp); }

// ---------------------------------------------------------------- the rows

void frmMain::fillRow(QTreeWidgetItem* item, const BackupSetRow& row) {
  item->setText(0, qs(row.text));
  item->setToolTip(0, qs(row.text));
  for (int c = 1; c <= 7; ++c) item->setText(c, qs(row.sub[static_cast<size_t>(c)]));
  const QBrush brush = row.red ? QBrush(Qt::red) : QBrush();
  for (int c = 0; c <= 7; ++c) item->setForeground(c, brush);
}

void frmMain::RowsReset() {
  m_syncingSelection = true;
  lstBackupSet->clear();
  QList<QTreeWidgetItem*> items;
  const SetCatalogue& cat = m_core.Catalogue();
  for (int i = 1; i <= cat.RowCount(); ++i) {
    auto* item = new QTreeWidgetItem();
    fillRow(item, cat.Row(i));
    items << item;
  }
  lstBackupSet->addTopLevelItems(items);
  m_syncingSelection = false;
  SelectionChanged();
  fitColumns();
}

void frmMain::RowChanged(int index) {
  if (QTreeWidgetItem* item = lstBackupSet->topLevelItem(index - 1)) fillRow(item, m_core.Catalogue().Row(index));
  fitColumns();
}

void frmMain::SelectionChanged() {
  m_syncingSelection = true;
  const int selected = m_core.Catalogue().Selected();
  QTreeWidgetItem* item = selected ? lstBackupSet->topLevelItem(selected - 1) : nullptr;
  lstBackupSet->setCurrentItem(item);
  if (!item) lstBackupSet->clearSelection();
  m_syncingSelection = false;
}

bool frmMain::HasSelectedRow() const { return m_core.Catalogue().Selected() != 0; }

void frmMain::SetColumn(int column, const std::string& text) {
  m_core.Catalogue().SetSubItem(m_core.Catalogue().Selected(), column, text);
}

void frmMain::SetSetButtons(bool go, bool restore, bool settings, std::optional<bool> del) {
  ToolButton("go")->setEnabled(go);
  // Restore needs a stored version to restore from.
  restore = restore && shell::HasVersionLine(Sets().globalVersions);
  ToolButton("restore")->setEnabled(restore);
  cmdRestore->setEnabled(restore);
  ToolButton("settings")->setEnabled(settings);
  if (del) ToolButton("delete")->setEnabled(*del);
  // The picture buttons follow the set that is loaded.
  cmdBackup->setEnabled(go);
  cmdRestore->setEnabled(restore);
  cmdSettings->setEnabled(settings);
  cmdDelete->setEnabled(ToolButton("delete")->isEnabled());
  SyncButtons();
}

// ---------------------------------------------------------------- file view

void frmMain::ClearFileRows() { lstBackupFiles->clear(); }

void frmMain::ClearFileView() {
  lstBackupFiles->clear();
  imgCombo->clear();
  imgCombo->addItem(m_comboImages[0], "(All files)", QStringLiteral("*.*"));
  imgCombo->setCurrentIndex(0);
  m_images.clear();
  m_imageKinds.clear();
}

void frmMain::RefreshFileView() { lstBackupFiles->viewport()->update(); }
void frmMain::RedrawFileView() { RefreshFileView(); }

void frmMain::AddFileLine(const std::string& line) {
  std::string copy = line;
  StickIconOntoListView(copy, false);
}

std::vector<std::string> frmMain::FileViewTexts() const {
  std::vector<std::string> out;
  for (int i = 0; i < lstBackupFiles->topLevelItemCount(); ++i)
    out.push_back(ss(lstBackupFiles->topLevelItem(i)->text(0)));
  return out;
}

void frmMain::ShowFileView(bool visible) {
  lstBackupFiles->setVisible(visible);
  lblBackupSet->setVisible(visible);
}

frmMain::IconKind frmMain::ImageKind(const std::string& path) const {
  return m_imageKinds.value(qs(path), IconKind::Unknown);
}

QIcon frmMain::iconFor(const std::string& path, IconKind kind) {
  if (kind == IconKind::Folder) return m_folderIcon;
  if (kind == IconKind::Unknown) return m_unknownIcon;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return m_iconProvider.icon(QFileIconProvider::Folder);
  // Only a regular file's content may be looked at: a FIFO would block.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return m_iconProvider.icon(QFileInfo(qs(path)));
  return m_unknownIcon;
}

void frmMain::StickIconOntoListView(std::string& line, bool fromCache) {
  const size_t tab = line.find('\t');
  const std::string path = tab == std::string::npos ? line : line.substr(0, tab);
  std::error_code ec;
  const std::filesystem::path p(path);
  const bool known = !path.empty() && std::filesystem::exists(p, ec);
  const bool folder = known && std::filesystem::is_directory(p, ec);
  const IconKind kind = known                                 ? IconKind::System
                        : path.find('.') != std::string::npos ? IconKind::Unknown
                                                              : IconKind::Folder;
  const QString key = qs(path);
  if (!m_images.contains(key)) {
    m_images.insert(key, iconFor(path, kind));
    m_imageKinds.insert(key, kind);
  }
  const QString text = fromCache ? key : kFileMarker + (folder ? QStringLiteral(" ") : QString()) + key;
  auto* item = new QTreeWidgetItem(lstBackupFiles, QStringList {text});
  item->setIcon(0, m_images.value(key));
  line = ss(text);
}

bool frmMain::ShowFolder(const std::string& folderIn) {
  lstBackupFiles->clear();
  std::string folder = folderIn;
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  m_images.clear();
  m_imageKinds.clear();
  std::vector<platform::fileops::Entry> entries;
  if (platform::fileops::ListFolder(folder.empty() ? "/" : folder, entries) == 0) {
    for (const auto& e : entries) {
      // Hidden entries, FIFOs, sockets and devices are not listed.
      if (e.name.empty() || e.name[0] == '.') continue;
      const std::string path = folder + "/" + e.name;
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) continue;
      std::string line = path;
      StickIconOntoListView(line, false);
    }
  }
  RefreshFileView();
  return true;
}

void frmMain::imgCombo_Click() {
  guarded("frmMain.imgCombo_Click", NoArgs, [&] {
    if (imgCombo->currentIndex() <= 0) {
      std::string name;
      LoadBackup(false, name);
    } else {
      ShowFolder(ss(imgCombo->currentData().toString()));
    }
  });
}

void frmMain::lstBackupFiles_ColumnClick(int column) {
  guarded(
      "frmMain.lstBackupFiles_ColumnClick(ColumnHeader)", [&] { return Args {column}; },
      [&] {
        m_fileSortOrder = m_fileSortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
        lstBackupFiles->header()->setSortIndicator(column - 1, m_fileSortOrder);
        lstBackupFiles->setSortingEnabled(true);
        lstBackupFiles->sortItems(column - 1, m_fileSortOrder);
      });
}
