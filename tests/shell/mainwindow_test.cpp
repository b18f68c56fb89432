// The main window: its controls and timers, the set list it draws, Backup
// All, and the timers driving a scheduled run for real.
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QtTest/QTest>
#include <filesystem>
#include <functional>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolBar>
#include <QTreeWidget>

#include "berlin.h"
#include "common/patience.h"
#include "engineview/frmProcessing.h"
#include "restoreview/RestoreWindows.h"
#include "restoreview/frmDecrypt.h"
#include "restoreview/frmExtract.h"
#include "restoreview/frmRestoring.h"
#include "restoreview/frmVersions.h"
#include "foundation/Paths.h"
#include "foundation/ProgramIcon.h"
#include "shell/AddRemove.h"
#include "shell/frmAbout.h"
#include "shell/frmPrefs2.h"
#include "window_support.h"
#include "windows/FormWindow.h"

using namespace shelltest;

namespace {

// Holds a BerlinTime for each test's lifetime; the tests pin the local time through
// BerlinTime::SetLocal.
class MainWindow : public WindowTest {
 protected:
  BerlinTime m_tz;
};

// The names themselves reach users through the translation template
// (startup_test); here what a fresh window shows and runs.
TEST_F(MainWindow, AFreshWindowShowsItsMenusAndToolbarAndWaitsForTheLoad) {
  // Build makes the window without its load step. That lets the state before loading be checked,
  // with the load run by hand at the end.
  Build();
  // Index 2 of the Tools menu items.
  EXPECT_EQ(m_main->FindControl("mnuToolsItem", 2)->object->property("text").toString(), "View Log");

  // The menu bar shows File, Tools, Languages, Help and About.
  QStringList shown;
  for (QAction* a : m_main->menuBar()->actions())
    if (a->isVisible()) shown << a->text();
  EXPECT_EQ(shown, (QStringList {"&File", "&Tools", "&Languages", "&Help", "&About"}));
  // Every set command stays disabled until a set is loaded.
  for (QAction* a : {m_main->mnuFileExecute, m_main->mnuBackupAll, m_main->mnuFileRestore, m_main->mnuFileDelete,
                     m_main->mnuFileSettings})
    EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
  EXPECT_FALSE(m_main->mnuFileStop->isVisible());

  // Keys by toolbar index, counted from 1. An empty key at 2, 6, 9 and 13 marks a separator.
  // Indexes 14 and 15 also have empty keys but are buttons, as the separator check shows.
  const char* keys[] = {"new", "",      "go",      "restore", "delete", "", "settings", "refresh",
                        "",    "about", "service", "start",   "",       "", ""};
  for (int i = 1; i <= 15; ++i) {
    ASSERT_NE(m_main->ToolButton(i), nullptr) << i;
    EXPECT_EQ(m_main->ToolButton(i)->data().toString().toStdString(), keys[i - 1]) << i;
    EXPECT_EQ(m_main->ToolButton(i)->isSeparator(), i == 2 || i == 6 || i == 9 || i == 13) << i;
  }
  EXPECT_EQ(m_main->ToolButton("about")->toolTip(), "About Quillon...");
  // Nothing is selected yet, so nothing can be run, restored or deleted.
  for (const char* key : {"go", "restore", "delete", "settings"})
    EXPECT_FALSE(m_main->ToolButton(key)->isEnabled()) << key;

  // Timers keep the design's intervals and do not run before the load step.
  struct T {
    QTimer* timer;
    int interval;
    bool afterLoad;
  };
  // Each entry gives an interval in milliseconds and whether the load step starts that timer. Only
  // tmrScheduler and tmrTrayIcon run after loading.
  const T timers[] = {{&m_main->tmrScheduler, 500, true},
                      {&m_main->tmrProcessSchedule, 500, false},
                      {&m_main->timSchedule, 250, false},
                      {&m_main->tmrTrayIcon, 5000, true},
                      {&m_main->mailTimer, 1000, false}};
  for (const T& t : timers) {
    EXPECT_EQ(t.timer->interval(), t.interval) << t.timer->objectName().toStdString();
    EXPECT_FALSE(t.timer->isActive()) << t.timer->objectName().toStdString();
  }
  // Branding is set up first; Forms::Load then runs the window's load step, which starts the
  // timers.
  modBranding::InitBranding();
  platform::Forms::Load(*m_main);
  for (const T& t : timers) EXPECT_EQ(t.timer->isActive(), t.afterLoad) << t.timer->objectName().toStdString();
}

TEST_F(MainWindow, TheListDrawsTheCatalogue) {
  UseSets({"Documents", "Junk", "Photos"});
  // The clock is pinned to 13:00 on 9 December. Documents' next run therefore shows in column 3 as
  // 10:00 on the following day.
  BerlinTime::SetLocal(2026, 12, 9, 13, 0, 0);
  LoadMain();
  QTreeWidget* list = m_main->lstBackupSet;
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(list->topLevelItem(0)->text(3), "2026-12-10 10:00:00");
  // Junk is the corrupt set: column 4 says "Invalid file" and its row is red from the first column
  // to the last.
  EXPECT_EQ(list->topLevelItem(1)->text(4), "Invalid file");
  EXPECT_EQ(list->topLevelItem(1)->foreground(0).color(), QColor(Qt::red));
  EXPECT_EQ(list->topLevelItem(1)->foreground(7).color(), QColor(Qt::red));
  EXPECT_NE(list->topLevelItem(2)->foreground(0).color(), QColor(Qt::red));
  EXPECT_EQ(list->currentItem(), list->topLevelItem(0));
  // The set commands, the picture buttons among them, follow the loaded set.
  EXPECT_TRUE(m_main->mnuFileExecute->isEnabled());
  EXPECT_TRUE(m_main->mnuBackupAll->isEnabled());
  EXPECT_TRUE(m_main->cmdBackup->isEnabled());
  EXPECT_TRUE(m_main->cmdDelete->isEnabled());

  // A click on the corrupt row leaves only Delete.
  list->setCurrentItem(list->topLevelItem(1));
  // Selecting the corrupt row does not make it the current set. CurrentItem keeps Documents, with
  // FileInvalid at -1.
  EXPECT_EQ(Sets().CurrentItem.ItemName, "Documents");
  EXPECT_EQ(Sets().CurrentItem.FileInvalid, -1);
  EXPECT_FALSE(m_main->mnuFileExecute->isEnabled());
  EXPECT_FALSE(m_main->mnuFileRestore->isEnabled());
  EXPECT_TRUE(m_main->mnuFileDelete->isEnabled());
  EXPECT_FALSE(m_main->mnuProjectSettings->isEnabled());

  list->setCurrentItem(list->topLevelItem(2));
  EXPECT_EQ(Sets().CurrentItem.ItemName, "Photos");
  EXPECT_EQ(m_main->SelectedSetName(), "Photos");
  // SelectedSetIndex counts from 1, so the third row is 3.
  EXPECT_EQ(m_main->SelectedSetIndex(), 3);
  EXPECT_FALSE(m_main->mnuFileRestore->isEnabled());  // never ran
}

// A pick outside the list keeps the chosen set's name and falls back to
// the row of the last run.
TEST_F(MainWindow, AClickOutsideTheListFallsBackToTheLastRunRow) {
  UseSets({"Documents", "Photos"});
  LoadMain();
  m_main->lstBackupSet_ItemClick(2);
  ASSERT_EQ(m_main->SelectedSetName(), "Photos");
  // There is no row 3 among two sets. The click is reported as an error and the index falls back
  // to LastRunIndex, here 1, while the name stays Photos.
  m_main->Core().Queue().LastRunIndex = 1;
  m_main->lstBackupSet_ItemClick(3);
  EXPECT_NE(LastErrorReport().find("frmMain.lstBackupSet_ItemClick"), std::string::npos);
  EXPECT_EQ(m_main->SelectedSetName(), "Photos");
  EXPECT_EQ(m_main->SelectedSetIndex(), 1);
}

// Restore needs a stored version; it and the Tools items open the restore's
// windows.
// The run, restore, version picker and Preferences windows open centred on
// the main window that opened them, and whole on its screen: a main window
// at the screen's edge pushes them in.
TEST_F(MainWindow, WindowsOpenOverTheMainWindowAndWholeOnTheScreen) {
  UseSets({"Documents"});
  LoadMain();
  // The screen area is a replaceable function. Unset puts the original back when the test ends,
  // even if an ASSERT fails first.
  const auto screenArea = windows::ScreenArea();
  struct Unset {
    std::function<QRect(const QWidget&)> saved;
    ~Unset() { windows::ScreenArea() = saved; }
  } unset {screenArea};
  frmProcessing run;
  // The second case puts the main window flush in the corner. 820+460 is 1280, the screen's right
  // edge, and 440+280 is 720, its bottom (24+696). A window centred on it would therefore stick
  // out.
  const struct {
    const char* name;
    QRect screen;  // its free area
    QRect main;
  } cases[] = {
      {"room all round", QRect(0, 0, 1920, 1040), QRect(600, 250, 720, 540)},
      {"main window in the bottom right corner", QRect(0, 24, 1280, 696), QRect(820, 440, 460, 280)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    windows::ScreenArea() = [area = c.screen](const QWidget&) { return area; };
    // The window is brought back to normal state so that setGeometry places it as given.
    m_main->showNormal();
    m_main->setGeometry(c.main);
    // Lets the move take effect before the geometry is read back.
    QCoreApplication::processEvents();
    const QRect main = m_main->geometry();
    const struct {
      const char* name;
      std::function<QWidget&()> open;
    } opened[] = {
        {"Preferences",
         [&]() -> QWidget& {
           m_main->mnu_Pref_Click();
           return m_main->Prefs();
         }},
        {"version picker",
         [&]() -> QWidget& {
           m_main->cmdRestore->click();
           return restore::Versions();
         }},
        {"restore window",
         [&]() -> QWidget& {
           restore::Restoring().show();
           return restore::Restoring();
         }},
        {"run window",
         [&]() -> QWidget& {
           run.show();
           return run;
         }},
    };
    for (const auto& o : opened) {
      SCOPED_TRACE(o.name);
      QWidget& w = o.open();
      ASSERT_TRUE(w.isVisible());
      const QRect frame = w.frameGeometry();
      EXPECT_TRUE(c.screen.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " " << frame.width()
                                            << "x" << frame.height();
      // Centred where that leaves it whole; else as near as it can be.
      QRect centred = w.geometry();
      centred.moveCenter(main.center());
      const QRect inner = w.geometry();
      const QRect centredFrame = centred.marginsAdded(QMargins(inner.left() - frame.left(), inner.top() - frame.top(),
                                                               frame.right() - inner.right(),
                                                               frame.bottom() - inner.bottom()));
      if (c.screen.contains(centredFrame)) {
        // Allows one pixel, for a centre that falls between pixels.
        EXPECT_LE((w.geometry().center() - main.center()).manhattanLength(), 1);
      } else {
        // A window that was pushed in touches at least one screen edge. On each side where the
        // centred frame would overflow, its frame lies exactly on that edge.
        EXPECT_TRUE(frame.left() == c.screen.left() || frame.right() == c.screen.right() ||
                    frame.top() == c.screen.top() || frame.bottom() == c.screen.bottom());
        if (centredFrame.bottom() > c.screen.bottom()) {
          EXPECT_EQ(frame.bottom(), c.screen.bottom());
        }
        if (centredFrame.right() > c.screen.right()) {
          EXPECT_EQ(frame.right(), c.screen.right());
        }
      }
      // Each window is hidden and unloaded, so the next case opens it afresh.
      w.hide();
      if (auto* f = dynamic_cast<platform::Form*>(&w); f && platform::Forms::IsLoaded(*f)) platform::Forms::Unload(*f);
    }
  }
  // Destroys the restore windows so that later tests start without them.
  restore::DestroyWindows();
}

TEST_F(MainWindow, RestoreAndToolsOpenTheRestoreWindows) {
  UseSets({"Documents", "Photos"});
  LoadMain();
  QTreeWidget* list = m_main->lstBackupSet;
  // Row 1, Photos, has no version to restore; row 0, Documents, has one.
  list->setCurrentItem(list->topLevelItem(1));
  EXPECT_FALSE(m_main->cmdRestore->isEnabled());
  list->setCurrentItem(list->topLevelItem(0));
  EXPECT_TRUE(m_main->cmdRestore->isEnabled());
  EXPECT_TRUE(m_main->mnuFileRestore->isEnabled());
  EXPECT_TRUE(m_main->ToolButton("restore")->isEnabled());

  // A cancel the backup run before left up is that run's alone.
  m_main->Core().ProcessingWindow().Control().Cancel();
  m_main->cmdRestore->click();
  frmVersions& picker = restore::Versions();
  EXPECT_TRUE(platform::Forms::IsLoaded(picker));
  EXPECT_EQ(picker.lvArchives->topLevelItemCount(), 1);
  // The picker is cancelled between openings, so each route has to open it again: the button, the
  // File menu, then toolbar button 4.
  picker.cmdCancel_Click();
  m_main->mnuFileRestore->trigger();
  EXPECT_TRUE(platform::Forms::IsLoaded(picker));
  picker.cmdCancel_Click();
  m_main->ToolButton(4)->trigger();
  EXPECT_TRUE(platform::Forms::IsLoaded(picker));

  // Tools items 0 and 1 open the extract and decrypt windows.
  m_main->mnuToolsItem[0]->trigger();
  EXPECT_TRUE(platform::Forms::IsLoaded(restore::Extract()));
  m_main->mnuToolsItem[1]->trigger();
  EXPECT_TRUE(platform::Forms::IsLoaded(restore::Decrypt()));
  restore::DestroyWindows();
}

TEST_F(MainWindow, NoSetsHidesTheFileViewAndOffersNoSetCommand) {
  UseSets({});
  LoadMain();
  EXPECT_EQ(m_main->lstBackupSet->topLevelItemCount(), 0);
  EXPECT_TRUE(m_main->lstBackupFiles->isHidden());
  EXPECT_TRUE(m_main->lblBackupSet->isHidden());
  for (const char* key : {"go", "restore", "delete", "settings"})
    EXPECT_FALSE(m_main->ToolButton(key)->isEnabled()) << key;
  for (QPushButton* b : {m_main->cmdBackup, m_main->cmdRestore, m_main->cmdDelete, m_main->cmdSettings})
    EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
  // The go button is disabled, so triggering it starts no run.
  m_main->ToolButton("go")->trigger();
  EXPECT_TRUE(m_runWindow.Runs().empty());
}

TEST_F(MainWindow, BackupAllAsksFirst) {
  UseSets({"Documents", "Photos", "Projects"});
  LoadMain();
  // No leaves nothing queued and the schedule timer idle.
  platform::msgbox_test::QueueAnswer(platform::vbNo);
  m_main->mnuBackupAll_Click();
  EXPECT_EQ(m_main->lstSchedule->count(), 0);
  EXPECT_FALSE(m_main->tmrProcessSchedule.isActive());

  // Yes queues all three sets in list order and starts the timer. The second row then reports that
  // it is running.
  platform::msgbox_test::QueueAnswer(platform::vbYes);
  m_main->mnuBackupAll_Click();
  ASSERT_EQ(m_main->lstSchedule->count(), 3);
  EXPECT_EQ(m_main->lstSchedule->item(0)->text(), "Documents");
  EXPECT_EQ(m_main->lstSchedule->item(2)->text(), "Projects");
  EXPECT_TRUE(m_main->tmrProcessSchedule.isActive());
  EXPECT_EQ(m_main->lstBackupSet->topLevelItem(1)->text(4), "Running...");

  // The last box recorded is the Yes/No question answered above.
  const auto& box = platform::msgbox_test::Records().back();
  EXPECT_EQ(box.prompt,
            "Are you sure you want to backup all items now?\r\n\r\nThey will be scheduled to begin immediately.  "
            "Large backups could take a long time to complete");
  EXPECT_EQ(box.title, "Really start all backups now?");
  EXPECT_EQ(box.buttons, platform::vbYesNo);
}

TEST_F(MainWindow, TheManualRunReachesNoEngineAndChangesNoSet) {
  UseSets({"Documents"});
  LoadMain();
  m_main->mnuFileExecute_Click();
  // m_runWindow records the run and that its window was shown. The set's data file stays byte for
  // byte the same as the fixture's copy, and the status log says that no engine ran.
  EXPECT_EQ(m_runWindow.Runs(), std::vector<std::string> {"Documents"});
  EXPECT_TRUE(m_runWindow.WasShown());
  EXPECT_FALSE(m_main->Core().Queue().AwaitingRun());
  EXPECT_EQ(testenv::ReadFile(modGeneral::DataFolder() + "/Documents.sbd"),
            testenv::ReadFile(kSets + "/Documents.sbd"));
  EXPECT_NE(StatusLog().find("No backup engine: Documents was not backed up"), std::string::npos);
}

TEST_F(MainWindow, TheRunsRowRefreshGoesToTheSelectedRow) {
  UseSets({"Documents", "Photos"});
  BerlinTime::SetLocal(2026, 12, 9, 13, 0, 0);
  LoadMain();
  // Row 1 is Photos. The update goes to the selected row, stamping the pinned time as its last run
  // in column 2, the result in column 5 and the duration in column 7.
  m_main->lstBackupSet->setCurrentItem(m_main->lstBackupSet->topLevelItem(1));
  ASSERT_TRUE(modGeneral::UpdateBackupSetRow(*m_main, Sets(), "Success", "00:00:07"));
  QTreeWidgetItem* row = m_main->lstBackupSet->topLevelItem(1);
  EXPECT_EQ(row->text(2), "2026-12-09 13:00:00");
  EXPECT_EQ(row->text(5), "Success");
  EXPECT_EQ(row->text(7), "00:00:07");
  EXPECT_EQ(m_main->lstBackupFiles->topLevelItemCount(), 1);
}

// The real timers: a set due now is queued, started and run with the window
// hidden, within two seconds.
TEST_F(MainWindow, TheTimersRunADueSet) {
  UseSets({"Documents", "Photos"});
  // The clock starts two seconds before 10:00, when Documents falls due. /silent, together with
  // the scripted tray, keeps the window hidden.
  BerlinTime::SetLocal(2026, 12, 9, 9, 59, 58);
  shell::CommandLine() = "/silent";
  platform::tray_test::Script(true);
  LoadMain();
  ASSERT_FALSE(m_main->isVisible());
  // Moving the clock five seconds on lets the real timers find Documents due. qWaitFor polls until
  // one run has been made and the queue is empty, or until the patience runs out.
  BerlinTime::SetLocal(2026, 12, 9, 10, 0, 3);
  EXPECT_TRUE(QTest::qWaitFor([&] { return m_runWindow.Runs().size() == 1 && !m_main->Core().Queue().AwaitingRun(); },
                              testenv::PatienceMs()));
  EXPECT_EQ(m_runWindow.Runs(), std::vector<std::string> {"Documents"});
  EXPECT_FALSE(m_runWindow.WasShown());
  // The schedule's end reaches the status log after the run itself, so it is waited for
  // separately.
  EXPECT_TRUE(QTest::qWaitFor([&] { return StatusLog().find("SCHEDULE FINISHED") != std::string::npos; },
                              testenv::PatienceMs()));
}

}  // namespace

// The toolbar's "Run on start" and "Run as service" change the autostart
// entry and the service unit, show what the system holds, and say why when
// they cannot.
TEST_F(MainWindow, TheRunSwitchesChangeTheSystemAndShowItsState) {
  // Both paths are removed first, so the test starts with neither in the system.
  const std::string autostart = AddRemove::AutostartPath();
  const std::string unit = shell::ServiceUnitPath();
  platform::fileops::RemoveFile(autostart);
  platform::fileops::RemoveFile(unit);
  // The entries written name this fixed program path; it is set back to "/unused" at the end.
  shell::ApplicationFilePath() = [] { return std::string("/opt/Quillon/quillon"); };
  std::string reason;
  // Autostart is switched on before the window loads, so the start switch has to read it as on.
  ASSERT_TRUE(shell::RunAtStartup(true, reason)) << reason;
  UseSets({});
  LoadMain();
  QAction* start = m_main->ToolButton("start");
  QAction* service = m_main->ToolButton("service");
  EXPECT_TRUE(start->isChecked()) << "read from the system at the start";
  EXPECT_FALSE(service->isChecked());

  frmPrefs2& prefs = m_main->Prefs();
  // Prefs is loaded so its checkbox can be compared with the toolbar.
  platform::Forms::Load(prefs);
  start->trigger();
  EXPECT_FALSE(testenv::Exists(autostart));
  EXPECT_FALSE(start->isChecked());
  EXPECT_FALSE(prefs.chkRunAtStart->isChecked()) << "the preferences show the same state";
  start->trigger();
  EXPECT_TRUE(AddRemove::AutostartInPlace());
  EXPECT_TRUE(start->isChecked());
  // The link also runs the other way: unticking the preferences box clears the toolbar switch.
  prefs.chkRunAtStart->setChecked(false);
  EXPECT_FALSE(start->isChecked()) << "the toolbar follows the preferences";

  // An entry that cannot be written leaves the switch off and says why.
  const std::string folder = platform::fileops::FolderOf(autostart);
  // A plain file where the autostart folder should be makes the entry impossible to write. The
  // queued OK answers the failure box, and the file is removed afterwards.
  platform::fileops::RemoveTree(folder);
  testenv::WriteFile(folder, "a file");
  platform::msgbox_test::QueueAnswer(platform::vbOK);
  start->trigger();
  EXPECT_FALSE(start->isChecked());
  EXPECT_EQ(platform::msgbox_test::Records().back().prompt.rfind("Start at login could not be set up: ", 0), 0u);
  platform::fileops::RemoveFile(folder);

  // The service asks first; No changes nothing. The set list's column
  // widths stay through every toggle.
  m_main->lstBackupSet->setColumnWidth(0, 123);
  platform::msgbox_test::QueueAnswer(platform::vbNo);
  service->trigger();
  EXPECT_FALSE(service->isChecked());
  EXPECT_FALSE(testenv::Exists(unit));
  // Yes answers the question and OK the box that follows, whose prompt mentions systemctl --user.
  platform::msgbox_test::QueueAnswer(platform::vbYes);
  platform::msgbox_test::QueueAnswer(platform::vbOK);
  service->trigger();
  EXPECT_TRUE(testenv::Exists(unit));
  EXPECT_EQ(shell::GetServiceSetting("", "Active", "0"), "1");
  EXPECT_TRUE(service->isChecked());
  EXPECT_NE(platform::msgbox_test::Records().back().prompt.find("systemctl --user"), std::string::npos);
  // Switching the service off brings up only one box, answered with OK.
  platform::msgbox_test::QueueAnswer(platform::vbOK);
  service->trigger();
  EXPECT_FALSE(testenv::Exists(unit));
  EXPECT_EQ(shell::GetServiceSetting("", "Active", "0"), "0");
  EXPECT_FALSE(service->isChecked());
  EXPECT_EQ(m_main->lstBackupSet->columnWidth(0), 123);
  shell::ApplicationFilePath() = [] { return std::string("/unused"); };
}

// A change the system refuses leaves each switch, and the preferences' box,
// showing what the system holds, and says why.
TEST_F(MainWindow, AFailedSwitchChangeShowsTheRealState) {
  const std::string autostart = AddRemove::AutostartPath();
  const std::string unit = shell::ServiceUnitPath();
  shell::ApplicationFilePath() = [] { return std::string("/opt/Quillon/quillon"); };
  // Each case names the switch, its state before, how the system is made to refuse, the state
  // expected after, and the start of the failure box's prompt.
  struct Case {
    const char* name;
    const char* key;
    bool wasOn;
    std::function<void()> breakIt;
    bool stillOn;
    const char* said;
  };
  const Case cases[] = {
      {"an autostart folder that is a file", "start", false,
       [&] {
         platform::fileops::RemoveTree(platform::fileops::FolderOf(autostart));
         testenv::WriteFile(platform::fileops::FolderOf(autostart), "a file");
       },
       false, "Start at login could not be set up: "},
      {"an entry that cannot be removed", "start", true,
       [&] { platform::fileops::InjectFault("remove", autostart, EIO); }, true,
       "Start at login could not be switched off: "},
      {"a unit folder that is a file", "service", false,
       [&] {
         platform::fileops::RemoveTree(platform::fileops::FolderOf(unit));
         // The grandparent folder is created, so that only the unit's own folder is replaced by a
         // file.
         std::filesystem::create_directories(platform::fileops::FolderOf(platform::fileops::FolderOf(unit)));
         testenv::WriteFile(platform::fileops::FolderOf(unit), "a file");
       },
       false, "The service could not be installed: "},
      {"a unit that cannot be removed", "service", true, [&] { platform::fileops::InjectFault("remove", unit, EIO); },
       true, "The service could not be removed: Cannot remove "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts clean, with no injected faults, no entries and no folders left as files.
    platform::fileops::ClearFaults();
    for (const std::string& path : {autostart, unit}) {
      platform::fileops::RemoveFile(path);
      platform::fileops::RemoveFile(platform::fileops::FolderOf(path));
    }
    std::string reason, out, err;
    // Autostart starts on only in the case that switches "start" off.
    ASSERT_TRUE(shell::RunAtStartup(c.wasOn && std::string(c.key) == "start", reason)) << reason;
    shell::RemoveService(out, err);
    // The forms and the window are rebuilt, so the new window reads the system as it now stands.
    platform::Forms::Reset();
    m_main.reset();
    UseSets({});
    LoadMain();
    // Switched on once the window is up: a start in service mode would ask first.
    if (c.wasOn && std::string(c.key) == "service") {
      ASSERT_EQ(shell::InstallService("/opt/Quillon/quillon", out, err), 0) << err;
      // The service is installed after the load, so ShowStartState is called to let the switch
      // show it.
      m_main->ShowStartState();
    }
    frmPrefs2& prefs = m_main->Prefs();
    platform::Forms::Load(prefs);
    QAction* sw = m_main->ToolButton(c.key);
    ASSERT_EQ(sw->isChecked(), c.wasOn);
    c.breakIt();
    // Switching the service on asks first, so Yes is queued before the OK that answers the failure
    // box.
    if (!c.wasOn && std::string(c.key) == "service") platform::msgbox_test::QueueAnswer(platform::vbYes);
    platform::msgbox_test::QueueAnswer(platform::vbOK);
    sw->trigger();
    EXPECT_EQ(sw->isChecked(), c.stillOn);
    // What the system actually holds must match the switch.
    const bool inSystem = std::string(c.key) == "start" ? AddRemove::AutostartInPlace() : shell::ServiceModeInstalled();
    EXPECT_EQ(inSystem, c.stillOn);
    if (std::string(c.key) == "start") {
      EXPECT_EQ(prefs.chkRunAtStart->isChecked(), c.stillOn);
      // The stored preference follows the switch as "1" or "0".
      EXPECT_EQ(modRegistry::GetRegistrySetting("Quillon0", "Settings", "chkRunAtStart", ""), c.stillOn ? "1" : "0");
    } else {
      EXPECT_EQ(shell::GetServiceSetting("", "Active", "0"), c.stillOn ? "1" : "0");
    }
    ASSERT_FALSE(platform::msgbox_test::Records().empty());
    EXPECT_EQ(platform::msgbox_test::Records().back().prompt.rfind(c.said, 0), 0u)
        << platform::msgbox_test::Records().back().prompt;
    platform::fileops::ClearFaults();
    // Removes the folders that a case turned into files.
    for (const std::string& path : {autostart, unit}) platform::fileops::RemoveFile(platform::fileops::FolderOf(path));
  }
  shell::ApplicationFilePath() = [] { return std::string("/unused"); };
}

// Restore is offered for a set with a version line the picker lists, by the
// selection and by the mouse alike: a set that ran without one gets none.
TEST_F(MainWindow, RestoreFollowsTheVersionLinesAtEveryPlace) {
  UseSets({"Documents", "Projects"});
  LoadMain();
  m_main->show();
  QTreeWidget* list = m_main->lstBackupSet;
  for (const int row : {1, 0, 1}) {
    // Documents, row 0, has a version line; Projects ran but kept none.
    const bool lines = row == 0;  // Projects ran, but no version line was kept
    list->setCurrentItem(list->topLevelItem(row));
    EXPECT_EQ(m_main->ToolButton("restore")->isEnabled(), lines) << row;
    const QPoint at = list->visualItemRect(list->topLevelItem(row)).center();
    // A real mouse click is tested as well as the selection, and all three restore controls must
    // agree.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
    for (const bool enabled : {m_main->ToolButton("restore")->isEnabled(), m_main->cmdRestore->isEnabled(),
                               m_main->mnuFileRestore->isEnabled()})
      EXPECT_EQ(enabled, lines) << row;
  }
}

// The toolbar's website button opens the site's page in the user's browser.
TEST_F(MainWindow, TheWebsiteButtonOpensTheSite) {
  std::vector<QUrl> opened;
  // The opener is replaced so it records the URL instead of opening a browser; it is reset right
  // after the trigger.
  modGeneral::SetShellOpener([&](const QUrl& url) {
    opened.push_back(url);
    return true;
  });
  UseSets({});
  LoadMain();
  QAction* website = m_main->ToolButton(15);
  EXPECT_TRUE(website->isEnabled());
  website->trigger();
  modGeneral::SetShellOpener(nullptr);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].host(), "quillon.example");
  // The toolbar button and cmdWebsite share one caption.
  EXPECT_EQ(website->text(), m_main->cmdWebsite->text());
  // A website form is unloaded if the trigger loaded one.
  if (platform::Form* w = platform::Forms::FindLoaded("frmWebsite")) platform::Forms::Unload(*w);
}

// Separators are lines, the Language and Help items carry theme icons, the
// About box has an OK button, and a finished mail's status does not stay.
TEST_F(MainWindow, MenuLinesIconsAboutAndStatus) {
  UseSets({});
  LoadMain();
  for (QAction* a : m_main->mnuFile->actions()) {
    if (a->isSeparator()) {
      EXPECT_EQ(a->text(), "") << "a separator has no caption";
    }
  }
  EXPECT_EQ(m_main->mnuHelpItem[0]->icon().name(), "help-contents");
  // The window icon is compared after converting both images to ARGB32, so their pixel formats
  // match.
  EXPECT_EQ(m_main->mnuLanguagesItem[0]->icon().name(), "preferences-desktop-locale");
  // The window (and with it the tray) shows the icon the menu entry names.
  EXPECT_EQ(m_main->windowIcon().pixmap(48, 48).toImage().convertToFormat(QImage::Format_ARGB32),
            modBranding::DrawProgramIcon(48).convertToFormat(QImage::Format_ARGB32));

  m_main->mnuAboutItem_Click(0);
  frmAbout& about = m_main->About();
  ASSERT_TRUE(about.isVisible());
  // OK hides the About box and unloads it.
  about.cmdOK->click();
  EXPECT_FALSE(about.isVisible());
  EXPECT_FALSE(platform::Forms::IsLoaded(about));

  // Setting a status starts tmrStatusClear, which clears the message on its tick.
  m_main->setMainStatus("Message Sent");
  const auto* panel = m_main->findChild<QLabel*>("Panel1");
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(m_main->tmrStatusClear.isActive());
  // Called directly instead of waiting for the timer.
  m_main->clearStaleStatus();  // the timer's tick
  EXPECT_EQ(panel->text(), "");
}

// A test mail's result is told in a box as well as the status bar, once the
// mail's own event has returned.
TEST_F(MainWindow, ATestMailsResultComesAsABox) {
  LoadMain();
  for (const bool sent : {true, false}) {
    platform::msgbox_test::QueueAnswer(platform::vbOK);
    m_main->testMailFinished(sent, sent ? "Test message sent to a@b.test." : "RCPT TO was refused: 550 no");
    // The box appears after testMailFinished returns. Waiting until the queued OK is used up shows
    // that it came. A failure's reason gets a prefix in front of it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return platform::msgbox_test::PendingAnswers() == 0; }, testenv::PatienceMs()));
    ASSERT_FALSE(platform::msgbox_test::Records().empty());
    EXPECT_EQ(platform::msgbox_test::Records().back().prompt,
              sent ? "Test message sent to a@b.test." : "The test message was not sent: RCPT TO was refused: 550 no");
  }
}
