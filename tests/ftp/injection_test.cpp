// Names with line breaks or NUL never reach the server as a second command.
#include <gtest/gtest.h>

#include "foundation/AppState.h"
#include "common/patience.h"
#include "ftp_support.h"

using namespace ftptest;

namespace {
// After the log-in a second PWD is answered: what the server read before it
// is in its log once that answer is in.
const char* const kLoggedIn =
    R"([[["send","220 hi\r\n"],["expect","USER"],["send","230 in\r\n"],["expect","PWD"],["send","257 \"/\"\r\n"],
        ["expect","PWD"],["send","257 \"/probe\"\r\n"],["silence"]]])";
}

// The script answers only USER and two PWDs, so any DELE or MKD sent would appear in its log; each
// refused call must end with result 1 and error 5 while nothing goes out.
TEST(FtpInjection, ArgumentsWithLineBreaksAreRefusedUnsent) {
  ScriptPeer server(kLoggedIn);
  FTP_PEER_OR_SKIP(server);
  Session s;
  server.Setup(*s.client);
  ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0) << s.AllText();
  // Four shapes of a smuggled command: CRLF, a bare LF, an embedded NUL (the explicit length 14
  // keeps the bytes after it) and a lone trailing CR.
  const std::string names[] = {"a\r\nMKD injected", "a\nMKD injected", std::string("a\0MKD injected", 14), "a\r"};
  for (const auto& name : names) {
    EXPECT_EQ(s.Run("OnDeleteFile", [&](clsFtpClient& c) { c.DeleteFile(name); }), 1);
    // The refusal ends the method at once instead of leaving a command pending.
    EXPECT_FALSE(s.client->Busy());
    EXPECT_EQ(s.client->LastFtpError().Number, 5);
    EXPECT_EQ(s.client->LastFtpError().Description,
              "Invalid procedure call or argument: CR, LF or NUL in the argument of DELE");
    EXPECT_EQ(s.client->LastFtpError().Source, "clsFtpClient.SendFtpCommand");
  }
  // The session goes on: the next command is answered normally.
  s.client->SetTimeOut(5);
  EXPECT_EQ(s.Run("OnCreateDirectory", [](clsFtpClient& c) { c.CreateDirectory("x\ny"); }), 1);
  // The answer "/probe" is the script's second PWD reply, so the session is still in step after
  // the refusals.
  ASSERT_EQ(s.Run("OnGetCurrentDirectory", [](clsFtpClient& c) { c.GetCurrentDirectory(); }), 0) << s.AllText();
  EXPECT_EQ(s.client->CurrentDirectory(), "/probe");
  // Read only now: once that reply has arrived, everything the server read before it is in its
  // log.
  const std::string received = server.Received();
  EXPECT_EQ(received.find("DELE"), std::string::npos) << received;
  EXPECT_EQ(received.find("MKD"), std::string::npos) << received;
  // Events, protocol messages and boxes all leave out the refused text.
  EXPECT_EQ(s.AllText().find("injected"), std::string::npos) << "the refused argument is never shown";
}

TEST(FtpInjection, UserNameWithLineBreakEndsTheLogIn) {
  ScriptPeer server(kLoggedIn);
  FTP_PEER_OR_SKIP(server);
  Session s;
  server.Setup(*s.client);
  // A second command hidden after CRLF in the user name must stop the log-in before USER is sent.
  s.client->SetUsername("u\r\nDELE x");
  ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 1) << s.AllText();
  EXPECT_EQ(s.client->LastFtpError().Number, 5);
  EXPECT_EQ(s.client->LastFtpError().Description,
            "Invalid procedure call or argument: CR, LF or NUL in the argument of USER");
  // Back to 1, the state a new client reports.
  EXPECT_TRUE(platform::pumpUntil([&] { return s.client->FtpSessionState() == 1; }, testenv::Patience()));
  EXPECT_EQ(server.Received(), "") << "nothing reached the server";
}

// Against real pyftpdlib, an MKD that slipped through would create "injected" under the served
// root.
TEST(FtpInjection, RealServerMakesNoInjectedFolder) {
  PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  Session s;
  server.Setup(*s.client);
  ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0) << s.AllText();
  EXPECT_EQ(s.Run("OnDeleteFile", [](clsFtpClient& c) { c.DeleteFile("nothere\r\nMKD injected"); }), 1);
  EXPECT_EQ(s.Run("OnGetCurrentDirectory", [](clsFtpClient& c) { c.GetCurrentDirectory(); }), 0);
  EXPECT_FALSE(testenv::Exists(server.root() + "/injected"));
}
