#include <QApplication>
#include <QColor>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtCore/qtestsupport_core.h>
#include <QTest>
#include <QTimer>

#include "engineview/frmProcessing.h"
#include "common/patience.h"
#include "common/translation_file.h"
#include "foundation/modLanguages.h"
#include "platform/MsgBox.h"
#include "platform/FileOps.h"
#include "platform/ServiceMode.h"
#include "run_support.h"

using namespace runtest;

namespace {

// The main window as the run window sees it: the state the shell tells it,
// and the asks it makes, done as the shell does them.
class MainStandIn {
 public:
  // The shell follows the window: it tells the main window's state and
  // listens to the run's.
  void Follow(frmProcessing& w, FakeShell& shell) {
    m_window = &w;
    shell.Listen(w.Run().State());
    QObject::connect(&w, &frmProcessing::dueScanWanted, &m_receiver, [this] { ++dueScans; });
    QObject::connect(&w, &frmProcessing::restoreMainWindowWanted, &m_receiver, [this] {
      minimized = false;
      Tell();
    });
    QObject::connect(&w, &frmProcessing::minimizeMainWindowWanted, &m_receiver, [this] {
      minimized = true;
      visible = false;
      Tell();
    });
    Tell();
  }
  void Show(bool on) {
    visible = on;
    Tell();
  }
  void Tell() {
    if (m_window) m_window->MainWindowShown(visible, minimized);
  }

  bool visible = false;
  bool minimized = false;
  int dueScans = 0;

 private:
  frmProcessing* m_window = nullptr;
  QObject m_receiver;
};

class RunWindow : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    modLanguages::LoadDefaultMessages();
    platform::Forms::Reset();
  }
  void TearDown() override {
    platform::Forms::Reset();
    RunFixture::TearDown();
  }

  // The run of a set whose one destination is an e-mail that waits until
  // the test ends it (mail.done), in its window over a visible main window.
  std::unique_ptr<frmProcessing> StartMailRun(ScriptedMail& mail, MainStandIn& main) {
    SetPlan s = MailSet();
    s.compression = 1;
    InstallSet(s);
    mail.finishes = false;
    auto w = std::make_unique<frmProcessing>(&mail);
    main.Follow(*w, shell);
    main.Show(true);
    w->turnOffTimer(TestSet());
    w->show();
    return w;
  }

  static std::string Text(const QString& s) { return s.toStdString(); }
  static bool LogEndsWith(const std::string& line) {
    const std::string log = ReadLog();
    const std::string tail = line + "\r\n";
    return log.size() >= tail.size() && log.compare(log.size() - tail.size(), tail.size(), tail) == 0;
  }
};

TEST_F(RunWindow, CountdownCaptionsAndTheStopBanner) {
  frmProcessing w;
  MainStandIn main;
  main.Follow(w, shell);
  w.load();
  ASSERT_TRUE(w.isLoaded());
  w.Timer1->stop();  // no run in this case
  w.tmrClose_Timer();
  EXPECT_EQ(Text(w.lblTime->text()), "14");
  EXPECT_EQ(Text(w.cmdClose->text()), "Close (14)");
  EXPECT_EQ(Text(w.windowTitle()), " (closing in 14 seconds)");
  EXPECT_TRUE(w.tmrClose->isActive());
  EXPECT_FALSE(w.Timer2->isActive());

  w.lblTime->setText("2");
  w.tmrClose_Timer();
  EXPECT_EQ(Text(w.cmdClose->text()), "Close (1)");
  EXPECT_EQ(Text(w.windowTitle()), " (closing in 1 second)");

  w.tmrClose_Timer();
  EXPECT_FALSE(w.isLoaded());
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(w.tmrClose->isActive());
  // Nobody pressed Cancel: the countdown cancels nothing.
  EXPECT_FALSE(w.Run().Control().Cancelled());
  EXPECT_FALSE(Contains(ReadLog(), "CANCEL/STOP BUTTON PRESSED"));
}

TEST_F(RunWindow, LoadOfACancelledRunStartsNoRun) {
  InstallSet(BasicSet(Dest("dest")));
  frmProcessing w;
  w.Run().Control().Cancel();
  MainStandIn main;
  main.Follow(w, shell);
  w.load();
  EXPECT_FALSE(w.isLoaded());
  for (QTimer* t : {w.Timer1, w.Timer2, w.Timer3, w.tmrScheduler, w.timFTP, w.tmrClose}) EXPECT_FALSE(t->isActive());
  // With no timer left, only what is already queued could start a run.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(Contains(ReadLog(), "Running Backup"));
  EXPECT_EQ(shell.runFinished, 0);
}

// A run asked for and closed before it begins still reports its end, once.
TEST_F(RunWindow, ArmedRunClosedBeforeItBeginsStillFinishes) {
  InstallSet(BasicSet(Dest("dest")));
  frmProcessing w;
  MainStandIn main;
  main.Follow(w, shell);
  w.load();
  w.turnOffTimer(TestSet());
  w.cmdClose_Click();
  // With no timer left, only what is already queued could start the run.
  for (QTimer* t : {w.Timer1, w.Timer2, w.Timer3, w.tmrScheduler, w.timFTP, w.tmrClose}) EXPECT_FALSE(t->isActive());
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(shell.runFinished, 1);
  EXPECT_FALSE(Contains(ReadLog(), "Running Backup"));

  w.Run().Control().Cancel();
  w.turnOffTimer(TestSet());
  EXPECT_FALSE(w.isLoaded());
  EXPECT_EQ(shell.runFinished, 2);
}

// The whole road through the window: Timer1 starts the run, the run ends
// with the first countdown step, and fourteen more close the window.
TEST_F(RunWindow, RunsTheLoadedSetAndCountsDown) {
  std::string dest = Dest("dest");
  SetPlan s = BasicSet(dest);
  s.compression = 1;
  InstallSet(s);
  frmProcessing w;
  MainStandIn main;
  main.Follow(w, shell);
  w.turnOffTimer(TestSet());
  w.load();
  ASSERT_TRUE(QTest::qWaitFor([&] { return shell.runFinished == 1; }, testenv::PatienceMs()));
  EXPECT_TRUE(Contains(Text(w.lblStatus->toPlainText()), "Backup Successful")) << ReadLog();
  EXPECT_EQ(Text(w.lblTime->text()), "14");
  EXPECT_TRUE(w.cmdClose->isEnabled());
  EXPECT_TRUE(testenv::Exists(dest + "/-2026_12_08- Docs/My_Backup.zip"));
  EXPECT_EQ(StoredStatus("Docs"), "Success");
  EXPECT_FALSE(w.isVisible()) << "the main window is hidden, so the run window stays hidden";
  for (int i = 0; i < 14; ++i) w.tmrClose_Timer();
  EXPECT_FALSE(w.isLoaded());
  // The ended run's window closes without raising the program-wide cancel,
  // which a test mail or the next run would otherwise take for a stop.
  EXPECT_FALSE(w.Run().Control().Cancelled());
  EXPECT_FALSE(Contains(ReadLog(), "CANCEL/STOP BUTTON PRESSED"));
  EXPECT_TRUE(LogEndsWith("Overall Status: Success"));
}

// Every ending shows in the heading: a success plainly, a failure in red
// with its reason, also one that ends the run before any destination.
TEST_F(RunWindow, TheHeadingShowsHowTheRunEnded) {
  struct Case {
    bool sourceThere;
    std::string heading;
    bool red;
  } cases[] = {
      {true, "The backup was completed successfully.", false},
      {false, "The backup could not be completed successfully: No source of the set was found", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heading);
    FreshState();
    shell.runFinished = 0;
    SetPlan s = BasicSet(Dest("dest"));
    if (!c.sourceThere) s.files = {m_base + "/unplugged"};
    InstallSet(s);
    frmProcessing w;
    MainStandIn main;
    main.Follow(w, shell);
    w.turnOffTimer(TestSet());
    w.load();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.runFinished == 1; }, testenv::PatienceMs()));
    EXPECT_EQ(Text(w.lblLabel->text()), c.heading);
    EXPECT_EQ(w.lblLabel->palette().color(QPalette::WindowText) == QColor(192, 0, 0), c.red);
    EXPECT_EQ(Text(w.lblTime->text()), "14") << "the countdown runs either way";
    w.cmdClose_Click();
    EXPECT_FALSE(w.Run().Control().Cancelled()) << "closing an ended run cancels nothing";
  }
}

// A long failure heading is read from its first line: it stands at the top
// of its label, and the window grows until the whole text has room.
TEST_F(RunWindow, ALongFailureHeadingIsShownWhole) {
  // Five destinations in one run, each failing with its own reason: more
  // lines than the window's design has room for, fewer than the screen.
  testenv::WriteFile(m_base + "/plain", "a regular file");
  SetPlan s = BasicSet(Dest("dest"));
  s.dests.clear();
  for (int i = 1; i <= 5; ++i) s.dests.push_back({1, m_base + "/plain/unplugged-disk-number-" + std::to_string(i)});
  s.rotation = 2;
  s.compression = 1;
  InstallSet(s);
  frmProcessing w;
  MainStandIn main;
  main.Follow(w, shell);
  // The run window follows the main window (Timer3): with the main window
  // shown it stays shown however long the run takes, and the heading is
  // laid out in a window the user sees.
  main.Show(true);
  w.resize(460, 240);
  w.turnOffTimer(TestSet());
  w.load();
  w.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return shell.runFinished == 1; }, testenv::PatienceMs()));
  QCoreApplication::processEvents();
  ASSERT_TRUE(w.isVisible());
  ASSERT_TRUE(Contains(Text(w.lblLabel->text()), "unplugged-disk-number-5")) << Text(w.lblLabel->text());
  EXPECT_TRUE(w.lblLabel->alignment() & Qt::AlignTop) << "read from its first line";
  EXPECT_GT(w.height(), 240) << "the window grew for the heading";
  EXPECT_GE(w.lblLabel->height(), w.lblLabel->heightForWidth(w.lblLabel->width())) << "no line of it is cut off";
  w.cmdClose_Click();
}

// Cancel while the run waits: the window goes at once, the run still on
// the stack ends through the cancel exit, and the closed window stays
// closed (no countdown on it).
TEST_F(RunWindow, CancelMidRunHidesTheWindowAndTheRunEndsThroughTheCancelExit) {
  ScriptedMail mail;
  MainStandIn main;
  auto w = StartMailRun(mail, main);
  // Cancel once the run waits on the mail, from inside that wait.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (mail.started == 0) return;
    poll.stop();
    w->cmdClose->click();
  });
  poll.start(20);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shell.runFinished == 1; }, testenv::PatienceMs()));
  EXPECT_EQ(mail.started, 1);
  EXPECT_TRUE(mail.aborted);
  EXPECT_FALSE(w->isLoaded());
  EXPECT_FALSE(w->isVisible());
  EXPECT_FALSE(w->tmrClose->isActive());
  EXPECT_FALSE(w->Run().Running());
  const std::string log = ReadLog();
  EXPECT_TRUE(Contains(log, "=======BACKUP CANCEL/STOP BUTTON PRESSED=========\r\n"));
  EXPECT_TRUE(Contains(log, "=============BACKUP WAS CANCELLED (By error or user)============="));
  EXPECT_TRUE(Contains(log, "FAILURE REASON: (Destination1 EMAIL = CANCELLED)\r\n"));
  EXPECT_EQ(StoredStatus("Docs"), "FAILURE (Destination1 EMAIL = CANCELLED)");
  EXPECT_TRUE(TmpEntries().empty());
  w.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// The cancel question open on the window, if any.
QMessageBox* OpenQuestion(QWidget& w) {
  for (QMessageBox* b : w.findChildren<QMessageBox*>())
    if (b->isVisible()) return b;
  return nullptr;
}

// Escape and the close box never throw a running backup away: they ask
// (No by default) while the run goes on under the question, asked again
// they bring the same question forward, and only its Yes cancels. The
// steps are taken from a timer inside the run's wait, as keys would come.
TEST_F(RunWindow, EscapeAndTheCloseBoxAskBeforeTheyCancelARun) {
  ScriptedMail mail;
  MainStandIn main;
  auto w = StartMailRun(mail, main);
  const std::vector<std::function<bool()>> steps = {
      [&] {
        if (mail.started == 0) return false;
        QTest::keyClick(w.get(), Qt::Key_Escape);
        return true;
      },
      [&] {
        QMessageBox* q = OpenQuestion(*w);
        EXPECT_NE(q, nullptr);
        if (!q) return true;
        EXPECT_EQ(q->text().toStdString(), "Cancel the running backup?");
        EXPECT_EQ(q->defaultButton(), q->button(QMessageBox::No));
        EXPECT_EQ(q->windowModality(), Qt::WindowModal);
        EXPECT_TRUE(w->isLoaded());
        EXPECT_TRUE(w->Run().Running());
        EXPECT_FALSE(w->Run().Control().Cancelled());
        // Asked again: the same question, no second one.
        QTest::keyClick(w.get(), Qt::Key_Escape);
        EXPECT_EQ(w->findChildren<QMessageBox*>().size(), 1u);
        q->button(QMessageBox::No)->click();
        return true;
      },
      [&] {
        EXPECT_EQ(OpenQuestion(*w), nullptr);
        EXPECT_TRUE(w->isLoaded());
        EXPECT_TRUE(w->Run().Running());
        EXPECT_FALSE(w->Run().Control().Cancelled());
        EXPECT_FALSE(mail.aborted);
        w->close();
        return true;
      },
      [&] {
        QMessageBox* q = OpenQuestion(*w);
        EXPECT_NE(q, nullptr) << "the close box asks too";
        if (!q) {
          w->cmdClose->click();
          return true;
        }
        EXPECT_EQ(q->text().toStdString(), "Cancel the running backup?");
        EXPECT_TRUE(w->isLoaded());
        q->button(QMessageBox::Yes)->click();
        return true;
      },
  };
  size_t step = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (step < steps.size() && steps[step]()) ++step;
  });
  poll.start(20);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shell.runFinished == 1; }, int(testenv::Patience().count())));
  poll.stop();
  EXPECT_EQ(step, steps.size());
  EXPECT_TRUE(mail.aborted);
  EXPECT_FALSE(w->isLoaded());
  EXPECT_EQ(StoredStatus("Docs"), "FAILURE (Destination1 EMAIL = CANCELLED)");
  const std::string log = ReadLog();
  const std::string banner = "=======BACKUP CANCEL/STOP BUTTON PRESSED=========";
  EXPECT_EQ(log.find(banner), log.rfind(banner)) << "one cancel, by the Yes";
  EXPECT_NE(log.find(banner), std::string::npos);
  w.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// A run that ends under the question keeps its outcome and its countdown:
// the question goes unanswered; after the run Escape closes the window at
// once, cancelling nothing.
TEST_F(RunWindow, AfterTheRunEscapeClosesTheWindow) {
  ScriptedMail mail;
  MainStandIn main;
  auto run = StartMailRun(mail, main);
  frmProcessing& w = *run;
  bool asked = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (mail.started == 0) return;
    if (!asked) {
      QTest::keyClick(&w, Qt::Key_Escape);
      asked = OpenQuestion(w) != nullptr;
      EXPECT_TRUE(asked);
      // The mail ends while the question is open.
      mail.done = true;
      poll.stop();
    }
  });
  poll.start(20);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shell.runFinished == 1; }, int(testenv::Patience().count())));
  EXPECT_TRUE(asked);
  EXPECT_EQ(OpenQuestion(w), nullptr) << "the ended run's question went";
  EXPECT_EQ(StoredStatus("Docs"), "Success");
  EXPECT_TRUE(w.isLoaded());
  EXPECT_TRUE(w.tmrClose->isActive());
  const size_t records = platform::msgbox_test::Records().size();
  QTest::keyClick(&w, Qt::Key_Escape);
  EXPECT_FALSE(w.isLoaded());
  EXPECT_EQ(platform::msgbox_test::Records().size(), records) << "nothing asked after the run";
  EXPECT_FALSE(w.Run().Control().Cancelled());
  EXPECT_FALSE(Contains(ReadLog(), "CANCEL/STOP BUTTON PRESSED"));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The palette skin colours the labels themselves: a skinned load lays no
// copies of them over the window, which would go stale as the labels change.
TEST_F(RunWindow, SkinnedLoadsShowTheLabelsThemselves) {
  App().SkinEnabled = true;
  frmProcessing w;
  MainStandIn main;
  main.Follow(w, shell);
  for (int i = 0; i < 3; ++i) {
    w.load();
    ASSERT_TRUE(w.isLoaded());
    w.Timer1->stop();
    EXPECT_EQ(w.SkinLabel1.size(), 1u) << "the design element only";
    int countdowns = 0;
    for (QLabel* label : w.findChildren<QLabel*>())
      if (Text(label->text()) == "15") ++countdowns;
    EXPECT_EQ(countdowns, 1) << "lblTime alone shows the countdown";
    w.cmdClose_Click();
  }
}

// A loaded run window over a visible main window, its countdown stopped: no
// run is under way, and what a case calls is all the window is told.
class LoadedRunWindow : public RunWindow {
 protected:
  void SetUp() override {
    RunWindow::SetUp();
    w = std::make_unique<frmProcessing>();
    main.Follow(*w, shell);
    main.Show(true);
    w->load();
    w->Timer1->stop();
  }
  void TearDown() override {
    w.reset();
    RunWindow::TearDown();
  }
  std::string Status() const { return Text(w->lblStatus->toPlainText()); }

  MainStandIn main;
  std::unique_ptr<frmProcessing> w;
};

TEST_F(LoadedRunWindow, TheDueScanIsTheShellsWithItsLogLineOff) {
  platform::fileops::RemoveFile(LogPath());
  w->tmrScheduler_Timer();
  EXPECT_EQ(main.dueScans, 1);
  EXPECT_EQ(ReadLog(), "");
}

// Without the upload's size the status shows the byte count; with it, the
// share, unless that share is past what a 16-bit percentage holds.
TEST_F(LoadedRunWindow, UploadProgressShowsItsShareOrItsByteCount) {
  w->m_ftpClient_OnDataTransferProgress(1234);
  EXPECT_EQ(Status(), "1234 Bytes Uploaded");
  w->Run().SetUploadWhole(2000);
  w->m_ftpClient_OnDataTransferProgress(1000);
  EXPECT_EQ(Status(), "50% Uploaded.");
  w->Run().SetUploadWhole(1);
  w->m_ftpClient_OnDataTransferProgress(400);
  EXPECT_EQ(Status(), "400 Bytes Uploaded") << "past a 16-bit percentage";
}

// The counts line and the progress bar follow the run's state, named by
// the step.
TEST_F(LoadedRunWindow, TheCountsLineAndTheBarFollowTheRunsStateNamedByTheStep) {
  engine::RunState& state = w->Run().State();
  state.Begin("Docs");
  EXPECT_EQ(Text(w->lblProgress->text()), "") << "nothing counted before the list is whole";
  state.SetCounts({0, 5, 0, 4096});
  EXPECT_EQ(Text(w->lblProgress->text()), "0 of 5 files (0 bytes of 4.0 KB)");
  EXPECT_EQ(w->prgProgress->value(), 0);
  state.SetPhase(engine::RunPhase::Packing);
  state.SetCounts({2, 5, 1024, 4096});
  EXPECT_EQ(Text(w->lblProgress->text()), "Packing: 2 of 5 files (1.0 KB of 4.0 KB)");
  EXPECT_EQ(w->prgProgress->value(), w->prgProgress->maximum() / 4);
  state.SetDestination(2);
  state.SetPhase(engine::RunPhase::Delivering);
  state.SetCounts({3, 4, 0, 0});
  EXPECT_EQ(Text(w->lblProgress->text()), "Destination 2: 3 of 4 files (0 bytes of 0 bytes)");
  EXPECT_EQ(w->prgProgress->value(), w->prgProgress->maximum() * 3 / 4) << "files, where there are no bytes";
}

// An upload's speed counts from the first bytes sent: the time before them
// (the data connection) and those bytes themselves take no part; a new
// upload starts its own clock. It shows without a box that would hold the
// run. The window's clock is set by hand.
TEST_F(LoadedRunWindow, TheUploadSpeedCountsFromTheFirstBytesSent) {
  std::int64_t now = 5000;
  w->SetUploadClock([&now] { return now; });
  w->ShowUploadSpeed(0, 2048 * 1024);
  EXPECT_EQ(Text(w->lblUpload->text()), "Uploading file... (0 bytes of 2.0 MB)") << "in the units of the counts line";
  EXPECT_FALSE(w->lblUpload->isHidden());
  now += 200;  // the data connection's time before the first bytes
  w->ShowUploadSpeed(8 * 1024, 2048 * 1024);
  EXPECT_EQ(Text(w->lblUpload->text()), "Uploading file... (8.0 KB of 2.0 MB)") << "no speed from one report";
  w->ShowUploadSpeed(8 * 1024 + 512, 2048 * 1024);
  EXPECT_EQ(Text(w->lblUpload->text()), "Uploading file... (8.5 KB of 2.0 MB)") << "no speed from no time";
  now += 500;
  w->ShowUploadSpeed(8 * 1024 + 1024 * 1024, 2048 * 1024);
  // 1024 KB in the 500 ms since the first bytes; with the 200 ms before
  // them or their own 8 KB it would read 1462.86 or 2064.00.
  EXPECT_EQ(Text(w->lblUpload->text()), "Uploading file... (1.0 MB of 2.0 MB), 2048.00 KB/s");
  w->ShowUploadSpeed(0, 1024);
  now += 1000;
  w->ShowUploadSpeed(512, 1024);
  EXPECT_EQ(Text(w->lblUpload->text()), "Uploading file... (512 bytes of 1.0 KB)");
  w->SetUploadClock({});
  EXPECT_TRUE(platform::msgbox_test::Records().empty());
}

// An FTP error and the connection's attempts show in the window without a
// box that would hold the run; a server's reply carries 16000 + its code,
// and the user reads the server's. The upload shown before it goes: it
// shows again only with an upload's next bytes.
TEST_F(LoadedRunWindow, AnFtpErrorShowsInTheWindowWithTheServersCode) {
  EXPECT_TRUE(w->lblFtpError->isHidden());
  w->ShowUploadSpeed(117 * 1024, 117 * 1024);
  ASSERT_FALSE(w->lblUpload->isHidden());
  w->ShowFtpError(550, "No such file or directory.");
  EXPECT_FALSE(w->lblFtpError->isHidden());
  EXPECT_EQ(Text(w->lblFtpError->text()), "FTP Error: Error Code 550, No such file or directory.");
  EXPECT_TRUE(w->lblUpload->isHidden());
  w->ShowUploadSpeed(1024, 4096);
  EXPECT_FALSE(w->lblUpload->isHidden());
  w->ShowFtpError(16530, "Not logged in.");
  EXPECT_EQ(Text(w->lblFtpError->text()), "FTP Error: Error Code 530, Not logged in.");
  EXPECT_TRUE(w->lblUpload->isHidden());
  EXPECT_TRUE(w->lblUpload->text().isEmpty());
  w->timFTP_Timer();
  w->timFTP_Timer();
  EXPECT_EQ(Text(w->lblProgress->text()), "FTP: Connecting... (2)");
  EXPECT_TRUE(platform::msgbox_test::Records().empty());
}

TEST_F(LoadedRunWindow, TheMailStepShowsItsProgressAndItsEnds) {
  w->poMailSender_Progress(40);
  EXPECT_EQ(Status(), "40% Uploaded.");
  w->poMailSender_SendFailed("550 mailbox unavailable");
  EXPECT_EQ(Status(), "Mail sending operation failed 550 mailbox unavailable");
  w->poMailSender_SendSuccesful();
  EXPECT_EQ(Status(), "Done");
}

// Pause holds the run under a box with MSG_PAUSED and OK alone, modal to the
// run window only and returning at once (no loop of its own); the title says
// so. OK, or the box's close button, lets the run go on; in service mode no
// box can show, so nothing is held.
TEST_F(LoadedRunWindow, PauseHoldsTheRunUnderABoxUntilOk) {
  w->show();
  const QString title = w->windowTitle();
  const struct {
    const char* name;
    std::function<void(QMessageBox&)> leave;
  } ways[] = {
      {"OK", [](QMessageBox& box) { QTest::mouseClick(box.button(QMessageBox::Ok), Qt::LeftButton); }},
      {"close button", [](QMessageBox& box) { box.close(); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    w->cmdPause_Click();
    EXPECT_TRUE(w->PauseHeld());
    QMessageBox* box = w->PauseBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(Text(box->text()), "Paused.  Click OK to continue.");
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->parentWidget(), w.get());
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(w->windowTitle().endsWith("Paused")) << Text(w->windowTitle());
    way.leave(*box);
    EXPECT_FALSE(w->PauseHeld());
    EXPECT_EQ(w->PauseBox(), nullptr);
    EXPECT_EQ(w->windowTitle(), title);
  }
  platform::ServiceMode = true;
  w->cmdPause_Click();
  platform::ServiceMode = false;
  EXPECT_FALSE(w->PauseHeld());
  EXPECT_EQ(w->PauseBox(), nullptr);
}

// The window hides with the main window; Minimize minimises both, and a
// main window minimised on its own is restored.
TEST_F(LoadedRunWindow, TheWindowFollowsTheMainWindow) {
  w->show();
  main.Show(false);
  w->Timer3_Timer();
  EXPECT_FALSE(w->isVisible());
  w->cmdMin_Click();
  EXPECT_TRUE(main.minimized);
  w->Timer3_Timer();
  EXPECT_TRUE(main.minimized) << "Minimize leaves both minimised";
  EXPECT_FALSE(w->isVisible());
  w->showNormal();
  w->Timer3_Timer();
  EXPECT_FALSE(main.minimized) << "a main window minimised on its own is restored";
}

TEST_F(LoadedRunWindow, DirExistsHoldsForAFolderAlone) {
  EXPECT_TRUE(w->DirExists(m_src));
  EXPECT_FALSE(w->DirExists(m_src + "/report.doc"));
}

// The title names the set; at the end the heading gives the outcome, Pause
// is off, the counts stand, and no working path of the run was shown.
TEST_F(RunWindow, TitleCountsAndOutcome) {
  struct Case {
    const char* name;
    bool destinationExists;
    const char* heading;
  } cases[] = {
      {"success", true, "The backup was completed successfully."},
      {"failure", false, "The backup could not be completed successfully: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshState();
    platform::SetNow(kRunTime);
    platform::Forms::Reset();
    const std::string dest = c.destinationExists ? Dest("dest") : m_base + "/no such disk/dest";
    SetPlan s = BasicSet(dest);
    s.compression = 2;
    s.protect = 1;
    InstallSet(s);
    const int before = shell.runFinished;
    frmProcessing w;
    MainStandIn main;
    main.Follow(w, shell);
    std::vector<std::string> shown;
    QObject::connect(w.lblStatus, &QPlainTextEdit::textChanged,
                     [&] { shown.push_back(Text(w.lblStatus->toPlainText())); });
    w.turnOffTimer(TestSet());
    EXPECT_EQ(Text(w.windowTitle()), "Docs - Please wait...");
    EXPECT_TRUE(w.lblTime->isHidden()) << "no countdown number during the run";
    EXPECT_TRUE(w.cmdPause->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.runFinished == before + 1; }, testenv::PatienceMs()));
    EXPECT_EQ(Text(w.windowTitle()), "Docs (closing in 14 seconds)");
    EXPECT_EQ(Text(w.lblLabel->text()).rfind(c.heading, 0), 0u) << Text(w.lblLabel->text());
    EXPECT_FALSE(w.cmdPause->isEnabled());
    EXPECT_TRUE(w.lblTime->isHidden());
    EXPECT_TRUE(w.CountingDown());
    if (c.destinationExists) {
      EXPECT_TRUE(w.lblProgress->text().startsWith("5 of 5 files (")) << Text(w.lblProgress->text());
      EXPECT_EQ(w.prgProgress->value(), w.prgProgress->maximum()) << "the bar is full";
    }
    ASSERT_FALSE(shown.empty());
    for (const std::string& t : shown) EXPECT_EQ(t.find(platform::ProgramFolder() + "/tmp"), std::string::npos) << t;
    w.closeIfFinished();
    EXPECT_FALSE(w.isLoaded());
  }
}

// Every text the run window shows comes from the loaded language: its
// design captions by the window's keys, everything it sets while it runs by
// the message table's keys, which a translation file replaces like the
// table's first ones. A failed run's heading too, which the run gives.
TEST_F(RunWindow, EveryTextComesFromTheLoadedLanguage) {
  const std::vector<std::string> keys = {
      "MSG_PLEASE_WAIT",   "MSG_PAUSED",         "MSG_PAUSED_TITLE",
      "MSG_CANCEL",        "MSG_CANCEL_BACKUP",  "MSG_CLOSE",         "MSG_CLOSING1",
      "MSG_CLOSING2",      "MSG_CLOSING3",       "MSG_FTP_CONNECTING", "MSG_FTP_ERROR",
      "MSG_UPLOADING",     "MSG_UPLOAD_SPEED",   "MSG_UPLOADED",      "MSG_PACKING",
      "MSG_DESTINATION",   "MSG_FILE_COUNTS",    "MSG_MAIL_SENT",     "MSG_MAIL_FAILED",
      "MSG_BACKUP_DONE",   "MSG_BACKUP_FAILED",  "MSG_BACKUP_FAILED_BECAUSE"};
  auto items = testenv::MarkedMessages(keys, "X-");
  for (const char* control : {"LBLLABEL", "CMDPAUSE", "CMDMIN", "CMDCLOSE"})
    items.emplace_back(std::string("FRMPROCESSING_") + control, std::string("X-") + control);
  testenv::WriteTranslationFile("Pseudo", items);
  App().CurrentLanguage = "Pseudo";

  // The run's own heading, as it ended.
  for (const bool sourceThere : {true, false}) {
    SCOPED_TRACE(sourceThere ? "success" : "failure");
    shell.runFinished = 0;
    SetPlan plan = BasicSet(Dest(sourceThere ? "dest" : "dest2"));
    if (!sourceThere) plan.files = {m_base + "/unplugged"};
    InstallSet(plan);
    frmProcessing w;
    MainStandIn main;
    main.Follow(w, shell);
    w.turnOffTimer(TestSet());
    w.load();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.runFinished == 1; }, testenv::PatienceMs()));
    EXPECT_EQ(Text(w.lblLabel->text()),
              sourceThere ? "X-The backup was completed successfully."
                          : "X-The backup could not be completed successfully: No source of the set was found");
    EXPECT_EQ(Text(w.cmdClose->text()), "X-Close (14)");
    EXPECT_EQ(Text(w.windowTitle()), "DocsX- (closing in 14X- seconds)");
    w.lblTime->setText("2");
    w.tmrClose_Timer();
    EXPECT_EQ(Text(w.windowTitle()), "DocsX- (closing in 1X- second)");
    w.cmdClose_Click();
  }

  frmProcessing w;
  MainStandIn main;
  main.Follow(w, shell);
  main.Show(true);
  w.load();
  w.Timer1->stop();
  EXPECT_EQ(Text(w.windowTitle()), "X-Please wait...");
  EXPECT_EQ(Text(w.lblLabel->text()), "X-LBLLABEL");
  EXPECT_EQ(Text(w.cmdPause->text()), "X-CMDPAUSE");
  EXPECT_EQ(Text(w.cmdMin->text()), "X-CMDMIN");
  EXPECT_EQ(Text(w.cmdClose->text()), "X-CMDCLOSE");

  w.cmdPause_Click();
  ASSERT_NE(w.PauseBox(), nullptr);
  EXPECT_EQ(Text(w.PauseBox()->text()), "X-Paused.  Click OK to continue.");
  EXPECT_EQ(Text(w.windowTitle()), "X-Paused");
  w.PauseBox()->button(QMessageBox::Ok)->click();
  EXPECT_EQ(Text(w.cmdPause->text()), "X-CMDPAUSE");
  EXPECT_EQ(Text(w.lblLabel->text()), "X-LBLLABEL");
  EXPECT_EQ(Text(w.windowTitle()), "X-Please wait...");

  w.timFTP_Timer();
  EXPECT_EQ(Text(w.lblProgress->text()), "X-FTP: Connecting... (1)");
  w.ShowFtpError(16530, "Not logged in.");
  EXPECT_EQ(Text(w.lblFtpError->text()), "X-FTP Error: Error Code 530, Not logged in.");
  std::int64_t now = 1000;
  w.SetUploadClock([&now] { return now; });
  w.ShowUploadSpeed(1024, 4096);
  now += 1000;
  w.ShowUploadSpeed(1024 + 2048, 4096);
  EXPECT_EQ(Text(w.lblUpload->text()), "X-Uploading file... (3.0 KB of 4.0 KB)X-, 2.00 KB/s");
  w.SetUploadClock({});
  engine::RunState& state = w.Run().State();
  state.Begin("Docs");
  state.SetPhase(engine::RunPhase::Packing);
  state.SetCounts({2, 5, 1024, 4096});
  EXPECT_EQ(Text(w.lblProgress->text()), "X-Packing: X-2 of 5 files (1.0 KB of 4.0 KB)");
  state.SetDestination(2);
  state.SetPhase(engine::RunPhase::Delivering);
  state.SetCounts({3, 4, 0, 0});
  EXPECT_EQ(Text(w.lblProgress->text()), "X-Destination 2: X-3 of 4 files (0 bytes of 0 bytes)");
  w.poMailSender_Progress(40);
  EXPECT_EQ(Text(w.lblStatus->toPlainText()), "X-40% Uploaded.");
  w.poMailSender_SendFailed("550 no such user");
  EXPECT_EQ(Text(w.lblStatus->toPlainText()), "X-Mail sending operation failed 550 no such user");
  w.poMailSender_SendSuccesful();
  EXPECT_EQ(Text(w.lblStatus->toPlainText()), "X-Done");

  // Armed, a run goes: Escape asks in the language, Cancel reads in it.
  w.turnOffTimer(TestSet());
  w.Timer1->stop();
  EXPECT_EQ(Text(w.cmdClose->text()), "X-Cancel");
  EXPECT_EQ(Text(w.windowTitle()), "Docs - X-Please wait...");
  QTest::keyClick(&w, Qt::Key_Escape);
  QMessageBox* question = OpenQuestion(w);
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(Text(question->text()), "X-Cancel the running backup?");
  question->button(QMessageBox::No)->click();
}

// A window shown modally lets go once its run has ended: it counts down as
// an ordinary window, and the next run in it starts from a fresh load.
TEST_F(RunWindow, AFinishedWindowHoldsNothing) {
  InstallSet(BasicSet(Dest("dest")));
  frmProcessing w;
  MainStandIn main;
  main.Follow(w, shell);
  main.Show(true);
  w.load();
  w.turnOffTimer(TestSet());
  w.showModal();  // returns at the run's end, not at the window's close
  EXPECT_EQ(shell.runFinished, 1);
  EXPECT_TRUE(w.isLoaded());
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.tmrClose->isActive());
  EXPECT_EQ(w.windowModality(), Qt::NonModal);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  w.closeIfFinished();
  EXPECT_FALSE(w.isLoaded());
  w.Run().Control().Clear();
  w.load();
  w.turnOffTimer(TestSet());
  EXPECT_EQ(Text(w.lblLabel->text()), "Please wait while processing the backup set...");
  EXPECT_TRUE(w.cmdPause->isEnabled());
  w.closeIfFinished();
  EXPECT_TRUE(w.isLoaded()) << "a window with its run armed is not closed";
  w.cmdClose_Click();
}

}  // namespace
