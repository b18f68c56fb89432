// Version rotation of FTP versions against pyftpdlib: only version folders
// one level below an FTP destination of the set go, with what their run wrote
// in them, and nothing a link leads to.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "common/test_set.h"
#include "storage/FtpVersionRemoval.h"
#include "engine/VersionRotation.h"
#include "engine_support.h"
#include "foundation/SetFile.h"
#include "foundation/StatusLog.h"
#include "foundation/VersionLines.h"
#include "foundation/modRegistry.h"
#include "ftp/ftp_support.h"

using namespace enginetest;

namespace {

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The length of the archive MakeVersion writes ("zip"), as a line records it.
const std::string kZipKb = platform::FormatNumber(3 / 1024.0);

class FtpRotation : public testing::Test {
 protected:
  void SetUp() override { FreshState(); }
  // How long one command of the rotation's removals may go without an answer.
  std::chrono::milliseconds answerLimit {std::chrono::seconds(5)};

  void FtpDestination(int slot, int port, const std::string& host = "127.0.0.1") {
    BackupItem& item = TestSet().CurrentItem;
    DestinationInfo& d = item.Destinations[static_cast<size_t>(slot)];
    d.Type = 2;
    d.FTPHost = host;
    d.FTPPort = std::to_string(port);
    d.FTPUser = "quillon";
    d.FTPFolder = "/bk";
    item.DestCount = std::max<std::int16_t>(item.DestCount, static_cast<std::int16_t>(slot));
  }
  static std::string Line(const std::string& folder, int port, const std::string& password,
                          const std::string& host = "127.0.0.1", const std::string& user = "quillon",
                          const std::string& archive = "My_Backup.zip") {
    return "FTP|" + user + "|" + modRegistry::ToggleCharHighBit(std::string(password)) + "|" + host + "|" +
           std::to_string(port) + "|" + folder + "|" + folder + "/" + archive + "|2026-12-08 21:05:00|" + kZipKb +
           "|1|0|";
  }
  // A version folder as a one-archive run leaves it.
  static void MakeVersion(const std::string& root, const std::string& name, const std::string& dest = "/bk") {
    const std::string v = root + dest + "/" + name;
    ::mkdir(v.c_str(), 0700);
    testenv::WriteFile(v + "/My_Backup.zip", "zip");
  }
  // Runs `body` from a fresh state against a scripted server of each
  // listing style, and whether that style marks links.
  void ForEachListing(const std::function<void(ftptest::QuirkFtpd&, bool)>& body) {
    for (const char* listing : {"listing=unix", "listing=dos", "listing=hidelinks"}) {
      SCOPED_TRACE(listing);
      FreshState();
      ftptest::QuirkFtpd server({listing});
      FTP_PEER_OR_SKIP(server);
      body(server, std::string(listing) == "listing=unix");
    }
  }
  std::vector<std::string> Rotate(const std::vector<std::string>& lines, int keep) {
    TestSet().globalVersions = VersionArray(lines);
    TestSet().ProjectData = SetTextWith(lines);
    int quantity = static_cast<int>(lines.size());
    // A folder removal saves the set before it deletes anything: into its file.
    TestSet().CurrentItem.ItemName = "Docs";
    std::string file = TestSet().ProjectData;
    modGeneral::SaveProject("Docs", file);
    engine::SyncVersions(TestSet(), TestSet().globalVersions, keep, quantity, TestSet().ProjectData, answerLimit);
    std::vector<std::string> left;
    for (const auto& l : lines)
      if (Contains(TestSet().ProjectData, l + "\r\n")) left.push_back(l);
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
  TestSet().CurrentItem.RotationType = 1;
  TestSet().CurrentDestination = 1;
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
  EXPECT_EQ(testenv::ReadFile(server.root() + "/outside/keep.txt"), "keep");
}

// The removal's data connections (its listings) follow the passive switch of
// the destination the line belongs to, as the backup's do.
TEST_F(FtpRotation, TheDestinationsPassiveSwitchDecidesTheMode) {
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  ::mkdir((server.root() + "/bk").c_str(), 0700);
  ::mkdir((server.root() + "/outside").c_str(), 0700);
  FtpDestination(1, server.port());
  TestSet().CurrentItem.RotationType = 1;
  TestSet().CurrentDestination = 1;
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    TestSet().CurrentItem.Destinations[1].FTPPassive = passive ? -1 : 0;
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
  TestSet().CurrentItem.RotationType = 1;
  TestSet().CurrentDestination = 1;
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
      {"/bk/nocwd-1", true, "Version not removed: 127.0.0.1 /bk/nocwd-1: CWD /bk/nocwd-1 refused: 550"},
      {"/bk/gone", false, ""},  // not in its parent's listing: removed already
  };
  FtpDestination(1, server.port());
  TestSet().CurrentItem.RotationType = 1;
  TestSet().CurrentDestination = 1;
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

TEST_F(FtpRotation, AVersionThatCannotGoWholeKeepsItsNameAndLine) {
  ftptest::FaultFtpd server;  // renames only below "canrename*"; never deletes "nodelete*"
  FTP_PEER_OR_SKIP(server);
  const std::string root = server.root();
  struct Case {
    const char* destination;  // renaming aside works below "canrename*" only
    const char* archive;
    const char* foreign;  // something the version did not write, or ""
    const char* logged;
  } cases[] = {
      // A removal that did not end stays under its removal name, with its
      // line, for the next rotation to take up.
      {"/canrename-a", "nodelete.zip", "", "nodelete.zip refused: 550"},
      {"/bk", "nodelete.zip", "", "nodelete.zip refused: 550"},
      {"/canrename-b", "My_Backup.zip", "sub/a.txt", "it holds what the version did not write: sub"},
      {"/bk2", "My_Backup.zip", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    FreshState();
    const std::string dest = root + c.destination;
    ::mkdir(dest.c_str(), 0700);
    ::mkdir((dest + "/new").c_str(), 0700);
    ::mkdir((dest + "/v1").c_str(), 0700);
    testenv::WriteFile(dest + "/v1/" + c.archive, "zip");
    if (*c.foreign) {
      ::mkdir((dest + "/v1/sub").c_str(), 0700);
      testenv::WriteFile(dest + "/v1/" + c.foreign, "x");
    }
    FtpDestination(1, server.port());
    TestSet().CurrentItem.Destinations[1].FTPFolder = c.destination;
    TestSet().CurrentItem.RotationType = 1;
    TestSet().CurrentDestination = 1;
    const std::string folder = std::string(c.destination) + "/v1";
    const std::vector<std::string> lines = {
        Line(std::string(c.destination) + "/new", server.port(), server.password()),
        Line(folder, server.port(), server.password(), "127.0.0.1", "quillon", c.archive)};
    const bool goes = !*c.logged;
    EXPECT_EQ(Rotate(lines, 1).size(), goes ? 1u : 2u);
    const bool aside = std::string(c.destination) == "/canrename-a";
    EXPECT_EQ(testenv::Exists(dest + "/v1"), !goes && !aside);
    if (*c.foreign) {
      EXPECT_EQ(testenv::ReadFile(dest + "/v1/" + c.foreign), "x");
      EXPECT_EQ(testenv::ReadFile(dest + "/v1/" + c.archive), "zip") << "nothing goes of a folder holding more";
    }
    for (const auto& f : testfs::FilesBelow(dest))
      EXPECT_EQ(f.find(".quillon-removed-") == std::string::npos, !aside || f == "new") << f;
    if (*c.logged) {
      EXPECT_TRUE(Contains(ReadLog(), "Version not removed: 127.0.0.1 " + folder + ": ")) << ReadLog();
      EXPECT_TRUE(Contains(ReadLog(), c.logged)) << ReadLog();
    }
    EXPECT_TRUE(testenv::Exists(dest + "/new"));
  }
}

TEST_F(FtpRotation, ModeTwoDropsServerlessLinesAndCountsFtpLines) {
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  ::mkdir((server.root() + "/bk").c_str(), 0700);
  const std::string lanRoot = testenv::MakeScratchFolder("lan");
  BackupItem& item = TestSet().CurrentItem;
  item.RotationType = 2;
  item.Destinations[1].Type = 1;
  item.Destinations[1].LocalFolder = lanRoot;
  item.DestCount = 1;
  FtpDestination(2, server.port());
  auto lan = [&](const std::string& stamp) {
    const std::string folder = lanRoot + "/" + stamp;
    ::mkdir(folder.c_str(), 0700);
    testenv::WriteFile(folder + "/My_Backup.zip", "zip");
    return LanLine(folder, stamp, "My_Backup.zip", 3);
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

// Servers whose listings cannot show a link: one to a folder reads as that
// folder. The rotation deletes only the names the version wrote, in folders
// holding nothing else, and leaves the remains of earlier removals alone
// that no record of this program folder names.
TEST_F(FtpRotation, LinksAListingCannotShowAreNeverFollowed) {
  ForEachListing([&](ftptest::QuirkFtpd& server, bool) {
    const std::string root = server.root();
    ::mkdir((root + "/up").c_str(), 0700);
    ::mkdir((root + "/outside").c_str(), 0700);
    testenv::WriteFile(root + "/outside/victim.txt", "victim");
    testenv::WriteFile(root + "/outside/My_Backup.zip", "not the version's");
    MakeVersion(root, "new", "/up");
    MakeVersion(root, "old3", "/up");
    MakeVersion(root, "old2", "/up");
    if (::symlink("../../outside", (root + "/up/old2/inner").c_str()) != 0) FAIL() << "symlink";
    if (::symlink("../outside", (root + "/up/old1").c_str()) != 0) FAIL() << "symlink";
    ::mkdir((root + "/up/.quillon-removed-aaaaaa").c_str(), 0700);
    testenv::WriteFile(root + "/up/.quillon-removed-aaaaaa/x.txt", "x");
    ::mkdir((root + "/up/.quillon-removed-bbbbbb").c_str(), 0700);
    if (::symlink("../outside", (root + "/up/.quillon-removed-cccccc").c_str()) != 0) FAIL() << "symlink";
    FtpDestination(1, server.port());
    TestSet().CurrentItem.Destinations[1].FTPFolder = "/up";
    TestSet().CurrentItem.RotationType = 1;
    TestSet().CurrentDestination = 1;
    const std::vector<std::string> lines = {
        Line("/up/new", server.port(), server.password()), Line("/up/old3", server.port(), server.password()),
        Line("/up/old2", server.port(), server.password()), Line("/up/old1", server.port(), server.password())};
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_EQ(Rotate(lines, 1), (std::vector<std::string> {lines[0], lines[2], lines[3]})) << ReadLog();
    }
    EXPECT_EQ(testenv::ReadFile(root + "/outside/victim.txt"), "victim");
    EXPECT_EQ(testenv::ReadFile(root + "/outside/My_Backup.zip"), "not the version's");
    EXPECT_FALSE(testenv::Exists(root + "/up/old3"));
    EXPECT_EQ(testenv::ReadFile(root + "/up/old2/My_Backup.zip"), "zip");
    EXPECT_TRUE(IsLink(root + "/up/old1"));
    EXPECT_EQ(testenv::ReadFile(root + "/up/.quillon-removed-aaaaaa/x.txt"), "x");
    EXPECT_TRUE(testenv::Exists(root + "/up/.quillon-removed-bbbbbb")) << "no record of this program folder names it";
    EXPECT_TRUE(IsLink(root + "/up/.quillon-removed-cccccc"));
    EXPECT_TRUE(Contains(ReadLog(),
                         "Version not removed: 127.0.0.1 /up/old2: it holds what the version did not "
                         "write: inner"))
        << ReadLog();
    // Nothing was deleted or entered but the version folders and their
    // removal names.
    const std::string received = server.Received();
    for (const char* never : {"outside", "victim", "inner/", "-aaaaaa/", "CWD /up/.quillon-removed-aaaaaa",
                              "CWD /up/.quillon-removed-cccccc"})
      EXPECT_FALSE(Contains(received, never)) << never << "\n" << received;
  });
}

// An anonymous log-in or one without a password still names its server:
// every line is kept and rotated there.
TEST_F(FtpRotation, AnonymousAndPasswordlessLinesAreRotatedOnTheirServer) {
  struct Case {
    const char* user;
    const char* password;
  } cases[] = {{"", ""}, {"quillon", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("user \"") + c.user + "\"");
    FreshState();
    ftptest::QuirkFtpd server({}, "");
    FTP_PEER_OR_SKIP(server);
    ::mkdir((server.root() + "/bk").c_str(), 0700);
    const std::string lanRoot = testenv::MakeScratchFolder("lan");
    BackupItem& item = TestSet().CurrentItem;
    item.RotationType = 2;  // every run goes to all destinations
    item.Destinations[1].Type = 1;
    item.Destinations[1].LocalFolder = lanRoot;
    item.DestCount = 1;
    FtpDestination(2, server.port());
    item.Destinations[2].FTPUser = c.user;
    std::vector<std::string> lines;
    for (const char* stamp : {"t3", "t2", "t1"}) {
      MakeVersion(server.root(), stamp);
      lines.push_back(Line(std::string("/bk/") + stamp, server.port(), c.password, "127.0.0.1", c.user));
    }
    EXPECT_EQ(Rotate(lines, 1), std::vector<std::string> {lines[0]}) << ReadLog();
    EXPECT_EQ(testfs::FilesBelow(server.root() + "/bk"), std::vector<std::string> {"t3/My_Backup.zip"});
  }
}

// A version stored a file per upload goes by its file list: each name as
// the run gave it, the folders they lie in, then the version folder. An
// empty folder it lists is a folder there, or with one archive per file an
// archive like a file's.
TEST_F(FtpRotation, AFilePerUploadVersionGoesByItsFileList) {
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  struct Case {
    const char* compression;
    const char* protect;
    const char* suffix;
    bool listed;
  } cases[] = {{"0", "0", "", true}, {"2", "1", ".zip.bf", true}, {"0", "0", "", false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.compression) + c.suffix + (c.listed ? "" : " without a list"));
    FreshState();
    const std::string bk = "/bk" + std::to_string(++n);
    const std::string v = server.root() + bk + "/v1";
    for (const auto& d : {server.root() + bk, v, v + "/src", v + "/src/sub", server.root() + bk + "/new"})
      ::mkdir(d.c_str(), 0700);
    testenv::WriteFile(v + "/src/a.txt" + c.suffix, "a");
    testenv::WriteFile(v + "/src/sub/b.txt" + c.suffix, "b");
    ::mkdir((v + "/src/nest").c_str(), 0700);
    for (const std::string empty : {"/src/empty", "/src/nest/deep"}) {
      if (*c.suffix) testenv::WriteFile(v + empty + c.suffix, "folder entry");
      else ::mkdir((v + empty).c_str(), 0700);
    }
    FtpDestination(1, server.port());
    TestSet().CurrentItem.Destinations[1].FTPFolder = bk;
    TestSet().CurrentItem.RotationType = 1;
    TestSet().CurrentDestination = 1;
    auto line = [&](const std::string& folder) {
      return "FTP|quillon|" + modRegistry::ToggleCharHighBit(std::string(server.password())) + "|127.0.0.1|" +
             std::to_string(server.port()) + "|" + folder + "|" + folder + "/My_Backup.zip|2026-12-08 21:05:00|1|" +
             c.compression + "|" + c.protect + "|";
    };
    const std::vector<std::string> lines = {line(bk + "/new"), line(bk + "/v1")};
    if (c.listed) {
      const std::vector<modGeneral::ListedFile> files = {
          {"/src/a.txt", 1}, {"/src/empty/", 12, 0700, 5}, {"/src/sub/b.txt", 1}, {"/src/nest/deep/", 12, 0755, 5}};
      ASSERT_FALSE(modGeneral::WriteVersionList(lines[1], modGeneral::VersionListText(files)).failed());
    }
    EXPECT_EQ(Rotate(lines, 1).size(), c.listed ? 1u : 2u);
    EXPECT_EQ(testenv::Exists(v), !c.listed);
    if (!c.listed) {
      EXPECT_TRUE(
          Contains(ReadLog(), "Version not removed: 127.0.0.1 " + bk + "/v1: the version's file list is missing"))
          << ReadLog();
    }
  }
}

// A removal whose server stops answering sends nothing more on that
// session, and the line stays.
TEST_F(FtpRotation, ASilentServerGetsNoMoreCommands) {
  answerLimit = testenv::SilenceLimit();
  for (const char* option : {"silent=RNFR", "silent=RNTO", "silent=LIST:2", "silent=DELE", "silent=RMD"}) {
    SCOPED_TRACE(option);
    FreshState();
    ftptest::QuirkFtpd server({option});
    FTP_PEER_OR_SKIP(server);
    ::mkdir((server.root() + "/bk").c_str(), 0700);
    MakeVersion(server.root(), "new");
    MakeVersion(server.root(), "old");
    FtpDestination(1, server.port());
    TestSet().CurrentItem.RotationType = 1;
    TestSet().CurrentDestination = 1;
    const std::vector<std::string> lines = {Line("/bk/new", server.port(), server.password()),
                                            Line("/bk/old", server.port(), server.password())};
    EXPECT_EQ(Rotate(lines, 1), lines);
    std::string verb = std::string(option).substr(7);
    const int nth = verb.find(':') == std::string::npos ? 1 : std::stoi(verb.substr(verb.find(':') + 1));
    verb = verb.substr(0, verb.find(':'));
    std::istringstream received(server.Received());
    std::string line;
    int seen = 0, after = -1;
    while (std::getline(received, line)) {
      const std::string command = line.substr(line.find(' ') + 1);
      if (after >= 0) ++after;
      else if (command.substr(0, command.find(' ')) == verb && ++seen == nth) after = 0;
    }
    EXPECT_EQ(after, 0) << server.Received();
    EXPECT_TRUE(Contains(ReadLog(), "no answer to " + verb)) << ReadLog();
  }
}

// A server that leaves names beginning with "." out of a plain listing, as
// vsftpd does (run unprivileged, it shows the real paths): what an earlier
// removal left aside without a record stays, and a hidden name the version
// did not write still keeps the version.
TEST_F(FtpRotation, HiddenNamesAreSeenWhereAPlainListingLeavesThemOut) {
  ftptest::Vsftpd server;
  FTP_PEER_OR_SKIP(server);
  const std::string bk = server.root() + "/bk";
  ::mkdir(bk.c_str(), 0755);
  for (const char* name : {"new", "old2", "old1"}) {
    ::mkdir((bk + "/" + name).c_str(), 0755);
    testenv::WriteFile(bk + "/" + name + "/My_Backup.zip", "zip");
  }
  testenv::WriteFile(bk + "/old2/.hidden", "not the version's");
  ::mkdir((bk + "/.quillon-removed-bbbbbb").c_str(), 0755);
  FtpDestination(1, server.port());
  TestSet().CurrentItem.Destinations[1].FTPUser = "";
  TestSet().CurrentItem.Destinations[1].FTPFolder = bk;
  TestSet().CurrentItem.RotationType = 1;
  TestSet().CurrentDestination = 1;
  const std::vector<std::string> lines = {Line(bk + "/new", server.port(), "", "127.0.0.1", ""),
                                          Line(bk + "/old2", server.port(), "", "127.0.0.1", ""),
                                          Line(bk + "/old1", server.port(), "", "127.0.0.1", "")};
  EXPECT_EQ(Rotate(lines, 1), (std::vector<std::string> {lines[0], lines[1]})) << ReadLog();
  EXPECT_FALSE(testenv::Exists(bk + "/old1"));
  EXPECT_TRUE(testenv::Exists(bk + "/.quillon-removed-bbbbbb")) << "no record of this program folder names it";
  EXPECT_EQ(testenv::ReadFile(bk + "/old2/My_Backup.zip"), "zip");
  EXPECT_TRUE(Contains(ReadLog(), "it holds what the version did not write: .hidden")) << ReadLog();
}

// What a link still costs, as the README says: a version folder, or a
// folder of the version's, that is a link to an exact copy of what the
// version wrote is never entered where either listing tells it is a link
// (Unix listings with link marks; MLSD facts that say "link"), and the copy
// stays byte for byte. Where neither can tell (DOS listings, Unix listings
// without link marks, and no MLSD or one that tells what a link leads to)
// the copy is emptied through the link.
TEST_F(FtpRotation, ALinkToAnExactCopyCostsTheCopyOnlyWhereNoListingCanShowIt) {
  struct Row {
    std::vector<std::string> options;
    bool kept;
  };
  const Row rows[] = {
      {{"listing=unix"}, true},
      {{"listing=dos"}, false},
      {{"listing=hidelinks"}, false},
      {{"listing=unix", "mlsd=facts"}, true},
      {{"listing=dos", "mlsd=facts"}, true},
      {{"listing=hidelinks", "mlsd=facts"}, true},
      {{"listing=unix", "mlsd=follows"}, true},
      {{"listing=hidelinks", "mlsd=follows"}, false},
  };
  for (const Row& row : rows)
    for (const bool inner : {false, true}) {
      SCOPED_TRACE(row.options.back() + (row.options.size() > 1 ? " " + row.options.front() : std::string()) +
                   (inner ? ": a folder of the version" : ": the version folder"));
      FreshState();
      ftptest::QuirkFtpd server(row.options);
      FTP_PEER_OR_SKIP(server);
      const std::string root = server.root();
      ::mkdir((root + "/bk").c_str(), 0700);
      ::mkdir((root + "/copy").c_str(), 0700);
      MakeVersion(root, "new");
      FtpDestination(1, server.port());
      TestSet().CurrentItem.RotationType = 1;
      TestSet().CurrentDestination = 1;
      std::vector<std::string> lines = {Line("/bk/new", server.port(), server.password()),
                                        Line("/bk/old", server.port(), server.password())};
      if (!inner) {
        testenv::WriteFile(root + "/copy/My_Backup.zip", "zip");
        if (::symlink("../copy", (root + "/bk/old").c_str()) != 0) FAIL() << "symlink";
      } else {
        // A file per upload: the version wrote sub/a.txt; sub is a link.
        testenv::WriteFile(root + "/copy/a.txt", "abc");
        ::mkdir((root + "/bk/old").c_str(), 0700);
        if (::symlink("../../copy", (root + "/bk/old/sub").c_str()) != 0) FAIL() << "symlink";
        lines[1] = lines[1].substr(0, lines[1].size() - 5) + "|0|0|";
        ASSERT_FALSE(modGeneral::WriteVersionList(lines[1], modGeneral::VersionListText({{"/sub/a.txt", 3}})).failed());
      }
      const auto before = testfs::FilesBelow(root + "/copy");
      Rotate(lines, 1);
      EXPECT_EQ(testenv::Exists(root + (inner ? "/copy/a.txt" : "/copy/My_Backup.zip")), row.kept) << ReadLog();
      if (row.kept) {
        EXPECT_EQ(testfs::FilesBelow(root + "/copy"), before);
        EXPECT_EQ(testenv::ReadFile(root + (inner ? "/copy/a.txt" : "/copy/My_Backup.zip")), inner ? "abc" : "zip");
        // The link stays a link: under its name, or (the version folder)
        // aside under a removal name, as a version folder would go.
        EXPECT_TRUE(IsLink(root + (inner ? "/bk/old/sub" : "/bk/old"))) << ReadLog();
        const std::string received = server.Received();
        EXPECT_EQ(received.find("DELE"), std::string::npos) << received;
      }
      EXPECT_EQ(testenv::ReadFile(root + "/bk/new/My_Backup.zip"), "zip");
    }
}

// Where the server offers MLSD, an entry its two listings tell apart (its
// kind, its length, whether it is a link, whether it is there) proves
// nothing: the version keeps every file and its line, and the reason is the
// one the rotation gives.
TEST_F(FtpRotation, ListingsThatDisagreeKeepTheWholeVersion) {
  struct Row {
    const char* lie;
    const char* why;  // what the reason names
  } rows[] = {{"size", "src/a.txt"}, {"kind", "src/a.txt"}, {"link", "src/a.txt"}, {"absent", "src/extra.txt"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lie);
    FreshState();
    ftptest::QuirkFtpd server({"listing=unix", "mlsd=facts", std::string("mlsdlie=") + row.lie});
    FTP_PEER_OR_SKIP(server);
    const std::string v = server.root() + "/bk/v1";
    for (const auto& d : {server.root() + "/bk", v, v + "/src", server.root() + "/bk/new", server.root() + "/out"})
      ::mkdir(d.c_str(), 0700);
    const std::string a = v + "/src/a.txt";
    if (row.lie == std::string("size")) {
      testenv::WriteFile(a, "thirty bytes of the user's own");
    } else if (row.lie == std::string("kind")) {
      ::mkdir(a.c_str(), 0700);
      testenv::WriteFile(a + "/user.txt", "the user's");
    } else if (row.lie == std::string("link")) {
      testenv::WriteFile(server.root() + "/out/a.txt", "a");
      ASSERT_EQ(::symlink((server.root() + "/out/a.txt").c_str(), a.c_str()), 0);
    } else {
      testenv::WriteFile(a, "a");
      testenv::WriteFile(v + "/src/extra.txt", "the user's");
    }
    FtpDestination(1, server.port());
    TestSet().CurrentItem.RotationType = 1;
    TestSet().CurrentDestination = 1;
    auto line = [&](const std::string& folder) {
      return "FTP|quillon|" + modRegistry::ToggleCharHighBit(std::string(server.password())) + "|127.0.0.1|" +
             std::to_string(server.port()) + "|" + folder + "|" + folder + "/My_Backup.zip|2026-12-08 21:05:00|1|0|0|";
    };
    const std::vector<std::string> lines = {line("/bk/new"), line("/bk/v1")};
    ASSERT_FALSE(modGeneral::WriteVersionList(lines[1], modGeneral::VersionListText({{"/src/a.txt", 1}})).failed());
    const auto before = testfs::FilesBelow(v);
    TestSet().globalVersions = VersionArray(lines);
    TestSet().ProjectData = SetTextWith(lines);
    int quantity = 2;
    std::vector<engine::VersionLeft> left;
    engine::SyncVersions(TestSet(), TestSet().globalVersions, 1, quantity, TestSet().ProjectData, answerLimit, &left);
    EXPECT_EQ(quantity, 2);
    EXPECT_EQ(testfs::FilesBelow(v), before);
    if (row.lie == std::string("size")) {
      EXPECT_EQ(testenv::ReadFile(a), "thirty bytes of the user's own");
    }
    EXPECT_EQ(server.Received().find("DELE"), std::string::npos) << server.Received();
    const std::string status = engine::StatusWithVersionsLeft("Success", left);
    EXPECT_TRUE(Contains(status, "Versions not removed: 127.0.0.1 /bk/v1 (it holds what the version did not write: ") &&
                Contains(status, row.why))
        << status;
  }
}
