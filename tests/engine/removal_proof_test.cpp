// Only what the program can prove it made is ever removed, at a folder
// destination and on FTP servers whatever their listings show: one table of
// what stands in a destination, rotated with keep 1, and each entry either
// removed by the rule or left byte for byte.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "common/test_set.h"
#include "storage/FtpVersionRemoval.h"
#include "storage/Journal.h"
#include "storage/VersionProof.h"
#include "engine/VersionRotation.h"
#include "engine_support.h"
#include "foundation/SetFile.h"
#include "foundation/VersionLines.h"
#include "foundation/modRegistry.h"
#include "ftp/ftp_support.h"
#include "platform/FileOps.h"

using namespace enginetest;

namespace {

struct Kind {
  const char* name;
  bool ftp;
  std::vector<std::string> options;  // of the scripted FTP peer (ftp_quirks.py)
};

// Every file and link below `root` with its bytes (a link by its target).
std::map<std::string, std::string> Contents(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const std::string& rel : testfs::FilesBelow(root)) {
    const std::string path = root + "/" + rel;
    struct stat st {};
    ::lstat(path.c_str(), &st);
    if (S_ISLNK(st.st_mode)) {
      char target[512] = {};
      out[rel] = "-> " + std::string(target, static_cast<size_t>(::readlink(path.c_str(), target, sizeof target - 1)));
    } else {
      out[rel] = testenv::ReadFile(path);
    }
  }
  return out;
}

class RemovalProof : public testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    FreshState();
    App().LoggingEnabled = true;
  }

  // The destination "bk" below `root` (a folder, or the server's root).
  void Destination(const std::string& root, int port, const std::string& password) {
    m_root = root;
    m_port = port;
    m_password = password;
    ::mkdir((root + "/bk").c_str(), 0700);
    BackupItem& item = TestSet().CurrentItem;
    DestinationInfo& d = item.Destinations[1];
    d.Type = GetParam().ftp ? 2 : 1;
    d.LocalFolder = root + "/bk";
    d.FTPHost = "127.0.0.1";
    d.FTPPort = std::to_string(port);
    d.FTPUser = "quillon";
    d.FTPFolder = "/bk";
    item.DestCount = 1;
    item.RotationType = 1;
    item.ItemName = "Docs";
    TestSet().CurrentDestination = 1;
  }
  // A line for the version folder `name` in "bk", one archive of `bytes`
  // or (compression "0") a file per upload.
  std::string Line(const std::string& name, long long bytes, const std::string& compression = "1") const {
    const std::string kb = platform::FormatNumber(static_cast<double>(bytes) / 1024.0);
    if (!GetParam().ftp) {
      const std::string folder = m_root + "/bk/" + name;
      return "LAN|" + folder + "|" + folder + "/My_Backup.zip|2026-12-08 21:05:00|" + kb + "|" + compression + "|0|";
    }
    const std::string folder = "/bk/" + name;
    return "FTP|quillon|" + modRegistry::ToggleCharHighBit(std::string(m_password)) + "|127.0.0.1|" +
           std::to_string(m_port) + "|" + folder + "|" + folder + "/My_Backup.zip|2026-12-08 21:05:00|" + kb + "|" +
           compression + "|0|";
  }
  void Version(const std::string& name, const std::string& archive = "zip") const {
    ::mkdir((m_root + "/bk/" + name).c_str(), 0700);
    testenv::WriteFile(m_root + "/bk/" + name + "/My_Backup.zip", archive);
  }
  std::vector<std::string> Rotate(const std::vector<std::string>& lines) {
    TestSet().globalVersions = VersionArray(lines);
    TestSet().ProjectData = SetTextWith(lines);
    int quantity = static_cast<int>(lines.size());
    std::string file = TestSet().ProjectData;
    modGeneral::SaveProject("Docs", file);
    engine::SyncVersions(TestSet(), TestSet().globalVersions, 1, quantity, TestSet().ProjectData,
                         std::chrono::seconds(2));
    std::vector<std::string> left;
    for (const auto& l : lines)
      if (Contains(TestSet().ProjectData, l + "\r\n")) left.push_back(l);
    return left;
  }
  // A peer of the row's kind, or none for a folder destination.
  std::unique_ptr<ftptest::QuirkFtpd> Peer(std::vector<std::string> more = {}) {
    if (!GetParam().ftp) return nullptr;
    std::vector<std::string> options = GetParam().options;
    options.insert(options.end(), more.begin(), more.end());
    return std::make_unique<ftptest::QuirkFtpd>(options);
  }

  std::string m_root, m_password;
  int m_port = 0;
};

// What stands in the destination, each with whether the rule removes it.
TEST_P(RemovalProof, OnlyWhatTheProgramProvesItMadeGoes) {
  auto server = Peer();
  std::string root = testenv::MakeScratchFolder("proof");
  if (server) {
    FTP_PEER_OR_SKIP(*server);
    root = server->root();
  }
  Destination(root, server ? server->port() : 0, server ? server->password() : "");
  // Elsewhere, each alone in its folder: a same-named archive and a
  // same-named file, of other lengths than the versions stored.
  ::mkdir((root + "/outside").c_str(), 0700);
  ::mkdir((root + "/elsewhere").c_str(), 0700);
  testenv::WriteFile(root + "/outside/My_Backup.zip", "elsewhere, not the version's");
  testenv::WriteFile(root + "/elsewhere/a.txt", "the user's a.txt");
  const std::string other = modGeneral::ProgramMark() == "0badc0de" ? "0badc0df" : "0badc0de";

  Version("new");
  // A version of this set: its line and its archive at the recorded length.
  Version("ours");
  // A version folder that is a link to elsewhere, holding a same-named archive.
  ASSERT_EQ(::symlink("../outside", (root + "/bk/linked").c_str()), 0);
  // A version written a file per upload whose subfolder is now a link.
  ::mkdir((root + "/bk/subs").c_str(), 0700);
  ASSERT_EQ(::symlink("../../elsewhere", (root + "/bk/subs/src").c_str()), 0);
  // A version whose archive is not the one it stored (another length).
  Version("grown", "zip, and more written since");
  // Lines of no version this program folder wrote: versions another program
  // folder made, or a lost program folder's, under the names of this set.
  Version("-2026_11_30- Docs", "their zip");
  // A folder of the user's named like a version.
  ::mkdir((root + "/bk/-2026_11_29- Docs").c_str(), 0700);
  testenv::WriteFile(root + "/bk/-2026_11_29- Docs/letter.doc", "the user's letter");
  // Leftovers no record or mark of this program folder names.
  for (const std::string& leftover : {std::string(".quillon-removed-abcdef"), ".quillon-removed-" + other + "-abcdef",
                                      ".quillon-partial-" + other + "-abcdef"}) {
    ::mkdir((root + "/bk/" + leftover).c_str(), 0700);
    testenv::WriteFile(root + "/bk/" + leftover + "/half.bin", "someone's half");
  }
  const std::vector<std::string> lines = {Line("new", 3), Line("ours", 3), Line("linked", 3), Line("subs", 0, "0"),
                                          Line("grown", 3)};
  ASSERT_FALSE(modGeneral::WriteVersionList(lines[3], modGeneral::VersionListText({{"/src/a.txt", 5}})).failed());
  std::map<std::string, std::string> before = Contents(root);
  before.erase("bk/ours/My_Backup.zip");

  const auto left = Rotate(lines);
  EXPECT_EQ(left, (std::vector<std::string> {lines[0], lines[2], lines[3], lines[4]})) << ReadLog();
  EXPECT_FALSE(testenv::Exists(root + "/bk/ours")) << ReadLog();
  EXPECT_EQ(Contents(root), before) << "everything else stays byte for byte\n" << ReadLog();
  // Rotated again, nothing more goes and the refusals stay.
  EXPECT_EQ(Rotate(left), left);
  EXPECT_EQ(Contents(root), before);
  const std::string where = GetParam().ftp ? "127.0.0.1 /bk/" : root + "/bk/";
  for (const char* kept : {"linked", "subs", "grown"})
    EXPECT_TRUE(Contains(ReadLog(), "Version not removed: " + where + kept)) << kept << "\n" << ReadLog();
}

// A removal that did not end is taken up at the next rotation, and counts
// as done only once the version is gone: on FTP its line stays until then.
TEST_P(RemovalProof, AStalledRemovalIsTakenUpAndEndedLater) {
  auto server = Peer({"silent=DELE"});
  std::string root = testenv::MakeScratchFolder("stall");
  if (server) {
    FTP_PEER_OR_SKIP(*server);
    root = server->root();
  }
  Destination(root, server ? server->port() : 0, server ? server->password() : "");
  Version("new");
  Version("old");
  const std::vector<std::string> lines = {Line("new", 3), Line("old", 3)};
  // A folder's removal name is proof enough for the rest to go.
  const std::string removed = GetParam().ftp
                                  ? "Version removed: 127.0.0.1 /bk/old"
                                  : "Removed what was left of a removed version: " + root + "/bk/.quillon-removed-";
  if (!server) platform::fileops::InjectFault("remove", root + "/bk", EIO);
  auto left = Rotate(lines);
  platform::fileops::ClearFaults();
  EXPECT_FALSE(Contains(ReadLog(), removed)) << ReadLog();
  EXPECT_FALSE(testenv::Exists(root + "/bk/old"));
  std::vector<std::string> aside;
  for (const auto& f : testfs::FilesBelow(root + "/bk"))
    if (f.rfind(".quillon-removed-", 0) == 0) aside.push_back(f);
  ASSERT_EQ(aside.size(), 1u) << "the version waits under its removal name";
  // An FTP removal keeps its line until the version is gone; a folder's
  // line went when the set was saved, its removal name proving the rest.
  EXPECT_EQ(left.size(), GetParam().ftp ? 2u : 1u);

  left = Rotate(left);
  EXPECT_EQ(left, std::vector<std::string> {lines[0]});
  EXPECT_EQ(testfs::FilesBelow(root + "/bk"), std::vector<std::string> {"new/My_Backup.zip"}) << ReadLog();
  EXPECT_TRUE(Contains(ReadLog(), removed)) << ReadLog();
}

// A removal record an earlier build kept beside the line's list is taken
// up as it was; none is written any more.
class FtpRemovalRecord : public RemovalProof {};

TEST_P(FtpRemovalRecord, AnEarlierBuildsRecordIsTakenUp) {
  auto server = Peer({});
  FTP_PEER_OR_SKIP(*server);
  const std::string root = server->root();
  Destination(root, server->port(), server->password());
  Version("new");
  Version("old");
  const std::vector<std::string> lines = {Line("new", 3), Line("old", 3)};
  const std::string aside = storage::FtpRemovalName();
  ASSERT_EQ(::rename((root + "/bk/old").c_str(), (root + "/bk/" + aside).c_str()), 0);
  ASSERT_FALSE(modGeneral::WriteRemovalRecord(lines[1], "/bk/" + aside).failed());

  EXPECT_EQ(Rotate(lines), std::vector<std::string> {lines[0]}) << ReadLog();
  EXPECT_EQ(testfs::FilesBelow(root + "/bk"), std::vector<std::string> {"new/My_Backup.zip"}) << ReadLog();
  EXPECT_EQ(modGeneral::ReadRemovalRecord(lines[1]), "");
}

// A removal's record a cut left after the set was saved without its line:
// the folder aside goes by its proof; one holding a file of the user's
// stays whole, its record kept and named.
TEST_P(FtpRemovalRecord, ACutRemovalWhoseLineIsGoneGoesByItsProof) {
  auto server = Peer({});
  FTP_PEER_OR_SKIP(*server);
  const std::string root = server->root();
  Destination(root, server->port(), server->password());
  for (const bool usersFile : {false, true}) {
    SCOPED_TRACE(usersFile ? "a file of the user's aside" : "the version alone aside");
    Version("new");
    Version("old");
    storage::JournalRecord record;
    record.step = storage::JournalStep::Remove;
    record.place = {.kind = storage::JournalPlace::Kind::Ftp,
                    .folder = "/bk",
                    .host = "127.0.0.1",
                    .port = std::to_string(server->port()),
                    .user = "quillon"};
    record.set = "Docs";
    record.version = "old";
    record.aside = storage::FtpRemovalName();
    record.own = Line("old", 3);
    ASSERT_EQ(storage::WhatVersionWrote(record.own, "/bk/old", record.ownWrote), "");
    ASSERT_EQ(::rename((root + "/bk/old").c_str(), (root + "/bk/" + record.aside).c_str()), 0);
    if (usersFile) testenv::WriteFile(root + "/bk/" + record.aside + "/letter.txt", "the user's");
    platform::Failure why;
    auto journal = storage::Journal::Begin(record, why);
    ASSERT_TRUE(journal) << why.what;
    journal->Leave();

    EXPECT_EQ(Rotate({Line("new", 3)}), std::vector<std::string> {Line("new", 3)});
    if (usersFile) {
      EXPECT_EQ(testfs::FilesBelow(root + "/bk"),
                (std::vector<std::string> {record.aside + "/My_Backup.zip", record.aside + "/letter.txt",
                                           "new/My_Backup.zip"}));
      EXPECT_EQ(storage::Journal::All().size(), 1u);
      EXPECT_TRUE(Contains(ReadLog(), "set aside as /bk/" + record.aside + ", is kept")) << ReadLog();
    } else {
      EXPECT_EQ(testfs::FilesBelow(root + "/bk"), std::vector<std::string> {"new/My_Backup.zip"}) << ReadLog();
      EXPECT_TRUE(storage::Journal::All().empty());
      EXPECT_TRUE(Contains(ReadLog(), "Removed what was left of a removed version")) << ReadLog();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ftp, FtpRemovalRecord, testing::Values(Kind {"pyftpdlib", true, {}}),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Destinations, RemovalProof,
                         testing::Values(Kind {"folder", false, {}}, Kind {"pyftpdlib", true, {}},
                                         Kind {"unix_without_link_marks", true, {"listing=hidelinks"}},
                                         Kind {"dos", true, {"listing=dos"}}),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
