// The due scan and the run queue: one run at a time, each due minute queued
// once, missed runs not made up. The handlers are called by the test in time
// order; the timers only say whether they would tick.
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include <QThread>
#include <QtCore/qtestsupport_core.h>
#include <QTimer>
#include <gtest/gtest.h>

#include "berlin.h"
#include "common/patience.h"
#include "platform/Checkpoint.h"
#include "platform/DoEvents.h"
#include "platform/MsgBox.h"
#include "shell/RunQueue.h"
#include "shell/Schedule.h"
#include "shell/ShellCore.h"
#include "run_window_standin.h"
#include "shell_support.h"
#include "version_sync_standin.h"

using namespace shelltest;

namespace {

class Queue : public testing::Test {
 protected:
  void SetUp() override {
    FreshState();
    // The test drives every tick itself.
    for (QTimer* t : {&m_pumpTimer, &m_startTimer}) t->setInterval(3600 * 1000);
    m_core.Queue().ListenForRunEnd();
  }

  // A set like Documents that runs daily at `time` from the start of 2026.
  static void WriteDaily(const std::string& name, const std::string& time) {
    std::string t = testenv::ReadFile(kSets + "/Documents.sbd");
    t.replace(t.find("StartTime=10:00:00"), 18, "StartTime=" + time);
    t.replace(t.find("StartDate=2026-11-02"), 20, "StartDate=2026-01-01");
    testenv::WriteFile(modGeneral::DataFolder() + "/" + name + ".sbd", t);
  }

  std::vector<std::string> queued() const { return {m_core.Queue().Queue().begin(), m_core.Queue().Queue().end()}; }
  const BackupSetRow& row(const std::string& name) const {
    return m_core.Catalogue().Row(m_core.Catalogue().FindRow(name));
  }
  int countLog(const std::string& part) {
    int n = 0;
    for (const auto& l : LogLines()) n += l.find(part) != std::string::npos;
    return n;
  }
  bool waitForRunEnd() {
    return QTest::qWaitFor([this] { return !m_core.Queue().AwaitingRun(); }, testenv::PatienceMs());
  }

  BerlinTime m_tz;
  RecordingView m_view;
  VersionSyncStandIn m_sync;
  RunWindowStandIn m_runWindow {10};
  QTimer m_pumpTimer;
  QTimer m_startTimer;
  bool m_mainVisible = false;
  ShellCore m_core {m_view, m_sync, m_runWindow, m_pumpTimer, m_startTimer, [this] { return m_mainVisible; }};
};

// Like the real run window: once its run has ended it stays loaded, counting
// down to its close, until something closes it.
class LingeringRunWindow : public RunWindow {
 public:
  void load() override {
    if (!loaded) loaded = !control.Cancelled();
  }
  void turnOffTimer(const SetState& set) override {
    if (!loaded) {
      state.Finish();
      return;
    }
    events.push_back("run " + set.CurrentItem.ItemName);
    state.Finish();
  }
  platform::RunControl& Control() override { return control; }
  const engine::RunState& State() const override { return state; }
  void showModal() override {}
  bool isLoaded() const override { return loaded; }
  void closeIfFinished() override {
    if (!loaded) return;
    loaded = false;
    control.Cancel();
    events.push_back("close");
  }
  bool loaded = false;
  platform::RunControl control;
  engine::RunState state;
  std::vector<std::string> events;
};

TEST_F(Queue, ADueRowIsQueuedOnceInItsMinute) {
  UseSets({"Documents", "Photos"});
  BerlinTime::SetLocal(2026, 12, 9, 9, 59, 30);
  m_core.LoadBackupSets(-1);
  EXPECT_EQ(row("Documents").sub[kNextRunTime], "2026-12-09 10:00:00");

  BerlinTime::SetLocal(2026, 12, 9, 10, 0, 5);
  m_core.Queue().DueScan(true);
  EXPECT_EQ(queued(), std::vector<std::string> {"Documents"});
  EXPECT_EQ(row("Documents").sub[kNextRunTime], "");
  EXPECT_EQ(row("Documents").sub[kNextLocation], "Running...");
  // The pump is awake; nothing inside the scan let its tick through.
  EXPECT_TRUE(m_pumpTimer.isActive());
  EXPECT_FALSE(m_startTimer.isActive());

  BerlinTime::SetLocal(2026, 12, 9, 10, 0, 40);
  m_core.Queue().DueScan(true);
  // A rebuild in the same minute shows the same minute no more.
  m_core.LoadBackupSets(-1);
  m_core.Queue().DueScan(true);
  EXPECT_EQ(queued().size(), 1u);
  EXPECT_EQ(countLog("=============QUEUING SCHEDULE Documents================"), 1);
}

// One start of the program: its main window's queue and catalogue with a
// run window that runs nothing.
struct ProgramStandIn {
  ProgramStandIn() {
    for (QTimer* t : {&pump, &start}) t->setInterval(3600 * 1000);
    core.Queue().ListenForRunEnd();
  }
  RecordingView view;
  VersionSyncStandIn sync;
  RunWindowStandIn runWindow {10};
  QTimer pump;
  QTimer start;
  ShellCore core {view, sync, runWindow, pump, start, [] { return false; }};
};

// The program (or the service) started again inside a set's due minute,
// once the set's run has ended or while it runs, does not run the set
// again: the minute it was queued in is on disk, not only in the program.
TEST(QueueRestart, ASetRunsOncePerDueMinuteAcrossARestart) {
  BerlinTime tz;
  FreshState();
  UseSets({"Documents"});
  int day = 9;
  for (const bool duringTheRun : {false, true}) {
    SCOPED_TRACE(duringTheRun ? "restarted while the set runs" : "restarted after the run");
    const size_t logBefore = LogLines().size();
    auto first = std::make_unique<ProgramStandIn>();
    BerlinTime::SetLocal(2026, 12, day, 9, 59, 30);
    first->core.LoadBackupSets(-1);
    BerlinTime::SetLocal(2026, 12, day, 10, 0, 2);
    first->core.Queue().DueScan(true);
    first->core.Queue().tmrProcessSchedule_Timer();
    first->core.Queue().timSchedule_Timer();
    ASSERT_TRUE(first->core.Queue().AwaitingRun());
    if (!duringTheRun) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return !first->core.Queue().AwaitingRun(); }, testenv::PatienceMs()));
      EXPECT_EQ(first->runWindow.Runs(), std::vector<std::string> {"Documents"});
    }
    first.reset();

    BerlinTime::SetLocal(2026, 12, day, 10, 0, 41);
    ProgramStandIn second;
    second.core.LoadBackupSets(-1);
    const BackupSetRow& row = second.core.Catalogue().Row(second.core.Catalogue().FindRow("Documents"));
    EXPECT_EQ(row.sub[kNextRunTime], "2026-12-" + std::to_string(day + 1) + " 10:00:00");
    for (int seconds = 45; seconds < 60; seconds += 7) {
      BerlinTime::SetLocal(2026, 12, day, 10, 0, seconds);
      second.core.Queue().DueScan(true);
    }
    EXPECT_TRUE(second.core.Queue().Queue().empty());
    EXPECT_TRUE(second.runWindow.Runs().empty());
    const std::vector<std::string> all = LogLines();
    const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(logBefore), all.end());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "=============QUEUING SCHEDULE Documents================"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Schedule Name: Documents"), 1);

    // The next day's minute is the next day's: the mark holds one minute.
    ++day;
  }
  BerlinTime::SetLocal(2026, 12, day, 9, 59, 30);
  ProgramStandIn third;
  third.core.LoadBackupSets(-1);
  BerlinTime::SetLocal(2026, 12, day, 10, 0, 1);
  third.core.Queue().DueScan(true);
  EXPECT_EQ(std::vector<std::string>(third.core.Queue().Queue().begin(), third.core.Queue().Queue().end()),
            std::vector<std::string> {"Documents"});
}

// The run window repeats the scan while a run is open: the same queuing and
// "Running...", but no log line in the middle of the run's log.
TEST_F(Queue, TheRunWindowsScanQueuesWithoutALogLine) {
  UseSets({"Documents"});
  BerlinTime::SetLocal(2026, 12, 9, 9, 59, 30);
  m_core.LoadBackupSets(-1);
  BerlinTime::SetLocal(2026, 12, 9, 10, 0, 5);
  m_core.Queue().DueScan(false);
  EXPECT_EQ(queued(), std::vector<std::string> {"Documents"});
  EXPECT_EQ(row("Documents").sub[kNextLocation], "Running...");
  EXPECT_EQ(countLog("QUEUING SCHEDULE"), 0);
}

TEST_F(Queue, AMissedMinuteIsNotMadeUpAndTheRowMovesOn) {
  UseSets({"Documents"});
  BerlinTime::SetLocal(2026, 12, 9, 9, 59, 0);
  m_core.LoadBackupSets(-1);
  BerlinTime::SetLocal(2026, 12, 9, 10, 5, 0);
  m_core.Queue().DueScan(true);
  EXPECT_TRUE(queued().empty());
  EXPECT_FALSE(m_pumpTimer.isActive());
  EXPECT_EQ(row("Documents").sub[kNextRunTime], "2026-12-10 10:00:00");
}

TEST_F(Queue, TwoQueuedSetsRunOneAfterTheOtherWhileTheWindowIsHidden) {
  UseSets({"Documents", "Photos"});
  BerlinTime::SetLocal(2026, 12, 9, 13, 0, 0);
  m_core.LoadBackupSets(-1);
  m_core.Queue().BackupAll();
  EXPECT_EQ(queued(), (std::vector<std::string> {"Documents", "Photos"}));

  m_core.Queue().tmrProcessSchedule_Timer();
  EXPECT_FALSE(m_pumpTimer.isActive());
  EXPECT_TRUE(m_startTimer.isActive());
  m_core.Queue().timSchedule_Timer();
  EXPECT_FALSE(m_startTimer.isActive());
  EXPECT_TRUE(m_core.Queue().RunInProgress());
  EXPECT_EQ(queued(), std::vector<std::string> {"Photos"});
  // The pump waits for the end of the run.
  m_core.Queue().tmrProcessSchedule_Timer();
  EXPECT_FALSE(m_startTimer.isActive());

  ASSERT_TRUE(waitForRunEnd());
  EXPECT_FALSE(m_core.Queue().RunInProgress());
  EXPECT_TRUE(m_pumpTimer.isActive());
  m_core.Queue().tmrProcessSchedule_Timer();
  m_core.Queue().timSchedule_Timer();
  ASSERT_TRUE(waitForRunEnd());
  m_core.Queue().tmrProcessSchedule_Timer();
  EXPECT_FALSE(m_pumpTimer.isActive());

  EXPECT_EQ(m_runWindow.Runs(), (std::vector<std::string> {"Documents", "Photos"}));
  EXPECT_FALSE(m_runWindow.WasShown());
  const std::vector<std::string> expected {
      "=============================================", "=====Beginning Scheduled Event===============",
      "=============================================", "Schedule Name: Documents",
      "No backup engine: Documents was not backed up", "=============SCHEDULE FINISHED===============",
      "=============================================", "=====Beginning Scheduled Event===============",
      "=============================================", "Schedule Name: Photos",
      "No backup engine: Photos was not backed up",    "=============SCHEDULE FINISHED===============",
  };
  EXPECT_EQ(LogLines(), expected);
  // The stand-in wrote nothing to the sets.
  for (const char* n : {"Documents", "Photos"})
    EXPECT_EQ(testenv::ReadFile(modGeneral::DataFolder() + "/" + n + ".sbd"),
              testenv::ReadFile(kSets + "/" + n + ".sbd"));
}

// The timers' hour never passes here: each step follows the one before on
// the event loop. A rotation goes first, then each queued set, one at a time,
// the next armed as soon as the one before has ended.
TEST_F(Queue, QueuedWorkFollowsAtOnceWithoutWaitingForTheTimers) {
  UseSets({"Documents", "Photos"});
  m_core.LoadBackupSets(-1);
  std::size_t runsBeforeRotation = 99;
  m_sync.onRotate = [&](const std::string&) { runsBeforeRotation = m_runWindow.Runs().size(); };
  m_core.Queue().QueueRotation("Photos", "a text no rotation left");
  m_core.Queue().BackupAll();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_runWindow.Runs().size() == 2 && !m_core.Queue().AwaitingRun(); },
                              testenv::PatienceMs()));
  EXPECT_EQ(m_sync.Rotated(), std::vector<std::string> {"Photos"});
  EXPECT_EQ(runsBeforeRotation, 0u);
  EXPECT_EQ(m_runWindow.Runs(), (std::vector<std::string> {"Documents", "Photos"}));
  // Each run ended before the next was named.
  std::vector<std::string> order;
  for (const auto& l : LogLines())
    if (l.rfind("Schedule Name: ", 0) == 0 || l.rfind("No backup engine: ", 0) == 0) order.push_back(l);
  EXPECT_EQ(order,
            (std::vector<std::string> {"Schedule Name: Documents", "No backup engine: Documents was not backed up",
                                       "Schedule Name: Photos", "No backup engine: Photos was not backed up"}));
  EXPECT_TRUE(queued().empty());
  EXPECT_FALSE(m_pumpTimer.isActive());
  EXPECT_FALSE(m_startTimer.isActive());
}

// The pump's tick comes inside other work that pumps (a run's last pump, a
// wait on a server): nothing starts there, and the set starts as soon as that
// work has returned, not an interval later (the timers' hour never passes).
TEST_F(Queue, AStartThatComesInsideOtherWorkFollowsItsReturn) {
  UseSets({"Documents"});
  m_core.LoadBackupSets(-1);
  m_core.Queue().BackupAll();
  platform::DoEvents();
  EXPECT_TRUE(m_runWindow.Runs().empty());
  EXPECT_FALSE(m_core.Queue().RunInProgress());
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_runWindow.Runs().size() == 1 && !m_core.Queue().AwaitingRun(); },
                              testenv::PatienceMs()));
  EXPECT_EQ(m_runWindow.Runs(), std::vector<std::string> {"Documents"});
}

// A stopped pump (the program closing) stops the step it had coming.
TEST_F(Queue, AStoppedPumpStartsNothing) {
  UseSets({"Documents", "Photos"});
  m_core.LoadBackupSets(-1);
  m_core.Queue().BackupAll();
  m_pumpTimer.stop();
  bool passed = false;
  QTimer::singleShot(0, [&] { passed = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return passed; }, testenv::PatienceMs()));
  EXPECT_TRUE(m_runWindow.Runs().empty());
  EXPECT_FALSE(m_startTimer.isActive());
  EXPECT_EQ(queued(), (std::vector<std::string> {"Documents", "Photos"}));
}

TEST_F(Queue, AVisibleWindowRunsModallyAndTheQueueMovesOnAfterItCloses) {
  UseSets({"Documents", "Photos"});
  m_mainVisible = true;
  m_core.LoadBackupSets(-1);
  m_core.Queue().BackupAll();
  m_core.Queue().tmrProcessSchedule_Timer();
  m_core.Queue().timSchedule_Timer();  // returns when the run window has closed
  EXPECT_TRUE(m_runWindow.WasShown());
  EXPECT_EQ(m_runWindow.Runs(), std::vector<std::string> {"Documents"});
  EXPECT_FALSE(m_core.Queue().RunInProgress());
  EXPECT_TRUE(m_pumpTimer.isActive());
  EXPECT_EQ(m_core.Queue().LastRunIndex, 1);
  // The rebuild selects and loads the set that ran.
  EXPECT_EQ(m_core.Catalogue().SelectedSetName(), "Documents");
  EXPECT_EQ(countLog("SCHEDULE FINISHED"), 1);
  EXPECT_EQ(row("Photos").sub[kNextLocation], "FTP");  // rebuilt, though still queued
  EXPECT_EQ(queued(), std::vector<std::string> {"Photos"});
}

TEST_F(Queue, ASetDueDuringAManualRunStartsAfterIt) {
  UseSets({"Documents", "Photos"});
  m_mainVisible = true;
  BerlinTime::SetLocal(2026, 12, 9, 9, 59, 50);
  m_core.LoadBackupSets(-1);
  std::string photos = "Photos";
  ASSERT_TRUE(m_core.Catalogue().LoadBackup(false, photos));

  // While the manual run's window is up, Documents falls due and the pump
  // and the start tick come round.
  bool startArmedDuringRun = true;
  QTimer::singleShot(0, [&] {
    BerlinTime::SetLocal(2026, 12, 9, 10, 0, 1);
    m_core.Queue().DueScan(true);
    m_core.Queue().tmrProcessSchedule_Timer();
    startArmedDuringRun = m_startTimer.isActive();
    m_core.Queue().timSchedule_Timer();
  });
  m_core.Queue().ManualRun(2);
  EXPECT_FALSE(startArmedDuringRun);
  EXPECT_EQ(m_runWindow.Runs(), std::vector<std::string> {"Photos"});
  EXPECT_EQ(queued(), std::vector<std::string> {"Documents"});
  EXPECT_TRUE(m_pumpTimer.isActive());
  EXPECT_EQ(m_core.Queue().LastRunIndex, 2);

  m_core.Queue().tmrProcessSchedule_Timer();
  m_core.Queue().timSchedule_Timer();
  EXPECT_EQ(m_runWindow.Runs(), (std::vector<std::string> {"Photos", "Documents"}));
}

TEST_F(Queue, AManualRunDuringAScheduledRunOnlyShowsTheRunWindow) {
  // The click comes while the start lets messages run before arming, or
  // after the start while its run goes on (the main window hidden).
  for (const bool duringStart : {true, false}) {
    FreshState();
    UseSets({"Documents"});
    m_core.LoadBackupSets(-1);
    m_core.Queue().BackupAll();
    m_core.Queue().tmrProcessSchedule_Timer();
    if (duringStart) QTimer::singleShot(0, [&] { m_core.Queue().ManualRun(1); });
    m_core.Queue().timSchedule_Timer();
    ASSERT_TRUE(m_core.Queue().RunInProgress()) << duringStart;
    if (!duringStart) m_core.Queue().ManualRun(1);
    ASSERT_TRUE(waitForRunEnd());
    EXPECT_EQ(countLog("No backup engine: "), 1) << duringStart;
    EXPECT_EQ(countLog("SCHEDULE FINISHED"), 1) << duringStart;
  }
  EXPECT_EQ(m_runWindow.Runs(), (std::vector<std::string> {"Documents", "Documents"}));
}

TEST_F(Queue, AQueuedSetThatCannotBeLoadedIsSkipped) {
  for (const bool deleted : {true, false}) {
    FreshState();
    UseSets({"Documents", "Photos", "Projects"});
    m_core.LoadBackupSets(-1);
    m_core.Queue().BackupAll();
    const std::string photos = modGeneral::DataFolder() + "/Photos.sbd";
    if (deleted) platform::fileops::RemoveFile(photos);
    else testenv::WriteFile(photos, "");
    for (int run = 0; run < 3; ++run) {
      m_core.Queue().tmrProcessSchedule_Timer();
      m_core.Queue().timSchedule_Timer();
      ASSERT_TRUE(waitForRunEnd());
    }
    EXPECT_TRUE(m_core.Queue().Queue().empty());
    EXPECT_EQ(countLog("Schedule Name: Photos could not be loaded and was skipped"), 1) << deleted;
    EXPECT_EQ(countLog("SCHEDULE FINISHED"), 3) << deleted;
    EXPECT_EQ(countLog("No backup engine: Photos"), 0) << deleted;
    EXPECT_EQ(countLog("No backup engine: Projects"), 1) << deleted;
  }
  EXPECT_EQ(m_runWindow.Runs(), (std::vector<std::string> {"Documents", "Projects", "Documents", "Projects"}));
}

TEST_F(Queue, ARunWindowClosedBeforeItsRunBeginsLetsTheQueueGoOn) {
  // The window is closed after it was armed.
  UseSets({"Documents", "Photos"});
  m_core.LoadBackupSets(-1);
  m_core.Queue().BackupAll();
  m_core.Queue().tmrProcessSchedule_Timer();
  m_core.Queue().timSchedule_Timer();
  ASSERT_TRUE(m_core.Queue().RunInProgress());
  m_runWindow.unload();
  EXPECT_FALSE(m_core.Queue().RunInProgress());
  EXPECT_TRUE(m_pumpTimer.isActive());
  EXPECT_EQ(countLog("SCHEDULE FINISHED"), 1);
  m_core.Queue().tmrProcessSchedule_Timer();
  m_core.Queue().timSchedule_Timer();
  ASSERT_TRUE(waitForRunEnd());
  // The queue emptied, so the pump's next tick finds nothing to start.
  m_core.Queue().tmrProcessSchedule_Timer();
  EXPECT_FALSE(m_pumpTimer.isActive());
  EXPECT_EQ(m_runWindow.Runs(), (std::vector<std::string> {"Photos"}));
}

TEST_F(Queue, ACancelMeantForTheRunBeforeSkipsNoQueuedSet) {
  UseSets({"Documents", "Photos"});
  m_core.LoadBackupSets(-1);
  m_core.Queue().BackupAll();
  m_core.Queue().tmrProcessSchedule_Timer();
  // The earlier run window's countdown ends while the start lets messages run.
  QTimer::singleShot(0, [this] { m_runWindow.Control().Cancel(); });
  m_core.Queue().timSchedule_Timer();
  ASSERT_TRUE(waitForRunEnd());
  m_core.Queue().tmrProcessSchedule_Timer();
  m_core.Queue().timSchedule_Timer();
  ASSERT_TRUE(waitForRunEnd());
  EXPECT_EQ(m_runWindow.Runs(), (std::vector<std::string> {"Documents", "Photos"}));
  EXPECT_EQ(countLog("SCHEDULE FINISHED"), 2);
}

TEST_F(Queue, BackupAllQueuesEveryRowInOrderEachTime) {
  UseSets({"Documents", "Photos", "Projects"});
  m_core.LoadBackupSets(-1);
  m_core.Queue().BackupAll();
  m_core.Queue().BackupAll();
  EXPECT_EQ(queued(),
            (std::vector<std::string> {"Documents", "Photos", "Projects", "Documents", "Photos", "Projects"}));
  for (const char* n : {"Documents", "Photos", "Projects"}) {
    EXPECT_EQ(row(n).sub[kNextRunTime], "");
    EXPECT_EQ(row(n).sub[kNextLocation], "Running...");
  }
  EXPECT_TRUE(m_pumpTimer.isActive());
  EXPECT_EQ(countLog("QUEUING"), 0);
}

// Sets due in one minute while every log write lasts until a scan is due (a
// busy disk) and the scan's timer keeps ticking through the runs: each set
// runs once, in row order, none is queued twice, and none is moved to the
// next day before it ran. A one-time start set for the current minute runs in that minute.
TEST_F(Queue, EverySetDueInItsMinuteRunsOnceThoughTheLogIsSlow) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    const char* startDate;  // "" the Documents fixture's date, repeating daily
    int builtAtSecond;      // when the catalogue was built: 09:59:30, or 10:00 and these seconds
  };
  std::vector<std::string> ten;
  for (int i = 1; i <= 10; ++i) ten.push_back((i < 10 ? "Set0" : "Set") + std::to_string(i));
  const Case cases[] = {
      {"ten daily sets due together", ten, "", -30},
      {"a start set for the current minute", {"Once"}, "2026-12-09", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshState();
    UseSets({});
    RunWindowStandIn window {1};
    ShellCore core {m_view, m_sync, window, m_pumpTimer, m_startTimer, [] { return false; }};
    core.Queue().ListenForRunEnd();
    for (const std::string& name : c.names) {
      WriteDaily(name, "10:00:00");
      if (*c.startDate) {
        const std::string path = modGeneral::DataFolder() + "/" + name + ".sbd";
        std::string t = testenv::ReadFile(path);
        t.replace(t.find("StartDate=2026-01-01"), 20, std::string("StartDate=") + c.startDate);
        t.replace(t.find("Repeat=-1"), 9, "Repeat=0");
        testenv::WriteFile(path, t);
      }
    }
    if (c.builtAtSecond < 0) BerlinTime::SetLocal(2026, 12, 9, 9, 59, 60 + c.builtAtSecond);
    else BerlinTime::SetLocal(2026, 12, 9, 10, 0, c.builtAtSecond);
    core.LoadBackupSets(-1);
    BerlinTime::SetLocal(2026, 12, 9, 10, 0, 40);
    // The main window's scan, as its timer would call it, all through the runs.
    QTimer scan;
    scan.setInterval(5);
    int scans = 0;
    QObject::connect(&scan, &QTimer::timeout, [&] {
      ++scans;
      core.Queue().DueScan(true);
    });
    // A busy disk: each log write on this thread lasts until the next scan
    // is due, so a scan comes between any two steps that log.
    struct Unhook {
      ~Unhook() { platform::SetHoldHook({}); }
    } unhook;
    platform::SetHoldHook([&scan](const char* step) {
      if (std::string(step) != "log-write" || QThread::currentThread() != scan.thread() || !scan.isActive()) return;
      testenv::PollUntil([&scan] { return scan.remainingTime() <= 0; });
    });
    scan.start();
    core.Queue().DueScan(true);
    const bool allRan = QTest::qWaitFor(
        [&] {
          return window.Runs().size() >= c.names.size() && core.Queue().Queue().empty() && !core.Queue().AwaitingRun();
        },
        testenv::PatienceMs());
    // A few more scans in the same minute queue nothing again.
    const int before = scans;
    EXPECT_TRUE(QTest::qWaitFor([&] { return scans >= before + 5; }, testenv::PatienceMs()));
    scan.stop();
    EXPECT_TRUE(allRan);
    EXPECT_EQ(window.Runs(), c.names) << "each set once, in row order";
    EXPECT_TRUE(core.Queue().Queue().empty());
    for (const std::string& name : c.names) {
      EXPECT_EQ(countLog("=============QUEUING SCHEDULE " + name + "================"), 1) << name;
      const int row = core.Catalogue().FindRow(name);
      ASSERT_GT(row, 0);
      // Taken in this minute, its next run is the one after it.
      EXPECT_EQ(core.Catalogue().Row(row).sub[kNextRunTime], *c.startDate ? "" : "2026-12-10 10:00:00") << name;
    }
  }
}

TEST_F(Queue, TheSpringGapQueuesNothingAndMovesToTheNextDay) {
  UseSets({});
  WriteDaily("Night", "02:30:00");
  BerlinTime::SetLocal(2027, 3, 28, 1, 59, 0);
  m_core.LoadBackupSets(-1);
  EXPECT_EQ(row("Night").sub[kNextRunTime], "2027-03-28 02:30:00");
  m_core.Queue().DueScan(true);
  BerlinTime::SetUtc(2027, 3, 28, 1, 0, 0);  // 03:00 summer time, one second after 01:59:59
  m_core.Queue().DueScan(true);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(row("Night").sub[kNextRunTime], "2027-03-29 02:30:00");
}

TEST_F(Queue, TheRepeatedAutumnHourRunsASetOnce) {
  UseSets({});
  WriteDaily("Night", "02:30:00");
  m_mainVisible = true;
  BerlinTime::SetUtc(2026, 10, 25, 0, 20, 0);  // 02:20 summer time
  m_core.LoadBackupSets(-1);
  EXPECT_EQ(row("Night").sub[kNextRunTime], "2026-10-25 02:30:00");
  BerlinTime::SetUtc(2026, 10, 25, 0, 30, 5);  // 02:30 summer time
  m_core.Queue().DueScan(true);
  ASSERT_EQ(queued(), std::vector<std::string> {"Night"});
  m_core.Queue().tmrProcessSchedule_Timer();
  // The run ends in the repeated hour, 02:10 winter time.
  BerlinTime::SetUtc(2026, 10, 25, 1, 10, 0);
  m_core.Queue().timSchedule_Timer();
  EXPECT_EQ(row("Night").sub[kNextRunTime], "2026-10-25 02:30:00");

  BerlinTime::SetUtc(2026, 10, 25, 1, 30, 5);  // 02:30 winter time
  m_core.Queue().DueScan(true);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(m_runWindow.Runs().size(), 1u);
  EXPECT_EQ(countLog("QUEUING"), 1);
  BerlinTime::SetUtc(2026, 10, 25, 1, 31, 0);
  m_core.Queue().DueScan(true);
  EXPECT_EQ(row("Night").sub[kNextRunTime], "2026-10-26 02:30:00");
}

}  // namespace

namespace {

// A restore holds the queue: a set that falls due waits, and no manual run
// starts, until the restore has returned.
TEST_F(Queue, ASetDueDuringARestoreWaitsForItsEnd) {
  UseSets({"Documents"});
  BerlinTime::SetLocal(2026, 12, 9, 9, 59, 50);
  m_core.LoadBackupSets(-1);
  m_core.Queue().HoldRuns(true);
  BerlinTime::SetLocal(2026, 12, 9, 10, 0, 1);
  m_core.Queue().DueScan(true);
  m_core.Queue().tmrProcessSchedule_Timer();
  EXPECT_FALSE(m_startTimer.isActive());
  m_core.Queue().timSchedule_Timer();
  platform::msgbox_test::QueueAnswer(platform::vbOK);
  m_core.Queue().ManualRun(1);
  EXPECT_TRUE(m_runWindow.Runs().empty());
  EXPECT_EQ(queued(), std::vector<std::string> {"Documents"});

  m_core.Queue().HoldRuns(false);
  EXPECT_TRUE(m_pumpTimer.isActive());
  m_core.Queue().tmrProcessSchedule_Timer();
  m_core.Queue().timSchedule_Timer();
  EXPECT_TRUE(waitForRunEnd());
  EXPECT_EQ(m_runWindow.Runs(), std::vector<std::string> {"Documents"});
}

// The run command during a restore says so and queues the set, once; it
// runs when the restore has ended.
TEST_F(Queue, ARunAskedForDuringARestoreSaysSoAndFollowsIt) {
  UseSets({"Documents"});
  m_core.LoadBackupSets(-1);
  m_core.Queue().HoldRuns(true);
  for (int click = 0; click < 2; ++click) {
    m_core.Queue().ManualRun(1);
    // A line in the status bar, no box that would hold the restore.
    EXPECT_TRUE(platform::msgbox_test::Records().empty());
    ASSERT_EQ(m_view.notes.size(), static_cast<size_t>(click + 1));
    EXPECT_EQ(m_view.notes.back(), "A restore is in progress. The backup set \"Documents\" will run after it.");
    EXPECT_EQ(queued(), std::vector<std::string> {"Documents"});
    EXPECT_TRUE(m_runWindow.Runs().empty());
  }
  m_core.Queue().HoldRuns(false);
  EXPECT_TRUE(m_pumpTimer.isActive());
  m_core.Queue().tmrProcessSchedule_Timer();
  m_core.Queue().timSchedule_Timer();
  EXPECT_TRUE(waitForRunEnd());
  EXPECT_EQ(m_runWindow.Runs(), std::vector<std::string> {"Documents"});
  EXPECT_TRUE(queued().empty());

  // Backup All says so too.
  m_core.Queue().HoldRuns(true);
  m_core.Queue().BackupAll();
  EXPECT_TRUE(platform::msgbox_test::Records().empty());
  ASSERT_EQ(m_view.notes.size(), 3u);
  EXPECT_EQ(m_view.notes.back(), "A restore is in progress. The backup sets will run after it.");
  EXPECT_EQ(queued(), std::vector<std::string> {"Documents"});
  m_core.Queue().HoldRuns(false);
}

}  // namespace

// A window counting down after its run gives way at once to the next run,
// from Backup and from the queue alike, and its closing cancels nothing.
TEST_F(Queue, AFinishedRunWindowGivesWayToTheNextRun) {
  LingeringRunWindow window;
  ShellCore core {m_view, m_sync, window, m_pumpTimer, m_startTimer, [] { return true; }};
  core.Queue().ListenForRunEnd();
  UseSets({"Documents", "Photos"});
  core.LoadBackupSets(-1);
  core.Queue().ManualRun(1);
  core.Queue().ManualRun(1);
  core.Queue().BackupAll();
  for (int i = 0; i < 2; ++i) {
    core.Queue().tmrProcessSchedule_Timer();
    core.Queue().timSchedule_Timer();
  }
  EXPECT_EQ(window.events, (std::vector<std::string> {"run Documents", "close", "run Documents", "close",
                                                      "run Documents", "close", "run Photos"}));
  EXPECT_TRUE(core.Queue().Queue().empty());
  EXPECT_FALSE(core.Queue().RunInProgress());
}
