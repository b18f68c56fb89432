// The client's properties, its refusals while a method runs, the transfer
// stand-ins, and the method time-out object beneath it.
#include <gtest/gtest.h>

#include "foundation/AppState.h"
#include "common/patience.h"
#include "ftp/clsFtpTimeout.h"
#include "ftp_support.h"
#include "platform/AppError.h"

using namespace ftptest;

TEST(FtpInterface, PropertyRangesAreChecked) {
  auto c = ftp::ClientSeam::Make();
  EXPECT_EQ(c->FtpSessionState(), 1);
  EXPECT_FALSE(c->Busy());
  EXPECT_EQ(c->RemotePort(), 21);
  EXPECT_EQ(c->SendBufferLenght(), 1460);
  EXPECT_EQ(c->TimeOut(), 60);
  struct Case {
    std::int64_t value;
    bool ok;
  };
  for (const Case& k : {Case {511, false}, Case {512, true}, Case {8192, true}, Case {8193, false}}) {
    const auto before = c->SendBufferLenght();
    try {
      c->SetSendBufferLenght(k.value);
      EXPECT_TRUE(k.ok) << k.value;
      EXPECT_EQ(c->SendBufferLenght(), k.value);
    } catch (const AppError& e) {
      EXPECT_FALSE(k.ok) << k.value;
      EXPECT_EQ(e.number, 380);
      EXPECT_EQ(e.source, "clsFtpClient.SendBufferLenght");
      EXPECT_EQ(e.description, "Invalid property value.");
      EXPECT_EQ(c->SendBufferLenght(), before);
    }
  }
  for (const Case& k : {Case {0, false}, Case {1, true}, Case {65535, true}, Case {65536, false}}) {
    const auto before = c->RemotePort();
    try {
      c->SetRemotePort(k.value);
      EXPECT_TRUE(k.ok) << k.value;
      EXPECT_EQ(c->RemotePort(), k.value);
    } catch (const AppError& e) {
      EXPECT_FALSE(k.ok) << k.value;
      EXPECT_EQ(e.number, 380);
      EXPECT_EQ(e.source, "clsFtpClient.RemotePort");
      EXPECT_EQ(c->RemotePort(), before);
    }
  }
  for (std::int16_t t : {0, -5, 7}) {
    c->SetTimeOut(t);
    EXPECT_EQ(c->TimeOut(), t) << "the time-out reads back as set";
  }
  try {
    c->Connect();
    ADD_FAILURE() << "no error for an empty server";
  } catch (const AppError& e) {
    EXPECT_EQ(e.number, 380);
    EXPECT_EQ(e.description, "clsFtpClient.Connect failed: Invalid property value.");
  }
  EXPECT_FALSE(c->Busy());
}

TEST(FtpInterface, CallsWhileAMethodRunsAndEmptyArguments) {
  peers::SilentServer silent;  // takes the connection, never greets
  Session s;
  s.client->SetFtpServer("127.0.0.1");
  s.client->SetRemotePort(silent.port());
  s.Call([](clsFtpClient& c) { c.Connect(); });
  ASSERT_TRUE(platform::pumpUntil([&] { return s.client->FtpSessionState() == 3; }, testenv::Patience()));
  struct Case {
    const char* name;
    std::function<void(clsFtpClient&)> call;
    std::string box;
    std::string reason;  // the client's own, where the call leaves one
  } busy[] = {
      {"CWD", [](clsFtpClient& c) { c.SetCurrentDirectory("/x"); }, "", ""},
      {"PWD", [](clsFtpClient& c) { c.GetCurrentDirectory(); },
       "Error 16007: Cannot get current directory.  Waiting for server response on previous command.\n\n", ""},
      {"MKD", [](clsFtpClient& c) { c.CreateDirectory("x"); }, "",
       "Could not write to FTP.  Check username and password."},
      {"RMD", [](clsFtpClient& c) { c.RemoveDirectory("x"); }, "Error 16007: Remove Directory Failed", ""},
      {"DELE", [](clsFtpClient& c) { c.DeleteFile("x"); }, "", ""},
      {"RNFR", [](clsFtpClient& c) { c.RenameFile("a", "b"); }, "Error 16007: FTP Rename File failed", ""},
      {"LIST", [](clsFtpClient& c) { c.EnumFiles(); }, "Error 16007: FTP Enumerate File failed", ""},
      {"QUIT", [](clsFtpClient& c) { c.QuitSession(); }, "", ""},
  };
  for (const auto& k : busy) {
    SCOPED_TRACE(k.name);
    s.boxes.clear();
    const std::string before = s.client->LastFtpError().Description;
    s.Call(k.call);
    ASSERT_TRUE(DrainPosted());
    EXPECT_EQ(s.boxes, k.box.empty() ? std::vector<std::string>() : std::vector<std::string>({k.box}));
    if (!k.box.empty()) {
      const platform::Failure& notice = s.client->LastNotice();
      EXPECT_EQ("Error " + std::to_string(notice.code) + ": " + notice.what, k.box) << "kept as told";
    }
    EXPECT_EQ(s.client->LastFtpError().Description, k.reason.empty() ? before : k.reason);
    EXPECT_EQ(s.client->ActiveMethod(), clsFtpClient::ftpConnect) << "the running method goes on";
  }
  EXPECT_FALSE(s.SentCommand("")) << "nothing was sent";
  EXPECT_FALSE(s.firedInCall);

  // Cancel with and without a method running.
  s.Call([](clsFtpClient& c) { c.CancelAsyncMethod(); });
  ASSERT_TRUE(s.WaitFor("OnConnect 3"));
  const size_t before = s.events.size();
  s.Call([](clsFtpClient& c) { c.CancelAsyncMethod(); });
  ASSERT_TRUE(DrainPosted());
  EXPECT_EQ(std::vector<std::string>(s.events.begin() + before, s.events.end()), std::vector<std::string>({"state 0"}));

  // Empty arguments while idle.
  s.boxes.clear();
  s.Call([](clsFtpClient& c) { c.RemoveDirectory(""); });
  s.Call([](clsFtpClient& c) { c.RenameFile("", "x"); });
  ASSERT_TRUE(DrainPosted());
  EXPECT_EQ(s.boxes, std::vector<std::string>({"Error 5: Remove Directory Failed", "Error 5: FTP RenameFile failed"}));
  s.Call([](clsFtpClient& c) { c.DownloadFile("", "x", true); });
  EXPECT_EQ(s.client->LastFtpError().Number, 5);
  EXPECT_EQ(s.client->LastFtpError().Description, "Download Failed: Invalid Procedure Call or Argument");
  EXPECT_THROW(s.Call([](clsFtpClient& c) { c.UploadFile("", "x", 0); }), AppError);
}

TEST(FtpTimeout, PeriodsStartsStopsAndResets) {
  // Seconds of 200 ms: the periods below are whole seconds of the timer, and
  // a loaded machine may answer 80 ms late without a restart coming too late.
  const double u = 0.2;
  auto t = clsFtpTimeout::create();
  t->SetSecondLength(200ms);
  int fired = 0;
  QObject::connect(t.get(), &clsFtpTimeout::TimeOut, t.get(), [&] { ++fired; });
  auto elapsedToFirst = [&](auto&& during) {
    fired = 0;
    const auto start = std::chrono::steady_clock::now();
    during();
    EXPECT_TRUE(platform::pumpUntil([&] { return fired > 0; }, testenv::Patience())) << "it never fired";
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // Whether it fires within `seconds` of the timer, the loop running.
  auto firesWithin = [&](double seconds) {
    return platform::pumpUntil([&] { return fired > 0; },
                               std::chrono::milliseconds(static_cast<int>(seconds * u * 1000)));
  };

  // Period 0: nothing, also after a reset.
  t->SetTimeOutValue(0);
  t->StartTimer();
  t->Reset();
  EXPECT_FALSE(t->IsActive());
  EXPECT_FALSE(firesWithin(1.5));

  // A reset before the first start arms nothing.
  t->SetTimeOutValue(1);
  t->Reset();
  EXPECT_FALSE(t->IsActive());
  EXPECT_FALSE(firesWithin(1.3));

  // A second start restarts the period: the first comes a whole period after
  // the restart, where without it it would come 0.4 of a period after (a
  // coarse timer may fire 5% early). A loaded machine that let the first
  // period run out before the restart shows nothing: that try is repeated.
  double afterRestart = 0;
  for (int attempt = 0; attempt < 5 && afterRestart == 0; ++attempt) {
    fired = 0;
    t->StartTimer();
    if (firesWithin(0.6)) continue;
    afterRestart = elapsedToFirst([&] { t->StartTimer(); });
  }
  EXPECT_GE(afterRestart, 0.9 * u);

  // It repeats until stopped; a reset after the stop arms it again.
  fired = 0;
  EXPECT_TRUE(platform::pumpUntil([&] { return fired >= 1; }, testenv::Patience()));
  t->StopTimer();
  fired = 0;
  EXPECT_FALSE(firesWithin(1.3));
  EXPECT_GE(elapsedToFirst([&] { t->Reset(); }), 0.9 * u);
  t->StopTimer();

  // Beyond the timer's range: overflow on the first start only.
  auto big = clsFtpTimeout::create();
  big->SetTimeOutValue(2147484);
  try {
    big->StartTimer();
    ADD_FAILURE() << "no overflow";
  } catch (const AppError& e) {
    EXPECT_EQ(e.number, 6);
  }
  EXPECT_NO_THROW(big->StartTimer());
  EXPECT_NO_THROW(big->Reset());
  EXPECT_FALSE(big->IsActive());
}
