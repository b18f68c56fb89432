// The shell follows a backup run by what the run announces: the selected
// row shows the run's records (red for a run that stopped), the set is loaded
// again once recorded, and the run window follows the main window.
#include <gtest/gtest.h>

#include <QTreeWidget>
#include <QtTest/QTest>

#include "common/fs_helpers.h"
#include "engine/BackupRun.h"
#include "engineview/frmProcessing.h"
#include "platform/TextUtil.h"
#include "shell/LoadedSet.h"
#include "shell/RunListener.h"
#include "window_support.h"

using namespace shelltest;

namespace {

std::string Text(const QString& s) { return s.toStdString(); }

class RunListening : public WindowTest {
 protected:
  // The run window loaded and following the main window; its own timer
  // stays still, so that each case drives the ticks itself.
  void FollowLoaded(shell::RunListener& listener, frmProcessing& w) {
    listener.Follow(w);
    w.load();
    w.Timer1->stop();
  }

  // The fixture's Photos set, backing up a folder of two files into a local
  // folder.
  void UsePhotosOnDisk() {
    UseSets({"Documents", "Photos"});
    const std::string scratch = testenv::MakeScratchFolder("listen");
    m_source = scratch + "/pictures";
    m_dest = scratch + "/dest";
    testfs::MakeFile(m_source + "/a.jpg", "alpha");
    testfs::MakeFile(m_source + "/b.jpg", "bravo");
    ::mkdir(m_dest.c_str(), 0700);
    const std::string path = modGeneral::DataFolder() + "/Photos.sbd";
    std::string text = testenv::ReadFile(path);
    text = platform::ReplaceAll(text, "/home/user/Pictures", m_source);
    text = text.substr(0, text.find("<DEST1>")) + "<DEST1>\r\nType=1\r\nLocalFolder=" + m_dest + "\r\n</DEST1>\r\n";
    testenv::WriteFile(path, text);
  }

  QTreeWidgetItem* Row(int index) { return m_main->lstBackupSet->topLevelItem(index - 1); }

  std::string m_source, m_dest;
};

TEST_F(RunListening, TheSelectedRowShowsWhatTheRunRecorded) {
  struct Case {
    const char* name;
    bool cancel;     // Cancel before the run begins
    bool selectRun;  // the run's set is the selected one
    const char* status;
    bool red;
  } cases[] = {
      {"success", false, true, "Success", false},
      {"cancelled", true, true, "FAILURE (CANCELLED)", true},
      {"another set selected", false, false, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshState();
    platform::Forms::Reset();
    m_main.reset();
    UsePhotosOnDisk();
    LoadMain();
    m_main->lstBackupSet->setCurrentItem(Row(2));
    ASSERT_EQ(Sets().CurrentItem.ItemName, "Photos");
    const SetState handed = Sets();
    if (!c.selectRun) m_main->lstBackupSet->setCurrentItem(Row(1));
    const std::string otherStatus = Text(Row(1)->text(kStatus));
    shell::RunListener listener(*m_main);
    engine::RunStatusSink sink;
    engine::BackupRun run(sink);
    listener.Listen(run.State());
    if (c.cancel) run.Control().Cancel();
    run.RunBackup(handed);

    EXPECT_EQ(
        modGeneral::ExtractItem(modGeneral::ReadSetText("Photos"), "Status").rfind(c.cancel ? "FAILURE" : "Success", 0),
        0u);
    if (c.selectRun) {
      EXPECT_EQ(Text(Row(2)->text(kStatus)), c.status);
      EXPECT_EQ(Row(2)->foreground(0).color() == QColor(Qt::red), c.red);
      // The set was loaded again from its file: it has the run's records.
      EXPECT_EQ(modGeneral::ExtractItem(Sets().ProjectData, "Status"), c.status);
    } else {
      EXPECT_EQ(Text(Row(1)->text(kStatus)), otherStatus) << "the selected row is another set's";
      EXPECT_EQ(Sets().CurrentItem.ItemName, "Documents");
    }
  }
}

TEST_F(RunListening, TheRunWindowFollowsTheMainWindow) {
  UseSets({"Documents"});
  LoadMain();
  frmProcessing w;
  shell::RunListener listener(*m_main);
  FollowLoaded(listener, w);

  m_main->show();
  w.Timer3_Timer();
  EXPECT_TRUE(w.isVisible()) << "shown with the main window";

  // With the tray icon up, Minimize hides the main window, and the run
  // window follows.
  platform::tray_test::Script(true);
  ASSERT_TRUE(m_main->tmrTrayIcon_Timer());
  w.cmdMin_Click();
  EXPECT_FALSE(m_main->isVisible());
  EXPECT_TRUE(m_main->isMinimized());
  w.Timer3_Timer();
  EXPECT_FALSE(w.isVisible());

  // A main window minimised and shown again comes back from minimised.
  m_main->showMinimized();
  w.showNormal();
  w.Timer3_Timer();
  EXPECT_FALSE(m_main->isMinimized());
  EXPECT_TRUE(w.isVisible());
  w.cmdClose_Click();
}

// Where no tray icon is up, nothing could bring a hidden main window back
// (a second start ends at the instance lock): Minimize, of the run window
// or of the restore window, leaves both minimised on the taskbar.
TEST_F(RunListening, MinimizeWithNoTrayIconKeepsTheWindowsOnTheTaskbar) {
  UseSets({"Documents"});
  LoadMain();
  ASSERT_FALSE(m_main->Tray().IsUp());
  frmProcessing w;
  shell::RunListener listener(*m_main);
  FollowLoaded(listener, w);
  m_main->show();
  w.Timer3_Timer();

  w.cmdMin_Click();
  EXPECT_TRUE(m_main->isVisible());
  EXPECT_TRUE(m_main->isMinimized());
  w.Timer3_Timer();
  EXPECT_TRUE(w.isVisible()) << "the run window stays on the taskbar";
  EXPECT_TRUE(w.isMinimized());

  // The user brings the main window back from the taskbar: the run window
  // comes back with it.
  m_main->showNormal();
  w.Timer3_Timer();
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.isMinimized());

  // The restore window's Minimize goes through the same rule.
  static_cast<RestoreHost&>(*m_main).minimizeAndHideMainWindow();
  EXPECT_TRUE(m_main->isVisible());
  EXPECT_TRUE(m_main->isMinimized());
  w.cmdClose_Click();
}

}  // namespace
