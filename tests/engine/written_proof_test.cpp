// A version is proved by what it wrote and when: a folder of the version's
// name holding the same names at the same lengths, written there at another
// time (by a copy of this program folder, by a user), is no version of the
// line, and nothing is written into it, set aside or removed. A link where a
// version's folder, subfolder or file should be is never walked through:
// what it leads to, outside the destination, stays as it is. Folder and FTP
// alike: pyftpdlib, whose MLSD gives each file's modify fact, and vsftpd,
// which gives no MLSD but answers MDTM.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/fs_helpers.h"
#include "common/patience.h"
#include "engine/TimeStampName.h"
#include "foundation/SetFile.h"
#include "foundation/VersionLines.h"
#include "ftp/ftp_support.h"
#include "platform/BelowFolder.h"
#include "platform/Checkpoint.h"
#include "platform/FileOps.h"
#include "platform/ProgramFolder.h"
#include "run_support.h"

using namespace runtest;

namespace {

enum class Peer { None, PyFtpd, Vsftpd };

struct Kind {
  const char* name;
  Peer peer;
  bool ftp() const { return peer != Peer::None; }
};

// Every file and link below `root`: a file's bytes, a link's target after
// "-> "; no link followed.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const std::string& f : testfs::FilesBelow(root)) {
    const std::string path = root + "/" + f;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
      out[f] = "-> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else {
      out[f] = testenv::ReadFile(path);
    }
  }
  return out;
}

class WrittenProof : public RunFixture, public testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    m_home = std::getenv("QUILLON_HOME");
    m_dest = Dest("shared");
  }
  void TearDown() override {
    UseProgramFolder(m_home);
    RunFixture::TearDown();
  }

  // The set of one destination, dated by the day, delivered as plain
  // copies; for FTP, to the server's bk (vsftpd: an anonymous log-in,
  // which names folders by where they lie).
  void Install() {
    SetPlan s = GetParam().ftp() ? FtpSet() : BasicSet(m_dest);
    s.accuracy = engine::kAccuracyDay;
    s.pattern = engine::TimeStampPattern(s.accuracy).at(0);
    s.keep = 30;
    InstallSet(s);
    m_name = engine::TimeStampFolderName(s.pattern, s.accuracy, "Docs", kRunTime);
    m_version = (GetParam().ftp() ? Root() + "/bk" : m_dest) + "/" + m_name;
    m_where = m_dest;
    if (m_server) {
      UseLocalFtp(1, m_server->port(), m_server->password());
      m_where = "/bk on 127.0.0.1";
    } else if (m_vsftpd) {
      UseLocalFtp(1, m_vsftpd->port(), "");
      DestinationInfo& d = TestSet().CurrentItem.Destinations[1];
      d.FTPUser = "";
      d.FTPFolder = Root() + "/bk";
      m_where = d.FTPFolder + " on 127.0.0.1";
    }
  }
  std::string Root() const { return m_server ? m_server->root() : m_vsftpd ? m_vsftpd->root() : std::string(); }

  // The program folder runs use from now on; the set as its file holds it.
  void UseProgramFolder(const std::string& home) {
    ::setenv("QUILLON_HOME", home.c_str(), 1);
    platform::ResetProgramFolderCache();
    TestSet().ProjectData = modGeneral::ReadSetText("Docs");
    TestSet().globalVersions = VersionArray(VersionLines(TestSet().ProjectData));
  }

  // A server's modify fact (or MDTM) tells the second: a copy written
  // later is written in a later one.
  void NextSecond() {
    if (!GetParam().ftp()) return;
    const std::time_t now = std::time(nullptr);
    ASSERT_TRUE(testenv::PollUntil([&] { return std::time(nullptr) > now; }, testenv::Patience(),
                                   std::chrono::milliseconds(20)));
  }

  void StartPeer() {
    if (GetParam().peer == Peer::PyFtpd) {
      m_server.emplace();
      ASSERT_TRUE(m_server->ok()) << m_server->reason();
    } else if (GetParam().peer == Peer::Vsftpd) {
      m_vsftpd.emplace();
      ASSERT_TRUE(m_vsftpd->ok()) << m_vsftpd->reason();
    }
    if (GetParam().ftp()) ::mkdir((Root() + "/bk").c_str(), 0777);
  }

  std::vector<std::string> Lines() { return VersionLines(modGeneral::ReadSetText("Docs")); }

  std::string m_home;
  std::string m_dest;
  std::optional<ftptest::PyFtpd> m_server;
  std::optional<ftptest::Vsftpd> m_vsftpd;
  std::string m_name, m_version, m_where;
};

// Copies A and B of one program folder after the first delivery of the
// day. A delivers again the same day, the same names at the same lengths,
// and replaces its own version by its proof (which the rename into place
// kept true). B, still holding the first delivery's line, finds A's
// folder: not its version, so B writes nothing, sets nothing aside and
// removes nothing, and says so naming the folder.
TEST_P(WrittenProof, ACopysLaterVersionIsNotTheOthersToReplace) {
  StartPeer();
  Install();
  Run();
  ASSERT_TRUE(lastRunOK) << lastStatusText;
  const std::string copy = m_base + "/the copy";
  ASSERT_TRUE(testfs::CopyTree(m_home, copy));
  const std::vector<std::string> firstLines = Lines();

  NextSecond();
  testenv::WriteFile(m_src + "/a.txt", "LOWER CASE NAME");  // the same length
  platform::SetNow({2026, 12, 8, 21, 7, 0});
  Run();
  ASSERT_TRUE(lastRunOK) << lastStatusText << "\n" << ReadLog();
  const auto written = Tree(m_version);
  ASSERT_EQ(written.at(m_src.substr(1) + "/a.txt"), "LOWER CASE NAME");

  UseProgramFolder(copy);
  ASSERT_EQ(Lines(), firstLines);
  NextSecond();
  testenv::WriteFile(m_src + "/a.txt", "lower-case-name");
  platform::SetNow({2026, 12, 8, 21, 8, 0});
  Run();
  EXPECT_FALSE(lastRunOK);
  EXPECT_TRUE(Contains(StoredStatus("Docs"), engine::StandingFolderText(m_name, m_where, "")))
      << StoredStatus("Docs") << "\n" << ReadLog();
  EXPECT_EQ(Lines(), firstLines);
  EXPECT_TRUE(Tree(m_version) == written) << ReadLog();
  for (const std::string& n : Names(GetParam().ftp() ? Root() + "/bk" : m_dest))
    EXPECT_TRUE(n == m_name || n.rfind(".quillon-partial-", 0) == 0) << n;
}

INSTANTIATE_TEST_SUITE_P(Kinds, WrittenProof,
                         testing::Values(Kind {"Folder", Peer::None}, Kind {"Ftp", Peer::PyFtpd},
                                         Kind {"Vsftpd", Peer::Vsftpd}),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// The table below on a folder and on a server with MLSD.
class StandingVersionProof : public WrittenProof {};

enum class Stands { OtherTime, Shorter, Longer, LinkAsVersion, LinkAsSubfolder, LinkAsFile };

struct StandsRow {
  const char* what;
  Stands stands;
  const char* says;  // what the run's status names, beside the folder
};

// The set's version of the day, as a user or another run left it, and the
// next delivery of the day, which may replace only its own version whole:
// each refused, the version as it stands, and what a link leads to
// (outside the destination) untouched. A version whose list recorded no
// times is still proved by its lengths and replaced.
TEST_P(StandingVersionProof, WhatStandsAtTheVersionsNameIsProvedWithoutFollowingALink) {
  StartPeer();
  const std::string a = "/a.txt", deep = "/sub/deep.bin";
  const StandsRow rows[] = {
      {"the same length, written at another time", Stands::OtherTime, "written there at another time"},
      {"a file shorter", Stands::Shorter, "a.txt"},
      {"a file longer", Stands::Longer, "a.txt"},
      {"a link as the version folder", Stands::LinkAsVersion, ""},
      {"a link as a subfolder", Stands::LinkAsSubfolder, "sub"},
      {"a link as a file", Stands::LinkAsFile, "a.txt"},
  };
  int n = 0;
  for (const StandsRow& r : rows) {
    SCOPED_TRACE(r.what);
    FreshState();
    platform::fileops::RemoveTree(modGeneral::DataFolder() + "/versions");
    platform::SetNow(kRunTime);
    testenv::WriteFile(m_src + "/a.txt", "lower case name");
    Install();
    platform::fileops::RemoveTree(m_version);
    Run();
    ASSERT_TRUE(lastRunOK) << lastStatusText;
    const std::string below = m_version + m_src;
    // The user's folder elsewhere, a copy of what the version holds.
    const std::string elsewhere = m_base + "/elsewhere " + std::to_string(++n);
    platform::fileops::RemoveTree(elsewhere);
    ASSERT_TRUE(testfs::CopyTree(r.stands == Stands::LinkAsVersion ? m_version : below, elsewhere));
    switch (r.stands) {
      case Stands::OtherTime:
        NextSecond();
        testenv::WriteFile(below + a + ".new", "LOWER CASE NAME");
        ASSERT_EQ(::rename((below + a + ".new").c_str(), (below + a).c_str()), 0);
        break;
      case Stands::Shorter: testenv::WriteFile(below + a, "lower"); break;
      case Stands::Longer: testenv::WriteFile(below + a, "lower case name, and more"); break;
      case Stands::LinkAsVersion:
        platform::fileops::RemoveTree(m_version);
        ASSERT_EQ(::symlink(elsewhere.c_str(), m_version.c_str()), 0);
        break;
      case Stands::LinkAsSubfolder:
        platform::fileops::RemoveTree(below + "/sub");
        ASSERT_EQ(::symlink((elsewhere + "/sub").c_str(), (below + "/sub").c_str()), 0);
        break;
      case Stands::LinkAsFile:
        ASSERT_EQ(::unlink((below + a).c_str()), 0);
        ASSERT_EQ(::symlink((elsewhere + a).c_str(), (below + a).c_str()), 0);
        break;
    }
    const auto standing = Tree(m_version);
    const auto outside = Tree(elsewhere);
    const auto lines = Lines();

    testenv::WriteFile(m_src + "/a.txt", "a newer name 15");
    platform::SetNow({2026, 12, 8, 21, 9, 0});
    Run();
    EXPECT_FALSE(lastRunOK) << ReadLog();
    EXPECT_TRUE(Contains(StoredStatus("Docs"), m_name)) << StoredStatus("Docs");
    EXPECT_TRUE(Contains(StoredStatus("Docs"), r.says)) << StoredStatus("Docs") << "\n" << ReadLog();
    EXPECT_TRUE(Tree(m_version) == standing) << ReadLog();
    EXPECT_TRUE(Tree(elsewhere) == outside);
    EXPECT_EQ(Lines(), lines);
    platform::fileops::RemoveFile(m_version);
  }

  // A list of an earlier build, lengths alone.
  SCOPED_TRACE("a list without times");
  FreshState();
  platform::fileops::RemoveTree(modGeneral::DataFolder() + "/versions");
  platform::SetNow(kRunTime);
  testenv::WriteFile(m_src + "/a.txt", "lower case name");
  Install();
  platform::fileops::RemoveTree(m_version);
  Run();
  ASSERT_TRUE(lastRunOK) << lastStatusText;
  ASSERT_EQ(Lines().size(), 1u);
  const std::string list = modGeneral::VersionListPath(Lines()[0]);
  std::string text = testenv::ReadFile(list);
  ASSERT_NE(text.find(" @"), std::string::npos) << text;
  std::string plain;
  for (size_t at = 0; at < text.size();) {
    const size_t stamp = text.find(" @", at);
    if (stamp == std::string::npos) {
      plain += text.substr(at);
      break;
    }
    plain += text.substr(at, stamp - at);
    at = text.find('\r', stamp);
  }
  testenv::WriteFile(list, plain);
  NextSecond();
  testenv::WriteFile(m_src + "/a.txt", "a newer name 15");
  platform::SetNow({2026, 12, 8, 21, 9, 0});
  Run();
  EXPECT_TRUE(lastRunOK) << lastStatusText << "\n" << ReadLog();
  EXPECT_EQ(testenv::ReadFile(m_version + m_src + "/a.txt"), "a newer name 15");
}

INSTANTIATE_TEST_SUITE_P(Kinds, StandingVersionProof,
                         testing::Values(Kind {"Folder", Peer::None}, Kind {"Ftp", Peer::PyFtpd}),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// Without time stamps the copies are moved over the destination's own: a
// folder of it replaced by a link to a folder of the user's elsewhere is
// never written through. The delivery fails naming the link; the user's
// folder keeps its files and gets none.
TEST_F(RunFixture, CopiesAreNeverMovedThroughALinkInTheDestination) {
  const std::string dest = Dest("plain");
  SetPlan s = BasicSet(dest);
  s.useTimeStamp = 0;
  InstallSet(s);
  Run();
  ASSERT_TRUE(lastRunOK) << lastStatusText;
  const std::string sub = dest + m_src + "/sub";
  const std::string users = m_base + "/users folder";
  testfs::MakeFile(users + "/deep.bin", "the user's own file");
  testfs::MakeFile(users + "/notes.txt", "the user's notes");
  platform::fileops::RemoveTree(sub);
  ASSERT_EQ(::symlink(users.c_str(), sub.c_str()), 0);
  const auto before = Tree(users);

  testenv::WriteFile(m_src + "/sub/deep.bin", "a newer deep file");
  platform::SetNow({2026, 12, 8, 21, 9, 0});
  Run();
  EXPECT_FALSE(lastRunOK);
  EXPECT_TRUE(Contains(StoredStatus("Docs"), sub)) << StoredStatus("Docs") << "\n" << ReadLog();
  EXPECT_TRUE(Tree(users) == before);

  // The walking helper itself: a link in any place below the root is
  // named, never entered.
  struct stat st {};
  EXPECT_EQ(platform::fileops::StatBelow(dest, m_src.substr(1) + "/sub/deep.bin", st), ELOOP);
  EXPECT_EQ(platform::fileops::StatBelow(dest, m_src.substr(1) + "/sub", st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(platform::fileops::StatBelow(dest, m_src.substr(1) + "/a.txt", st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// A copy the working folder no longer holds at the length this delivery
// wrote stops the delivery before the folder takes the version's name, and
// the reason gives both lengths.
TEST_F(RunFixture, AWorkingFolderCopyOfAnotherLengthIsNamedWithBothLengths) {
  const std::string dest = Dest("cut");
  const std::pair<const char*, const char*> rows[] = {{"lower", "is 5 bytes"}, {"lower case name, and more", "is 25 bytes"}};
  for (const auto& [bytes, says] : rows) {
    SCOPED_TRACE(bytes);
    FreshState();
    InstallSet(BasicSet(dest));
    platform::SetCheckpointHook([&, bytes = std::string(bytes)](const char* at) {
      if (std::string(at) != "delivered") return;
      for (const std::string& n : Names(dest))
        if (n.rfind(".quillon-partial-", 0) == 0) testenv::WriteFile(dest + "/" + n + m_src + "/a.txt", bytes);
    });
    Run();
    platform::SetCheckpointHook({});
    EXPECT_FALSE(lastRunOK);
    EXPECT_TRUE(Contains(StoredStatus("Docs"), "a.txt " + std::string(says) + ", not the 15 bytes the version wrote"))
        << StoredStatus("Docs");
    EXPECT_TRUE(VersionLines(modGeneral::ReadSetText("Docs")).empty());
  }
}

}  // namespace
