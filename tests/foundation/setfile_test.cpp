/*
 * Tests how set files are written, saved and read back in the data folder. Each case starts from
 * the fixed clock and time zone of SetCase and then deletes the data folder, so WriteProject and
 * SaveProject must create it again. Written sets are compared byte for byte with hand-written
 * fixture files, and saves are run against injected file-operation faults. The readers ExtractItem
 * and ReadVersions get hand-built texts. Nodes stands in for the source tree view and feeds
 * WriteProject its checked and unchecked paths.
 */
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/fs_helpers.h"
#include "common/testenv.h"
#include "foundation/BackupItem.h"
#include "foundation/ErrorIn.h"
#include "foundation/SetFile.h"
#include "foundation/modRegistry.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "set_fixture.h"

using namespace modGeneral;
namespace fo = platform::fileops;

namespace {

const std::string kFixtures = QUILLON_FIXTURES;

class Nodes : public SourceNodesView {
 public:
  std::vector<std::pair<bool, std::string>> nodes;
  int Count() const override { return static_cast<int>(nodes.size()); }
  // Indexes run from 1 to Count, so node i is element i - 1 of the vector.
  bool Checked(int i) const override { return nodes[static_cast<size_t>(i - 1)].first; }
  std::string Text(int i) const override { return nodes[static_cast<size_t>(i - 1)].second; }
};

class SetFileTest : public settest::SetCase {
 protected:
  void SetUp() override {
    SetCase::SetUp();
    // Removing the whole data folder means no set from an earlier case remains, and folder
    // creation is exercised every time.
    fo::RemoveTree(DataFolder());
  }

  static BackupItem baseItem(const std::string& name) {
    BackupItem w;
    w.ItemName = name;
    w.Include = "*.*";
    w.ExcludeFolders = -1;
    w.Compression = 1;
    w.ZIPName = "Docs.zip";
    w.Quality = "5";
    w.TimeStampInfo.Accurancy = 1;
    w.TimeStampInfo.TimeStampFormat = "-yyyy_mm_dd-";
    w.TimeStampInfo.KeepVersions = 3;
    w.SchedulerInfo.StartDate = "2026-12-09";
    w.SchedulerInfo.StartTime = "10:00:00";
    w.SchedulerInfo.Repeat = -1;
    return w;
  }
};

const std::string kPassword = "pässwort-ъč";

}  // namespace

TEST_F(SetFileTest, WriteProjectMatchesTheHandWrittenFixtures) {
  WriteProject(baseItem("Empty"), Nodes {});
  // An empty Nodes view must produce exactly new-empty.sbd, which the writer tests also use as
  // their base text.
  EXPECT_EQ(testenv::ReadFile(SetFilePath("Empty")), testenv::ReadFile(kFixtures + "/new-empty.sbd"));

  BackupItem w = baseItem("Mixed");
  w.Exclude = "*.tmp;*.bak";
  w.UseTimeStamp = -1;
  w.ProtectData = 1;
  w.BFPassword = "s3cret";
  w.ZIPName = "Mixed.zip";
  w.SchedulerInfo.Scheduler = -1;
  w.TimeStampInfo.Accurancy = 3;
  w.TimeStampInfo.TimeStampFormat = "-yyyy_mm_dd-#hh_nn";
  w.DestCount = 4;
  w.RotationType = 2;
  w.Destinations[1].Type = 1;
  w.Destinations[1].LocalFolder = "/backup/lan";
  auto& ftp = w.Destinations[2];
  ftp.Type = 2;
  ftp.FTPHost = "ftp.example";
  ftp.FTPPort = "21";
  ftp.FTPUser = "bob";
  ftp.FTPPass = kPassword;
  ftp.FTPFolder = "/bk";
  ftp.FTPPassive = -1;
  auto& mail = w.Destinations[3];
  mail.Type = 3;
  mail.EmailID = "bob@example.org";
  mail.Subject = "Backup";
  mail.Body = "Files attached";
  Nodes nodes;
  nodes.nodes = {{true, "/home/u/docs"}, {false, "/home/u/skipped"}, {true, "/home/u/notes.txt"}};
  WriteProject(w, nodes);
  EXPECT_EQ(testenv::ReadFile(SetFilePath("Mixed")), testenv::ReadFile(kFixtures + "/new-mixed.sbd"));
  EXPECT_EQ(w.Destinations[2].FTPPass, kPassword) << "the record keeps the clear password";

  struct stat st {};
  ASSERT_EQ(::stat(SetFilePath("Mixed").c_str(), &st), 0);
  // The set file is written 0600 and the data folder 0700, since the set holds passwords.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(DataFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SetFileTest, ScrambledPasswordRoundTripsAndUnchangedSaveIsByteIdentical) {
  std::string fixture = testenv::ReadFile(kFixtures + "/new-mixed.sbd");
  fo::WriteWhole(SetFilePath("Mixed"), fixture, 0600);
  std::string text = ReadSetText("Mixed");
  ASSERT_EQ(text, fixture);
  size_t dest2 = text.find("<DEST2>");
  std::string pass = ExtractItem(text.substr(dest2), "FTPPass");
  // The value read from the DEST2 block, passed through ToggleCharHighBit, must give back the
  // original non-ASCII password.
  EXPECT_EQ(modRegistry::ToggleCharHighBit(pass), kPassword);

  std::string data = text;
  SaveProject("Mixed", data);
  EXPECT_EQ(testenv::ReadFile(SetFilePath("Mixed")), fixture);
  EXPECT_EQ(testenv::ReadFile(SetFilePath("Mixed") + ".bak"), fixture);
  struct stat st {};
  ASSERT_EQ(::stat((SetFilePath("Mixed") + ".bak").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the copy holds the same passwords";
  // SaveProject appends a CR LF when writing, as the save of "newer" in the next test shows, so
  // the caller's copy is the fixture without its last two bytes.
  EXPECT_EQ(data, fixture.substr(0, fixture.size() - 2)) << "the caller's text loses one CR LF";
}

TEST_F(SetFileTest, SaveNeverLeavesATornOrEmptyFile) {
  const std::string path = SetFilePath("S");
  fo::WriteWhole(path, "old\r\n", 0600);
  // "fsync" fails with the temporary already written: it must go too.
  for (const char* op : {"write", "fsync", "rename"}) {
    // Each fault in turn must leave the previous content in place and leave a report naming
    // modGeneral.SaveProject in LastErrorReport.
    fo::InjectFault(op, path, ENOSPC);
    std::string data = "new\r\n";
    SaveProject("S", data);
    fo::ClearFaults();
    EXPECT_EQ(testenv::ReadFile(path), "old\r\n") << op;
    EXPECT_NE(LastErrorReport().find("modGeneral.SaveProject"), std::string::npos);
  }
  // A backup copy that cannot be written is reported; the save still lands.
  ::mkdir((path + ".bak").c_str(), 0700);
  std::string data = "newer";
  // A folder named S.sbd.bak blocks the backup copy, yet the new text still lands with CR LF
  // appended.
  SaveProject("S", data);
  EXPECT_EQ(testenv::ReadFile(path), "newer\r\n");
  // Only the set and its backup may remain, so no temporary file outlives a failed or a successful
  // save.
  for (const auto& name : testfs::NamesIn(DataFolder())) EXPECT_TRUE(name == "S.sbd" || name == "S.sbd.bak") << name;
}

TEST_F(SetFileTest, LineBreaksInValuesCannotForgeKeysOrLines) {
  BackupItem w = baseItem("Forged");
  w.Exclude = "*.tmp\r\nZIPName=evil.zip";
  w.BFPassword = "pw\nDestCount=9";
  w.DestCount = 2;
  w.Destinations[1].Type = 1;
  w.Destinations[1].LocalFolder = "/b\r\n</DEST1>";
  w.Destinations[2].Type = 3;
  w.Destinations[2].Body = "hi\r\nType=1";
  Nodes nodes;
  nodes.nodes = {{true, "/home/u/a\r\n/etc"}};
  WriteProject(w, nodes);
  const std::string text = ReadSetText("Forged");
  ASSERT_FALSE(text.empty());
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"Exclude", "*.tmp  ZIPName=evil.zip"}, {"ZIPName", "Docs.zip"},
      {"BFPassword", "pw DestCount=9"},       {"DestCount", "2"},
      {"LocalFolder", "/b  </DEST1>"},
  };
  // Every CR and every LF in a value is written as one space, so "\r\n" becomes two spaces and no
  // value can start a line of its own.
  for (const auto& c : cases) EXPECT_EQ(ExtractItem(text, c.key), c.value) << c.key;
  // The DEST2 block is found by its tag on a line of its own, so a forged closing tag inside DEST1
  // cannot move it.
  const size_t dest2 = text.find("\r\n<DEST2>\r\n");
  ASSERT_NE(dest2, std::string::npos);
  EXPECT_EQ(ExtractItem(text.substr(dest2), "Type"), "3");
  EXPECT_EQ(ExtractItem(text.substr(dest2), "Body"), "hi  Type=1");
  EXPECT_NE(text.find("<FILES>\r\n/home/u/a  /etc\r\n</FILES>\r\n"), std::string::npos);
}

TEST_F(SetFileTest, RefusedNamesWriteNothing) {
  for (std::string bad : {std::string(""), std::string("a/b"), std::string("."), std::string(".."), std::string("a\tb"),
                          std::string("../x"), std::string(245, 'n')}) {
    // Each refused name must fail validation and make both save paths write nothing, which the
    // empty data folder below confirms; 245 bytes is one too many.
    EXPECT_FALSE(ValidSetName(bad)) << bad;
    std::string data = "x";
    SaveProject(bad, data);
    BackupItem w = baseItem(bad);
    WriteProject(w, Nodes {});
  }
  EXPECT_TRUE(testfs::NamesIn(DataFolder()).empty());
  EXPECT_FALSE(testenv::Exists(DataFolder() + "/../x.sbd"));
  EXPECT_TRUE(ValidSetName(std::string(244, 'n')));
  EXPECT_TRUE(ValidSetName("My Backup (2)"));
}

TEST_F(SetFileTest, TheLongestNameLeavesRoomForEveryFileNamedAfterIt) {
  // ValidSetName accepts kMaxSetNameBytes and refuses one byte more. The writes below show that
  // every file named by adding a suffix to such a name, up to RESTORE.lst, can still be created.
  const std::string name(kMaxSetNameBytes, 'n');
  ASSERT_TRUE(ValidSetName(name));
  for (int i = 0; i < 2; ++i) {  // the second save keeps a .sbd.bak copy
    std::string data = "<STATS>\r\n</STATS>";
    SaveProject(name, data);
  }
  EXPECT_TRUE(testenv::Exists(DataFolder() + "/" + name + ".sbd.bak"));
  for (const char* suffix : {"RESTORE.lst", ".lst", ".sfl"}) {
    testenv::WriteFile(DataFolder() + "/" + name + suffix, "x");
    EXPECT_TRUE(testenv::Exists(DataFolder() + "/" + name + suffix)) << suffix;
  }
  EXPECT_FALSE(ValidSetName(name + "n"));
}

TEST_F(SetFileTest, UnstorablePasswordsAndOverfullSetsWriteNothing) {
  BackupItem w = baseItem("Bad");
  w.DestCount = 1;
  w.Destinations[1].Type = 2;
  w.Destinations[1].FTPPass = "\xED\x8D\x8A";  // scrambles to CR LF inside
  const platform::Failure refused = WriteProject(w, Nodes {});
  // WriteProject returns a Failure with code 5 and a reason instead of writing the set.
  EXPECT_EQ(refused.code, 5);
  EXPECT_EQ(refused.what, "The FTP password cannot be stored in a set file");
  w.Destinations[1].FTPPass = "ok";
  w.DestCount = 31;
  // A DestCount of 31 is refused too, and the still empty folder shows that neither attempt wrote
  // a file.
  WriteProject(w, Nodes {});
  EXPECT_TRUE(testfs::NamesIn(DataFolder()).empty());
}

TEST_F(SetFileTest, LfOnlyFilesReadWithCrLf) {
  fo::WriteWhole(SetFilePath("L"), "<STATS>\nStatus=Never ran\n</STATS>\n", 0600);
  // LF-only line ends come back as CR LF, while a missing set and a name that climbs out of the
  // data folder both read as empty text.
  EXPECT_EQ(ReadSetText("L"), "<STATS>\r\nStatus=Never ran\r\n</STATS>\r\n");
  EXPECT_EQ(ReadSetText("missing"), "");
  EXPECT_EQ(ReadSetText("../L"), "");
}

TEST_F(SetFileTest, ExtractItemReadsKeysAtLineStarts) {
  struct Case {
    const char* text;
    const char* key;
    const char* value;
  } cases[] = {
      {"Body=x=y\r\n", "Body", "x=y"},
      {"A=1\r\nA=2\r\n", "A", "1"},
      {"BFPassword=aZIPName=x\r\nZIPName=real.zip\r\n", "ZIPName", "real.zip"},
      {"ItemType=0\r\nType=2\r\n", "Type", "2"},
      {"A=1\r\nB=2", "B", ""},
      {"", "A", ""},
      {"A=1\r\n", "Missing", ""},
  };
  // A key matches only at a line start and only on a line ended by CR LF. The first match wins,
  // and the value runs to the line end, keeping any further "=" signs.
  for (const auto& c : cases) EXPECT_EQ(ExtractItem(c.text, c.key), c.value) << c.text << " / " << c.key;
}

TEST_F(SetFileTest, ReadVersionsKeepsOnlyItsOwnSection) {
  EXPECT_EQ(ReadVersions(DataFolder() + "/none.sbd"), "");
  fo::WriteWhole(SetFilePath("N"), testenv::ReadFile(kFixtures + "/new-empty.sbd"), 0600);
  EXPECT_EQ(ReadVersions(SetFilePath("N")), "<VERSIONS>\r\n\r\n</VERSIONS>");
  fo::WriteWhole(SetFilePath("T"),
                 "<GENERAL>\r\nExclude=<VERSIONS>\r\n</GENERAL>\r\n<FILES>\r\n</FILES>\r\n<versions>\r\nL1\r\nL2\r\n"
                 "</VERSIONS>\r\n",
                 0600);
  // The start tag matches regardless of case and only at a line start, so the tag inside Exclude's
  // value is skipped; the result gains an extra CR LF before the closing tag.
  EXPECT_EQ(ReadVersions(SetFilePath("T")), "<versions>\r\nL1\r\nL2\r\n\r\n</VERSIONS>");
}
