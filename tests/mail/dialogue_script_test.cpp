// The SMTP dialogue against scripted servers: refusals, split replies, silent
// servers and slow ones.
#include <QTcpServer>
#include <gtest/gtest.h>

#include "mail_support.h"

using namespace mailtest;

namespace {

TEST(MailDialogue, ARefusedReplyEndsTheAttemptWithTheServersText) {
  struct Case {
    const char* scenario;
    std::string status;
    bool copied;
  } cases[] = {{"greeting-554", "Error: 554 no service here\r\n", false},
               {"password-535", "Error: 535 5.7.8 Authentication credentials invalid\r\n", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    Script server(c.scenario);
    Dispatch d(server.port());
    SetPreference("chkAuth", "1");
    SetPreference("txtUsername", "backup");
    SetPreference("txtPassword2", modRegistry::ToggleCharHighBit(std::string("secret")));
    d.SendBackup({});
    EXPECT_TRUE(d.dispatcher.MailDone);
    EXPECT_FALSE(d.dispatcher.MailSent);
    EXPECT_FALSE(App().CancelFlag);
    EXPECT_EQ(App().LastErrorText, "") << "the run names the destination instead";
    ASSERT_FALSE(d.ui.statuses.empty());
    EXPECT_EQ(d.ui.statuses.back(), c.status);
    EXPECT_EQ(d.Seen(d.runStatuses, c.status), c.copied);
    EXPECT_EQ(d.socket.State(), platform::WinsockControl::sckClosed);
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

TEST(MailDialogue, ASilentServerTimesOutAfterItsTicks) {
  struct Case {
    const char* scenario;  // "" for a port nothing listens on
    int ticks;
  } cases[] = {{"", 30}, {"no-greeting", 30}, {"silent-after-hello", 30}, {"silent-after-dot", 600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.scenario ? c.scenario : "refused");
    std::unique_ptr<Script> server;
    int port;
    if (*c.scenario) {
      server = std::make_unique<Script>(c.scenario);
      port = server->port();
    } else {
      QTcpServer probe;
      probe.listen(QHostAddress::LocalHost, 0);
      port = probe.serverPort();
    }
    Dispatch d(port, 3);
    d.SendBackup({});
    EXPECT_TRUE(App().CancelFlag);
    EXPECT_FALSE(d.dispatcher.MailSent);
    EXPECT_EQ(App().LastErrorText, "Could not connect to 127.0.0.1 - timed out");
    EXPECT_EQ(d.ui.statuses.back(), "Error: Could not connect to 127.0.0.1 - timed out");
    EXPECT_EQ(d.dispatcher.MailTickCount, c.ticks);
    EXPECT_FALSE(d.dispatcher.MailTestMode);
    EXPECT_FALSE(d.timer.isActive());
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
  EXPECT_FALSE(App().CancelFlag);
}

TEST(MailDialogue, TextLeftFromAClosedAttemptIsNotTheNextGreeting) {
  {
    Script server("partial-then-close");
    Dispatch d(server.port());
    d.SendBackup({});
    EXPECT_TRUE(d.dispatcher.MailDone);
    EXPECT_FALSE(d.dispatcher.MailSent);
    EXPECT_FALSE(App().CancelFlag);
    // The next attempt, on the same dispatcher, to a working server.
    Sink sink;
    SetPreference("txtPort", std::to_string(sink.port()));
    d.SendBackup({});
    EXPECT_TRUE(d.dispatcher.MailSent);
    EXPECT_TRUE(PumpUntil([&] { return sink.Has(1); }, 10));
  }
}

}  // namespace
