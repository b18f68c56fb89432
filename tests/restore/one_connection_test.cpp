// Servers that allow one connection per address: every delivery, the
// replacement of the set's own version, the rotation after the run and the
// restore go one connection at a time, and a busy server's own words reach
// the status where it stays busy.
#include <algorithm>

#include <gtest/gtest.h>

#include "common/test_set.h"
#include "engine/run_support.h"
#include "foundation/SetFile.h"
#include "foundation/VersionLines.h"
#include "ftp/ftp_support.h"
#include "restore/VersionRows.h"
#include "restore_support.h"

namespace {

using namespace std::chrono_literals;
using namespace runtest;

class OneConnection : public RunFixture {
 protected:
  // The set "Docs" on the server, anonymous, into `folder` (a real path:
  // vsftpd run unprivileged shows them).
  void Install(int compression, int port, const std::string& folder) {
    SetPlan plan = FtpSet();
    plan.compression = compression;
    plan.deleteBackups = 1;
    plan.keep = 1;
    InstallSet(plan);
    UseLocalFtp(1, port, "");
    DestinationInfo& d = TestSet().CurrentItem.Destinations[1];
    d.FTPUser = "";
    d.FTPFolder = folder;
    SaveLocalFtp();
  }
};

// Three runs a packing mode: a version, its replacement in the same minute
// (the set's own version proved and removed), and one a day later that
// the rotation right after the run removes the first by. The newest comes
// back exactly, and nothing of the program's is left on the server.
TEST_F(OneConnection, VsftpdWithOneConnectionPerAddressBacksUpReplacesRotatesAndRestores) {
  ftptest::Vsftpd server("max_per_ip=1\n");
  FTP_PEER_OR_SKIP(server);
  // A pause after a busy greeting of one watchdog tick.
  FtpWatchdog(300, 50ms);
  shell.rotateAfterRun = true;
  for (int compression : {0, 1, 2}) {
    SCOPED_TRACE("Compression " + std::to_string(compression));
    const std::string folder = server.root() + "/bk" + std::to_string(compression);
    ::mkdir(folder.c_str(), 0755);
    Install(compression, server.port(), folder);
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE("run " + std::to_string(run + 1));
      platform::SetNow(run < 2 ? kRunTime : platform::DateTime {2026, 12, 9, 21, 5, 0});
      Run();
      ASSERT_TRUE(lastRunOK) << StoredStatus("Docs") << "\n" << ReadLog();
      EXPECT_EQ(StoredStatus("Docs").rfind("Success", 0), 0u) << StoredStatus("Docs");
    }
    const std::vector<std::string> lines = VersionLines(modGeneral::ReadSetText("Docs"));
    ASSERT_EQ(lines.size(), 1u) << ReadLog();
    // The newest version alone, and nothing the program named for a while.
    std::vector<std::string> names;
    for (const std::string& f : testfs::FilesBelow(folder)) names.push_back(f.substr(0, f.find('/')));
    names.erase(std::unique(names.begin(), names.end()), names.end());
    EXPECT_EQ(names, std::vector<std::string> {modGeneral::ParseVersionLine(lines[0]).folder.substr(folder.size() + 1)})
        << ReadLog();

    auto r = restore_test::NewestVersionRequest("Docs", m_base + "/new" + std::to_string(compression));
    ASSERT_TRUE(r);
    restore_test::WindowlessRestore restoring;
    restoring.Run(*r, [](restore::RestoreRun& run) { run.SetFtpWatchdog(300, 50ms); });
    EXPECT_EQ(restoring.status, "Done!");
    EXPECT_EQ(testenv::Run("diff -r " + testenv::Quote(m_src) + " " +
                           testenv::Quote(r->NewFolder + "/" + restore_test::Rest(m_src))),
              0);
  }
}

// A log-in the server greets with 421 is tried again after a pause; one
// the server keeps refusing fails the destination in the server's words.
TEST_F(OneConnection, ABusyServerIsTriedAgainAndItsWordsAreShownWhereItStaysBusy) {
  const std::string words = "There are too many connections from your internet address";
  FtpWatchdog(300, 20ms);
  struct Case {
    int busy;  // connections greeted busy
    bool delivered;
  } cases[] = {{2, true}, {1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("busy " + std::to_string(c.busy));
    FreshState();
    ftptest::QuirkFtpd server({"busy=" + std::to_string(c.busy)});
    FTP_PEER_OR_SKIP(server);
    ::mkdir((server.root() + "/bk").c_str(), 0700);
    SetPlan plan = FtpSet();
    plan.compression = 1;
    InstallSet(plan);
    UseLocalFtp(1, server.port(), server.password());
    Run();
    const std::string status = StoredStatus("Docs");
    const std::string log = ReadLog();
    const std::string received = server.Received();
    EXPECT_EQ(lastRunOK, c.delivered) << status << "\n" << log;
    EXPECT_NE(log.find("FTP: Connection Failed. 421 " + words + "."), std::string::npos) << log;
    if (c.delivered) {
      EXPECT_NE(received.find("2 greeted busy"), std::string::npos) << received;
      EXPECT_NE(received.find("3 USER quillon"), std::string::npos) << received;
      EXPECT_EQ(VersionLines(modGeneral::ReadSetText("Docs")).size(), 1u);
    } else {
      EXPECT_NE(status.find(words), std::string::npos) << status;
      EXPECT_EQ(received.find("USER"), std::string::npos) << received;
      EXPECT_TRUE(VersionLines(modGeneral::ReadSetText("Docs")).empty());
    }
  }
}

}  // namespace
