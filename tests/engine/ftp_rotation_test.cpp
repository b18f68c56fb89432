// Version rotation of FTP versions against pyftpdlib: only version folders
// one level below an FTP destination of the set go, with everything in them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/FtpVersionRemoval.h"
#include "engine/VersionRotation.h"
#include "engine_support.h"
#include "foundation/StatusLog.h"
#include "foundation/modRegistry.h"
#include "ftp/ftp_support.h"

using namespace enginetest;

namespace {

class FtpRotation : public testing::Test {
 protected:
  void SetUp() override {
    FreshState();
    engine::FtpVersionRemover::SetAnswerLimit(std::chrono::seconds(5));
  }
  void TearDown() override { engine::FtpVersionRemover::SetAnswerLimit(std::chrono::seconds(15)); }

  void FtpDestination(int slot, int port, const std::string& host = "127.0.0.1") {
    BackupItem& item = Sets().CurrentItem;
    DestinationInfo& d = item.Destinations[static_cast<size_t>(slot)];
    d.Type = 2;
    d.FTPHost = host;
    d.FTPPort = std::to_string(port);
    d.FTPUser = "quillon";
    d.FTPFolder = "/bk";
    item.DestCount = std::max<std::int16_t>(item.DestCount, static_cast<std::int16_t>(slot));
  }
  static std::string Line(const std::string& folder, int port, const std::string& password,
                          const std::string& host = "127.0.0.1") {
    return "FTP|quillon|" + modRegistry::ToggleCharHighBit(std::string(password)) + "|" + host + "|" +
           std::to_string(port) + "|" + folder + "|" + folder + "/My_Backup.zip|2026-12-08 21:05:00|1|1|0|";
  }
  // A version folder with nested folders, files and a link to outside.
  static void MakeVersion(const std::string& root, const std::string& name) {
    const std::string v = root + "/bk/" + name;
    ::mkdir(v.c_str(), 0700);
    ::mkdir((v + "/sub").c_str(), 0700);
    ::mkdir((v + "/sub/deeper").c_str(), 0700);
    testenv::WriteFile(v + "/My_Backup.zip", "zip");
    testenv::WriteFile(v + "/sub/deeper/a.txt", "a");
    if (::symlink((root + "/outside").c_str(), (v + "/link").c_str()) != 0) FAIL() << "symlink";
  }
  std::vector<std::string> Rotate(const std::vector<std::string>& lines, int keep) {
    Sets().globalVersions = VersionArray(lines);
    Sets().ProjectData = SetTextWith(lines);
    int quantity = static_cast<int>(lines.size());
    // A folder removal saves the set before it deletes anything.
    Sets().CurrentItem.ItemName = "Docs";
    engine::SyncVersions(Sets().globalVersions, keep, quantity, Sets().ProjectData);
    std::vector<std::string> left;
    for (const auto& l : lines)
      if (Contains(Sets().ProjectData, l + "\r\n")) left.push_back(l);
    EXPECT_EQ(static_cast<int>(left.size()), quantity);
    return left;
  }
};

}  // namespace

TEST_F(FtpRotation, ModeOneRemovesTheOldestVersionFoldersWhole) {
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  ::mkdir((server.root() + "/bk").c_str(), 0700);
  ::mkdir((server.root() + "/outside").c_str(), 0700);
  testenv::WriteFile(server.root() + "/outside/keep.txt", "keep");
  FtpDestination(1, server.port());
  Sets().CurrentItem.RotationType = 1;
  Sets().CurrentDestination = 1;
  std::vector<std::string> lines;
  for (int day = 12; day >= 8; --day) {
    const std::string name = "-2026_12_" + std::to_string(day) + "- Docs";
    MakeVersion(server.root(), name);
    lines.push_back(Line("/bk/" + name, server.port(), server.password()));
  }
  auto left = Rotate(lines, 3);
  EXPECT_EQ(left, std::vector<std::string>(lines.begin(), lines.begin() + 3));
  for (int day = 12; day >= 8; --day)
    EXPECT_EQ(testenv::Exists(server.root() + "/bk/-2026_12_" + std::to_string(day) + "- Docs"), day >= 10) << day;
  EXPECT_TRUE(testenv::Exists(server.root() + "/bk"));
  EXPECT_EQ(testenv::ReadFile(server.root() + "/outside/keep.txt"), "keep") << "a link is deleted, never followed";
}

// The removal's data connections (its listings) follow the passive switch of
// the destination the line belongs to, as the backup's do.
TEST_F(FtpRotation, TheDestinationsPassiveSwitchDecidesTheMode) {
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  ::mkdir((server.root() + "/bk").c_str(), 0700);
  ::mkdir((server.root() + "/outside").c_str(), 0700);
  FtpDestination(1, server.port());
  Sets().CurrentItem.RotationType = 1;
  Sets().CurrentDestination = 1;
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    Sets().CurrentItem.Destinations[1].FTPPassive = passive ? -1 : 0;
    std::vector<std::string> lines;
    for (const char* name : {"new", "old"}) {
      MakeVersion(server.root(), name);
      lines.push_back(Line(std::string("/bk/") + name, server.port(), server.password()));
    }
    const size_t before = server.Commands().size();
    EXPECT_EQ(Rotate(lines, 1), std::vector<std::string> {lines[0]});
    EXPECT_FALSE(testenv::Exists(server.root() + "/bk/old"));
    EXPECT_GT(server.Count(passive ? "PASV" : "PORT", before), 0);
    EXPECT_EQ(server.Count(passive ? "PORT" : "PASV", before), 0);
    testenv::Run("rm -rf " + testenv::Quote(server.root() + "/bk/new"));
  }
}

TEST_F(FtpRotation, LinesOutsideTheRuleStayAndAreLogged) {
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  ::mkdir((server.root() + "/bk").c_str(), 0700);
  ::mkdir((server.root() + "/bk/a").c_str(), 0700);
  ::mkdir((server.root() + "/bk/a/b").c_str(), 0700);
  FtpDestination(1, server.port());
  Sets().CurrentItem.RotationType = 1;
  Sets().CurrentDestination = 1;
  App().LoggingEnabled = true;
  const std::vector<std::string> lines = {
      Line("/bk/new", server.port(), server.password()), Line("/bk", server.port(), server.password()),
      Line("/bk/..", server.port(), server.password()),  Line("/bk/v", server.port(), server.password(), "127.0.0.9"),
      Line("/bk/a/b", server.port(), server.password()),
  };
  auto left = Rotate(lines, 1);
  EXPECT_EQ(left, lines) << "every line stays";
  EXPECT_TRUE(testenv::Exists(server.root() + "/bk/a/b"));
  const std::string log = ReadLog();
  EXPECT_TRUE(Contains(log, "Version not removed: 127.0.0.1 /bk:")) << log;
  EXPECT_TRUE(Contains(log, "Version not removed: 127.0.0.9 /bk/v:")) << log;

  // A server that is down: the line and its files stay, and the pass ends.
  const int down = peers::FreePort();
  FtpDestination(1, down);
  const std::vector<std::string> gone = {Line("/bk/x", down, "pw"), Line("/bk/y", down, "pw")};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Rotate(gone, 1), gone);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(FtpRotation, ALinkOrAFolderThatCannotBeEnteredKeepsItsLine) {
  ftptest::FaultFtpd server;  // refuses CWD into "nocwd*" folders
  FTP_PEER_OR_SKIP(server);
  const std::string root = server.root();
  ::mkdir((root + "/bk").c_str(), 0700);
  ::mkdir((root + "/bk/new").c_str(), 0700);
  ::mkdir((root + "/outside").c_str(), 0700);
  testenv::WriteFile(root + "/outside/keep.txt", "keep");
  ::mkdir((root + "/bk/nocwd-1").c_str(), 0700);
  testenv::WriteFile(root + "/bk/nocwd-1/My_Backup.zip", "zip");
  if (::symlink("../outside", (root + "/bk/old1").c_str()) != 0) FAIL() << "symlink";
  struct Case {
    const char* folder;
    bool stays;
    const char* logged;
  } cases[] = {
      {"/bk/old1", true, "Version not removed: 127.0.0.1 /bk/old1: the version folder is a link"},
      {"/bk/nocwd-1", true, "Version not removed: 127.0.0.1 /bk/nocwd-1: CWD /bk/nocwd-1 refused: 16550"},
      {"/bk/gone", false, ""},  // not in its parent's listing: removed already
  };
  FtpDestination(1, server.port());
  Sets().CurrentItem.RotationType = 1;
  Sets().CurrentDestination = 1;
  App().LoggingEnabled = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::vector<std::string> lines = {Line("/bk/new", server.port(), server.password()),
                                            Line(c.folder, server.port(), server.password())};
    const auto left = Rotate(lines, 1);
    EXPECT_EQ(left.size(), c.stays ? 2u : 1u);
    if (*c.logged) {
      EXPECT_TRUE(Contains(ReadLog(), c.logged)) << ReadLog();
    }
  }
  EXPECT_EQ(testenv::ReadFile(root + "/outside/keep.txt"), "keep");
  EXPECT_TRUE(testenv::Exists(root + "/bk/old1"));
  EXPECT_EQ(testenv::ReadFile(root + "/bk/nocwd-1/My_Backup.zip"), "zip");
  EXPECT_TRUE(testenv::Exists(root + "/bk/new"));
}

TEST_F(FtpRotation, AVersionIsRenamedAsideBeforeItsFilesGo) {
  ftptest::FaultFtpd server;  // renames only below "canrename*"; never deletes "nodelete*"
  FTP_PEER_OR_SKIP(server);
  const std::string root = server.root();
  App().LoggingEnabled = true;
  struct Case {
    const char* destination;
    bool undeletable;
    bool renamedAside;
  } cases[] = {
      // A file that will not go: the version is gone as a version all the
      // same, its remains wait under a removal name.
      {"/canrename-a", true, true},
      // No renaming of folders: deleted in place; a file that will not go
      // keeps the line.
      {"/bk", true, false},
      {"/bk2", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    FreshState();
    App().LoggingEnabled = true;
    const std::string dest = root + c.destination;
    ::mkdir(dest.c_str(), 0700);
    ::mkdir((dest + "/new").c_str(), 0700);
    ::mkdir((dest + "/v1").c_str(), 0700);
    ::mkdir((dest + "/v1/sub").c_str(), 0700);
    testenv::WriteFile(dest + "/v1/My_Backup.zip", "zip");
    testenv::WriteFile(dest + "/v1/sub/" + std::string(c.undeletable ? "nodelete.txt" : "a.txt"), "x");
    FtpDestination(1, server.port());
    Sets().CurrentItem.Destinations[1].FTPFolder = c.destination;
    Sets().CurrentItem.RotationType = 1;
    Sets().CurrentDestination = 1;
    const std::vector<std::string> lines = {Line(std::string(c.destination) + "/new", server.port(), server.password()),
                                            Line(std::string(c.destination) + "/v1", server.port(), server.password())};
    const bool lineGoes = c.renamedAside || !c.undeletable;
    EXPECT_EQ(Rotate(lines, 1).size(), lineGoes ? 1u : 2u);
    EXPECT_EQ(testenv::Exists(dest + "/v1"), !lineGoes) << "a version with a line is whole; one without is gone";
    std::vector<std::string> aside;
    for (const auto& f : testfs::FilesBelow(dest))
      if (f.rfind(".quillon-removed-", 0) == 0) aside.push_back(f);
    if (c.renamedAside) {
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(aside[0].substr(aside[0].find('/')), "/sub/nodelete.txt");
      EXPECT_TRUE(
          Contains(ReadLog(), "left for the next rotation as " + std::string(c.destination) + "/.quillon-removed-"))
          << ReadLog();
    } else {
      EXPECT_TRUE(aside.empty());
    }
  }
  // The next removal in that folder takes what was left, once it can go.
  const std::string dest = root + "/canrename-a";
  for (const auto& f : testfs::FilesBelow(dest))
    if (f.rfind(".quillon-removed-", 0) == 0)
      ::rename((dest + "/" + f).c_str(), (dest + "/" + f.substr(0, f.rfind('/')) + "/deletable.txt").c_str());
  ::mkdir((dest + "/v2").c_str(), 0700);
  FtpDestination(1, server.port());
  Sets().CurrentItem.Destinations[1].FTPFolder = "/canrename-a";
  const std::vector<std::string> lines = {Line("/canrename-a/new", server.port(), server.password()),
                                          Line("/canrename-a/v2", server.port(), server.password())};
  EXPECT_EQ(Rotate(lines, 1).size(), 1u);
  EXPECT_EQ(testfs::FilesBelow(dest), std::vector<std::string> {});
  EXPECT_TRUE(testenv::Exists(dest + "/new"));
}

TEST_F(FtpRotation, ModeTwoDropsServerlessLinesAndCountsFtpLines) {
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  ::mkdir((server.root() + "/bk").c_str(), 0700);
  const std::string lanRoot = testenv::MakeScratchFolder("lan");
  BackupItem& item = Sets().CurrentItem;
  item.RotationType = 2;
  item.Destinations[1].Type = 1;
  item.Destinations[1].LocalFolder = lanRoot;
  item.DestCount = 1;
  FtpDestination(2, server.port());
  auto lan = [&](const std::string& stamp) {
    const std::string folder = lanRoot + "/" + stamp;
    ::mkdir(folder.c_str(), 0700);
    testenv::WriteFile(folder + "/My_Backup.zip", "zip");
    return LanLine(folder, stamp);
  };
  MakeVersion(server.root(), "t3");
  MakeVersion(server.root(), "t1");
  const std::string serverless = "FTP|quillon|x||21|/bk/t0|/bk/t0/My_Backup.zip|2026-12-08 21:05:00|1|1|0|";
  // Newest first: LAN-t4, FTP-t3, LAN-t2, FTP-t1, and a line with no host.
  const std::vector<std::string> lines = {lan("t4"), Line("/bk/t3", server.port(), server.password()), lan("t2"),
                                          Line("/bk/t1", server.port(), server.password()), serverless};
  auto left = Rotate(lines, 1);
  EXPECT_EQ(left, std::vector<std::string>({lines[0], lines[1]}));
  EXPECT_FALSE(testenv::Exists(server.root() + "/bk/t1"));
  EXPECT_TRUE(testenv::Exists(server.root() + "/bk/t3"));
  EXPECT_FALSE(testenv::Exists(lanRoot + "/t2"));
  EXPECT_TRUE(testenv::Exists(lanRoot + "/t4"));
}
