// Backup runs delivering to pyftpdlib: where the files land, what the set
// records, and which refusals fail the destination.
#include <algorithm>
#include <cctype>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <set>
#include <sstream>

#include <QTimer>

#include <gtest/gtest.h>

#include "common/test_set.h"
#include "common/threads.h"
#include "engine/FtpDestination.h"
#include "foundation/VersionLines.h"
#include "ftp/ftp_support.h"
#include "perfile_support.h"
#include "run_support.h"

using namespace runtest;

namespace {

class FtpDelivery : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
  }
  void TearDown() override {
    RunFixture::TearDown();
  }
  // A text that packs poorly: its archive passes 64 KiB.
  static std::string LargeText() {
    std::string big;
    for (int i = 0; i < 40000; ++i) big += std::to_string(i * 7919) + "\n";
    return big;
  }
  // Installs a set of FtpSet's, its one destination on the server.
  void InstallFtp(const SetPlan& s, int port, bool passive, const std::string& password) {
    InstallSet(s);
    UseLocalFtp(1, port, password, passive);
  }
  std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1)
      out.push_back(line.substr(at, bar - at));
    out.push_back(line.substr(at));
    return out;
  }
};

class FtpDeliveryPerFile : public FtpDelivery, public testing::WithParamInterface<int> {};

}  // namespace

TEST_F(FtpDelivery, OneArchivePassiveAndActive) {
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  ::mkdir((server.root() + "/bk").c_str(), 0700);
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    // The set starts without lines: the version of the first pass is not its own.
    platform::fileops::RemoveTree(server.root() + "/bk/-2026_12_08- Docs");
    SetPlan s = FtpSet();
    s.compression = 1;
    InstallFtp(s, server.port(), passive, server.password());
    sink = RecordingSink {};
    const size_t before = server.Commands().size();
    Run();
    EXPECT_TRUE(lastRunOK) << StoredStatus("Docs") << "\n" << ReadLog();
    EXPECT_GT(server.Count(passive ? "PASV" : "PORT", before), 0);
    EXPECT_EQ(server.Count(passive ? "PORT" : "PASV", before), 0);
    // The upload's start, then its bytes up to the archive's size; each
    // connection attempt's watch ends; no FTP error.
    ASSERT_GE(sink.uploads.size(), 2u);
    EXPECT_EQ(sink.uploads.front().first, 0);
    EXPECT_GT(sink.uploads.front().second, 0);
    EXPECT_EQ(sink.uploads.back().first, sink.uploads.front().second);
    ASSERT_FALSE(sink.connecting.empty());
    EXPECT_FALSE(sink.connecting.back());
    EXPECT_TRUE(sink.ftpErrors.empty());
    // The destination delivered its one file, the archive, whole.
    ASSERT_FALSE(sink.counts.empty());
    EXPECT_EQ(sink.counts.back(),
              (RecordingSink::Counts {1, 1, sink.uploads.front().second, sink.uploads.front().second}));
    for (const std::string& t : sink.statuses)
      EXPECT_EQ(t.find(platform::ProgramFolder() + "/tmp"), std::string::npos) << t;
    EXPECT_EQ(StoredStatus("Docs").substr(0, 7), "Success");
    const auto lines = VersionLines(modGeneral::ReadSetText("Docs"));
    ASSERT_EQ(lines.size(), 1u);
    const auto f = Fields(lines.front());
    ASSERT_GE(f.size(), 7u);
    EXPECT_EQ(f[0], "FTP");
    EXPECT_EQ(f[5], "/bk/-2026_12_08- Docs");
    const auto stored = FilesBelow(server.root() + f[5]);
    ASSERT_EQ(stored.size(), 1u) << "no temporary or old copy stays";
    EXPECT_EQ(stored[0].substr(stored[0].size() - 4), ".zip");
    EXPECT_EQ(testenv::Run("unzip -tq " + Quote(server.root() + f[5] + "/" + stored[0]) + " >/dev/null"), 0);
    EXPECT_TRUE(TmpEntries().empty());
  }
}

TEST_F(FtpDelivery, FileByFileMirrorsTheSourcesAndReplacesOnTheNextRun) {
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  ::mkdir((server.root() + "/bk").c_str(), 0700);
  SetPlan s = FtpSet();
  s.compression = 0;
  s.useTimeStamp = 0;
  for (int run = 0; run < 2; ++run) {
    if (run == 1) testenv::WriteFile(m_src + "/a.txt", "changed");
    InstallFtp(s, server.port(), true, server.password());
    Run();
    EXPECT_TRUE(lastRunOK) << StoredStatus("Docs") << "\n" << ReadLog();
    const std::string mirror = server.root() + "/bk" + m_src;
    EXPECT_EQ(FilesBelow(mirror), FilesBelow(m_src));
    for (const auto& f : FilesBelow(m_src))
      EXPECT_EQ(testenv::ReadFile(mirror + "/" + f), testenv::ReadFile(m_src + "/" + f));
    for (const auto& f : FilesBelow(server.root())) EXPECT_EQ(f.find(".quillon-"), std::string::npos) << f;
  }
}

// A version made file by file records the size of all it stored, as a
// folder version does, not that of the last file uploaded.
TEST_F(FtpDelivery, AFileByFileVersionRecordsTheTotalStored) {
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  ::mkdir((server.root() + "/bk").c_str(), 0700);
  testenv::WriteFile(m_src + "/large.bin", std::string(300000, 'x'));
  for (int compression : {0, 2}) {
    SCOPED_TRACE(compression);
    SetPlan s = FtpSet();
    s.compression = compression;
    InstallFtp(s, server.port(), true, server.password());
    Run();
    ASSERT_TRUE(lastRunOK) << StoredStatus("Docs") << "\n" << ReadLog();
    const auto lines = VersionLines(modGeneral::ReadSetText("Docs"));
    ASSERT_EQ(lines.size(), 1u);
    const auto f = Fields(lines.front());
    ASSERT_GE(f.size(), 9u);
    std::int64_t total = 0;
    for (const auto& stored : FilesBelow(server.root() + f[5]))
      total += static_cast<std::int64_t>(testenv::ReadFile(server.root() + f[5] + "/" + stored).size());
    EXPECT_GT(total, 0);
    EXPECT_NEAR(std::stod(f[8]) * 1024.0, static_cast<double>(total), 1.0) << lines.front();
    testenv::Run("rm -rf " + Quote(server.root() + f[5]));
  }
}

// One archive per file, packed side by side on four threads, with and
// without the cipher (one case each, so CTest runs them side by side):
// every file is uploaded whole, one after the other in list order.
TEST_P(FtpDeliveryPerFile, OneArchivePerFileUploadsEveryFileInListOrder) {
  const int protect = GetParam();
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  // Every file is a session of its own: under a sanitizer on a loaded
  // machine the server may take longer than the fixture's 150 ms to greet.
  FtpWatchdog(100, std::chrono::milliseconds(50));
  testthreads::Threads four(4);
  const std::vector<std::string> many = perfiletest::WriteMany(m_src + "/many", 30);
  ::mkdir((server.root() + "/bk").c_str(), 0700);
  SetPlan s = FtpSet();
  s.compression = 2;
  s.protect = protect;
  s.useTimeStamp = 0;
  InstallFtp(s, server.port(), true, server.password());
  std::vector<std::string> log;
  sink = RecordingSink {};
  sink.onLog = [&](const std::string& line) { log.push_back(line); };
  Run();
  ASSERT_TRUE(lastRunOK) << StoredStatus("Docs") << "\n" << ReadLog();
  const std::string suffix = protect ? ".zip.bf" : ".zip";
  for (const auto& f : FilesBelow(m_src))
    EXPECT_TRUE(perfiletest::Unpacked(server.root() + "/bk" + m_src + "/" + f + suffix, m_base,
                                      protect ? s.password : "") == testenv::ReadFile(m_src + "/" + f))
        << f;
  const std::vector<std::string> packed = perfiletest::Logged(log, "Compressing ");
  const std::vector<std::string> uploaded = perfiletest::Logged(log, "FTP: Uploading ");
  ASSERT_EQ(packed.size(), uploaded.size());
  std::vector<std::string> order;
  for (size_t i = 0; i < packed.size(); ++i) {
    EXPECT_EQ(modGeneral::Basename(uploaded[i]), modGeneral::Basename(packed[i]) + suffix);
    if (packed[i].rfind(m_src + "/many/", 0) == 0) order.push_back(packed[i]);
  }
  EXPECT_EQ(order, perfiletest::Listed("Docs", m_src + "/many"));
  EXPECT_EQ(order.size(), many.size());
  EXPECT_EQ(testthreads::WorkersRunning(), 0);
}

INSTANTIATE_TEST_SUITE_P(, FtpDeliveryPerFile, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param ? "enciphered" : "plain");
                         });

TEST_F(FtpDelivery, RefusedLogInAndUnreachableServersFail) {
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  ::mkdir((server.root() + "/bk").c_str(), 0700);
  SetPlan s = FtpSet();
  s.compression = 1;
  FtpWatchdog(100, std::chrono::milliseconds(50));  // the refusal takes 3 s
  InstallFtp(s, server.port(), true, "wrong");
  Run();
  EXPECT_FALSE(lastRunOK);
  EXPECT_EQ(StoredStatus("Docs"), "FAILURE FTP log-in to 127.0.0.1 failed: 530 Not logged in.");
  EXPECT_EQ(sink.ftpErrors, std::vector<std::string> {"16530 Not logged in."});
  EXPECT_TRUE(VersionLines(modGeneral::ReadSetText("Docs")).empty());
  EXPECT_EQ(std::count_if(sink.lines.begin(), sink.lines.end(),
                          [](const std::string& l) { return l.find("FTP: Connection Failed") != std::string::npos; }),
            0)
      << "a refused log-in is not retried";

  FreshState();
  platform::SetNow(kRunTime);
  InstallFtp(s, peers::FreePort(), true, "pw");
  sink = RecordingSink {};
  Run();
  EXPECT_FALSE(lastRunOK);
  EXPECT_EQ(StoredStatus("Docs"), "FAILURE Could not connect to 127.0.0.1: Connection refused");
  EXPECT_EQ(sink.ftpErrors.size(), 4u) << "one per attempt";
  EXPECT_EQ(std::count_if(sink.lines.begin(), sink.lines.end(),
                          [](const std::string& l) { return l.find("FTP: Connection Failed") != std::string::npos; }),
            4);
  EXPECT_TRUE(TmpEntries().empty());
}

TEST_F(FtpDelivery, RefusalsKeepTheOldCopyAndFailTheDestination) {
  ftptest::FaultFtpd server;
  FTP_PEER_OR_SKIP(server);
  ::mkdir((server.root() + "/bk").c_str(), 0700);
  ::mkdir((server.root() + "/abortbk").c_str(), 0700);
  struct Case {
    const char* name;
    std::string folder;
    std::string user;
    std::string reasonHolds;
    std::string reasonLacks = "";  // "" for nothing
  } cases[] = {
      {"rename refused", "/bk", "quillon", "refused to rename"},
      // A reset data connection or the server's 426, whichever comes first;
      // the upload itself failed.
      {"upload aborted after 64 KiB", "/abortbk", "quillon", "could not be uploaded", "rename"},
      {"read-only user", "/bk", "reader", "The archive /bk/My_Backup.zip could not be uploaded: 550 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshState();
    platform::SetNow(kRunTime);
    testenv::WriteFile(m_src + "/big.txt", LargeText());  // the archive passes 64 KiB
    SetPlan s = FtpSet();
    s.compression = 1;
    s.useTimeStamp = 0;
    InstallFtp(s, server.port(), true, server.password());
    TestSet().CurrentItem.Destinations[1].FTPUser = c.user;
    TestSet().CurrentItem.Destinations[1].FTPFolder = c.folder;
    const std::string target = server.root() + c.folder + "/My_Backup.zip";
    testenv::WriteFile(target, "the old copy");
    sink = RecordingSink {};
    Run();
    EXPECT_FALSE(lastRunOK);
    EXPECT_FALSE(sink.ftpErrors.empty()) << "the refusal shows";
    EXPECT_EQ(StoredStatus("Docs").rfind("FAILURE ", 0), 0u) << StoredStatus("Docs");
    EXPECT_NE(StoredStatus("Docs").find(c.reasonHolds), std::string::npos) << StoredStatus("Docs");
    if (!c.reasonLacks.empty()) {
      EXPECT_EQ(StoredStatus("Docs").find(c.reasonLacks), std::string::npos) << StoredStatus("Docs");
    }
    EXPECT_EQ(testenv::ReadFile(target), "the old copy");
    for (const auto& f : FilesBelow(server.root())) EXPECT_EQ(f.find(".quillon-"), std::string::npos) << f;
    EXPECT_TRUE(VersionLines(modGeneral::ReadSetText("Docs")).empty());
  }
}

TEST_F(FtpDelivery, OnlyAnUploadOfTheLocalSizeReplacesTheOldCopy) {
  ftptest::FaultFtpd server;
  FTP_PEER_OR_SKIP(server);
  struct Case {
    const char* folder;  // the server's faults go by the folder's name
    bool delivered;
  } cases[] = {
      {"/half-canrename", false},         // confirmed, 32 KiB stored; SIZE tells
      {"/nosize-half-canrename", false},  // the same; SIZE refused, the listing tells
      {"/nosize-canrename", true},        // SIZE refused, the listing confirms
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    FreshState();
    platform::SetNow(kRunTime);
    ::mkdir((server.root() + c.folder).c_str(), 0700);
    testenv::WriteFile(m_src + "/big.txt", LargeText());  // the archive passes 32 KiB
    SetPlan s = FtpSet();
    s.compression = 1;
    s.useTimeStamp = 0;
    InstallFtp(s, server.port(), true, server.password());
    TestSet().CurrentItem.Destinations[1].FTPFolder = c.folder;
    const std::string target = server.root() + c.folder + "/My_Backup.zip";
    testenv::WriteFile(target, "the old copy");
    Run();
    EXPECT_EQ(lastRunOK, c.delivered) << StoredStatus("Docs") << "\n" << ReadLog();
    if (c.delivered) {
      EXPECT_EQ(testenv::Run("unzip -tq " + Quote(target) + " >/dev/null"), 0);
    } else {
      EXPECT_NE(StoredStatus("Docs").find("The FTP server stored 32768 of "), std::string::npos)
          << StoredStatus("Docs");
      EXPECT_EQ(testenv::ReadFile(target), "the old copy");
      EXPECT_TRUE(VersionLines(modGeneral::ReadSetText("Docs")).empty());
    }
    for (const auto& f : FilesBelow(server.root() + c.folder)) EXPECT_EQ(f.find(".quillon-"), std::string::npos) << f;
  }
}

TEST_F(FtpDelivery, PasswordsAreSentAsTheyAreAndNamesWithLineBreaksAreLeftOut) {
  for (const std::string password : {"пароль", "$-_="}) {
    SCOPED_TRACE(password);
    ftptest::PyFtpd server(password);
    FTP_PEER_OR_SKIP(server);
    ::mkdir((server.root() + "/bk").c_str(), 0700);
    FreshState();
    platform::SetNow(kRunTime);
    SetPlan s = FtpSet();
    s.compression = 1;
    InstallFtp(s, server.port(), true, password);
    Run();
    EXPECT_TRUE(lastRunOK) << StoredStatus("Docs");
  }
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  ::mkdir((server.root() + "/bk").c_str(), 0700);
  testenv::WriteFile(server.root() + "/bk/keep.txt", "keep");
  const std::string odd = m_base + "/odd";
  ::mkdir(odd.c_str(), 0700);
  testenv::WriteFile(odd + "/a.txt", "a");
  testenv::WriteFile(odd + "/x\r\nDELE keep.txt", "x");
  testenv::WriteFile(odd + "/b.txt", "b");
  FreshState();
  platform::SetNow(kRunTime);
  SetPlan s = FtpSet();
  s.files = {odd};
  s.compression = 0;
  s.useTimeStamp = 0;
  InstallFtp(s, server.port(), true, server.password());
  Run();
  EXPECT_FALSE(lastRunOK);
  EXPECT_EQ(StoredStatus("Docs"), "FAILURE 1 folders or files could not be read (first: " + odd +
                                      "/x\\x0d\\x0aDELE keep.txt: the name holds a line break, which the file list "
                                      "cannot hold)");
  EXPECT_EQ(testenv::ReadFile(server.root() + "/bk/keep.txt"), "keep");
  EXPECT_EQ(testenv::ReadFile(server.root() + "/bk" + odd + "/b.txt"), "b");
}

TEST_F(FtpDelivery, SilentServersAreRetriedAndCancelEndsAtOnce) {
  peers::SilentServer silent;  // takes connections, never greets
  FtpWatchdog(3, std::chrono::milliseconds(50));
  SetPlan s = FtpSet();
  s.compression = 1;
  InstallFtp(s, silent.port(), true, "pw");
  Run();
  EXPECT_EQ(StoredStatus("Docs"), "FAILURE Could not connect to 127.0.0.1: no answer");
  // Each attempt waits out its own watchdog: none ends on the result of the
  // attempt before it.
  EXPECT_EQ(std::count(sink.lines.begin(), sink.lines.end(), "FTP: Connection Failed. 0 no answer"), 4)
      << testing::PrintToString(sink.lines);

  FreshState();
  platform::SetNow(kRunTime);
  // An attempt that would outlast the wait below many times over.
  FtpWatchdog(static_cast<int>(testenv::Patience(4) / std::chrono::milliseconds(50)), std::chrono::milliseconds(50));
  // A server of its own, whose queue shows the first attempt's connection.
  peers::SilentServer quiet;
  InstallFtp(s, quiet.port(), true, "pw");
  sink.lines.clear();
  // Cancel once the attempt has connected and waits for the greeting.
  QTimer cancel;
  cancel.setInterval(10);
  QObject::connect(&cancel, &QTimer::timeout, [&] {
    if (!quiet.Reached()) return;
    cancel.stop();
    CancelRun();
  });
  cancel.start();
  const auto start = std::chrono::steady_clock::now();
  Run();
  cancel.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, testenv::Patience());
  EXPECT_EQ(StoredStatus("Docs"), "FAILURE (Destination1 FTP = CANCELLED)");
  EXPECT_EQ(std::count_if(sink.lines.begin(), sink.lines.end(),
                          [](const std::string& l) { return l.find("FTP: Connection Failed") != std::string::npos; }),
            0)
      << "a Cancel is not retried";
}

TEST_F(FtpDelivery, AServerGoneMidUploadFailsWithoutAHang) {
  ftptest::ScriptPeer server(
      // The first session makes the working folder, the second uploads.
      R"([[["send","220 hi\r\n"],["expect","USER"],["send","331 pw\r\n"],["expect","PASS"],["send","230 in\r\n"],)"
      R"(["expect","PWD"],["send","257 \"/\"\r\n"],["expect","CWD"],["send","250 ok\r\n"],)"
      R"(["expect","PWD"],["send","257 \"/bk\"\r\n"],)"
      R"(["expect","TYPE"],["send","200 ok\r\n"],["expect","PORT"],["send","200 ok\r\n"],)"
      R"(["expect","LIST"],["send","150 here\r\n"],["stream","",0,0],["send","226 done\r\n"],)"
      R"(["expect","MKD"],["send","257 \"made\"\r\n"],["expect","QUIT"],["send","221 bye\r\n"],["close"]],)"
      R"([["send","220 hi\r\n"],["expect","USER"],["send","331 pw\r\n"],["expect","PASS"],["send","230 in\r\n"],)"
      R"(["expect","PWD"],["send","257 \"/\"\r\n"],["expect","CWD"],["send","250 ok\r\n"],)"
      R"(["expect","CWD"],["send","250 ok\r\n"],["expect","TYPE"],["close"]]])");
  FTP_PEER_OR_SKIP(server);
  SetPlan s = FtpSet();
  s.compression = 1;
  InstallFtp(s, server.port(), false, "pw");
  const auto start = std::chrono::steady_clock::now();
  Run();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_FALSE(lastRunOK);
  EXPECT_NE(StoredStatus("Docs").find("could not be uploaded: 10053 "), std::string::npos)
      << StoredStatus("Docs");
  EXPECT_TRUE(VersionLines(modGeneral::ReadSetText("Docs")).empty());
}

// A dead FTP server fails its own destination only: with "all destinations"
// the folder after it still gets a restorable archive, and the outcome names
// each failed destination with its own reason; with one destination per run
// the next run moves on to the next destination.
TEST_F(FtpDelivery, AllDestinationsGoesOnPastAFailedDestination) {
  const int deadPort = peers::FreePort();
  for (int rotation : {2, 1}) {
    SCOPED_TRACE("RotationType " + std::to_string(rotation));
    FreshState();
    platform::SetNow(kRunTime);
    const std::string folder = m_base + "/usb" + std::to_string(rotation);
    platform::fileops::RemoveTree(folder);
    ::mkdir(folder.c_str(), 0700);
    SetPlan s = SetTo({{destFtp, ""}, {destFolder, folder}, {destEmail, ""}});
    s.compression = 1;
    s.rotation = rotation;
    InstallSet(s);
    DestinationInfo& d = TestSet().CurrentItem.Destinations[1];
    d.FTPHost = "127.0.0.1";
    d.FTPPort = std::to_string(deadPort);
    d.FTPUser = "quillon";
    d.FTPPass = "pw";
    ScriptedMail mail;
    mail.sends = false;
    mail.reason = {.code = 550, .what = "550 mailbox unavailable", .path = "127.0.0.1"};
    sink = RecordingSink {};
    Run(&mail);
    EXPECT_FALSE(lastRunOK);
    EXPECT_FALSE(sink.outcomeOK);
    const std::string ftpFailed = "Destination 1 (FTP 127.0.0.1): Could not connect to 127.0.0.1: Connection refused";
    if (rotation == 2) {
      const std::string all = "(Destination1 FTP = FAILURE) (Destination2 LAN = Success) (Destination3 EMAIL = FAILURE) " +
                              ftpFailed + "; Destination 3 (E-mail): 550 mailbox unavailable";
      EXPECT_EQ(StoredStatus("Docs"), "FAILURE " + all);
      EXPECT_EQ(sink.outcome, "The backup could not be completed successfully: " + all);
      EXPECT_TRUE(Contains(ReadLog(), "Backup Complete: FAILURE " + ftpFailed + "\r\n"));
      EXPECT_EQ(mail.started, 3);
    } else {
      // Only the FTP destination was due: it fails alone, and the next run
      // goes to the folder.
      EXPECT_EQ(StoredStatus("Docs"), "FAILURE Could not connect to 127.0.0.1: Connection refused");
      EXPECT_EQ(sink.outcome,
                "The backup could not be completed successfully: Could not connect to 127.0.0.1: Connection refused");
      EXPECT_EQ(modGeneral::ExtractItem(modGeneral::ReadSetText("Docs"), "CurrentDestination"), "2");
      EXPECT_TRUE(FilesBelow(folder).empty());
      TestSet().CurrentDestination = 2;
      Run(&mail);
      EXPECT_TRUE(lastRunOK) << StoredStatus("Docs");
    }
    EXPECT_TRUE(Contains(ReadLog(), "Could not connect to 127.0.0.1"));
    EXPECT_FALSE(Contains(ReadLog(), "BACKUP WAS CANCELLED")) << "no cancel exit";
    const std::string archive = folder + "/-2026_12_08- Docs/My_Backup.zip";
    ASSERT_TRUE(testenv::Exists(archive));
    EXPECT_EQ(testenv::Run("unzip -tq " + Quote(archive) + " >/dev/null"), 0);
    const auto versions = VersionLines(modGeneral::ReadSetText("Docs"));
    ASSERT_EQ(versions.size(), 1u) << "the folder's version only";
    EXPECT_EQ(versions[0].rfind("LAN|", 0), 0u) << versions[0];
    EXPECT_TRUE(TmpEntries().empty());
  }
}

TEST_F(FtpDelivery, AnOldCopyMovedAsideGoesBackOrIsNamed) {
  // The server refuses to rename over the old copy, takes it aside, then
  // fails the new copy's rename: by a lost connection or a refusal.
  const std::string login =
      R"(["send","220 hi\r\n"],["expect","USER"],["send","331 pw\r\n"],["expect","PASS"],["send","230 in\r\n"],)"
      R"(["expect","PWD"],["send","257 \"/\"\r\n"],["expect","CWD"],["send","250 ok\r\n"],)";
  const std::string upload =
      R"(["expect","TYPE"],["send","200 ok\r\n"],["expect","PORT"],["send","200 ok\r\n"],)"
      R"(["expect","LIST"],["send","150 here\r\n"],["stream","",0,0],["send","226 done\r\n"],)"
      R"(["expect","TYPE"],["send","200 ok\r\n"],["expect","PORT"],["send","200 ok\r\n"],)"
      R"(["expect","STOR"],["send","150 go\r\n"],["hold"],["sleep",300],["drop"],["send","226 stored\r\n"],)"
      R"(["expect","SIZE"],["sizeheld"],)"
      R"(["expect","RNFR"],["send","350 more\r\n"],["expect","RNTO"],["send","553 exists\r\n"],)"
      R"(["expect","RNFR"],["send","350 more\r\n"],["expect","RNTO"],["send","250 moved\r\n"],)"
      R"(["expect","RNFR"],)";
  const std::string quit = R"(["expect","QUIT"],["send","221 bye\r\n"])";
  struct Case {
    const char* name;
    std::string first, second;  // after the new copy's RNFR; the next session
    bool named;                 // the status names where the old copy is
  } cases[] = {
      {"connection lost", R"(["close"])",
       R"(["expect","RNFR"],["send","350 more\r\n"],["expect","RNTO"],["send","250 back\r\n"],)"
       R"(["expect","DELE"],["send","250 gone\r\n"],)" +
           quit,
       false},
      {"put back refused on both sessions",
       R"(["send","350 more\r\n"],["expect","RNTO"],["send","553 no\r\n"],)"
       R"(["expect","RNFR"],["send","550 no\r\n"],["expect","QUIT"],["send","221 bye\r\n"])",
       R"(["expect","RNFR"],["send","550 no\r\n"],["expect","DELE"],["send","250 gone\r\n"],)" + quit, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshState();
    platform::SetNow(kRunTime);
    ftptest::ScriptPeer server("[[" + login + upload + c.first + "],[" + login + c.second + "]]");
    FTP_PEER_OR_SKIP(server);
    SetPlan s = FtpSet();
    s.compression = 1;
    s.useTimeStamp = 0;
    InstallFtp(s, server.port(), false, "pw");
    Run();
    EXPECT_FALSE(lastRunOK);
    const std::string status = StoredStatus("Docs");
    EXPECT_NE(status.find("refused to rename"), std::string::npos) << status;
    EXPECT_EQ(status.find("; the old copy is at /bk/.quillon-") != std::string::npos, c.named) << status;
    if (c.named) {
      EXPECT_NE(status.find("-My_Backup.zip.old"), std::string::npos) << status;
    }
    // The second session asked to put the old copy back under its name.
    const std::string received = server.Received();
    const size_t second = received.find("USER", received.find("USER") + 1);
    ASSERT_NE(second, std::string::npos) << received;
    const size_t back = received.find("RNFR .quillon-", second);
    ASSERT_NE(back, std::string::npos) << received;
    EXPECT_EQ(received.find("-My_Backup.zip.old\nRNTO My_Backup.zip\n", back) != std::string::npos, !c.named)
        << received;
    EXPECT_TRUE(VersionLines(modGeneral::ReadSetText("Docs")).empty());
  }
}

// Also on a server that leaves names beginning with "." out of a plain
// listing, as vsftpd does (run unprivileged, it shows the real paths).
TEST_F(FtpDelivery, TheNextRunClearsWhatAnEarlierRunLeftInItsFolder) {
  auto check = [&](const std::string& root, int port, const std::string& user, const std::string& password,
                   const std::string& folder) {
    const std::string bk = root + "/bk";
    ::mkdir(bk.c_str(), 0755);
    // Names this program folder gave carry its mark; another's (or the
    // user's own) stay as they are.
    const std::string mark = modGeneral::ProgramMark();
    const std::string other = mark == "0badc0de" ? "0badc0df" : "0badc0de";
    testenv::WriteFile(bk + "/.quillon-" + mark + "89abcdef.tmp", "unfinished upload");
    testenv::WriteFile(bk + "/.quillon-" + mark + "89abcdef-lost.txt.old", "the only copy");
    testenv::WriteFile(bk + "/.quillon-" + mark + "76543210-here.txt.old", "replaced since");
    testenv::WriteFile(bk + "/here.txt", "newer");
    testenv::WriteFile(bk + "/.quillon-notours.tmp", "the user's");
    testenv::WriteFile(bk + "/.quillon-" + other + "89abcdef.tmp", "another program folder's upload");
    SetPlan s = FtpSet();
    s.compression = 1;
    s.useTimeStamp = 0;
    InstallFtp(s, port, true, password);
    TestSet().CurrentItem.Destinations[1].FTPUser = user;
    TestSet().CurrentItem.Destinations[1].FTPFolder = folder;
    Run();
    EXPECT_TRUE(lastRunOK) << StoredStatus("Docs") << "\n" << ReadLog();
    EXPECT_EQ(FilesBelow(bk), (std::vector<std::string> {".quillon-" + other + "89abcdef.tmp", ".quillon-notours.tmp",
                                                         "My_Backup.zip", "here.txt", "lost.txt"}));
    EXPECT_EQ(testenv::ReadFile(bk + "/lost.txt"), "the only copy");
    EXPECT_EQ(testenv::ReadFile(bk + "/here.txt"), "newer");
  };
  {
    SCOPED_TRACE("pyftpdlib");
    ftptest::PyFtpd server;
    FTP_PEER_OR_SKIP(server);
    check(server.root(), server.port(), "quillon", server.password(), "/bk");
  }
  {
    SCOPED_TRACE("vsftpd");
    FreshState();
    ftptest::Vsftpd server;
    FTP_PEER_OR_SKIP(server);
    check(server.root(), server.port(), "", "", server.root() + "/bk");
  }
}

// A server may answer a rename with 250 and do nothing: the upload counts
// only once the final name holds it.
TEST_F(FtpDelivery, ARenameConfirmedButNotDoneFails) {
  for (int compression : {1, 0}) {
    SCOPED_TRACE(compression);
    FreshState();
    platform::SetNow(kRunTime);
    ftptest::QuirkFtpd server({"rename=fake"});
    FTP_PEER_OR_SKIP(server);
    SetPlan s = FtpSet();
    s.compression = compression;
    s.useTimeStamp = 0;
    InstallFtp(s, server.port(), true, server.password());
    const std::string target =
        server.root() + "/bk" + (compression == 1 ? std::string("/My_Backup.zip") : m_src + "/a.txt");
    testenv::Run("mkdir -p " + Quote(target.substr(0, target.rfind('/'))));
    testenv::WriteFile(target, "the old copy");
    Run();
    EXPECT_FALSE(lastRunOK);
    EXPECT_NE(StoredStatus("Docs").find("but did not do it"), std::string::npos) << StoredStatus("Docs");
    EXPECT_TRUE(VersionLines(modGeneral::ReadSetText("Docs")).empty());
    EXPECT_EQ(testenv::ReadFile(target), "the old copy");
    for (const auto& f : FilesBelow(server.root())) EXPECT_EQ(f.find(".quillon-"), std::string::npos) << f;
  }
}

// After one command goes unanswered nothing more is sent on that session,
// and a file per upload does not start the next file's session: a dead
// server costs one wait. Only an old copy set aside is put back, on a new
// session.
namespace {

// One silent command a case, so CTest runs the cases side by side.
struct Silence {
  std::vector<std::string> options;
  std::string verb;
  int newSessions;  // sessions after the silent one
};

void PrintTo(const Silence& c, std::ostream* os) { *os << c.options.front(); }

const Silence kSilences[] = {
    {{"silent=CWD"}, "CWD", 0},    // the destination folder
    {{"silent=MKD"}, "MKD", 0},    // the first folder of the mirror
    {{"silent=LIST"}, "LIST", 0},  // looking for leftovers
    {{"silent=STOR"}, "STOR", 0},
    {{"silent=SIZE"}, "SIZE", 0},    // the upload's size
    {{"silent=SIZE:2"}, "SIZE", 0},  // the size at the final name
    {{"silent=RNFR"}, "RNFR", 0},
    {{"silent=RNTO"}, "RNTO", 0},
    // The old copy cannot be renamed over: it goes aside, and the new
    // copy's rename gets no answer.
    {{"silent=RNTO:3", "renameover=no"}, "RNTO", 1},
};

class FtpSilence : public FtpDelivery, public testing::WithParamInterface<Silence> {};

}  // namespace

TEST_P(FtpSilence, OneSilenceEndsTheSessionAndTheDestination) {
  // Each case waits for one answer limit: one second, of 500 ms.
  ftpDeadlines.answerSecond = std::chrono::milliseconds(500);
  ftpDeadlines.answerLimit = testenv::SilenceLimit();
  const Silence& c = GetParam();
  const std::string three = m_base + "/three";
  ::mkdir(three.c_str(), 0700);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) testenv::WriteFile(three + "/" + name, name);
  platform::SetNow(kRunTime);
  ftptest::QuirkFtpd server(c.options);
  FTP_PEER_OR_SKIP(server);
  const std::string mirror = server.root() + "/bk" + three;
  testenv::Run("mkdir -p " + Quote(mirror));
  const bool oldCopies = c.newSessions > 0;
  if (oldCopies)
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) testenv::WriteFile(mirror + "/" + name, "old");
  SetPlan s = FtpSet();
  s.files = {three};
  s.compression = 0;
  s.useTimeStamp = 0;
  InstallFtp(s, server.port(), true, server.password());
  Run();
  EXPECT_FALSE(lastRunOK);
  // The command left unanswered is named, also the second of a rename.
  EXPECT_NE(StoredStatus("Docs").find("no answer from 127.0.0.1 (" + c.verb), std::string::npos)
      << StoredStatus("Docs");
  EXPECT_TRUE(VersionLines(modGeneral::ReadSetText("Docs")).empty());
  // "<session> <command>" lines; the silent one is the nth of its verb.
  const std::string option = c.options.front();
  const int nth = option.find(':') == std::string::npos ? 1 : std::stoi(option.substr(option.find(':') + 1));
  std::istringstream received(server.Received());
  std::string line;
  int seen = 0, silentSession = 0, sentAfter = 0, stored = 0;
  std::set<int> laterSessions;
  while (std::getline(received, line)) {
    const int session = std::stoi(line);
    const std::string command = line.substr(line.find(' ') + 1);
    if (command.rfind("STOR ", 0) == 0) ++stored;
    if (silentSession == 0) {
      if (command.substr(0, command.find(' ')) == c.verb && ++seen == nth) silentSession = session;
    } else if (session == silentSession) {
      ++sentAfter;
    } else if (session > silentSession) {
      laterSessions.insert(session);
    }
  }
  ASSERT_NE(silentSession, 0) << server.Received();
  EXPECT_EQ(sentAfter, 0) << server.Received();
  EXPECT_EQ(static_cast<int>(laterSessions.size()), c.newSessions) << server.Received();
  EXPECT_LE(stored, 1) << "no later file is tried\n" << server.Received();
  if (oldCopies) {
    EXPECT_EQ(testenv::ReadFile(mirror + "/a.txt"), "old");
  }
}

INSTANTIATE_TEST_SUITE_P(, FtpSilence, testing::ValuesIn(kSilences),
                         [](const testing::TestParamInfo<Silence>& info) {
                           std::string name;
                           for (const std::string& o : info.param.options)
                             for (char ch : o) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// What a failed FTP destination says: the archive as the destination names
// it, never its working copy or a count of the list; a close after the
// greeting as a close, not as a failure to connect; a reply too long as
// the server's, not as a failure to connect; a bad PASV reply in plain words.
TEST_F(FtpDelivery, FailuresAreToldInTheUsersTerms) {
  const std::string logIn = R"(["send","220 hi\r\n"],["expect","USER"],["send","331 pw\r\n"],["expect","PASS"],)"
                            R"(["send","230 in\r\n"],["expect","PWD"],["send","257 \"/\"\r\n"],)"
                            R"(["expect","CWD"],["send","250 ok\r\n"],)";
  const std::string sweep = R"(["expect","TYPE"],["send","200 ok\r\n"],["expect","PORT"],["send","200 ok\r\n"],)"
                            R"(["expect","LIST"],["send","150 here\r\n"],["stream","",0,0],["send","226 done\r\n"],)";
  const std::string after = R"(["expect","DELE"],["send","550 no\r\n"],["expect","QUIT"],["send","221 bye\r\n"])";
  const std::string badPasv = R"(["expect","TYPE"],["send","200 ok\r\n"],["expect","PASV"],)"
                              R"(["send","227 (127,0,0,1,0,0)\r\n"],)";
  struct Case {
    const char* name;
    std::string script;
    bool passive;
    std::string holds;
    std::vector<std::string> lacks;
  } cases[] = {
      {"upload refused",
       logIn + sweep + R"(["expect","TYPE"],["send","200 ok\r\n"],["expect","PORT"],["send","200 ok\r\n"],)" +
           R"(["expect","STOR"],["send","553 Could not create file.\r\n"],)" + after,
       false,
       "The archive /bk/My_Backup.zip could not be uploaded: 553 Requested action not taken.",
       {"/tmp/", " of ", "File:"}},
      {"closed during log-in",
       R"(["send","220 hi\r\n"],["expect","USER"],["close"])",
       false,
       "FTP log-in to 127.0.0.1 failed: the server closed the connection during log-in",
       {"Could not connect"}},
      {"closed after log-in",
       R"(["send","220 hi\r\n"],["expect","USER"],["send","230 in\r\n"],["expect","PWD"],["close"])",
       false,
       "FTP log-in to 127.0.0.1 failed: the server closed the connection after log-in",
       {"Could not connect"}},
      {"reply too long after log-in",
       R"(["send","220 hi\r\n"],["expect","USER"],["send","230 in\r\n"],["expect","PWD"],["send","257-)" +
           std::string(1 << 20, 'x') + R"("])",
       false,
       "The reply of 127.0.0.1 is longer than 1 MiB",
       {"Could not connect", "Message too long"}},
      {"bad PASV reply",
       logIn + badPasv + badPasv + after,
       true,
       "could not be uploaded: 5 The FTP server's reply to PASV gives no data port to connect to: it names port 0",
       {"clsFtpClient", "Overflow", "/tmp/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshState();
    platform::SetNow(kRunTime);
    ftptest::ScriptPeer server("[[" + c.script + "]]");
    FTP_PEER_OR_SKIP(server);
    SetPlan s = FtpSet();
    s.compression = 1;
    s.useTimeStamp = 0;
    InstallFtp(s, server.port(), c.passive, "pw");
    Run();
    EXPECT_FALSE(lastRunOK);
    const std::string status = StoredStatus("Docs");
    EXPECT_NE(status.find(c.holds), std::string::npos) << status;
    for (const std::string& lack : c.lacks) EXPECT_EQ(status.find(lack), std::string::npos) << lack << "\n" << status;
  }
}

// A failed delivery leaves nothing under the version's name: what it
// uploaded into the version folder it made goes again, at the lengths it
// stored, and the folders it made with it; what else stands in the
// destination stays. (The server keeps only 32 KiB of a file written below
// a folder whose name holds "half", though it confirms the upload.)
TEST_F(FtpDelivery, AFailedDeliveryLeavesNothingUnderTheVersionsName) {
  ftptest::FaultFtpd server;
  FTP_PEER_OR_SKIP(server);
  const std::string bk = server.root() + "/canrename-bk";  // renames allowed here
  ::mkdir(bk.c_str(), 0700);
  testenv::WriteFile(bk + "/notes.txt", "the user's own");
  for (int compression : {0, 1}) {
    SCOPED_TRACE("compression " + std::to_string(compression));
    FreshState();
    platform::SetNow(kRunTime);
    ::mkdir((m_src + "/halfway").c_str(), 0700);
    testenv::WriteFile(m_src + "/halfway/big.txt", LargeText());
    SetPlan s = FtpSet();
    s.compression = compression;
    InstallFtp(s, server.port(), true, server.password());
    TestSet().CurrentItem.Destinations[1].FTPFolder =
        compression == 1 ? "/canrename-bk/half" : "/canrename-bk";  // the archive lands below "half"
    if (compression == 1) ::mkdir((bk + "/half").c_str(), 0700);
    Run();
    EXPECT_FALSE(lastRunOK);
    EXPECT_NE(StoredStatus("Docs").find("The FTP server stored 32768 of "), std::string::npos) << StoredStatus("Docs");
    const std::string top = compression == 1 ? bk + "/half" : bk;
    for (const auto& e : std::filesystem::directory_iterator(top))
      EXPECT_EQ(e.path().filename().string(), compression == 1 ? "" : "notes.txt") << ReadLog();
    EXPECT_EQ(testfs::FilesBelow(bk), std::vector<std::string> {"notes.txt"}) << ReadLog();
    EXPECT_TRUE(VersionLines(modGeneral::ReadSetText("Docs")).empty());
    platform::fileops::RemoveTree(m_src + "/halfway");
    ::rmdir((bk + "/half").c_str());
  }
}

// A sweep for what earlier runs left that cannot read its folder's listing
// removes nothing, and the outcome says so.
TEST_F(FtpDelivery, ASweepThatCannotListIsToldInTheOutcome) {
  ftptest::QuirkFtpd server({"list=refused"});
  FTP_PEER_OR_SKIP(server);
  ::mkdir((server.root() + "/bk").c_str(), 0700);
  const std::string leftover = server.root() + "/bk/.quillon-" + modGeneral::ProgramMark() + "89abcdef.tmp";
  testenv::WriteFile(leftover, "an earlier run's");
  SetPlan s = FtpSet();
  s.compression = 1;
  s.useTimeStamp = 0;
  InstallFtp(s, server.port(), true, server.password());
  Run();
  EXPECT_TRUE(lastRunOK) << StoredStatus("Docs") << "\n" << ReadLog();
  EXPECT_NE(lastCopyErrors.find("FTP: What earlier runs left in /bk was not looked at: its listing could not be read"),
            std::string::npos)
      << lastCopyErrors;
  EXPECT_NE(lastStatusText.find("was not looked at"), std::string::npos) << lastStatusText;
  EXPECT_EQ(testenv::ReadFile(leftover), "an earlier run's");
}
