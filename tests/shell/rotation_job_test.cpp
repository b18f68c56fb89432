// The version rotation as a job of the run queue: a set load only asks for
// it, the job runs apart from the load, one per set at a time, and a server
// that never answers holds neither the load nor the window.
#include <functional>

#include <QTimer>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>

#include "common/patience.h"
#include "common/peers.h"
#include "storage/FtpVersionRemoval.h"
#include "engine/VersionRotation.h"
#include "foundation/SetFile.h"
#include "foundation/modRegistry.h"
#include "shell/ShellCore.h"
#include "run_window_standin.h"
#include "shell_support.h"

using namespace shelltest;

namespace {

// How long one command of a rotation's removal may go without an answer here.
constexpr std::chrono::milliseconds kAnswerLimit {300};

// The engine's rotation, as the program installs it.
class EngineRotation : public VersionSync {
 public:
  void RotateSet(const std::string& name) override {
    ++jobs;
    engine::RotateSetVersions(name, kAnswerLimit);
  }
  int jobs = 0;
};

// A set with one FTP destination on 127.0.0.1:port that keeps 1 of its 3
// versions.
std::string ftpSet(int port) {
  const std::string pass = modRegistry::ToggleCharHighBit("pw");
  std::string versions;
  for (int day : {3, 2, 1}) {
    const std::string d = "2026-12-0" + std::to_string(day);
    versions += "FTP|u|" + pass + "|127.0.0.1|" + std::to_string(port) + "|/up/" + d + "|/up/" + d +
                "/Ftp.zip|" + d + " 06:00:00|1|1|0|\r\n";
  }
  std::string t = testenv::ReadFile(kSets + "/Mail.sbd");
  t.replace(t.find("KeepVersions=3"), 14, "KeepVersions=1");
  t.replace(t.find("<VERSIONS>\r\n") + 12, t.find("</VERSIONS>") - t.find("<VERSIONS>\r\n") - 12, versions);
  t.replace(t.find("Type=1\r\nLocalFolder=/backup/mail"), 32,
            "Type=2\r\nFTPHost=127.0.0.1\r\nFTPPort=" + std::to_string(port) + "\r\nFTPUser=u\r\nFTPPass=" + pass +
                "\r\nFTPFolder=/up\r\nFTPPassive=True");
  return t;
}

class RotationJob : public testing::Test {
 protected:
  void SetUp() override {
    FreshState();
    for (QTimer* t : {&m_pumpTimer, &m_startTimer}) t->setInterval(3600 * 1000);
    m_core.Queue().ListenForRunEnd();
  }

  RecordingView m_view;
  EngineRotation m_rotation;
  RunWindowStandIn m_runWindow {10};
  QTimer m_pumpTimer;
  QTimer m_startTimer;
  ShellCore m_core {m_view, m_rotation, m_runWindow, m_pumpTimer, m_startTimer, [] { return false; }};
};

}  // namespace

TEST_F(RotationJob, ASilentServerHoldsNeitherTheLoadNorTheWindow) {
  peers::SilentServer silent;
  UseSets({});
  const std::string file = modGeneral::DataFolder() + "/Ftp.sbd";
  testenv::WriteFile(file, ftpSet(silent.port()));

  // The load returns with the job queued: nothing contacted, nothing logged.
  m_core.LoadBackupSets(-1);
  EXPECT_EQ(Sets().CurrentItem.ItemName, "Ftp");
  EXPECT_EQ(m_core.Queue().Rotations(), std::deque<std::string> {"Ftp"});
  EXPECT_EQ(m_rotation.jobs, 0);
  EXPECT_TRUE(m_pumpTimer.isActive());
  EXPECT_EQ(StatusLog().find("Version not removed"), std::string::npos);

  // While the job waits on the server, timers keep firing and a click on
  // the same set asks for no second rotation of it.
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(10);
  bool clickedDuringJob = false;
  QTimer click;
  click.setInterval(10);
  QObject::connect(&click, &QTimer::timeout, [&] {
    // Once the job has reached the server and waits for its greeting.
    if (!silent.Reached()) return;
    click.stop();
    clickedDuringJob = m_core.Queue().Rotating();
    std::string name = "Ftp";
    m_core.Catalogue().LoadBackup(false, name);
  });
  click.start();
  m_core.Queue().tmrProcessSchedule_Timer();
  ticker.stop();
  click.stop();

  EXPECT_TRUE(clickedDuringJob);
  EXPECT_EQ(m_rotation.jobs, 1);
  EXPECT_GT(ticks, 3) << "the window's timers fired while the job waited";
  EXPECT_NE(StatusLog().find("Version not removed: 127.0.0.1 /up/2026-12-01"), std::string::npos) << StatusLog();
  // Nothing could be removed: every line stays, the set's status says which
  // versions stayed, and the reload after the job starts no other.
  std::string said = ftpSet(silent.port());
  said.replace(said.find("Status=Success\r\n"), 16,
               "Status=Success. Versions not removed: 127.0.0.1 /up/2026-12-01 (the server did not answer as it "
               "should: no answer to log-in); 127.0.0.1 /up/2026-12-02 (not tried: the server's removal stopped "
               "before it)\r\n");
  EXPECT_EQ(testenv::ReadFile(file), said);
  EXPECT_TRUE(m_core.Queue().Rotations().empty());
  m_core.Queue().tmrProcessSchedule_Timer();
  EXPECT_EQ(m_rotation.jobs, 1);
}

// A run and the rotation never overlap: a rotation waits while a run is in
// progress, and a run asked for during a rotation waits in the queue with a
// line in the status bar.
TEST_F(RotationJob, ARunAskedForDuringARotationWaitsForIt) {
  // A rotation that lets events run, as a wait on a server does.
  class PumpingRotation : public VersionSync {
   public:
    void RotateSet(const std::string& name) override {
      EXPECT_TRUE(QTest::qWaitFor(pumpUntil, testenv::PatienceMs()));
      engine::RotateSetVersions(name, kAnswerLimit);
    }
    std::function<bool()> pumpUntil = [] { return true; };
  };
  PumpingRotation pumping;
  ShellCore core {m_view, pumping, m_runWindow, m_pumpTimer, m_startTimer, [] { return false; }};
  core.Queue().ListenForRunEnd();
  UseSets({"Mail"});
  core.LoadBackupSets(-1);
  ASSERT_EQ(core.Queue().Rotations(), std::deque<std::string> {"Mail"});
  std::string seen;
  pumping.pumpUntil = [&seen] { return !seen.empty(); };
  QTimer::singleShot(0, [&] {
    core.Queue().ManualRun(1);
    seen = core.Queue().RunInProgress() ? "started" : "queued";
  });
  core.Queue().tmrProcessSchedule_Timer();
  EXPECT_EQ(seen, "queued");
  EXPECT_TRUE(m_runWindow.Runs().empty());
  EXPECT_EQ(core.Queue().Queue(), std::deque<std::string> {"Mail"});
  ASSERT_FALSE(m_view.notes.empty());
  EXPECT_EQ(m_view.notes.back(), "Old versions are being removed. The backup set \"Mail\" will run after it.");
  // Once the job has ended, the queued run goes.
  core.Queue().tmrProcessSchedule_Timer();
  core.Queue().timSchedule_Timer();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !core.Queue().AwaitingRun(); }, testenv::PatienceMs()));
  EXPECT_EQ(m_runWindow.Runs(), std::vector<std::string> {"Mail"});
}
