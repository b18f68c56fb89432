/*
 * Checks the text edits that record a backup run in a set's text: single key values, source lines
 * in FILES with their date and size, and lines in VERSIONS, as well as the row of the set list
 * shown for a set. Most tests build a CRLF text by hand or read a fixture, make one edit, and
 * search the result for the exact lines expected. ReplaceProjectValues is checked as a whole on a
 * SetState, first on failure and then on success. Failure reports are checked to leave archive
 * passwords out.
 */
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/test_set.h"
#include "common/testenv.h"
#include "foundation/BackupItem.h"
#include "foundation/ErrorIn.h"
#include "foundation/SetFile.h"
#include "foundation/SetText.h"
#include "foundation/modRegistry.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "set_fixture.h"

using namespace modGeneral;
namespace fo = platform::fileops;

namespace {

// Folder of the fixture sets, fixed at build time by the QUILLON_FIXTURES macro.
const std::string kFixtures = QUILLON_FIXTURES;

class SetTextTest : public settest::SetCase {
 protected:
  // Reads one fixture file whole, keeping its CRLF line ends, so edits can be compared byte for
  // byte.
  static std::string fixture(const char* name) { return testenv::ReadFile(kFixtures + "/" + name); }
};

// The set text of a set with one source folder and an exclude mask below it.
const std::string kItem2 =
    "<STATS>\r\nRan=0\r\nStatus=Never ran\r\nCurrentDestination=1\r\n</STATS>\r\n\r\n<GENERAL>\r\n"
    "Exclude=/home/u/data/cache\r\nLastFolder=\r\nAccurancy=9\r\n</GENERAL>\r\n\r\n<TIMESTAMP>\r\nAccurancy=1\r\n"
    "</TIMESTAMP>\r\n\r\n<SCHEDULER>\r\nSAccurancy=0\r\n</SCHEDULER>\r\n\r\n<FILES>\r\n/home/u/data\r\n/d/ab\r\n"
    "</FILES>\r\n\r\n<VERSIONS>\r\n</VERSIONS>\r\n\r\n";

}  // namespace

// A missing key gives the input back unchanged. Duration ends up as the last STATS line after the
// first call, and the second call replaces that value in place, so the old one is gone.
TEST_F(SetTextTest, ReplaceValueEditsOneLineOrReturnsTheInput) {
  const std::string t = fixture("new-empty.sbd");
  EXPECT_EQ(ReplaceValue(t, "NoSuchKey", "x"), t);

  std::string d = ReplaceValue(t, "Duration", "00:01:02");
  EXPECT_NE(d.find("CurrentDestination=1\r\nDuration=00:01:02\r\n</STATS>\r\n"), std::string::npos);
  d = ReplaceValue(d, "Duration", "00:00:05");
  EXPECT_NE(d.find("\r\nDuration=00:00:05\r\n</STATS>"), std::string::npos);
  EXPECT_EQ(d.find("00:01:02"), std::string::npos);

  // Only a line that starts with the key itself matches, so SAccurancy keeps 0 while Accurancy
  // takes 3.
  std::string a = ReplaceValue(t, "Accurancy", "3");
  EXPECT_NE(a.find("\r\nAccurancy=3\r\n"), std::string::npos);
  EXPECT_NE(a.find("\r\nSAccurancy=0\r\n"), std::string::npos);

  // A value cannot forge the key after it.
  std::string s = ReplaceValue(t, "Status", "FAILURE x\r\nCurrentDestination=99");
  // CR and LF in the value each become a space, so the forged text stays inside the Status line
  // and CurrentDestination still reads 1.
  EXPECT_NE(s.find("\r\nStatus=FAILURE x  CurrentDestination=99\r\n"), std::string::npos);
  EXPECT_EQ(ExtractItem(s, "CurrentDestination"), "1");

  // When the key's line has no CRLF after it, or the text uses bare LF, the text comes back
  // unchanged rather than half edited.
  for (std::string broken : {std::string("A=1\r\nStatus=x"), std::string("A=1\nStatus=x\n")})
    EXPECT_EQ(ReplaceValue(broken, "Status", "y"), broken);
}

// Source lines are matched whole. The Exclude line that starts with the same path is untouched,
// and /d/a does not match the line /d/ab, so that text comes back as it was. The date and size are
// joined to the path with tabs.
TEST_F(SetTextTest, ReplaceFileValueTakesTheExactFilesLine) {
  std::string r = ReplaceFileValue(kItem2, "/home/u/data", 46365.5, 1234);
  EXPECT_NE(r.find("\r\n/home/u/data\t46365.5\t1234\r\n"), std::string::npos);
  EXPECT_NE(r.find("Exclude=/home/u/data/cache\r\n"), std::string::npos);
  EXPECT_EQ(ReplaceFileValue(kItem2, "/d/a", 1, 2), kItem2);
  // A line that already carries a date and a size gets both replaced.
  std::string again = ReplaceFileValue(r, "/home/u/data", 2, 3);
  EXPECT_NE(again.find("\r\n/home/u/data\t2\t3\r\n"), std::string::npos);
}

// Each case starts from a VERSIONS section holding the stored lines and checks the whole text
// after AddVersion. A stored line with the same archive path is replaced; otherwise the new line
// goes on top. LAN lines carry the archive path as their third field, FTP lines as their seventh,
// after the account fields.
TEST_F(SetTextTest, AddVersionReplacesOnlyTheSameStoredArchive) {
  auto lan = [](const std::string& folder, const std::string& archive, const char* when) {
    return "LAN|" + folder + "|" + archive + "|" + when + "|1|1|0|";
  };
  auto ftp = [](const std::string& folder, const char* when) {
    return "FTP|u|\xF0|h|21|" + folder + "|" + folder + "/x.zip|" + when + "|1|1|0|";
  };
  struct Case {
    const char* name;
    std::vector<std::string> stored;
    std::string added;
    std::vector<std::string> expected;  // the section's lines, newest first
  } cases[] = {
      {"none", {}, lan("/b/t1", "/b/t1/x.zip", "d1"), {lan("/b/t1", "/b/t1/x.zip", "d1")}},
      {"same place", {lan("/b/", "/b/x.zip", "d1")}, lan("/b/", "/b/x.zip", "d2"), {lan("/b/", "/b/x.zip", "d2")}},
      {"new folder",
       {lan("/b/t1", "/b/t1/x.zip", "d1")},
       lan("/b/t2", "/b/t2/x.zip", "d2"),
       {lan("/b/t2", "/b/t2/x.zip", "d2"), lan("/b/t1", "/b/t1/x.zip", "d1")}},
      {"ftp account, new folder",
       {ftp("/bk/t1", "d1")},
       ftp("/bk/t2", "d2"),
       {ftp("/bk/t2", "d2"), ftp("/bk/t1", "d1")}},
      {"ftp same archive", {ftp("/bk", "d1")}, ftp("/bk", "d2"), {ftp("/bk", "d2")}},
  };
  for (auto& c : cases) {
    std::string text = "<FILES>\r\n</FILES>\r\n\r\n<VERSIONS>\r\n";
    for (const auto& v : c.stored) text += v + "\r\n";
    text += "</VERSIONS>\r\n";
    std::string out = AddVersion(text, c.added, c.stored);
    std::string want = "<FILES>\r\n</FILES>\r\n\r\n<VERSIONS>\r\n";
    for (const auto& v : c.expected) want += v + "\r\n";
    want += "</VERSIONS>\r\n";
    EXPECT_EQ(out, want) << c.name;
  }
}

// Every line equal to v is removed, both copies of it, while the line that only starts with v and
// goes on with x stays. An empty line to delete changes nothing.
TEST_F(SetTextTest, DeleteVersionRemovesWholeLines) {
  const std::string v = "LAN|/b/t1|/b/t1/x.zip|d|0|1|0|";
  const std::string text =
      "<FILES>\r\n" + v + "x\r\n</FILES>\r\n<VERSIONS>\r\n" + v + "\r\nLAN|other\r\n" + v + "\r\n</VERSIONS>\r\n";
  EXPECT_EQ(DeleteVersion(text, v), "<FILES>\r\n" + v + "x\r\n</FILES>\r\n<VERSIONS>\r\nLAN|other\r\n</VERSIONS>\r\n");
  EXPECT_EQ(DeleteVersion(text, ""), text);
}

// A LAN line holds type, folder, archive path, date, size, compression, protection and archive
// password. A doubled slash in the folder collapses, and protection adds .bf to the archive name.
// The size is counted in units of 1024, so 2048 gives 2 and 512 gives 0.5, and a time of 00:00:00
// writes the date alone.
TEST_F(SetTextTest, VersionLinesOfBothKinds) {
  BackupItem item;
  item.ZIPName = "Docs.zip";
  item.Compression = 1;
  item.ProtectData = 1;
  item.BFPassword = "pw";
  item.ActiveDestination.LocalFolder = "/backup//-2026_12_09- Docs";
  EXPECT_EQ(LanVersionLine(item, {2026, 12, 9, 21, 5, 0}, 2048),
            "LAN|/backup/-2026_12_09- Docs|/backup/-2026_12_09- Docs/Docs.zip.bf|2026-12-09 21:05:00|2|1|1|pw");
  item.ProtectData = 0;
  item.ActiveDestination.LocalFolder = "/backup/";
  EXPECT_EQ(LanVersionLine(item, {2026, 12, 9, 0, 0, 0}, 512), "LAN|/backup/|/backup/Docs.zip|2026-12-09|0.5|1|0|pw");
  // The destination fields are type, an empty one, host, user, password, folder and port. The FTP
  // line puts user, password, host and port before the folder, and the password A appears as 0xC1,
  // its high bit flipped.
  item.ActiveDestination = {2, "", "h", "u", "A", "/bk/t1", "21"};
  EXPECT_EQ(FtpVersionLine(item, {2026, 12, 9, 0, 0, 0}, 0),
            "FTP|u|\xC1|h|21|/bk/t1|/bk/t1/Docs.zip|2026-12-09|0|1|0|pw");

  // A line break in a folder or password cannot start a second version
  // line, and a "|" cannot start another field.
  item.ActiveDestination.LocalFolder = "/b\r\nLAN|/x";
  item.BFPassword = "p\nw";
  // CR and LF become spaces and a pipe in the folder becomes %7C, both in the folder field and in
  // the archive path built from it.
  EXPECT_EQ(LanVersionLine(item, {2026, 12, 9, 0, 0, 0}, 0),
            "LAN|/b  LAN%7C/x|/b  LAN%7C/x/Docs.zip|2026-12-09|0|1|0|p w|%");
}

// Builds a source folder holding a 5-byte file with a set date, a sparse 3 GiB file, and a
// subfolder with files of 3 and 4 bytes and its own date; gone.txt is listed but never created.
TEST_F(SetTextTest, ReplaceProjectValuesRecordsTheDelivery) {
  std::string dir = testenv::MakeScratchFolder("src");
  testenv::WriteFile(dir + "/a.txt", "12345");
  ASSERT_EQ(testenv::Run("touch -d '2026-12-01 12:00:00 UTC' " + testenv::Quote(dir + "/a.txt")), 0);
  ASSERT_EQ(testenv::Run("truncate -s 3G " + testenv::Quote(dir + "/big.bin")), 0);
  ASSERT_EQ(::mkdir((dir + "/fold").c_str(), 0700), 0);
  testenv::WriteFile(dir + "/fold/x", "123");
  testenv::WriteFile(dir + "/fold/y", "4567");
  ASSERT_EQ(testenv::Run("touch -d '2026-11-30 08:00:00 UTC' " + testenv::Quote(dir + "/fold")), 0);
  SetState& s = TestSet();
  const std::string files =
      "<FILES>\r\n" + dir + "/a.txt\r\n" + dir + "/gone.txt\r\n" + dir + "/big.bin\r\n" + dir + "/fold\r\n</FILES>";
  const std::string base =
      "<STATS>\r\nLastRunTime=\r\nRan=0\r\nStatus=Never ran\r\nCurrentDestination=1\r\n</STATS>\r\n"
      "<GENERAL>\r\nLastFolder=\r\n</GENERAL>\r\n" +
      files + "\r\n<VERSIONS>\r\n</VERSIONS>\r\n";
  // globalfiles lists the same sources as FILES. CurrentDestination 2 differs from the stored 1,
  // so the test can see whether the run's destination gets written.
  s.globalfiles = {dir + "/a.txt", dir + "/gone.txt", dir + "/big.bin", dir + "/fold"};
  s.CurrentItem.ZIPName = "Docs.zip";
  s.CurrentItem.ActiveDestination.Type = 1;
  s.CurrentItem.ActiveDestination.LocalFolder = "/b/t1";
  s.CurrentItem.LastFolder = "t1";
  s.CurrentDestination = 2;

  s.ProjectData = base;
  // On failure the run time, Ran, Status and Duration are written, but CurrentDestination,
  // LastFolder, FILES and VERSIONS stay as they were.
  ReplaceProjectValues(s, "FAILURE x", "00:00:03", false, 100);
  EXPECT_EQ(s.ProjectData,
            "<STATS>\r\nLastRunTime=2026-12-09 10:00:00\r\nRan=-1\r\nStatus=FAILURE x\r\nCurrentDestination=1\r\n"
            "Duration=00:00:03\r\n</STATS>\r\n<GENERAL>\r\nLastFolder=\r\n</GENERAL>\r\n" +
                files + "\r\n<VERSIONS>\r\n</VERSIONS>\r\n");

  s.ProjectData = base;
  // The text never decides: a failure whose reason ends in "Success" (a
  // folder of that name) records no version.
  ReplaceProjectValues(s, "FAILURE /b/Success", "", false, 2048);
  // Only the success flag counts: with false, no version line is added and LastFolder stays empty.
  EXPECT_NE(s.ProjectData.find("<VERSIONS>\r\n</VERSIONS>"), std::string::npos);
  EXPECT_NE(s.ProjectData.find("LastFolder=\r\n"), std::string::npos);

  s.ProjectData = base;
  // On success destination 2 and last folder t1 are stored, each source line gets its date and
  // byte size, and a version line is added.
  ReplaceProjectValues(s, "Success", "", true, 2048);
  EXPECT_NE(s.ProjectData.find("CurrentDestination=2\r\n"), std::string::npos);
  EXPECT_NE(s.ProjectData.find("LastFolder=t1\r\n"), std::string::npos);
  // The date is stored as the day number from ToVbDate, written with FormatNumber; a source that
  // does not exist gets 0 for both the date and the size.
  const double day = platform::ToVbDate({2026, 12, 1, 12, 0, 0});
  EXPECT_NE(s.ProjectData.find(dir + "/a.txt\t" + platform::FormatNumber(day) + "\t5\r\n"), std::string::npos);
  EXPECT_NE(s.ProjectData.find(dir + "/gone.txt\t0\t0\r\n"), std::string::npos);
  EXPECT_NE(s.ProjectData.find(dir + "/big.bin\t"), std::string::npos);
  // 3 GiB is 3221225472 bytes, more than a signed 32-bit size can hold, and it is written in full.
  EXPECT_NE(s.ProjectData.find("\t3221225472\r\n"), std::string::npos);
  // A folder source records the folder's own date and the size of its files.
  const double folderDay = platform::ToVbDate({2026, 11, 30, 8, 0, 0});
  // The folder's size is 3 + 4 = 7, the sum of its two files.
  EXPECT_NE(s.ProjectData.find(dir + "/fold\t" + platform::FormatNumber(folderDay) + "\t7\r\n"), std::string::npos);
  // The version line has size 2048 / 1024 = 2, compression and protection 0, and an empty
  // password.
  EXPECT_NE(s.ProjectData.find("<VERSIONS>\r\nLAN|/b/t1|/b/t1/Docs.zip|2026-12-09 10:00:00|2|0|0|\r\n"),
            std::string::npos);

  // An e-mail delivery records the run but no version line.
  s.ProjectData = base;
  // Type 1 gives LAN lines and type 2 gives FTP ones; type 3 is the delivery the comment above
  // names.
  s.CurrentItem.ActiveDestination.Type = 3;
  ReplaceProjectValues(s, "Success", "", true, 0);
  EXPECT_NE(s.ProjectData.find("<VERSIONS>\r\n</VERSIONS>"), std::string::npos);
  EXPECT_NE(s.ProjectData.find("Status=Success\r\n"), std::string::npos);
}

// A password that cannot go into a version line ends the edit with an error report naming the
// function, and VERSIONS stays empty.
TEST_F(SetTextTest, AnUnstorableFtpPasswordIsReportedAndAddsNoVersionLine) {
  SetState& s = TestSet();
  s.ProjectData = fixture("new-empty.sbd");
  s.CurrentDestination = 2;
  s.CurrentItem.ZIPName = "Docs.zip";
  s.CurrentItem.ActiveDestination = {2, "", "h", "u", "\xED\x8D\x8A", "/bk", "21"};  // scrambles to CR LF
  ReplaceProjectValues(s, "Success", "", true, 10);
  EXPECT_NE(LastErrorReport().find("modGeneral.ReplaceProjectValues"), std::string::npos);
  EXPECT_NE(s.ProjectData.find("\r\nStatus=Success\r\nCurrentDestination=2\r\n"), std::string::npos)
      << "the edits before the failure stay";
  EXPECT_NE(s.ProjectData.find("<VERSIONS>\r\n</VERSIONS>"), std::string::npos);
}

// The fixture is made LF-only, written as set Empty and read back with ReadSetText. The run must
// still find its keys, and SaveProject must write CRLF line ends, so no blank line is left as a
// bare LF pair.
TEST_F(SetTextTest, AnLfOnlySetTakesTheRunAndIsSavedWithCrLf) {
  std::string lf = fixture("new-empty.sbd");
  // Erasing one byte at each CRLF removes the CR and keeps the LF.
  for (size_t p; (p = lf.find("\r\n")) != std::string::npos;) lf.erase(p, 1);
  fo::WriteWhole(SetFilePath("Empty"), lf, 0600);
  SetState& s = TestSet();
  s.ProjectData = ReadSetText("Empty");
  s.CurrentItem.ActiveDestination.Type = 1;
  s.CurrentItem.ActiveDestination.LocalFolder = "/b";
  s.CurrentItem.ZIPName = "Docs.zip";
  ReplaceProjectValues(s, "Success", "00:00:01", true, 10);
  SaveProject("Empty", s.ProjectData);
  std::string saved = testenv::ReadFile(SetFilePath("Empty"));
  EXPECT_NE(saved.find("\r\nStatus=Success\r\nCurrentDestination=1\r\nDuration=00:00:01\r\n</STATS>\r\n"),
            std::string::npos);
  EXPECT_NE(saved.find("<VERSIONS>\r\nLAN|/b|/b/Docs.zip|"), std::string::npos);
  EXPECT_EQ(saved.find("\n\n"), std::string::npos);
}

namespace {
// A fake view that records what UpdateBackupSetRow writes: the columns by number, the file lines
// in order, and a count of redraws. selected answers whether the list has a chosen row.
class RowView : public SetRowView {
 public:
  bool selected = true;
  std::map<int, std::string> columns;
  std::vector<std::string> files;
  int redraws = 0;
  bool HasSelectedRow() const override { return selected; }
  void SetColumn(int c, const std::string& t) override { columns[c] = t; }
  void ClearFileView() override { files.clear(); }
  void AddFileLine(const std::string& l) override { files.push_back(l); }
  void RedrawFileView() override { ++redraws; }
};
}  // namespace

// The set file R has a blank line in FILES. The row shows run time, destination type, status and
// duration in columns 2, 4, 5 and 7. The file view loses its stale line, lists each non-blank
// FILES line as stored, and is redrawn once.
TEST_F(SetTextTest, UpdateBackupSetRowShowsTheSavedSources) {
  fo::WriteWhole(SetFilePath("R"), "<STATS>\r\n</STATS>\r\n<FILES>\r\n/a\t1\t2\r\n\r\n/b\r\n</FILES>\r\n", 0600);
  SetState& s = TestSet();
  s.CurrentItem.ItemName = "R";
  s.CurrentItem.Destinations[2].Type = 2;
  s.CurrentDestination = 2;
  RowView view;
  view.files = {"stale"};
  ASSERT_TRUE(UpdateBackupSetRow(view, s, "Success", "00:00:09"));
  EXPECT_EQ(view.columns[2], "2026-12-09 10:00:00");
  EXPECT_EQ(view.columns[4], "FTP");
  EXPECT_EQ(view.columns[5], "Success");
  EXPECT_EQ(view.columns[7], "00:00:09");
  EXPECT_EQ(view.files, (std::vector<std::string> {"/a\t1\t2", "/b"}));
  EXPECT_EQ(view.redraws, 1);

  // A set that goes to all its destinations names them all, as the list does.
  s.CurrentItem.RotationType = 2;
  s.CurrentItem.DestCount = 3;
  s.CurrentItem.Destinations[1].Type = 1;
  s.CurrentItem.Destinations[3].Type = 1;
  RowView all;
  ASSERT_TRUE(UpdateBackupSetRow(all, s, "Success", ""));
  EXPECT_EQ(all.columns[4], "All (LAN, FTP)");

  RowView none;
  // Without a selected row the call returns false and sets no column.
  none.selected = false;
  EXPECT_FALSE(UpdateBackupSetRow(none, s, "Success", ""));
  EXPECT_TRUE(none.columns.empty());
}

// A failed ReplaceValue or SaveProject writes an error report, and neither the stored BFPassword
// nor a new value for it may appear there.
TEST_F(SetTextTest, FailureReportsNeverCarryTheArchivePassword) {
  const std::string broken = "A=1\r\nBFPassword=s3cret\r\nStatus=x";
  EXPECT_EQ(ReplaceValue(broken, "Status", "y"), broken);
  ASSERT_FALSE(LastErrorReport().empty());
  EXPECT_EQ(LastErrorReport().find("s3cret"), std::string::npos);
  // Clears the last report, so the next check reads only what the next call reports.
  ResetErrorState();
  // The key's line has no CRLF after it, so this call fails and writes a report.
  EXPECT_EQ(ReplaceValue("A=1\r\nBFPassword=old", "BFPassword", "n3w"), "A=1\r\nBFPassword=old");
  EXPECT_EQ(LastErrorReport().find("n3w"), std::string::npos);

  std::string data = "<GENERAL>\r\nBFPassword=s3cret\r\n</GENERAL>\r\n";
  // An injected EIO on write makes SaveProject fail for file P.
  fo::InjectFault("write", SetFilePath("P"), EIO);
  SaveProject("P", data);
  ASSERT_FALSE(LastErrorReport().empty());
  EXPECT_EQ(LastErrorReport().find("s3cret"), std::string::npos);
}
