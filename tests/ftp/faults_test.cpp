// Servers that stay silent, answer late, split replies, close or reset: each
// ends the method with a clear result and never answers the wrong command.
#include <gtest/gtest.h>

#include "ftp/FtpSession.h"
#include "common/patience.h"
#include "ftp_support.h"

using namespace ftptest;

namespace {

// Greeting, log-in and PWD, then the given steps.
std::string AfterLogIn(const std::string& steps) {
  return R"([[["send","220 hi\r\n"],["expect","USER"],["send","230 in\r\n"],["expect","PWD"],["send","257 \"/\"\r\n"],)" +
         steps + "]]";
}

int Count(const std::vector<std::string>& events, const std::string& e) {
  return static_cast<int>(std::count(events.begin(), events.end(), e));
}

}  // namespace

TEST(FtpFaults, SilentServerTimesOutRepeatedlyAndALateReplyAnswersNothing) {
  // The CWD is answered only once the client, given up on it, has sent its
  // next command.
  ScriptPeer server(AfterLogIn(
      R"(["expect","CWD"],["expect","PWD"],["send","250 late\r\n"],["send","257 \"/after\"\r\n"])"));
  FTP_PEER_OR_SKIP(server);
  const double u = 0.1;
  Session s;
  s.client->SetTimeOutSecond(100ms);
  server.Setup(*s.client);
  ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0) << s.AllText();
  s.client->SetTimeOut(1);
  const auto start = std::chrono::steady_clock::now();
  std::vector<double> at;
  QObject::connect(s.client.get(), &clsFtpClient::OnSetCurrentDirectory, s.client.get(), [&](int r) {
    if (r == 2) at.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  });
  s.Call([](clsFtpClient& c) { c.SetCurrentDirectory("/slow"); });
  ASSERT_TRUE(platform::pumpUntil([&] { return at.size() >= 2; }, testenv::Patience()));
  // One period each (a coarse timer may fire 5% early). Each is counted from
  // the start: a result is delivered through the event loop, so a late first
  // delivery may come closer than a period to the second.
  EXPECT_GE(at[0], 0.9 * u);
  EXPECT_GE(at[1], 2 * 0.9 * u);
  EXPECT_TRUE(s.client->Busy()) << "a time-out leaves the method running";
  s.Call([](clsFtpClient& c) { c.CancelAsyncMethod(); });
  EXPECT_FALSE(s.client->Busy());
  ASSERT_TRUE(s.WaitFor("OnSetCurrentDirectory 3"));
  EXPECT_EQ(s.Run("OnGetCurrentDirectory", [](clsFtpClient& c) { c.GetCurrentDirectory(); }), 0) << s.AllText();
  EXPECT_EQ(s.client->CurrentDirectory(), "/after");
  EXPECT_TRUE(s.Has("< 250 late")) << "the late reply is still reported";
  EXPECT_FALSE(s.firedInCall);
}

// A rename is done only when its second command is answered: a caller
// waiting as the backup does (a client fallen idle has ended its method)
// takes the late 250 as the rename's result, and the next method gets its
// own reply.
TEST(FtpFaults, ARenameRunsUntilTheLateReplyToItsSecondCommand) {
  ScriptPeer server(AfterLogIn(
      R"(["expect","RNFR"],["send","350 go on\r\n"],["expect","RNTO"],["sleep",1500],["send","250 renamed\r\n"],)"
      R"(["expect","DELE"],["send","550 no such file\r\n"])"));
  FTP_PEER_OR_SKIP(server);
  Session s;
  server.Setup(*s.client);
  ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0) << s.AllText();
  int result = -1;
  for (auto signal : {&clsFtpClient::OnRenameFile, &clsFtpClient::OnDeleteFile})
    QObject::connect(s.client.get(), signal, s.client.get(), [&result](int r) { result = r; });
  bool idleBeforeReply = false;
  QObject::connect(s.client.get(), &clsFtpClient::SessionProtocolMessage, s.client.get(),
                   [&](const std::string& m, int kind) {
                     if (kind == 0 && m.rfind("RNTO", 0) == 0) idleBeforeReply = idleBeforeReply || !s.client->Busy();
                   });
  const ftp::WaitRules rules {};  // idleEnds, a late result given 500 ms
  s.Call([](clsFtpClient& c) { c.RenameFile("/a.txt", "/b.txt"); });
  EXPECT_EQ(ftp::AwaitResult(s.client, result, rules), ftp::WaitEnd::Answered);
  EXPECT_EQ(result, clsFtpClient::ftpResultSuccess) << s.AllText();
  EXPECT_FALSE(idleBeforeReply) << "busy while the reply to RNTO is owed";
  EXPECT_TRUE(s.Has("< 250 renamed"));
  result = -1;
  s.Call([](clsFtpClient& c) { c.DeleteFile("/c.txt"); });
  EXPECT_EQ(ftp::AwaitResult(s.client, result, rules), ftp::WaitEnd::Answered);
  EXPECT_EQ(result, clsFtpClient::ftpResultError) << "the DELE is answered by its own 550";
  EXPECT_EQ(s.client->LastFtpError().Number, 16550);
  EXPECT_EQ(s.events.back(), "OnDeleteFile 1") << s.AllText();
  EXPECT_FALSE(s.firedInCall);
}

TEST(FtpFaults, ClosesAndResetsEndTheMethodAsFailures) {
  struct Case {
    const char* name;
    std::string steps;
    int number;
  } cases[] = {
      {"close inside a multi-line reply", R"(["expect","CWD"],["send","250-part\r\n"],["sleep",100],["close"])", 10053},
      {"reset", R"(["expect","CWD"],["sleep",100],["reset"])", 10054},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptPeer server(AfterLogIn(c.steps));
    FTP_PEER_OR_SKIP(server);
    Session s;
    server.Setup(*s.client);
    ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& cl) { cl.Connect(); }), 0) << s.AllText();
    EXPECT_EQ(s.Run("OnSetCurrentDirectory", [](clsFtpClient& cl) { cl.SetCurrentDirectory("/x"); }), 1) << s.AllText();
    EXPECT_EQ(s.client->LastFtpError().Number, c.number);
    EXPECT_TRUE(platform::pumpUntil([&] { return s.client->FtpSessionState() == 1; }, testenv::Patience()));
    EXPECT_FALSE(s.client->Busy());
  }
}

TEST(FtpFaults, UnusualRepliesAndSplitBlocks) {
  // A code without a text; a 421 to nobody; a reply in 50 ms pieces; a code
  // split after two digits.
  {
    ScriptPeer server(AfterLogIn(R"(["expect","MKD"],["send","534 policy\r\n"])"));
    FTP_PEER_OR_SKIP(server);
    Session s;
    server.Setup(*s.client);
    ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0);
    EXPECT_EQ(s.Run("OnCreateDirectory", [](clsFtpClient& c) { c.CreateDirectory("d"); }), 1);
    EXPECT_EQ(s.client->LastFtpError().Number, 16534);
    EXPECT_EQ(s.client->LastFtpError().Description, "");
  }
  {
    ScriptPeer server(AfterLogIn(R"(["sleep",200],["send","421 going down\r\n"])"));
    FTP_PEER_OR_SKIP(server);
    Session s;
    server.Setup(*s.client);
    ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0);
    EXPECT_TRUE(platform::pumpUntil([&] { return s.client->FtpSessionState() == 1; }, testenv::Patience()))
        << "a 421 while idle closes the connection";
  }
  {
    ScriptPeer server(
        R"([[["chunks",["22","0 ready\r\n"],100],["expect","USER"],["chunks",["2","30 ","in\r","\n"],50],
             ["expect","PWD"],["chunks",["257-a\r\n","257-b\r\n","257 \"/c\"\r\n"],50],
             ["expect","PWD"],["send","257 \"/d\"\r\n"]]])");
    FTP_PEER_OR_SKIP(server);
    Session s;
    server.Setup(*s.client);
    ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0) << s.AllText();
    EXPECT_EQ(s.client->CurrentDirectory(), "/c");
    EXPECT_EQ(s.client->FtpServerMessage(), "a\r\nb");
    // A later PWD gets its own answer: no piece above was left over to be
    // read as a reply of its own.
    ASSERT_EQ(s.Run("OnGetCurrentDirectory", [](clsFtpClient& c) { c.GetCurrentDirectory(); }), 0) << s.AllText();
    EXPECT_EQ(s.client->CurrentDirectory(), "/d");
    ASSERT_TRUE(DrainPosted());
    EXPECT_EQ(Count(s.events, "OnConnect 0"), 1);
    EXPECT_EQ(Count(s.events, "< 220 ready"), 1);
    EXPECT_EQ(Count(s.events, "< 230 in"), 1);
  }
}

TEST(FtpFaults, CancelledLogInReconnectsOnANewConnection) {
  // The first connection never greets; the second one does.
  ScriptPeer server(R"([[["silence"]],
      [["send","220 hi\r\n"],["expect","USER"],["send","230 in\r\n"],["expect","PWD"],["send","257 \"/\"\r\n"]]])");
  FTP_PEER_OR_SKIP(server);
  Session s;
  server.Setup(*s.client);
  s.Call([](clsFtpClient& c) { c.Connect(); });
  platform::pumpUntil([&] { return s.client->FtpSessionState() == 3; }, testenv::Patience());
  s.Call([](clsFtpClient& c) { c.CancelAsyncMethod(); });
  ASSERT_TRUE(s.WaitFor("OnConnect 3"));
  EXPECT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0) << s.AllText();
  EXPECT_EQ(s.client->CurrentDirectory(), "/");
}

TEST(FtpFaults, OverlongReplyClosesTheConnection) {
  std::string steps = R"(["expect","CWD"],["send","250-)" + std::string(1 << 20, 'x') + R"("])";
  ScriptPeer server(AfterLogIn(steps));
  FTP_PEER_OR_SKIP(server);
  Session s;
  server.Setup(*s.client);
  ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0);
  EXPECT_EQ(s.Run("OnSetCurrentDirectory", [](clsFtpClient& c) { c.SetCurrentDirectory("/x"); }), 1);
  EXPECT_EQ(s.client->LastFtpError().Number, 10040);
  EXPECT_EQ(s.client->LastFtpError().Description, "Message too long.");
  EXPECT_EQ(s.client->FtpSessionState(), 1);
}

TEST(FtpFaults, AMultiLineReplyIsReadableWhileArrivingAndQuotesInAPathAreKept) {
  ScriptPeer server(AfterLogIn(R"(["expect","PWD"],["send","257-first\r\n257-second\r\n"],["sleep",1500],)"
                               R"(["send","257 \"/a \"\"q\"\" b\" is current\r\n"])"));
  FTP_PEER_OR_SKIP(server);
  Session s;
  server.Setup(*s.client);
  ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0) << s.AllText();
  s.client->FtpServerMessage();
  s.Call([](clsFtpClient& c) { c.GetCurrentDirectory(); });
  std::string early;
  ASSERT_TRUE(
      platform::pumpUntil([&] { return !(early = s.client->FtpServerMessage()).empty(); }, testenv::Patience()));
  EXPECT_EQ(early, "first\r\nsecond");
  EXPECT_TRUE(s.client->Busy()) << "the reply has not ended yet";
  ASSERT_TRUE(s.WaitFor("OnGetCurrentDirectory 0")) << s.AllText();
  EXPECT_EQ(s.client->CurrentDirectory(), "/a \"q\" b");
}

// A 227 reply the client cannot read ends the listing with the reason the
// reply gave, and the session takes the next command.
TEST(FtpFaults, AnUnreadablePasvReplyFailsTheTransfer) {
  struct Case {
    const char* reply;
    std::int32_t number;
  } cases[] = {
      {"227 Entering Passive Mode\\r\\n", 5},
      {"227 (127,0,0,1,4,x)\\r\\n", 13},
      {"227 (127,0,0,1,256,1)\\r\\n", 6},
      {"227 (127,0,0,1,0,0)\\r\\n", 5},
      {"227 (1 2 7,0,0,1,1 9,5 1)\\r\\n", 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ScriptPeer server(AfterLogIn(std::string(R"(["expect","TYPE"],["send","200 ok\r\n"],["expect","PASV"],["send",")") +
                                 c.reply + R"("],["expect","CWD"],["send","250 ok\r\n"])"));
    FTP_PEER_OR_SKIP(server);
    Session s;
    server.Setup(*s.client);
    s.client->SetPassiveMode(true);
    ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0) << s.AllText();
    EXPECT_EQ(s.Run("OnEnumFiles", [](clsFtpClient& c) { c.EnumFiles(); }), 1) << s.AllText();
    EXPECT_EQ(s.client->LastFtpError().Number, c.number);
    EXPECT_EQ(s.client->LastFtpError().Description.rfind("The FTP server's reply to PASV gives no data port", 0), 0u)
        << s.client->LastFtpError().Description;
    EXPECT_EQ(s.Run("OnSetCurrentDirectory", [](clsFtpClient& c) { c.SetCurrentDirectory("/d"); }), 0) << s.AllText();
  }
}

// A reply that trickles in and never closes is answered by the time-out,
// not held open by each piece; each of its bytes is read once.
TEST(FtpFaults, ATricklingReplyEndsAtTheTimeOut) {
  std::string chunks;
  std::size_t sent = 0;
  for (int i = 0; i < 60; ++i) {
    const std::string piece = "220-still greeting " + std::to_string(i) + "\\r\\n";
    chunks += (i ? "," : "") + std::string("\"") + piece + "\"";
    sent += piece.size() - 2;  // the escapes stand for one byte each
  }
  ScriptPeer server(R"([[["chunks",[)" + chunks + R"(],100],["silence"]]])");
  FTP_PEER_OR_SKIP(server);
  Session s;
  s.client->SetTimeOutSecond(250ms);  // pieces keep coming past the time-out
  server.Setup(*s.client);
  s.client->SetTimeOut(1);
  EXPECT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 2) << s.AllText();
  // Ended while the server was still sending: not all of it was read.
  EXPECT_LT(s.client->ReplyBytesScanned(), sent);
  EXPECT_GT(s.client->ReplyBytesScanned(), 0u);
  EXPECT_FALSE(s.client->FtpServerMessage().empty()) << "what the greeting said so far is at hand";
}
