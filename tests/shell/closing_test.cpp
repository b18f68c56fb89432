// The tray icon, the close rule through the real window, every exit, and
// the main window's commands.
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>

#include <QHeaderView>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QDialog>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>
#include <csignal>

#include "foundation/Paths.h"
#include "common/patience.h"
#include "foundation/modLanguages.h"
#include "restoreview/RestoreWindows.h"
#include "restoreview/frmVersions.h"
#include "shell/Program.h"
#include "shell/frmStillRunning.h"
#include "shell/frmAbout.h"
#include "shell/frmWebsite.h"
#include "window_support.h"

using namespace shelltest;

namespace {

// Up starts a running program. It scripts whether a tray icon can be added, lists two sets, turns
// logging on and starts with no arguments. It then lets queued events run before requiring the
// main window to be shown.
class Closing : public WindowTest {
 protected:
  void Up(bool tray = true) {
    platform::tray_test::Script(tray);
    UseSets({"Documents", "Photos"});
    SaveSetting("chkLog", "1");
    Start("");
    QCoreApplication::processEvents();
    ASSERT_TRUE(m_main->isVisible());
  }
  // The reminder counts as shown while frmStillRunning is loaded.
  bool ReminderShown() { return platform::Forms::FindLoaded("frmStillRunning") != nullptr; }
};

// Each case sets chkAlwaysExit, chkNoShow and whether a tray exists, and gives what closing must
// do. With a tray the window hides, showing the reminder unless chkNoShow is 1. Without a tray it
// minimises instead. chkAlwaysExit 1 ends the program.
TEST_F(Closing, TheCloseBoxHidesMinimisesOrEnds) {
  const struct {
    const char* always;
    const char* noShow;
    bool tray;
    bool hidden, minimised, reminder, ended;
  } cases[] = {
      {"0", "0", true, true, false, true, false},
      {"0", "1", true, true, false, false, false},
      {"0", "0", false, false, true, true, false},
      {"1", "0", true, true, false, false, true},
  };
  for (const auto& c : cases) {
    // The fixture is torn down and set up again, so every case starts a new program with its own
    // settings.
    TearDown();
    SetUp();
    SaveSetting("chkAlwaysExit", c.always);
    SaveSetting("chkNoShow", c.noShow);
    Up(c.tray);
    // The user drags the first column; the others stay fitted.
    m_main->lstBackupSet->header()->resizeSection(0, 140);
    m_main->close();
    QCoreApplication::processEvents();
    // Hidden means not visible; a minimised window still counts as visible.
    EXPECT_EQ(!m_main->isVisible(), c.hidden) << c.always << c.noShow << c.tray;
    EXPECT_EQ(m_main->isMinimized(), c.minimised) << c.always << c.noShow << c.tray;
    EXPECT_EQ(ReminderShown(), c.reminder) << c.always << c.noShow << c.tray;
    // The reminder speaks of the tray only where there is one.
    if (c.reminder) {
      EXPECT_EQ(m_main->StillRunning().Label2->text().contains("system tray"), c.tray) << c.tray;
    }
    if (c.reminder && !c.tray) {
      // Without a tray the reminder's whole text is fixed and says the window stays minimised.
      EXPECT_EQ(m_main->StillRunning().Label2->text(),
                "Quillon will continue to run, minimised, so that scheduled backup sets will be executed in time.");
    }
    EXPECT_EQ(m_end.has_value(), c.ended);
    // A program that did not end keeps its scheduler running, and Hide in the tray menu is off.
    if (!c.ended) {
      EXPECT_FALSE(m_main->mnuTrayHide->isEnabled());
      EXPECT_TRUE(m_main->tmrScheduler.isActive());
    } else {
      EXPECT_EQ(LogLines().back(), "Quillon closed");
      // Only the width the user set is stored: a fitted one would hold its
      // column there for good.
      for (int i = 2; i <= 8; ++i) EXPECT_EQ(User("BackupSetColumn" + std::to_string(i), ""), "") << i;
      // Column 1 stores the dragged 140 as 140 × 15, giving "2100".
      EXPECT_EQ(User("BackupSetColumn1", ""), std::to_string(140 * 15));
      // Ending removes the tray icon once.
      EXPECT_EQ(platform::tray_test::Calls().removes, 1);
    }
  }
}

// The tray menu's Close ends with code 0, unloads the loaded About box and the splash, and logs
// the closing line. File > Exit on a fresh program ends with 0 as well.
TEST_F(Closing, ExitsUnloadTheWindowsAndLogTheClosingLine) {
  Up();
  auto& about = m_main->About();
  platform::Forms::Load(about);
  m_main->mnuTrayClose_Click();
  EXPECT_EQ(m_end, 0);
  EXPECT_FALSE(platform::Forms::IsLoaded(about));
  EXPECT_FALSE(platform::Forms::IsLoaded(*m_splash));
  EXPECT_EQ(LogLines().back(), "Quillon closed");

  TearDown();
  SetUp();
  Up();
  m_main->mnuFileExit->trigger();
  EXPECT_EQ(m_end, 0);
}

// Both states of the reminder's box are tried. Ticked, OK stores chkAlwaysExit 1 and ends.
// Unticked, nothing is stored (the lookup's "unset" default comes back) and the program runs on.
// Either way the reminder is unloaded.
TEST_F(Closing, TheRemindersBoxes) {
  for (const bool tick : {true, false}) {
    TearDown();
    SetUp();
    Up();
    m_main->close();
    ASSERT_TRUE(ReminderShown());
    frmStillRunning& reminder = m_main->StillRunning();
    EXPECT_EQ(reminder.windowTitle(), "Quillon is still running.");
    reminder.chkAlwaysExit->setChecked(tick);
    reminder.cmdOK->click();
    EXPECT_EQ(modRegistry::GetRegistrySetting("Quillon", "Settings", "chkAlwaysExit", "unset"), tick ? "1" : "unset");
    EXPECT_EQ(m_end.has_value(), tick);
    EXPECT_FALSE(ReminderShown());
  }
}

// SIGUSR1 and SIGUSR2 end nothing. SIGTERM ends with 0 and logs the closing line.
TEST_F(Closing, SignalsAndSessionEnds) {
  Up();
  m_main->OnSignal(SIGUSR1);
  m_main->OnSignal(SIGUSR2);
  EXPECT_FALSE(m_end);
  m_main->OnSignal(SIGTERM);
  EXPECT_EQ(m_end, 0);
  EXPECT_EQ(LogLines().back(), "Quillon closed");

  // A service keeps running through a session end; only Stop ends it.
  TearDown();
  SetUp();
  SetServiceSetting(true);
  UseSets({"Documents"});
  SaveSetting("chkLog", "1");
  // "/s" with the service setting starts service mode. SIGHUP is then logged and ignored, keeping
  // the window and scheduler, while SIGTERM still ends and leaves service mode.
  Start("/s");
  ASSERT_TRUE(platform::ServiceMode);
  m_main->OnSignal(SIGHUP);
  EXPECT_FALSE(m_end);
  EXPECT_TRUE(platform::Forms::IsLoaded(*m_main));
  EXPECT_TRUE(m_main->tmrScheduler.isActive());
  EXPECT_EQ(LogLines().back(), "Session end ignored in service mode");
  m_main->OnSignal(SIGTERM);
  EXPECT_EQ(m_end, 0);
  EXPECT_FALSE(platform::ServiceMode);
  EXPECT_EQ(LogLines().back(), "Quillon closed");
}

TEST_F(Closing, AnExitDuringARunWaitsForItsCancel) {
  Up();
  // The exit comes while the run window runs its set.
  bool inRun = false, endedAtOnce = true, cancelled = false;
  // A zero singleShot queues the exit, so it runs inside ManualRun's event processing while the
  // run is in progress.
  QTimer::singleShot(0, m_main.get(), [&] {
    inRun = m_main->Core().Queue().RunInProgress();
    m_main->mnuTrayClose_Click();
    // Read right after the exit: the program has not ended yet, but the run has been told to
    // cancel.
    endedAtOnce = m_end.has_value();
    cancelled = m_main->Core().ProcessingWindow().Control().Cancelled();
  });
  m_main->Core().Queue().ManualRun(1);
  EXPECT_TRUE(inRun);
  EXPECT_FALSE(endedAtOnce);
  EXPECT_TRUE(cancelled);
  // The end comes once the cancelled run is over; qWaitFor gives it the test's patience.
  EXPECT_TRUE(QTest::qWaitFor([&] { return m_end.has_value(); }, testenv::PatienceMs()));
  const auto lines = LogLines();
  // The waiting line is logged before the closing line.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Closing after the running backup is cancelled"), lines.end());
  EXPECT_EQ(lines.back(), "Quillon closed");
}

TEST_F(Closing, TheToolbarsExitAsksAndEndsAtOnce) {
  Up();
  platform::msgbox_test::QueueAnswer(platform::vbNo);
  // Button 14 asks first: No keeps running, Yes ends with code 0.
  m_main->tlbTools_ButtonClick(14);
  EXPECT_FALSE(m_end);
  platform::msgbox_test::QueueAnswer(platform::vbYes);
  m_main->tlbTools_ButtonClick(14);
  EXPECT_EQ(m_end, 0);
  // Yes and No under the critical-stop icon, with no title of its own: the
  // program's, as every box without one.
  const auto& box = platform::msgbox_test::Records().back();
  EXPECT_EQ(box.buttons, platform::vbYesNo | platform::vbCritical);
  EXPECT_EQ(box.title, "Quillon 0.1");
  // Unlike the tray and menu exits, this one logs no closing line and stores no column width.
  EXPECT_NE(LogLines().back(), "Quillon closed");
  EXPECT_EQ(User("BackupSetColumn1", "none"), "none");
}

TEST_F(Closing, TheTrayIconAndItsMenu) {
  Up();
  // The tray timer checks the icon every 15000 ms.
  EXPECT_EQ(m_main->tmrTrayIcon.interval(), 15000);
  EXPECT_EQ(platform::tray_test::Calls().adds, 1);
  // A lost icon is added again; a failing add is retried sooner.
  platform::tray_test::LoseIcons();
  // A re-add returns true and counts a second add. A failed one returns false and shortens the
  // interval to 5000 ms.
  EXPECT_TRUE(m_main->tmrTrayIcon_Timer());
  EXPECT_EQ(platform::tray_test::Calls().adds, 2);
  platform::tray_test::Script(false);
  EXPECT_FALSE(m_main->tmrTrayIcon_Timer());
  EXPECT_EQ(m_main->tmrTrayIcon.interval(), 5000);
  // The tray is scripted back on so the clicks below have an icon.
  platform::tray_test::Script(true);

  // Clicks at these two x positions open the tray menu with Open as its default action. Each pass
  // hides the menu first, so every open is its own.
  for (const int x : {7710, 7755}) {
    m_main->mnuTray->hide();
    m_main->pctTray_MouseDown(0, 0, float(x), 0.f);
    EXPECT_TRUE(m_main->mnuTray->isVisible()) << x;
    EXPECT_EQ(m_main->mnuTray->defaultAction(), m_main->mnuTrayOpen);
  }
  m_main->mnuTray->hide();
  // Clicks at these x positions, 0 among them, open nothing.
  for (const int x : {7680, 7695, 7740, 0}) {
    m_main->pctTray_MouseDown(0, 0, float(x), 0.f);
    EXPECT_FALSE(m_main->mnuTray->isVisible()) << x;
  }
  // With the window hidden, a click at 7725 shows it again and turns Hide back on.
  m_main->hide();
  m_main->pctTray_MouseDown(0, 0, 7725.f, 0.f);
  EXPECT_TRUE(m_main->isVisible());
  EXPECT_TRUE(m_main->mnuTrayHide->isEnabled());

  // Hide window hides although the splash is loaded (it is not visible).
  ASSERT_TRUE(platform::Forms::IsLoaded(*m_splash));
  SaveSetting("chkNoShow", "1");
  m_main->mnuTrayHide_Click();
  EXPECT_FALSE(m_main->isVisible());
  m_main->mnuTrayOpen_Click();
  EXPECT_TRUE(m_main->isVisible());
}

// ---------------------------------------------------------------- commands

class Commands : public Closing {};

// Toolbar buttons by index: 1 opens the wizard modally, 4 the version picker, 3 one run, 5 the
// delete question, 10 the About box modally. Buttons 2, 6, 9 and 13 and the Ctrl+F7 and F5 keys
// raise no box, and nothing ends.
TEST_F(Commands, ToolbarDispatch) {
  Up();
  // New opens the wizard modally; Settings opens nothing with no set loaded.
  platform::msgbox_test::QueueModal([](QDialog& d) { d.reject(); });
  m_main->ToolButton(1)->trigger();
  EXPECT_EQ(platform::msgbox_test::Records().back().kind, "modal");
  EXPECT_EQ(platform::msgbox_test::Records().back().prompt, "frmWizard");
  const size_t beforeSettings = platform::msgbox_test::Records().size();
  m_main->ToolButton(7)->trigger();
  EXPECT_EQ(platform::msgbox_test::Records().size(), beforeSettings);
  // Restore shows the version picker.
  m_main->ToolButton(4)->trigger();
  EXPECT_TRUE(platform::Forms::IsLoaded(restore::Versions()));
  EXPECT_TRUE(restore::Versions().isVisible());
  restore::Versions().hide();
  m_main->ToolButton(3)->trigger();
  EXPECT_EQ(m_runWindow.Runs().size(), 1u);
  platform::msgbox_test::QueueAnswer(platform::vbNo);
  m_main->ToolButton(5)->trigger();
  // The delete is answered No and only the prompt's start is checked; rfind(prefix, 0) == 0 is a
  // starts-with test.
  EXPECT_EQ(platform::msgbox_test::Records().back().prompt.rfind(
                "Are you sure you want to delete the backup set?\r\n\r\nThe backups the set made are "
                "kept where they are",
                0),
            0u);
  m_main->ToolButton(8)->trigger();
  m_main->ToolButton(10)->trigger();
  EXPECT_EQ(m_modal.back(), "frmAbout");
  const size_t boxCount = platform::msgbox_test::Records().size();
  for (int i : {2, 6, 9, 13}) m_main->tlbTools_ButtonClick(i);
  QTest::keyClick(m_main.get(), Qt::Key_F7, Qt::ControlModifier);
  QTest::keyClick(m_main.get(), Qt::Key_F5);
  EXPECT_EQ(platform::msgbox_test::Records().size(), boxCount);
  EXPECT_FALSE(m_end);
}

// A row click sets the buttons and matching menu items from that set. A set that ran allows all,
// an invalid file only Delete, and one that never ran everything but Restore. A click on empty
// space turns all off.
TEST_F(Commands, MouseUpSetsTheCommands) {
  UseSets({"Documents", "Junk", "Photos"});
  LoadMain();
  m_main->show();
  QTreeWidget* list = m_main->lstBackupSet;
  auto clickRow = [&](int row) {
    const QRect r = list->visualItemRect(list->topLevelItem(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    QCoreApplication::processEvents();
  };
  struct State {
    bool go, restore, del, settings;
  };
  auto state = [&] {
    return State {m_main->cmdBackup->isEnabled(), m_main->cmdRestore->isEnabled(), m_main->cmdDelete->isEnabled(),
                  m_main->cmdSettings->isEnabled()};
  };
  auto expect = [&](State s, const char* what) {
    const State is = state();
    EXPECT_EQ(is.go, s.go) << what;
    EXPECT_EQ(is.restore, s.restore) << what;
    EXPECT_EQ(is.del, s.del) << what;
    EXPECT_EQ(is.settings, s.settings) << what;
    EXPECT_EQ(m_main->mnuFileExecute->isEnabled(), s.go) << what;
    EXPECT_EQ(m_main->mnuBackupAll->isEnabled(), s.go) << what;
    EXPECT_EQ(m_main->mnuFileRestore->isEnabled(), s.restore) << what;
    EXPECT_EQ(m_main->mnuFileDelete->isEnabled(), s.del) << what;
    EXPECT_EQ(m_main->mnuFileSettings->isEnabled(), s.settings) << what;
  };
  clickRow(0);
  expect({true, true, true, true}, "ran");
  clickRow(1);
  expect({false, false, true, false}, "invalid file");
  clickRow(2);
  expect({true, false, true, true}, "never ran");
  // The point 3 pixels above the viewport's bottom lies below the three rows.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(5, list->viewport()->height() - 3));
  QCoreApplication::processEvents();
  expect({false, false, false, false}, "empty area");
}

TEST_F(Commands, DeleteRemovesOnlyTheSetsFiles) {
  UseSets({"Documents", "Photos"});
  const std::string data = modGeneral::DataFolder();
  for (const char* f : {"Documents.sfl", "Documents.sbd.bak", "DocumentsRESTORE.lst", "Photos.sbd.bak"})
    testenv::WriteFile(data + "/" + f, "x");
  LoadMain();
  // Both cmdDelete_Click and mnuFileDelete_Click ask the same question. No keeps the file, and the
  // box makes its second button, No, the default.
  platform::msgbox_test::QueueAnswer(platform::vbNo);
  m_main->cmdDelete_Click();
  EXPECT_TRUE(testenv::Exists(data + "/Documents.sbd"));
  EXPECT_EQ(platform::msgbox_test::Records().back().buttons,
            platform::vbYesNo | platform::vbExclamation | platform::vbDefaultButton2);
  platform::msgbox_test::QueueAnswer(platform::vbYes);
  m_main->mnuFileDelete_Click();
  EXPECT_FALSE(testenv::Exists(data + "/Documents.sbd"));
  EXPECT_FALSE(testenv::Exists(data + "/Documents.sfl"));
  // Its backup copy (with the scrambled passwords) and the restore's list go
  // too; another set's files stay.
  EXPECT_FALSE(testenv::Exists(data + "/Documents.sbd.bak"));
  EXPECT_FALSE(testenv::Exists(data + "/DocumentsRESTORE.lst"));
  EXPECT_TRUE(testenv::Exists(data + "/Photos.sbd"));
  EXPECT_TRUE(testenv::Exists(data + "/Photos.sbd.bak"));
  // The deleted set's row goes, leaving one.
  EXPECT_EQ(m_main->lstBackupSet->topLevelItemCount(), 1);
}

// The run's final save would bring a set deleted under it back.
TEST_F(Commands, DeleteWaitsForTheRunningBackup) {
  Up();
  std::string prompt;
  // The delete is queued into ManualRun's event processing. It only tells the user to wait,
  // answered with OK, and the set file stays.
  QTimer::singleShot(0, m_main.get(), [&] {
    platform::msgbox_test::QueueAnswer(platform::vbOK);
    m_main->mnuFileDelete_Click();
    prompt = platform::msgbox_test::Records().back().prompt;
  });
  m_main->Core().Queue().ManualRun(1);
  EXPECT_EQ(prompt, "A backup is running. Delete the set once it has finished.");
  EXPECT_TRUE(testenv::Exists(modGeneral::DataFolder() + "/Documents.sbd"));
}

TEST_F(Commands, ViewLog) {
  std::vector<QUrl> opened;
  modGeneral::SetShellOpener([&](const QUrl& u) {
    opened.push_back(u);
    return true;
  });
  // QUILLON_HOME points at a folder whose name holds a semicolon and spaces, so the path handed to
  // the opener is checked whole. The folder cache is reset so the new home is used.
  const std::string oldHome = std::getenv("QUILLON_HOME");
  const std::string home = testenv::MakeScratchFolder("log") + "/my logs; here";
  ASSERT_EQ(platform::fileops::MakeFolder(home, 0700), 0);
  ::setenv("QUILLON_HOME", home.c_str(), 1);
  platform::ResetProgramFolderCache();
  UseSets({});
  App().LoggingEnabled = false;
  LoadMain();
  // With logging off the command asks first. No makes no log file. Yes stores chkLog 1 and logs
  // Started Logging. A third call opens status.log as a local file.
  platform::msgbox_test::QueueAnswer(platform::vbNo);
  m_main->mnuToolsItem_Click(2);
  EXPECT_FALSE(testenv::Exists(home + "/status.log"));
  platform::msgbox_test::QueueAnswer(platform::vbYes);
  m_main->mnuToolsItem_Click(2);
  EXPECT_EQ(modRegistry::GetRegistrySetting("Quillon", "Settings", "chkLog", ""), "1");
  EXPECT_EQ(LogLines().back(), "Started Logging");
  m_main->mnuToolsItem_Click(2);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].toLocalFile().toStdString(), home + "/status.log");
  // No viewer: the command says so and where the log is.
  modGeneral::SetShellOpener([](const QUrl&) { return false; });
  platform::msgbox_test::QueueAnswer(platform::vbOK);
  m_main->mnuToolsItem_Click(2);
  EXPECT_EQ(platform::msgbox_test::Records().back().prompt.rfind("The log could not be opened: ", 0), 0u);
  EXPECT_NE(platform::msgbox_test::Records().back().prompt.find(home + "/status.log"), std::string::npos);
  // The windows, forms and instance lock are released before QUILLON_HOME is put back and the
  // cache reset, so later tests use the old home.
  modGeneral::SetShellOpener(nullptr);
  m_main.reset();
  m_splash.reset();
  platform::Forms::Reset();
  platform::ReleaseInstanceLock();
  ::setenv("QUILLON_HOME", oldHome.c_str(), 1);
  platform::ResetProgramFolderCache();
}

TEST_F(Commands, AboutWebsiteAndHelp) {
  std::vector<QUrl> opened;
  modGeneral::SetShellOpener([&](const QUrl& u) {
    opened.push_back(u);
    return true;
  });
  Up();
  // The shipped help opens in the browser; when it is missing or no browser
  // opens, the command says so.
  const std::string help = std::string(std::getenv("QUILLON_SHARE_DIR")) + "/help/index.html";
  platform::msgbox_test::QueueAnswer(platform::vbOK);
  m_main->mnuHelpItem_Click(0);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(platform::msgbox_test::Records().back().prompt, "The help is not installed: " + help + " is missing.");
  ASSERT_EQ(platform::fileops::MakeFolder(platform::fileops::FolderOf(help), 0700), 0);
  testenv::WriteFile(help, "<html><body>help</body></html>");
  // Once the file exists it opens with no box.
  const size_t boxes = platform::msgbox_test::Records().size();
  m_main->mnuHelpItem_Click(0);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].toLocalFile().toStdString(), help);
  EXPECT_EQ(platform::msgbox_test::Records().size(), boxes);
  modGeneral::SetShellOpener([](const QUrl&) { return false; });
  platform::msgbox_test::QueueAnswer(platform::vbOK);
  m_main->mnuHelpItem_Click(0);
  EXPECT_EQ(platform::msgbox_test::Records().back().prompt.rfind("The help could not be opened: ", 0), 0u);
  modGeneral::SetShellOpener([&](const QUrl& u) {
    opened.push_back(u);
    return true;
  });
  // The help folder is removed again so later tests find it missing.
  platform::fileops::RemoveTree(platform::fileops::FolderOf(help));
  opened.clear();

  m_main->mnuAboutItem_Click(0);
  frmAbout& about = m_main->About();
  EXPECT_TRUE(about.isVisible());
  EXPECT_EQ(about.windowTitle(), "About Quillon");
  EXPECT_EQ(about.lblVersion->text(), "0.1");
  const std::string before = LastErrorReport();
  // With the About box already shown, button 10 opens no modal copy and reports an error under
  // mnuHelpAbout_Click.
  m_main->tlbTools_ButtonClick(10);
  EXPECT_TRUE(m_modal.empty());
  EXPECT_NE(LastErrorReport(), before);
  EXPECT_NE(LastErrorReport().find("frmMain.mnuHelpAbout_Click"), std::string::npos);

  // The website button opens the site in the browser once; a second show opens nothing new.
  m_main->cmdWebsite->click();
  frmWebsite& web = m_main->Website();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].toString(), "http://quillon.example");
  EXPECT_EQ(web.Panel1->text(), "Opened in your web browser");
  m_main->cmdWebsite->click();
  EXPECT_EQ(opened.size(), 1u) << "a second show opens nothing";

  const std::string page = testenv::MakeScratchFolder("page") + "/page.html";
  testenv::WriteFile(page, "<html><head><title>Local page</title></head><body>hi</body></html>");
  // A local page entered with Return loads in the window itself, takes the page's title and starts
  // no browser.
  web.Text1->setText(QString::fromStdString(page));
  QTest::keyClick(web.Text1, Qt::Key_Return);
  EXPECT_EQ(web.windowTitle(), "Local page");
  EXPECT_EQ(opened.size(), 1u);
  // A javascript: address is refused with a message, and the page stays.
  web.Text1->setText("javascript:x");
  web.Command3->click();
  EXPECT_EQ(web.Panel1->text(), "Cannot open: javascript:x");
  EXPECT_EQ(web.windowTitle(), "Local page");
  // Back and Forward walk the pages as a browser does; going back to the
  // website starts no second browser.
  EXPECT_TRUE(web.Command4->isEnabled());
  EXPECT_FALSE(web.Command5->isEnabled());
  web.Command4->click();
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(web.Panel1->text(), "Opens in your web browser");
  EXPECT_FALSE(web.Command4->isEnabled());
  EXPECT_TRUE(web.Command5->isEnabled());
  web.Command7->click();
  EXPECT_EQ(opened.size(), 1u) << "Refresh starts no browser either";
  web.Command5->click();
  EXPECT_EQ(web.windowTitle(), "Local page");
  // A web address no browser can take says so.
  modGeneral::SetShellOpener([](const QUrl&) { return false; });
  web.Text1->setText("https://quillon.example/help");
  web.Command3->click();
  EXPECT_EQ(web.Panel1->text(), "No web browser could be started");
  modGeneral::SetShellOpener(nullptr);

  // An empty page selector opens the full address.
  web.close();
  // With the page selector cleared, loading the window opens App().WebsiteURL as it stands.
  shell::WebsitePage().clear();
  opened.clear();
  modGeneral::SetShellOpener([&](const QUrl& u) {
    opened.push_back(u);
    return true;
  });
  platform::Forms::Load(web);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].toString().toStdString(), App().WebsiteURL);
  modGeneral::SetShellOpener(nullptr);
}

// The hidden template command reads the listed windows from their designs
// without loading them.
TEST_F(Commands, TheTemplateListsTheShellsWindows) {
  Up();
  // Designs are registered before the click, and the template is removed right after reading, so
  // no later test finds it.
  shell::RegisterWindowDesigns();
  m_main->Command1->click();
  const std::string t = testenv::ReadFile(modLanguages::TemplateFile());
  platform::fileops::RemoveFile(modLanguages::TemplateFile());
  for (const char* line : {"<FRMPREFS2_FRAME4>Email Configuration</FRMPREFS2_FRAME4>",
                           "<FRMPREFS2_CHKRUNATSTART>Run at login (recommended)</FRMPREFS2_CHKRUNATSTART>",
                           "<FRMPREFS2_LBLHOST>Host:</FRMPREFS2_LBLHOST>"})
    EXPECT_NE(t.find(line), std::string::npos) << line;
  // The about box and the website window are never translated.
  for (const char* key : {"<FRMABOUT_", "<FRMWEBSITE_", "<FORM8_"}) EXPECT_EQ(t.find(key), std::string::npos) << key;
  EXPECT_EQ(platform::Forms::FindLoaded("frmPrefs2"), nullptr);
  EXPECT_TRUE(m_main->Command1->isEnabled());
}

}  // namespace
