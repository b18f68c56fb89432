// Backup runs delivering to pyftpdlib: where the files land, what the set
// records, and which refusals fail the destination.
#include <gtest/gtest.h>

#include "ftp/ftp_support.h"
#include "run_support.h"

using namespace runtest;

namespace {

class FtpDelivery : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    engine::BackupRun::SetFtpWatchdog(3, std::chrono::milliseconds(50));
  }
  void TearDown() override {
    engine::BackupRun::SetFtpWatchdog(31, std::chrono::milliseconds(1000));
    RunFixture::TearDown();
  }
  // Installs the set with one FTP destination on the server.
  void InstallFtp(SetPlan s, int port, bool passive, const std::string& password) {
    s.dests = {{2, ""}};
    InstallSet(s);
    DestinationInfo& d = Sets().CurrentItem.Destinations[1];
    d.FTPHost = "127.0.0.1";
    d.FTPPort = std::to_string(port);
    d.FTPUser = "quillon";
    d.FTPPass = password;
    d.FTPFolder = "/bk";
    d.FTPPassive = passive ? -1 : 0;
  }
  std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1) out.push_back(line.substr(at, bar - at));
    out.push_back(line.substr(at));
    return out;
  }
};

}  // namespace

TEST_F(FtpDelivery, OneArchivePassiveAndActive) {
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  ::mkdir((server.root() + "/bk").c_str(), 0700);
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    SetPlan s = BasicSet("");
    s.compression = 1;
    InstallFtp(s, server.port(), passive, server.password());
    Run();
    EXPECT_TRUE(lastRunOK) << StoredStatus("Docs") << "\n" << ReadLog();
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
  SetPlan s = BasicSet("");
  s.compression = 0;
  s.useTimeStamp = 0;
  for (int run = 0; run < 2; ++run) {
    if (run == 1) testenv::WriteFile(m_src + "/a.txt", "changed");
    InstallFtp(s, server.port(), true, server.password());
    Run();
    EXPECT_TRUE(lastRunOK) << StoredStatus("Docs") << "\n" << ReadLog();
    const std::string mirror = server.root() + "/bk" + m_src;
    EXPECT_EQ(FilesBelow(mirror), FilesBelow(m_src));
    for (const auto& f : FilesBelow(m_src)) EXPECT_EQ(testenv::ReadFile(mirror + "/" + f), testenv::ReadFile(m_src + "/" + f));
    for (const auto& f : FilesBelow(server.root())) EXPECT_EQ(f.find(".quillon-"), std::string::npos) << f;
  }
}

TEST_F(FtpDelivery, RefusedLogInAndUnreachableServersFail) {
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  ::mkdir((server.root() + "/bk").c_str(), 0700);
  SetPlan s = BasicSet("");
  s.compression = 1;
  engine::BackupRun::SetFtpWatchdog(100, std::chrono::milliseconds(50));  // the refusal takes 3 s
  InstallFtp(s, server.port(), true, "wrong");
  Run();
  EXPECT_FALSE(lastRunOK);
  EXPECT_EQ(StoredStatus("Docs"), "FAILURE FTP log-in to 127.0.0.1 failed: 16530 Not logged in.");
  EXPECT_TRUE(VersionLines(modGeneral::ReadSetText("Docs")).empty());
  EXPECT_EQ(std::count_if(sink.lines.begin(), sink.lines.end(),
                          [](const std::string& l) { return l.find("FTP: Connection Failed") != std::string::npos; }),
            0)
      << "a refused log-in is not retried";

  FreshState();
  platform::SetNow(kRunTime);
  InstallFtp(s, peers::FreePort(), true, "pw");
  sink.lines.clear();
  Run();
  EXPECT_FALSE(lastRunOK);
  EXPECT_EQ(StoredStatus("Docs"), "FAILURE Could not connect to 127.0.0.1");
  EXPECT_EQ(std::count_if(sink.lines.begin(), sink.lines.end(),
                          [](const std::string& l) { return l.find("FTP: Connection Failed") != std::string::npos; }),
            4);
  EXPECT_TRUE(TmpEntries().empty());
}
