// The set catalogue: one row per set file, the loading of one set, and the
// file-view cache. Fixture set files are typed by hand with CR LF ends.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "berlin.h"
#include "common/patience.h"
#include "platform/SerialWriter.h"
#include "shell/SetCatalogue.h"
#include "shell_support.h"
#include "version_sync_standin.h"

using namespace shelltest;

namespace {

// Each test starts from FreshState with the clock fixed by SetUp. What the catalogue shows (rows,
// file list, buttons) is read back from m_view, and each rotation request from m_sync. m_cat is
// declared after m_view and m_sync, so both are built before it is given them; declaring it first
// would hand it unbuilt members.
class Catalogue : public testing::Test {
 protected:
  void SetUp() override {
    FreshState();
    BerlinTime::SetLocal(2026, 12, 9, 13, 0, 0);  // a Wednesday, after every fixture's start time
  }
  BerlinTime m_tz;
  RecordingView m_view;
  VersionSyncStandIn m_sync;
  SetCatalogue m_cat {m_view, m_sync};

  // Rows are numbered from 1 and FindRow gives 0 for no match, so a missing name fails here with
  // the name in the message.
  const BackupSetRow& row(const std::string& name) {
    const int i = m_cat.FindRow(name);
    EXPECT_NE(i, 0) << name;
    return m_cat.Row(i);
  }
};

// With no set file, LoadBackupSets(-1) lists nothing and loads nothing. The record's name set just
// before survives, so an empty folder does not clear the loaded set.
TEST_F(Catalogue, EmptyDataFolderListsNothingAndHidesTheFileView) {
  UseSets({});
  Sets().CurrentItem.ItemName = "before";
  m_cat.LoadBackupSets(-1);
  EXPECT_EQ(m_cat.RowCount(), 0);
  EXPECT_FALSE(m_view.fileViewVisible);
  EXPECT_EQ(Sets().CurrentItem.ItemName, "before");
}

// Four hand-typed sets are listed in name order and each row's seven columns are compared as text.
// Documents leads, so LoadBackupSets(-1) loads it.
TEST_F(Catalogue, RowsShowEveryColumnAndTheFirstSetIsLoaded) {
  UseSets({"Documents", "Photos", "Projects", "Reports"});
  m_cat.LoadBackupSets(-1);
  ASSERT_EQ(m_cat.RowCount(), 4);
  EXPECT_EQ(m_cat.Row(1).text, "Documents");

  // cols holds the seven column texts in order, cols[0] being sub-column 1; Photos and Reports,
  // with no last run, leave the second and seventh empty.
  struct Expect {
    const char* name;
    std::array<const char*, 7> cols;
  };
  const Expect expected[] = {
      {"Documents",
       {"Backup", "2026-12-08 10:00:04", "2026-12-10 10:00:00", "Local/LAN", "Success", "2026-11-02 09:15:00",
        "00:00:04"}},
      {"Photos", {"Backup", "", "2026-12-11 21:30:00", "FTP", "Never ran", "2026-11-20 18:40:00", ""}},
      {"Projects",
       {"Backup", "2026-12-05 07:30:12", "2026-12-20 07:30:00", "All (LAN, FTP)",
        "FAILURE Destination folder not found", "2026-10-01 08:00:00", "00:01:10"}},
      // Its mail subject holds "Type=2" and "Type=1": only the block's Type field names its kind.
      {"Reports", {"Restore", "", "", "All (Email)", "Unknown", "2026-11-11 11:11:11", ""}},
  };
  for (const auto& e : expected) {
    const auto& r = row(e.name);
    // sub is read from index 1, so column c is matched against cols[c - 1]; sub[0] is not checked
    // here.
    for (int c = 1; c <= 7; ++c)
      EXPECT_EQ(r.sub[static_cast<size_t>(c)], e.cols[static_cast<size_t>(c - 1)]) << e.name << " column " << c;
    // A set whose last run failed stands out, read from its file alone.
    EXPECT_EQ(r.red, std::string(e.name) == "Projects") << e.name;
  }

  // The first row's set is loaded, under its file's name.
  EXPECT_EQ(m_cat.SelectedSetName(), "Documents");
  // Row 1 is selected and its set becomes the current record, named after its file without the
  // .sbd.
  EXPECT_EQ(m_cat.SelectedSetIndex(), 1);
  EXPECT_EQ(Sets().CurrentItem.ItemName, "Documents");
  EXPECT_EQ(m_view.files, (std::vector<std::string> {"/home/user/Documents", "/home/user/notes.txt"}));
  // Documents has run, so Restore is on. The Projects load in the next tests shows a run alone is
  // not enough when no version line was kept.
  EXPECT_TRUE(m_view.buttons["go"]);
  EXPECT_TRUE(m_view.buttons["restore"]);
}

// The status a run writes into the row turns it red or back, at once; an
// invalid row stays red whatever is written.
TEST_F(Catalogue, AFailedRunStandsOutUntilALaterSuccess) {
  // zEmpty is a zero-length file, so its row is invalid from the build on.
  UseSets({"Documents", "Photos"});
  testenv::WriteFile(modGeneral::DataFolder() + "/zEmpty.sbd", "");
  m_cat.LoadBackupSets(-1);
  const int docs = m_cat.FindRow("Documents");
  const struct {
    const char* status;
    bool red;
  } steps[] = {{"FAILURE Destination 1 (FTP 127.0.0.1): Could not connect to 127.0.0.1", true},
               {"Running...", false},
               {"Success", false},
               {"FAILURE (CANCELLED)", true}};
  // Each status is written into the same Documents row in turn. Both FAILURE texts turn it red and
  // the other two clear it, so red follows the latest status.
  for (const auto& step : steps) {
    m_cat.SetSubItem(docs, kStatus, step.status);
    EXPECT_EQ(m_cat.Row(docs).red, step.red) << step.status;
  }
  // An invalid row's red does not come from its status: writing Success leaves it red.
  const int empty = m_cat.FindRow("zEmpty");
  m_cat.SetSubItem(empty, kStatus, "Success");
  EXPECT_TRUE(m_cat.Row(empty).red);
}

// name is passed so LoadBackup can fill it in, as FileViewCacheBytes shows; here it names
// Projects, the third row.
TEST_F(Catalogue, LoadBackupFillsTheRecordAndUnscramblesThePassword) {
  UseSets({"Documents", "Photos", "Projects"});
  m_cat.LoadBackupSets(-1);
  std::string name = "Projects";
  ASSERT_TRUE(m_cat.LoadBackup(false, name));
  const BackupItem& item = Sets().CurrentItem;
  // Loading by name also selects that set's row.
  EXPECT_EQ(m_cat.Selected(), 3);
  EXPECT_EQ(Sets().CurrentDestination, 2);
  // DestCount 3 with slots 1 to 3 read shows destinations are indexed from 1. Flags read as -1 for
  // on and 0 for off, as UseTimeStamp, Scheduler and the two FTPPassive values show.
  EXPECT_EQ(item.DestCount, 3);
  EXPECT_EQ(item.RotationType, 2);
  EXPECT_EQ(item.UseTimeStamp, -1);
  EXPECT_EQ(item.TimeStampInfo.KeepVersions, 5);
  EXPECT_EQ(item.SchedulerInfo.Scheduler, -1);
  EXPECT_EQ(item.SchedulerInfo.SAccurancy, 2);
  EXPECT_EQ(item.SchedulerInfo.Period, "5,20");
  EXPECT_EQ(item.Destinations[1].Type, 1);
  EXPECT_EQ(item.Destinations[2].LocalFolder, "/srv/backup/projects");
  EXPECT_EQ(item.Destinations[3].Type, 2);
  // The record holds the FTP password in clear after the load; the loop at the end checks that
  // text appears in no row.
  EXPECT_EQ(item.Destinations[3].FTPPass, "secret");
  EXPECT_EQ(item.Destinations[3].FTPPassive, 0);
  // globalfiles keeps slot 0 empty and ends with an empty entry, so the two paths sit at 1 and 2.
  EXPECT_EQ(Sets().globalfiles, (std::vector<std::string> {"", "/home/user/src", "/home/user/plans.odt", ""}));
  // ProjectData is the whole file as read, CR LF ends included.
  EXPECT_EQ(Sets().ProjectData, testenv::ReadFile(kSets + "/Projects.sbd"));
  EXPECT_FALSE(m_view.buttons["restore"]) << "it ran, but kept no version line";

  // A set that never ran cannot be restored.
  name = "Photos";
  ASSERT_TRUE(m_cat.LoadBackup(false, name));
  EXPECT_EQ(Sets().CurrentItem.Destinations[1].FTPPassive, -1);
  EXPECT_FALSE(m_view.buttons["restore"]);
  EXPECT_TRUE(m_view.buttons["go"]);
  // The password in clear reaches no row.
  for (int i = 1; i <= m_cat.RowCount(); ++i)
    for (const auto& s : m_cat.Row(i).sub) EXPECT_EQ(s.find("secret"), std::string::npos);
}

// An empty file gets a row but no set. The build marks it Unknown and Invalid file with no next
// run, and a load of it fails.
TEST_F(Catalogue, ZeroLengthFileIsARedRowAndCannotBeRun) {
  UseSets({"Documents"});
  testenv::WriteFile(modGeneral::DataFolder() + "/Empty.sbd", "");
  m_cat.LoadBackupSets(-1);
  const auto& r = row("Empty");
  EXPECT_TRUE(r.red);
  EXPECT_EQ(r.sub[kItemType], "Unknown");
  EXPECT_EQ(r.sub[kNextLocation], "Invalid file");
  EXPECT_EQ(r.sub[kNextRunTime], "");

  // The record is copied so its name can be compared after the failed load.
  const BackupItem before = Sets().CurrentItem;
  std::string name = "Empty";
  EXPECT_FALSE(m_cat.LoadBackup(false, name));
  // The failed load still flags the current record invalid, yet keeps the earlier set's name. The
  // row's item-type column turns from Unknown to Invalid file.
  EXPECT_EQ(Sets().CurrentItem.FileInvalid, -1);
  EXPECT_EQ(Sets().CurrentItem.ItemName, before.ItemName);
  EXPECT_EQ(row("Empty").sub[kItemType], "Invalid file");
  // Only Delete stays on, so a bad set can still be removed; the file view is emptied.
  EXPECT_FALSE(m_view.buttons["go"]);
  EXPECT_FALSE(m_view.buttons["restore"]);
  EXPECT_FALSE(m_view.buttons["settings"]);
  EXPECT_TRUE(m_view.buttons["delete"]);
  EXPECT_TRUE(m_view.files.empty());
}

// Junk and Lost are bad files typed by hand; Locked copies Documents but its read fails with EIO.
// All six still get rows, and Mail and Photos, sorted after the bad ones, keep their next run
// times.
TEST_F(Catalogue, CorruptFilesHideNoLaterSet) {
  UseSets({"Documents", "Junk", "Lost", "Mail", "Photos"});
  // A good set file that cannot be read counts as a bad one, not an empty one.
  const std::string locked = modGeneral::DataFolder() + "/Locked.sbd";
  testenv::WriteFile(locked, testenv::ReadFile(kSets + "/Documents.sbd"));
  platform::fileops::InjectFault("read", locked, EIO);
  m_cat.LoadBackupSets(-1);
  // Faults are cleared right after the build, so only the build meets the failed read.
  platform::fileops::ClearFaults();
  ASSERT_EQ(m_cat.RowCount(), 6);
  for (const char* bad : {"Junk", "Locked", "Lost"}) {
    const auto& r = row(bad);
    EXPECT_TRUE(r.red) << bad;
    EXPECT_EQ(r.sub[kItemType], "Unknown") << bad;
    EXPECT_EQ(r.sub[kNextLocation], "Invalid file") << bad;
    EXPECT_EQ(r.sub[kNextRunTime], "") << bad;
  }
  EXPECT_EQ(row("Mail").sub[kNextRunTime], "2026-12-10 06:00:00");
  EXPECT_EQ(row("Photos").sub[kNextRunTime], "2026-12-11 21:30:00");
  EXPECT_FALSE(row("Photos").red);
  // The build reports an error under its own name, logs three "does not fit" lines and a status
  // line naming Locked.sbd, and still lists every set.
  EXPECT_NE(LastErrorReport().find("frmMain.LoadBackupSets"), std::string::npos);
  int logged = 0;
  for (const auto& l : LogLines()) logged += l.find("does not fit") != std::string::npos;
  EXPECT_EQ(logged, 3);
  EXPECT_NE(StatusLog().find("Set file Locked.sbd"), std::string::npos);

  // Selecting a corrupt set leaves the loaded record as it was.
  const SetState before = Sets();
  std::string name = "Lost";
  EXPECT_FALSE(m_cat.LoadBackup(false, name));
  EXPECT_EQ(Sets().CurrentItem.ItemName, before.CurrentItem.ItemName);
  EXPECT_EQ(Sets().ProjectData, before.ProjectData);
  EXPECT_EQ(Sets().globalfiles, before.globalfiles);
  EXPECT_EQ(Sets().globalVersions, before.globalVersions);
  EXPECT_EQ(Sets().CurrentDestination, before.CurrentDestination);
  EXPECT_NE(LastErrorReport().find("frmMain.LoadBackup"), std::string::npos);
}

// Each case is Documents.sbd with one text swapped, checked first by the row build and then by a
// full load.
TEST_F(Catalogue, ValuesThatDoNotFit) {
  const std::string docs = testenv::ReadFile(kSets + "/Documents.sbd");
  // Only the first match of from is replaced. from must occur, since replace at npos throws
  // std::out_of_range.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string t = docs;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  struct Case {
    const char* name;
    std::string text;
    // Where rowInvalid is false, the build accepts the file and only the full load refuses it.
    bool rowInvalid;  // the row build rejects it
    bool loadFails;
    // An empty logged skips the log check for that case.
    const char* logged = "";  // the reason the log gives
  };
  // This case needs two edits, so it is built apart: time stamps turned on, and the first
  // Accurancy=1 (11 characters long) swapped for Accurancy=7.
  std::string stampedAt7 = with("UseTimeStamp=0", "UseTimeStamp=-1");
  stampedAt7.replace(stampedAt7.find("Accurancy=1"), 11, "Accurancy=7");
  // The leading \n makes Type= match only at a line start. Every load here fails. Only
  // zPassiveEmpty and zSchedulerUnclosed pass the row build.
  const Case cases[] = {
      {"zDestCount31", with("DestCount=1", "DestCount=31"), true, true},
      {"zSchedulerWord", with("Scheduler=-1", "Scheduler=yes"), true, true},
      {"zTypeWord", with("\nType=1", "\nType=one"), true, true},
      {"zPassiveEmpty", with("Type=1\r\nLocalFolder=/backup/docs", "Type=2\r\nFTPPassive="), false, true},
      {"zSchedulerUnclosed", with("</SCHEDULER>", "</SCHED>"), false, true},
      // A mode no run can follow is refused, not guessed at.
      {"zRotationThree", with("RotationType=1", "RotationType=3"), true, true, "RotationType 3 is neither 1 nor 2"},
      {"zRotationZero", with("RotationType=1", "RotationType=0"), true, true, "RotationType 0 is neither 1 nor 2"},
      {"zAccuracySeven", stampedAt7, true, true, "Accurancy 7 is not one of 0 to 3"},
  };
  // The names sort after "Photos", so the build loads Photos first.
  for (const auto& c : cases) {
    UseSets({"Photos"});
    testenv::WriteFile(modGeneral::DataFolder() + "/" + c.name + ".sbd", c.text);
    m_cat.LoadBackupSets(-1);
    EXPECT_EQ(row(c.name).red, c.rowInvalid) << c.name;
    std::string name = "Photos";
    // Photos is loaded first, so a refused load can be seen to keep it as the current set.
    ASSERT_TRUE(m_cat.LoadBackup(false, name));
    name = c.name;
    EXPECT_EQ(m_cat.LoadBackup(false, name), !c.loadFails) << c.name;
    // A refused load keeps Photos' name but flags the record invalid. An accepted one makes the
    // case's set current with FileInvalid 0.
    EXPECT_EQ(Sets().CurrentItem.ItemName, c.loadFails ? "Photos" : c.name) << c.name;
    EXPECT_EQ(Sets().CurrentItem.FileInvalid, c.loadFails ? -1 : 0) << c.name;
    if (*c.logged) {
      EXPECT_NE(StatusLog().find(std::string("Set file ") + c.name + ".sbd cannot be loaded: " + c.logged),
                std::string::npos)
          << c.name;
    }
  }
}

// Projects fills three destinations and a password, and Documents has one. Loading Documents after
// it must clear slots 2 to kMaxDestinations rather than keep Projects' settings.
TEST_F(Catalogue, ASetKeepsNothingOfTheSetLoadedBeforeIt) {
  UseSets({"Documents", "Projects"});
  m_cat.LoadBackupSets(-1);
  std::string name = "Projects";
  ASSERT_TRUE(m_cat.LoadBackup(false, name));
  ASSERT_EQ(Sets().CurrentItem.Destinations[3].FTPPass, "secret");
  name = "Documents";
  ASSERT_TRUE(m_cat.LoadBackup(false, name));
  const BackupItem& item = Sets().CurrentItem;
  // A default-built record gives the values nothing has been read into.
  const BackupItem fresh;
  for (int slot = 2; slot <= kMaxDestinations; ++slot) {
    const DestinationInfo& d = item.Destinations[static_cast<size_t>(slot)];
    EXPECT_EQ(d.Type, 0) << slot;
    EXPECT_EQ(d.LocalFolder, "") << slot;
    EXPECT_EQ(d.FTPHost, "") << slot;
    EXPECT_EQ(d.FTPPass, "") << slot;
  }
  // Its time stamps are off, so none of the settings read before stay.
  EXPECT_EQ(item.TimeStampInfo.KeepVersions, fresh.TimeStampInfo.KeepVersions);
  EXPECT_EQ(item.TimeStampInfo.DeleteBackups, fresh.TimeStampInfo.DeleteBackups);
}

TEST_F(Catalogue, ADestinationWithoutItsBlockOrAKnownTypeDoesNotLoad) {
  const std::string docs = testenv::ReadFile(kSets + "/Documents.sbd");
  auto with = [&](const std::string& from, const std::string& to) {
    std::string t = docs;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // block is where <DEST1> starts, so substr(0, block) drops that block and everything after it.
  const size_t block = docs.find("<DEST1>");
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  };
  // An opened block with no closing tag counts as no block. Raising DestCount to 2 asks for a
  // block the file lacks.
  const Case cases[] = {
      {"zNoBlock", docs.substr(0, block), "Destination 1 has no <DEST1> block"},
      {"zUnclosed", with("</DEST1>", ""), "Destination 1 has no <DEST1> block"},
      {"zSecondMissing", with("DestCount=1", "DestCount=2"), "Destination 2 has no <DEST2> block"},
      {"zTypeSeven", with("\nType=1", "\nType=7"), "Destination 1 has no Type 1, 2 or 3"},
      {"zTypeEmpty", with("\nType=1", "\nType="), "Destination 1 has no Type 1, 2 or 3"},
  };
  for (const auto& c : cases) {
    UseSets({"Photos"});
    testenv::WriteFile(modGeneral::DataFolder() + "/" + c.name + ".sbd", c.text);
    m_cat.LoadBackupSets(-1);
    std::string name = "Photos";
    ASSERT_TRUE(m_cat.LoadBackup(false, name));
    name = c.name;
    EXPECT_FALSE(m_cat.LoadBackup(false, name)) << c.name;
    // The set loaded before stays, its FTP server with it; the row is invalid.
    EXPECT_EQ(Sets().CurrentItem.ItemName, "Photos") << c.name;
    // Photos' FTP host survives, so the refused load wrote no destination into the record.
    EXPECT_EQ(Sets().CurrentItem.Destinations[1].FTPHost, "ftp.example.net") << c.name;
    EXPECT_EQ(Sets().CurrentItem.FileInvalid, -1) << c.name;
    EXPECT_TRUE(row(c.name).red) << c.name;
    EXPECT_EQ(row(c.name).sub[kItemType], "Invalid file") << c.name;
    EXPECT_FALSE(m_view.buttons["go"]) << c.name;
    EXPECT_NE(StatusLog().find(std::string("Set file ") + c.name + ".sbd cannot be loaded: " + c.reason),
              std::string::npos)
        << c.name;
  }
}

// Building the list loads Mail, which asks m_sync once with {3, 5}. Its file holds five version
// lines (the loop removes two to leave three), so the pair reads as three kept and five found.
TEST_F(Catalogue, RotationIsAskedForOnlyWhenMoreVersionsThanKept) {
  UseSets({"Mail"});
  m_cat.LoadBackupSets(-1);
  ASSERT_EQ(m_sync.Calls().size(), 1u);
  EXPECT_EQ(m_sync.Calls()[0], (std::pair<int, int> {3, 5}));

  // Three version lines are within what it keeps.
  std::string three = testenv::ReadFile(kSets + "/Mail.sbd");
  // Each pass removes that day's whole version line. Its length, CR LF included, is the next CR
  // LF's position plus 2 minus the line's start.
  for (int d : {2, 1}) {
    const std::string day = "2026-12-0" + std::to_string(d);
    size_t at = three.find("LAN|/backup/mail/" + day);
    three.erase(at, three.find("\r\n", at) + 2 - at);
  }
  testenv::WriteFile(modGeneral::DataFolder() + "/Mail.sbd", three);
  std::string name = "Mail";
  // With three lines the reload asks nothing more, so the count stays 1.
  ASSERT_TRUE(m_cat.LoadBackup(false, name));
  EXPECT_EQ(m_sync.Calls().size(), 1u);
}

// The load asks for the rotation but leaves the set file unchanged and writes no .bak copy.
TEST_F(Catalogue, ALoadOnlyAsksForTheRotationAndWritesNothing) {
  UseSets({"Mail"});
  const std::string before = testenv::ReadFile(modGeneral::DataFolder() + "/Mail.sbd");
  m_cat.LoadBackupSets(-1);
  EXPECT_EQ(Sets().CurrentItem.ItemName, "Mail");
  EXPECT_EQ(m_sync.Calls().size(), 1u);
  EXPECT_TRUE(m_sync.Rotated().empty()) << "the load runs no rotation itself";
  EXPECT_EQ(testenv::ReadFile(modGeneral::DataFolder() + "/Mail.sbd"), before);
  EXPECT_FALSE(testenv::Exists(modGeneral::DataFolder() + "/Mail.sbd.bak"));
}

// The cache holds each entry as the path and five | separators ending in CR LF, then an empty
// line. An empty list leaves only that CR LF.
TEST_F(Catalogue, FileViewCacheBytes) {
  UseSets({"Documents"});
  m_cat.LoadBackupSets(-1);
  // The cache is written on the set writer, unwaited.
  const std::string cache = modGeneral::DataFolder() + "/Documents.sfl";
  ASSERT_TRUE(platform::AwaitPath(cache, testenv::Patience()));
  EXPECT_EQ(testenv::ReadFile(cache), "/home/user/Documents|||||\r\n/home/user/notes.txt|||||\r\n\r\n");

  std::string set = testenv::ReadFile(kSets + "/Documents.sbd");
  // The +9 skips <FILES> (7 characters) and its CR LF (2), so the erase keeps the tag's line and
  // removes every entry up to </FILES>.
  const size_t from = set.find("<FILES>") + 9;
  set.erase(from, set.find("</FILES>") - from);
  testenv::WriteFile(modGeneral::DataFolder() + "/Documents.sbd", set);
  // An empty name is filled in by LoadBackup: with one set listed, it comes back as Documents.
  std::string name;
  ASSERT_TRUE(m_cat.LoadBackup(false, name));
  EXPECT_EQ(name, "Documents");
  ASSERT_TRUE(platform::AwaitPath(cache, testenv::Patience()));
  EXPECT_EQ(testenv::ReadFile(cache), "\r\n");
}

// The id is a 1-based row number; -1 loads the first row. Here 3 names no row of two, so both rows
// are listed, no set is loaded, nothing is selected and an error is reported.
TEST_F(Catalogue, AnIdThatNamesNoRowLoadsNothing) {
  UseSets({"Documents", "Photos"});
  m_cat.LoadBackupSets(3);
  EXPECT_EQ(m_cat.RowCount(), 2);
  EXPECT_EQ(Sets().CurrentItem.ItemName, "");
  EXPECT_EQ(m_cat.Selected(), 0);
  EXPECT_NE(LastErrorReport().find("frmMain.LoadBackupSets"), std::string::npos);

  m_cat.LoadBackupSets(2);
  EXPECT_EQ(Sets().CurrentItem.ItemName, "Photos");
  EXPECT_EQ(m_cat.SelectedSetIndex(), 2);
}

// Only regular files ending in lower-case .sbd and not starting with a dot are listed. The hidden
// file, the upper-case extension, the .bak and .sfl files and a folder named .sbd all stay out.
TEST_F(Catalogue, OnlyPlainSbdFilesAreListed) {
  UseSets({"Documents"});
  const std::string data = modGeneral::DataFolder();
  testenv::WriteFile(data + "/.hidden.sbd", testenv::ReadFile(kSets + "/Photos.sbd"));
  testenv::WriteFile(data + "/Upper.SBD", testenv::ReadFile(kSets + "/Photos.sbd"));
  testenv::WriteFile(data + "/Documents.sbd.bak", "x");
  testenv::WriteFile(data + "/Documents.sfl", "x");
  platform::fileops::MakeFolder(data + "/Folder.sbd");
  m_cat.LoadBackupSets(-1);
  ASSERT_EQ(m_cat.RowCount(), 1);
  EXPECT_EQ(m_cat.Row(1).text, "Documents");
}

}  // namespace
