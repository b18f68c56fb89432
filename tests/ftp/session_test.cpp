// Waiting on a method and connecting with attempts: how each rule ends a
// wait, on an idle client, a server that never greets, and pyftpdlib.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ftp/FtpSession.h"
#include "common/patience.h"
#include "ftp_support.h"

using namespace ftptest;

namespace {

constexpr int kTimeOut = clsFtpClient::ftpResultTimeOut;
constexpr int kError = clsFtpClient::ftpResultError;

}  // namespace

// No method runs, so the client is idle from the start: what the rules make
// of a result that is there, or of none.
TEST(FtpSessionWait, RulesOnAnIdleClient) {
  struct Case {
    const char* name;
    int before;  // the result when the wait begins
    bool idleEnds;
    bool timeOutAnswers;
    ftp::WaitEnd end;
    int after;
  } cases[] = {
      {"a result already there answers", 0, true, true, ftp::WaitEnd::Answered, 0},
      {"ended without a result counts as failed", -1, true, true, ftp::WaitEnd::Answered, kError},
      {"without idleEnds only the watchdog ends it", -1, false, true, ftp::WaitEnd::Expired, -1},
      {"the client's time-out answers", kTimeOut, false, true, ftp::WaitEnd::Answered, kTimeOut},
      {"the client's time-out, not counted, waits on", kTimeOut, false, false, ftp::WaitEnd::Expired, kTimeOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = ftp::ClientSeam::Make();
    int result = c.before;
    const ftp::WaitRules rules {.tick = 20ms,
                                .watchdogTicks = 1,
                                .idleEnds = c.idleEnds,
                                .lateResult = 0ms,
                                .timeOutAnswers = c.timeOutAnswers};
    EXPECT_EQ(ftp::AwaitResult(client, result, rules), c.end);
    EXPECT_EQ(result, c.after);
  }
}

// A wait on a log-in the server never answers: the watchdog counts its
// ticks and gives up, cancelling the method or leaving it running; the
// cancel predicate ends it at once.
TEST(FtpSessionWait, WatchdogAndCancelOnASilentServer) {
  struct Case {
    const char* name;
    bool cancelOnExpiry;
    int cancelAtTick;  // 0: never
    ftp::WaitEnd end;
    std::vector<int> ticks;
    bool stillRunning;
  } cases[] = {
      {"gives up and cancels", true, 0, ftp::WaitEnd::Expired, {1, 2, 3}, false},
      {"gives up, method left running", false, 0, ftp::WaitEnd::Expired, {1, 2, 3}, true},
      {"cancelled before the watchdog runs out", false, 2, ftp::WaitEnd::Cancelled, {1, 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peers::SilentServer server;
    auto client = ftp::ClientSeam::Make();
    client->SetFtpServer("127.0.0.1");
    client->SetRemotePort(server.port());
    client->SetTimeOut(60);
    int result = -1;
    std::vector<int> ticks;
    client->Connect();
    ASSERT_TRUE(client->Busy());
    const ftp::WaitRules rules {
        .tick = 20ms,
        .watchdogTicks = 3,
        .onTick = [&](int n) { ticks.push_back(n); },
        .cancelOnExpiry = c.cancelOnExpiry,
        .cancelled = [&] { return c.cancelAtTick > 0 && !ticks.empty() && ticks.back() == c.cancelAtTick; },
        .idleEnds = false};
    EXPECT_EQ(ftp::AwaitResult(client, result, rules), c.end);
    EXPECT_EQ(ticks, c.ticks);
    EXPECT_EQ(client->ActiveMethod() != clsFtpClient::ftpNone, c.stillRunning);
    ftp::CancelAndAbsorb(*client, result);
    EXPECT_EQ(result, -1) << "the cancelled result is taken, the kept one stays";
    client->CloseControlConnection();
  }
}

// Each attempt a new Connect; a log-in the server refuses for good (5xx) is
// not retried, a transient refusal (4xx) is.
TEST(FtpSessionConnect, AttemptsRefusalsAndGivingUp) {
  PyFtpd ftpd;
  FTP_PEER_OR_SKIP(ftpd);
  peers::SilentServer silent;
  ScriptPeer busy(R"([[["send","421 too many users\r\n"]]])");
  FTP_PEER_OR_SKIP(busy);
  enum Server { Pyftpd, Silent, Busy };
  struct Case {
    const char* name;
    Server server;
    const char* password;
    ftp::ConnectEnd end;
    std::vector<bool> failed;  // attemptFailed's `expired`, one an attempt
  } cases[] = {
      {"logs in", Pyftpd, nullptr, ftp::ConnectEnd::Connected, {}},
      {"a refused log-in is not retried", Pyftpd, "wrong", ftp::ConnectEnd::Refused, {}},
      {"a transient refusal is retried", Busy, nullptr, ftp::ConnectEnd::GaveUp, {false, false}},
      {"no greeting: each attempt given up by its watchdog", Silent, nullptr, ftp::ConnectEnd::GaveUp, {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<clsFtpClient> client;
    int result = -1;
    int before = 0;
    std::vector<bool> waiting;
    std::vector<bool> failed;
    auto fresh = [&] {
      ++before;
      client = ftp::ClientSeam::Make();
      QObject::connect(client.get(), &clsFtpClient::OnConnect, client.get(), [&result](int r) { result = r; });
      ftpd.Setup(*client);
      if (c.server == Silent) client->SetRemotePort(silent.port());
      if (c.server == Busy) client->SetRemotePort(busy.port());
      if (c.password) client->SetPassword(c.password);
      client->SetTimeOut(60);
    };
    const ftp::ConnectSteps steps {
        .attempts = 2,
        // pyftpdlib answers a wrong password after some seconds.
        .wait = {.tick = 50ms, .watchdogTicks = c.server == Silent ? 4 : 300, .idleEnds = false},
        .beforeAttempt = fresh,
        .waiting = [&](bool on) { waiting.push_back(on); },
        .attemptFailed =
            [&](bool expired) {
              failed.push_back(expired);
              client->CloseControlConnection();
            },
    };
    EXPECT_EQ(ftp::ConnectWithAttempts(client, result, steps), c.end);
    EXPECT_EQ(failed, c.failed);
    const int attempts = c.end == ftp::ConnectEnd::GaveUp ? 2 : 1;
    EXPECT_EQ(before, attempts);
    EXPECT_EQ(waiting.size(), static_cast<size_t>(2 * attempts)) << "on and off around each wait";
    if (c.end == ftp::ConnectEnd::Connected) {
      EXPECT_EQ(client->FtpSessionState(), clsFtpClient::ftpStateIdle);
    }
    if (client) client->CloseControlConnection();
  }
}

// Connect refusing to begin (no server named) goes to notStarted, and the
// next attempt follows.
TEST(FtpSessionConnect, AConnectThatCannotBeginIsTriedAgain) {
  auto client = ftp::ClientSeam::Make();
  std::shared_ptr<clsFtpClient> holder = client;
  int result = -1;
  std::vector<int> numbers;
  const ftp::ConnectSteps steps {.attempts = 3,
                                 .notStarted = [&](const AppError& e) { numbers.push_back(e.number); },
                                 .attemptFailed = [](bool) { ADD_FAILURE() << "no attempt began"; }};
  EXPECT_EQ(ftp::ConnectWithAttempts(holder, result, steps), ftp::ConnectEnd::GaveUp);
  EXPECT_EQ(numbers, std::vector<int>({380, 380, 380}));
}

// The typed calls against pyftpdlib: each answers code 0 when done, a
// refusal as the server's reply about the call's path, and what it fetched
// (a size, a listing) with it.
TEST(FtpSessionCalls, TypedCallsAnswerAFailure) {
  PyFtpd ftpd;
  FTP_PEER_OR_SKIP(ftpd);
  const std::string work = testenv::MakeScratchFolder("typed");
  const std::string payload(70000, 'q');
  testenv::WriteFile(work + "/up.bin", payload);
  ftp::FtpSession session({.host = "127.0.0.1", .port = ftpd.port(), .user = "quillon", .password = ftpd.password()});
  session.Renew();
  const ftp::WaitRules rules {.tick = 50ms, .watchdogTicks = 300};
  auto done = [](const platform::Failure& f) { return !f.failed(); };
  ASSERT_TRUE(done(session.Open(rules)));
  EXPECT_TRUE(done(session.Mkd("d", rules)));
  const platform::Failure again = session.Mkd("d", rules);
  EXPECT_EQ(again.code, platform::kServerReplyBase + 550);
  EXPECT_EQ(again.path, "d");
  EXPECT_TRUE(done(session.Cwd("d", rules)));
  EXPECT_TRUE(done(session.Stor(work + "/up.bin", "f.bin", rules)));
  std::int64_t size = -1;
  EXPECT_TRUE(done(session.Size("f.bin", rules, size)));
  EXPECT_EQ(size, static_cast<std::int64_t>(payload.size()));
  EXPECT_TRUE(session.Size("none.bin", rules, size).failed());
  EXPECT_EQ(size, -1);
  EXPECT_TRUE(done(session.Rename("f.bin", "g.bin", rules)));
  const clsFtpFiles* entries = nullptr;
  ASSERT_TRUE(done(session.List(rules, entries, true)));
  ASSERT_NE(entries, nullptr);
  std::vector<std::string> names;
  for (const clsFtpFile& f : *entries) names.push_back(f.Filename);
  EXPECT_NE(std::find(names.begin(), names.end(), "g.bin"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "f.bin"), names.end());
  EXPECT_TRUE(done(session.Retr("g.bin", work + "/down.bin", rules)));
  EXPECT_EQ(ReadText(work + "/down.bin"), payload);
  EXPECT_TRUE(done(session.Dele("g.bin", rules)));
  EXPECT_TRUE(done(session.Pwd(rules)));
  EXPECT_TRUE(done(session.Cwd("..", rules)));
  EXPECT_TRUE(done(session.Rmd("d", rules)));
  const platform::Failure missing = session.Cwd("/missing", rules);
  EXPECT_TRUE(platform::IsServerReply(missing.code)) << missing.code << " " << missing.what;
  EXPECT_EQ(missing.path, "/missing");
  // A wait the caller cancels answers as cancelled.
  const platform::Failure cancelled =
      session.Pwd({.tick = 50ms, .watchdogTicks = 300, .cancelled = [] { return true; }});
  EXPECT_EQ(cancelled.code, ftp::FtpSession::kErrCancelled);
  session.Quit(5s);
}

// A server that stops answering: the call answers "no answer", and the
// silent session sends nothing more.
TEST(FtpSessionCalls, AnUnansweredCallSilencesTheSession) {
  ScriptPeer server(R"([[["send","220 hi\r\n"],["expect","USER"],["send","230 in\r\n"],)"
                    R"(["expect","PWD"],["send","257 \"/\"\r\n"],["silence"]]])");
  FTP_PEER_OR_SKIP(server);
  ftp::FtpSession session({.host = "127.0.0.1", .port = server.port(), .user = "u", .password = "p"});
  session.Renew();
  ASSERT_FALSE(session.Open({.tick = 50ms, .watchdogTicks = 200}).failed()) << server.Received();
  const ftp::WaitRules brief {.tick = 50ms, .watchdogTicks = 4, .idleEnds = false, .timeOutAnswers = false};
  const platform::Failure silent = session.Cwd("/x", brief);
  EXPECT_EQ(silent.code, ftp::FtpSession::kErrNoAnswer);
  EXPECT_EQ(silent.path, "/x");
  EXPECT_TRUE(session.Silent());
  EXPECT_EQ(session.Mkd("y", brief).code, ftp::FtpSession::kErrNoAnswer);
  EXPECT_EQ(server.Received().find("MKD"), std::string::npos) << server.Received();
}

// What callers read of the connection, and the events they go by: a call
// begun without a wait answers through the result event, the log-in's
// stages come in order, an upload's facts are the session's, and closing
// leaves it unconnected. Without a client every fact is empty.
TEST(FtpSessionCalls, TheSessionAnswersWhatItsCallersRead) {
  ftp::FtpSession none({.host = "127.0.0.1"});
  EXPECT_FALSE(none.Connected());
  EXPECT_FALSE(none.Busy());
  EXPECT_EQ(none.Directory(), "");
  EXPECT_EQ(none.Entries(), nullptr);
  EXPECT_EQ(none.RemoteSize(), -1);

  PyFtpd ftpd;
  FTP_PEER_OR_SKIP(ftpd);
  const std::string work = testenv::MakeScratchFolder("facts");
  const std::string payload(50000, 'z');
  testenv::WriteFile(work + "/up.bin", payload);
  ftp::FtpSession session({.host = "127.0.0.1", .port = ftpd.port(), .user = "quillon", .password = ftpd.password()});
  std::vector<ftp::FtpSession::Stage> stages;
  std::vector<std::pair<ftp::FtpCall::Verb, int>> results;
  bool uploadingSeen = false;
  session.SetOnStage([&](ftp::FtpSession::Stage s) {
    if (s != ftp::FtpSession::Stage::Other) stages.push_back(s);
  });
  session.SetOnResult([&](ftp::FtpCall::Verb v, int r) { results.emplace_back(v, r); });
  session.SetProgress([&](std::int64_t) { uploadingSeen = uploadingSeen || session.Uploading(); });
  session.Renew();
  session.Start(ftp::FtpCall::Open());
  EXPECT_TRUE(session.Busy());
  ASSERT_TRUE(platform::pumpUntil([&] { return !results.empty(); }, testenv::Patience()));
  EXPECT_EQ(results.front(), std::make_pair(ftp::FtpCall::Verb::Open, 0));
  const auto greeted = std::find(stages.begin(), stages.end(), ftp::FtpSession::Stage::LoggingIn);
  EXPECT_NE(std::find(greeted, stages.end(), ftp::FtpSession::Stage::LoggedIn), stages.end());
  EXPECT_TRUE(session.Connected());
  EXPECT_EQ(session.Directory(), "/");

  const ftp::WaitRules rules {.tick = 50ms, .watchdogTicks = 300};
  ASSERT_FALSE(session.Stor(work + "/up.bin", "f.bin", rules).failed());
  EXPECT_TRUE(uploadingSeen);
  EXPECT_FALSE(session.Uploading());
  EXPECT_EQ(session.Sent(), static_cast<std::int64_t>(payload.size()));
  EXPECT_FALSE(session.SourceChanged());
  ASSERT_FALSE(session.Run(ftp::FtpCall::Size("f.bin"), rules) != ftp::WaitEnd::Answered);
  EXPECT_EQ(session.RemoteSize(), static_cast<std::int64_t>(payload.size()));
  stages.clear();
  ASSERT_FALSE(session.Run(ftp::FtpCall::List(), rules) != ftp::WaitEnd::Answered);
  EXPECT_NE(std::find(stages.begin(), stages.end(), ftp::FtpSession::Stage::Listing), stages.end());
  ASSERT_NE(session.Entries(), nullptr);
  EXPECT_EQ(results.back(), std::make_pair(ftp::FtpCall::Verb::List, 0));
  session.Close();
  EXPECT_TRUE(platform::pumpUntil([&] { return !session.Connected(); }, testenv::Patience()));
}

// The scripted peer's scenarios: each logs in, then answers the command
// `expect` with `reply` (CR and LF as JSON escapes) and falls silent.
std::string AnsweringScenarios(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::string scenarios = "[";
  for (const auto& [expect, text] : rows) {
    std::string reply;
    for (char c : text) reply += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    scenarios += std::string(scenarios.size() > 1 ? "," : "") +
                 R"([["send","220 hi\r\n"],["expect","USER"],["send","230 in\r\n"],["expect","PWD"],)"
                 R"(["send","257 \"/\"\r\n"],["expect",")" + expect + R"("],["send",")" + reply + R"("],["silence"]])";
  }
  return scenarios + "]";
}

// FEAT tells whether the server offers MLSD: a feature line "MLST" whose
// facts name "type", in any case; and MDTM: a feature line of that word
// alone. Anything else, or a refused FEAT, offers neither.
TEST(FtpSessionCalls, FeaturesTellWhetherMlsdAndMdtmAreOffered) {
  struct Row {
    const char* reply;
    bool mlsd;
    bool mdtm;
    bool refused;
  };
  const Row rows[] = {
      {"211-Features:\r\n MLST type*;size*;modify*;\r\n SIZE\r\n211 End\r\n", true, false, false},
      {"211-Features:\r\n mlst Type;Size;\r\n211 End\r\n", true, false, false},
      {"211-Features:\r\n MLST size*;modify*;\r\n211 End\r\n", false, false, false},
      {"211-Features:\r\n MLSTX type*;\r\n211 End\r\n", false, false, false},
      {"211-Features:\r\n MDTM\r\n211-MLST type*;\r\n211 End\r\n", false, true, false},
      {"211-Features:\r\n EPSV\r\n mdtm\r\n SIZE\r\n211 End\r\n", false, true, false},
      {"211-Features:\r\n MDTMX\r\n MDTM YES\r\n211 End\r\n", false, false, false},
      {"211 No features\r\n", false, false, false},
      {"500 FEAT not understood\r\n", false, false, true},
  };
  std::vector<std::pair<std::string, std::string>> scenarios;
  for (const Row& row : rows) scenarios.emplace_back("FEAT", row.reply);
  ScriptPeer server(AnsweringScenarios(scenarios));
  FTP_PEER_OR_SKIP(server);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reply);
    ftp::FtpSession session({.host = "127.0.0.1", .port = server.port(), .user = "u", .password = "p"});
    session.Renew();
    const ftp::WaitRules rules {.tick = 50ms, .watchdogTicks = 200};
    ASSERT_FALSE(session.Open(rules).failed()) << server.Received();
    ASSERT_EQ(session.Run(ftp::FtpCall::Feat(), rules), ftp::WaitEnd::Answered);
    EXPECT_EQ(session.Outcome().failed(), row.refused);
    if (row.refused) {
      EXPECT_TRUE(platform::IsServerReply(session.Outcome().code));
    }
    EXPECT_EQ(session.OffersMlsd(), row.mlsd);
    EXPECT_EQ(session.OffersMdtm(), row.mdtm);
  }
}

// MDTM's reply is a time only in the form of MLSD's modify fact
// (YYYYMMDDHHMMSS, perhaps a fraction); any other form is no time, and a
// refusal keeps its code.
TEST(FtpSessionCalls, MdtmGivesATimeOnlyInItsForm) {
  struct Row {
    const char* reply;
    const char* time;  // "" none
    int code;          // the failure's, 0 none
  };
  const Row rows[] = {
      {"213 20261208210700\r\n", "20261208210700", 0},
      {"213 20261208210700.123\r\n", "20261208210700.123", 0},
      {"213 2026120821070\r\n", "", 16003},
      {"213 202612082107000\r\n", "", 16003},
      {"213 2026120821.0700\r\n", "", 16003},
      {"213 20261208210700.\r\n", "", 16003},
      {"213 20261208210700 a.txt\r\n", "", 16003},
      {"213 Mon, 08 Dec 2026 21:07:00\r\n", "", 16003},
      {"550 a.txt: not a plain file\r\n", "", 16550},
      {"502 MDTM not implemented\r\n", "", 16502},
  };
  std::vector<std::pair<std::string, std::string>> scenarios;
  for (const Row& row : rows) scenarios.emplace_back("MDTM", row.reply);
  ScriptPeer server(AnsweringScenarios(scenarios));
  FTP_PEER_OR_SKIP(server);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reply);
    ftp::FtpSession session({.host = "127.0.0.1", .port = server.port(), .user = "u", .password = "p"});
    session.Renew();
    const ftp::WaitRules rules {.tick = 50ms, .watchdogTicks = 200};
    ASSERT_FALSE(session.Open(rules).failed()) << server.Received();
    ASSERT_EQ(session.Run(ftp::FtpCall::Mdtm("/bk/a.txt"), rules), ftp::WaitEnd::Answered);
    EXPECT_EQ(session.Outcome().code, row.code);
    EXPECT_EQ(session.RemoteModified(), row.time);
  }
  EXPECT_NE(server.Received().find("MDTM /bk/a.txt"), std::string::npos) << server.Received();
}

// MLSD over the wire: the scripted pyftpdlib peer gives each entry's own
// facts, so a link reads as a link; without MLSD offered it is refused.
TEST(FtpSessionCalls, MlsdListsEachEntryByItsFacts) {
  for (const bool offered : {true, false}) {
    SCOPED_TRACE(offered ? "mlsd=facts" : "no MLSD");
    QuirkFtpd server(offered ? std::vector<std::string> {"mlsd=facts"} : std::vector<std::string> {});
    FTP_PEER_OR_SKIP(server);
    testenv::WriteFile(server.root() + "/a.txt", "abc");
    ::mkdir((server.root() + "/d").c_str(), 0700);
    ASSERT_EQ(::symlink("d", (server.root() + "/l").c_str()), 0);
    ftp::FtpSession session(
        {.host = "127.0.0.1", .port = server.port(), .user = "quillon", .password = server.password()});
    session.Renew();
    const ftp::WaitRules rules {.tick = 50ms, .watchdogTicks = 200};
    ASSERT_FALSE(session.Open(rules).failed());
    ASSERT_EQ(session.Run(ftp::FtpCall::Feat(), rules), ftp::WaitEnd::Answered);
    EXPECT_EQ(session.OffersMlsd(), offered);
    ASSERT_EQ(session.Run(ftp::FtpCall::Mlsd(), rules), ftp::WaitEnd::Answered);
    if (!offered) {
      EXPECT_EQ(session.Outcome().code, platform::kServerReplyBase + 500);
      continue;
    }
    ASSERT_FALSE(session.Outcome().failed());
    ASSERT_NE(session.Entries(), nullptr);
    std::map<std::string, std::string> kinds;
    for (const clsFtpFile& f : *session.Entries())
      kinds[f.Filename] = f.Permissions + (f.IsDirectory ? "" : ":" + std::to_string(f.FileSize)) + f.FilePath;
    EXPECT_EQ(kinds, (std::map<std::string, std::string> {{"a.txt", "-:3"}, {"d", "d"}, {"l", "l:1d"}}));
    session.Quit(5s);
  }
}
