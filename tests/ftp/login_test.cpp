// Logging in: against pyftpdlib with a password, vsftpd anonymously, and a
// scripted server for the replies real servers do not give.
#include <gtest/gtest.h>

#include "ftp_support.h"
#include "common/patience.h"

using namespace ftptest;

// Compares the whole chain of session states and the commands sent, and checks that the password
// never shows up in any event text.
TEST(FtpLogIn, WithPasswordOnPyftpdlib) {
  PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  Session s;
  server.Setup(*s.client);
  EXPECT_EQ(s.client->FtpSessionState(), clsFtpClient::ftpStateClosed);
  EXPECT_FALSE(s.client->Busy());
  ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0) << s.AllText();
  EXPECT_FALSE(s.firedInCall);
  // The recorded state sequence is compared in full, so any added, dropped or reordered change
  // fails.
  EXPECT_EQ(s.states, std::vector<int>({2, 3, 4, 4, 5, 13, 0}));
  EXPECT_EQ(s.client->CurrentDirectory(), "/");
  EXPECT_TRUE(s.SentCommand("USER quillon"));
  // The command log shows PASS masked; the next line makes sure the real password reached no event
  // at all.
  EXPECT_TRUE(s.SentCommand("PASS ****"));
  EXPECT_EQ(s.AllText().find(server.password()), std::string::npos) << "the password reached an event";
  EXPECT_EQ(s.client->LastFtpError().Number, 0);
  EXPECT_FALSE(s.client->Busy());
}

TEST(FtpLogIn, AnonymouslyOnVsftpd) {
  Vsftpd server;
  FTP_PEER_OR_SKIP(server);
  Session s;
  server.Setup(*s.client);
  ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0) << s.AllText();
  EXPECT_EQ(s.client->Username(), "anonymous");
  EXPECT_EQ(s.client->Password(), clsFtpClient::kAnonymousPassword);
  EXPECT_TRUE(s.SentCommand("USER anonymous"));
  EXPECT_FALSE(s.SentCommand("PASS")) << "230 to USER needs no password";
  // The directory comes from the PWD reply and is matched to the root that the vsftpd peer
  // reports.
  EXPECT_EQ(s.client->CurrentDirectory(), server.root());
}

TEST(FtpLogIn, WrongPasswordOnPyftpdlibFailsAndCloses) {
  PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  Session s;
  server.Setup(*s.client);
  s.client->SetPassword("wrong");
  ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 1) << s.AllText();
  // A 530 reply yields error 16530 with the 530 text, the same pairing that 16421 and 16120 show
  // below for 421 and 120.
  EXPECT_EQ(s.client->LastFtpError().Number, 16530);
  EXPECT_EQ(s.client->LastFtpError().Description, "Not logged in.");
  EXPECT_EQ(s.client->LastFtpError().Source, "clsFtpClient");
  // Closing follows the failure asynchronously, so the state is polled until it reaches 1 or
  // patience runs out.
  EXPECT_TRUE(platform::pumpUntil([&] { return s.client->FtpSessionState() == 1; }, testenv::Patience()))
      << "connection closed";
}

// Scripted servers give the replies real ones don't: a 202 to PASS still logs in, a 257 without
// quotes fails with 16001, and a quoted backslash path is stored as C:/data.
TEST(FtpLogIn, RepliesOfAScriptedServer) {
  struct Case {
    const char* name;
    const char* scenario;
    int result;
    int number;
    std::string directory;
  } cases[] = {
      {"530 to PASS",
       R"([[["send","220 hi\r\n"],["expect","USER"],["send","331 pw\r\n"],["expect","PASS"],["send","530 no\r\n"]]])",
       1, 16530, ""},
      {"421 greeting", R"([[["send","421 busy\r\n"]]])", 1, 16421, ""},
      {"120 greeting", R"([[["send","120 soon\r\n"]]])", 1, 16120, ""},
      {"202 to PASS",
       R"([[["send","220 hi\r\n"],["expect","USER"],["send","331 pw\r\n"],["expect","PASS"],["send","202 ok\r\n"],
            ["expect","PWD"],["send","257 \"/home\"\r\n"]]])",
       0, 0, "/home"},
      {"unquoted 257",
       R"([[["send","220 hi\r\n"],["expect","USER"],["send","230 in\r\n"],["expect","PWD"],["send","257 /home is it\r\n"]]])",
       1, 16001, ""},
      {"backslash path",
       R"([[["send","220 hi\r\n"],["expect","USER"],["send","230 in\r\n"],["expect","PWD"],
            ["send","257 \"C:\\data\" is current\r\n"]]])",
       0, 0, "C:/data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptPeer server(c.scenario);
    FTP_PEER_OR_SKIP(server);
    Session s;
    server.Setup(*s.client);
    ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& cl) { cl.Connect(); }), c.result) << s.AllText();
    EXPECT_EQ(s.client->LastFtpError().Number, c.number);
    // Failing cases expect an empty current directory.
    EXPECT_EQ(s.client->CurrentDirectory(), c.directory);
    if (c.number == 16001) {
      EXPECT_EQ(s.client->LastFtpError().Description,
                "Cannot retrieve the current directory path. Unexpected server response.");
    }
    if (c.number == 16120) {
      EXPECT_EQ(s.client->LastFtpError().Description, "Service ready in nnn minutes.");
    }
    // Only failing cases wait for the session state to reach 1.
    if (c.result != 0) {
      EXPECT_TRUE(platform::pumpUntil([&] { return s.client->FtpSessionState() == 1; }, testenv::Patience()))
          << "a failed log-in closes the connection";
    }
  }
}

TEST(FtpLogIn, NoListenerIsRefused) {
  Session s;
  s.client->SetFtpServer("127.0.0.1");
  // FreePort supplies a port with nothing listening, so the connect is refused.
  s.client->SetRemotePort(peers::FreePort());
  ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 1) << s.AllText();
  EXPECT_EQ(s.client->LastFtpError().Number, 10061);
  EXPECT_EQ(s.client->LastFtpError().Description, "Connection refused.");
  // Source names the control socket's error handler rather than clsFtpClient, as the refused
  // log-ins above give.
  EXPECT_EQ(s.client->LastFtpError().Source, "clsFtpClient.m_objControlSocket_OnError");
  EXPECT_FALSE(s.client->Busy());
}
