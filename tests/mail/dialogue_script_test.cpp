// The SMTP dialogue against scripted servers: refusals, split replies, silent
// servers, slow ones and hostile ones.
#include <QTcpServer>
#include <gtest/gtest.h>

#include "common/patience.h"
#include "mail_support.h"
#include "platform/ProgramFolder.h"

using namespace mailtest;

namespace {

// The status log from the start, or "" before its first line.
std::string StatusLog() {
  const std::string path = platform::ProgramFolder() + "/status.log";
  return testenv::Exists(path) ? testenv::ReadFile(path) : std::string();
}

TEST(MailDialogue, ARefusalAtAnyStepEndsTheAttemptWithTheStepAndTheServersWords) {
  struct Case {
    const char* scenario;
    bool auth;
    std::string reply;
    std::string reason;
    bool copied;
  } cases[] = {
      {"greeting-554", false, "554 no service here\r\n", "Session was refused: 554 no service here", false},
      {"refuse-hello", false, "501 5.5.4 Invalid domain name\r\n", "HELO was refused: 501 5.5.4 Invalid domain name", true},
      {"refuse-hello", true, "501 5.5.4 Invalid domain name\r\n", "EHLO was refused: 501 5.5.4 Invalid domain name", true},
      {"refuse-auth", true, "504 5.7.4 Unrecognized authentication type\r\n",
       "AUTH LOGIN was refused: 504 5.7.4 Unrecognized authentication type", true},
      {"refuse-user", true, "535 5.7.8 Unknown user\r\n", "The user name was refused: 535 5.7.8 Unknown user", true},
      {"refuse-password", true,
       "535-5.7.8 Username and Password not accepted.\r\n535 5.7.8 Learn more at help.test\r\n",
       "The password was refused: 535-5.7.8 Username and Password not accepted. 535 5.7.8 Learn more at help.test", true},
      {"refuse-mail", false, "553 5.1.8 Sender address rejected\r\n",
       "MAIL FROM was refused: 553 5.1.8 Sender address rejected", true},
      {"refuse-rcpt", false, "550 No such user\r\n", "RCPT TO was refused: 550 No such user", true},
      {"refuse-data", false, "554 5.5.1 No valid recipients\r\n", "DATA was refused: 554 5.5.1 No valid recipients", true},
      {"refuse-dot", false, "552 5.3.4 Message size exceeds fixed limit\r\n",
       "The message was refused: 552 5.3.4 Message size exceeds fixed limit", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + (c.auth ? " with AUTH" : ""));
    Script server(c.scenario);
    Dispatch d(server.port());
    App().LoggingEnabled = true;
    if (c.auth) {
      SetPreference("chkAuth", "1");
      SetPreference("txtUsername", "backup");
      SetPreference("txtPassword2", modRegistry::ToggleCharHighBit(std::string("secret")));
    }
    d.SendBackup({});
    EXPECT_TRUE(d.dispatcher.MailDone);
    EXPECT_FALSE(d.dispatcher.MailSent);
    EXPECT_FALSE(d.run.Cancelled());
    EXPECT_EQ(d.dispatcher.LastFailure.what, c.reason) << "the run reads the reason here";
    ASSERT_FALSE(d.ui.statuses.empty());
    EXPECT_EQ(d.ui.statuses.back(), "Error: " + c.reply);
    EXPECT_EQ(d.Seen(d.runStatuses, "Error: " + c.reply), c.copied);
    EXPECT_NE(StatusLog().find(c.reason), std::string::npos);
    // The server heard QUIT after its refusal, and the client left only
    // once it had answered.
    std::vector<std::string> lines;
    PumpUntil([&] { return !(lines = server.Lines()).empty() && lines.back() == "<closed>"; });
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "QUIT");
    EXPECT_EQ(lines.back(), "<closed>");
  }
}

TEST(MailDialogue, RepliesSplitAcrossReadsAreTakenWhole) {
  Script server("split-replies");
  Dispatch d(server.port());
  SetPreference("chkAuth", "1");
  SetPreference("txtUsername", "backup");
  SetPreference("txtPassword2", modRegistry::ToggleCharHighBit(std::string("secret")));
  d.SendBackup({});
  EXPECT_TRUE(d.dispatcher.MailSent);
  EXPECT_TRUE(d.dispatcher.MailDone);
  EXPECT_TRUE(d.Seen(d.runStatuses, "AUTH OK"));
}

// A time-out ends its own attempt with its reason: the program-wide cancel
// stays down, so a run goes on with its other destinations.
TEST(MailDialogue, ASilentServerTimesOutAfterItsTicks) {
  struct Case {
    const char* scenario;
    int ticks;
    std::string reason;
  } cases[] = {{"no-greeting", 30, "No greeting from 127.0.0.1 - timed out"},
               {"silent-after-hello", 30, "No reply from 127.0.0.1 to EHLO - timed out"},
               {"silent-after-dot", 600, "No reply from 127.0.0.1 after the message was sent - timed out"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    Script server(c.scenario);
    // A tick long enough that a loaded machine connects and answers within
    // a stage's ticks; only the silent stage runs them out.
    Dispatch d(server.port(), 10 * testenv::PatienceFactor());
    d.SendBackup({});
    EXPECT_FALSE(d.run.Cancelled());
    EXPECT_TRUE(d.dispatcher.MailDone);
    EXPECT_FALSE(d.dispatcher.MailSent);
    EXPECT_FALSE(d.dispatcher.AttemptUnderWay());
    EXPECT_EQ(d.dispatcher.LastFailure.what, c.reason);
    EXPECT_EQ(d.ui.statuses.back(), "Error: " + c.reason);
    EXPECT_EQ(d.dispatcher.MailTickCount, c.ticks);
    EXPECT_FALSE(d.dispatcher.MailTestMode);
    EXPECT_FALSE(d.timer.isActive());
  }
}

TEST(MailDialogue, ARefusedPortFailsAtOnce) {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const int port = probe.serverPort();
  probe.close();
  // A tick far longer than the wait: only the refusal itself can end it.
  Dispatch d(port, 60 * 1000);
  d.SendBackup({});
  EXPECT_TRUE(d.dispatcher.MailDone);
  EXPECT_FALSE(d.dispatcher.MailSent);
  EXPECT_FALSE(d.run.Cancelled());
  EXPECT_EQ(d.dispatcher.MailTickCount, 0);
  EXPECT_EQ(d.dispatcher.LastFailure.what, "Could not connect to 127.0.0.1: Connection refused");
  EXPECT_EQ(d.ui.statuses.back(), "Error: Could not connect to 127.0.0.1: Connection refused");
}

// A server's bytes do not restart the wait, and no reply may grow without
// end: a greeting trickled a byte at a time and a reply of endless "250-"
// lines each end the attempt with their reason.
TEST(MailDialogue, RepliesAreBoundedInSizeAndTime) {
  // The trickle sends a byte every 5 ticks; the wait allows 30, so only a
  // wait that the bytes do not restart ends it. The endless reply must end
  // on its size, so its wait is the tests' patience: a slow machine reads
  // its first MiB well within it.
  struct Case {
    const char* scenario;
    int tickMs;
    std::string reason;
  } cases[] = {{"trickle-greeting", 10, "No greeting from 127.0.0.1 - timed out"},
               {"endless-continuation", testenv::PatienceMs() / 30,
                "The reply of 127.0.0.1 to EHLO is longer than 1 MiB"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    Script server(c.scenario);
    Dispatch d(server.port(), c.tickMs);
    d.SendBackup({});
    EXPECT_TRUE(d.dispatcher.MailDone);
    EXPECT_FALSE(d.dispatcher.MailSent);
    EXPECT_FALSE(d.run.Cancelled());
    EXPECT_EQ(d.dispatcher.LastFailure.what, c.reason);
    EXPECT_EQ(d.ui.statuses.back(), "Error: " + c.reason);
  }
}

// Every reply comes whole and within its own wait, but late: the waits
// together still end the attempt.
TEST(MailDialogue, TheWholeDialogueHasOneTimeLimit) {
  Script server("slow-steps");
  // Each of the eight replies comes after about 15 ticks; the attempt allows
  // 60 in all.
  Dispatch d(server.port(), 10);
  SetPreference("chkAuth", "1");
  SetPreference("txtUsername", "backup");
  SetPreference("txtPassword2", modRegistry::ToggleCharHighBit(std::string("secret")));
  d.SendBackup({});
  EXPECT_TRUE(d.dispatcher.MailDone);
  EXPECT_FALSE(d.dispatcher.MailSent);
  EXPECT_FALSE(d.run.Cancelled());
  EXPECT_LT(d.dispatcher.MailTickCount, MailDispatcher::kTickLimit);
  EXPECT_NE(d.dispatcher.LastFailure.what.find(" - timed out"), std::string::npos) << d.dispatcher.LastFailure.what;
}

// A cancel left from a run that ended, or a test mail that timed out, does
// not touch the next attempt.
TEST(MailDialogue, EveryAttemptStartsClean) {
  Sink sink;
  {
    SCOPED_TRACE("a test mail after a run's cancel");
    Dispatch d(sink.port());
    d.run.Cancel();
    d.dispatcher.MailTestMode = true;
    d.dispatcher.MailDone = false;
    d.dispatcher.SendMail();
    ASSERT_TRUE(PumpUntil([&] { return d.dispatcher.MailDone; }));
    EXPECT_TRUE(d.dispatcher.MailSent);
    EXPECT_TRUE(PumpUntil([&] { return sink.Has(1); }));
  }
  {
    SCOPED_TRACE("a backup mail after a test mail timed out");
    Script silent("no-greeting");
    Dispatch d(silent.port(), 10 * testenv::PatienceFactor());
    d.SendTest();
    EXPECT_TRUE(d.dispatcher.MailDone);
    EXPECT_FALSE(d.dispatcher.MailSent);
    EXPECT_FALSE(d.run.Cancelled());
    EXPECT_EQ(d.dispatcher.LastFailure.what, "No greeting from 127.0.0.1 - timed out");
    SetPreference("txtPort", std::to_string(sink.port()));
    d.SendBackup({});
    EXPECT_TRUE(d.dispatcher.MailSent);
    EXPECT_EQ(d.dispatcher.LastFailure.what, "");
    EXPECT_TRUE(PumpUntil([&] { return sink.Has(2); }));
  }
}

TEST(MailDialogue, ASlowServerIsWaitedForPastTheShortLimit) {
  Script server("slow-reader");
  // The reply to the end of the data comes after a second: far beyond 30
  // ticks, well within 600.
  Dispatch d(server.port(), 20);
  const std::string folder = testenv::MakeScratchFolder("slow");
  testenv::WriteFile(folder + "/big.bin", std::string(200 * 1024, 'q'));
  d.SendBackup({folder + "/big.bin"});
  EXPECT_TRUE(d.dispatcher.MailSent);
  EXPECT_FALSE(d.run.Cancelled());
}

TEST(MailDialogue, TextLeftFromAClosedAttemptIsNotTheNextGreeting) {
  {
    Script server("partial-then-close");
    Dispatch d(server.port());
    d.SendBackup({});
    EXPECT_TRUE(d.dispatcher.MailDone);
    EXPECT_FALSE(d.dispatcher.MailSent);
    EXPECT_FALSE(d.run.Cancelled());
    EXPECT_EQ(d.dispatcher.LastFailure.what, "127.0.0.1 closed the connection before its reply to EHLO");
    // The next attempt, on the same dispatcher, to a working server.
    Sink sink;
    SetPreference("txtPort", std::to_string(sink.port()));
    d.SendBackup({});
    EXPECT_TRUE(d.dispatcher.MailSent);
    EXPECT_TRUE(PumpUntil([&] { return sink.Has(1); }));
  }
}

}  // namespace

// A reply code is exactly three digits, then the end, a blank or "-".
TEST(MailDialogue, ReplyCodesAreExactlyThreeDigits) {
  struct Case {
    const char* reply;
    int code;
  } cases[] = {
      {"250 OK\r\n", 250},      {"250-first\r\n250 OK\r\n", 250}, {"354\r\n", 354}, {"220", 220},
      {"0250 OK\r\n", 0},       {"2500 OK\r\n", 0},               {"25 OK\r\n", 0}, {"250OK\r\n", 0},
      {"25O OK\r\n", 0},        {" 250 OK\r\n", 0},               {"", 0},          {"+250 OK\r\n", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MailDispatcher::ReplyCode(c.reply), c.code) << c.reply;
}
