/*
 * Tests the editor's rules against a freshly reset app state with the default messages and an
 * emptied data folder. It covers set-name proposals and validation, the overlap check for new
 * sources with its messages, and the summary text. It also covers copying the schedule and
 * time-stamp pages into a BackupItem, start times moved ahead of a fixed clock, and the per-page
 * checks with their exact messages. SetUp runs before each test, so files touched by one test
 * never reach the next.
 */
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "common/testenv.h"
#include "editor/EditorValues.h"
#include "foundation/AppState.h"
#include "foundation/SetFile.h"
#include "foundation/modLanguages.h"
#include "platform/FileOps.h"

using namespace editor;

namespace {

const std::string kRulesFixtures = QUILLON_FIXTURES;

class EditorRulesTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetAppState();
    modLanguages::LoadDefaultMessages();
    // Removing the data folder leaves ProposeSetName and the taken-name check seeing only the
    // files a test touches.
    platform::fileops::RemoveTree(modGeneral::DataFolder());
  }
  // Writes a one-byte file; only its name matters to the rules.
  static void touch(const std::string& name) { testenv::WriteFile(modGeneral::DataFolder() + "/" + name, "x"); }
};

}  // namespace

TEST_F(EditorRulesTest, NameProposalCountsPastTheHighestNumber) {
  const struct {
    std::vector<std::string> files;
    const char* proposal;
  } cases[] = {
      {{}, "New Item"},
      {{"New Item.sbd"}, "New Item 2"},
      {{"New Item 2.sbd", "New Item 9.sbd"}, "New Item 10"},
      {{"New Item.sbd", "New Item 4.sbd"}, "New Item 5"},
      {{"New Item copy.sbd", "Other.sbd", "New Item 3.sbd.bak"}, "New Item"},
      {{"New Item 40000.sbd", "New Item 2.sbd"}, "New Item 3"},
  };
  // Only the bare "New Item" name and "New Item N", both with the .sbd extension, count. The
  // proposal is one past the highest N, and the bare name counts as 1. Other names, .bak files and
  // 40000 are not counted, so 40000 beside 2 still proposes 3.
  for (const auto& c : cases) EXPECT_EQ(ProposeSetName(c.files), c.proposal) << testing::PrintToString(c.files);

  touch("New Item.sbd");
  touch("New Item 6.sbd");
  // Without a list the names come from the data folder: the bare name plus 6 gives 7.
  EXPECT_EQ(ProposeSetName(), "New Item 7") << "read from the data folder";
}

TEST_F(EditorRulesTest, SetNamesMustFitTheDataFolder) {
  touch("Taken.sbd");
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"Docs", true},
      {" Docs ", true},
      {std::string(240, 'a'), true},
      {std::string(241, 'a'), false},
      {".x", false},
      {".", false},
      {"..", false},
      {"a\tb", false},
      {"a/b", false},
      {"a:b", false},
      {"a\"b", false},
      {"Taken", false},
      {"", false},
  };
  // Outer spaces are allowed and names may run to 240 characters. A leading dot, a tab, /, :, a
  // double quote, an empty name and a name whose .sbd file already exists are refused.
  for (const auto& c : cases) EXPECT_EQ(ValidateFileName(c.name), c.valid) << "[" << c.name << "]";

  EditorValues v;
  v.itemName = "Taken";
  // CheckPage returns nullopt when the page passes and the message text otherwise.
  EXPECT_EQ(CheckPage(1, v, true), App().Languages.getMessages("MSG_INVALID_NAME"));
  v.itemName = "Fresh";
  EXPECT_EQ(CheckPage(1, v, true), std::nullopt);
}

TEST_F(EditorRulesTest, SourcesOverlapByWholeComponents) {
  const std::vector<std::string> listed = {"/data"};
  const struct {
    const char* path;
    SourceVerdict verdict;
  } cases[] = {
      {"/data", SourceVerdict::Overlaps},
      {"/data/", SourceVerdict::Overlaps},
      {"/data/a.txt", SourceVerdict::Overlaps},
      {"/", SourceVerdict::Overlaps},
      {"/data2", SourceVerdict::Ok},
      {"/DATA", SourceVerdict::Ok},
      {"data", SourceVerdict::Relative},
      {"/x/../data", SourceVerdict::DotDot},
      {"/a\tb", SourceVerdict::ControlChar},
  };
  // Paths are compared by whole components and case-sensitively: one equal to, inside or above
  // /data overlaps, so / overlaps, while /data2 and /DATA pass.
  for (const auto& c : cases) EXPECT_EQ(CheckNewSource(listed, c.path), c.verdict) << c.path;
  // /home/u/etc ends in etc but is not under /etc, so it passes.
  EXPECT_EQ(CheckNewSource({"/etc"}, "/home/u/etc"), SourceVerdict::Ok);
  // Containment counts both ways: a folder above a listed file overlaps it.
  EXPECT_EQ(CheckNewSource({"/data/a.txt"}, "/data"), SourceVerdict::Overlaps);

  // Each refusal has its own message.
  const std::string dupe = SourceMessage(SourceVerdict::Overlaps, "/data");
  EXPECT_NE(dupe.find("The most recent file or folder has not been added."), std::string::npos);
  std::set<std::string> texts = {dupe, SourceMessage(SourceVerdict::Relative, "data"),
                                 SourceMessage(SourceVerdict::DotDot, "/x/../data"),
                                 SourceMessage(SourceVerdict::ControlChar, "/a\tb")};
  // Four verdicts give four distinct texts, so no two refusals share a message.
  EXPECT_EQ(texts.size(), 4u);
}

TEST_F(EditorRulesTest, SummaryOfAFolderAndAnFtpHostMatchesTheGolden) {
  BackupItem w;
  w.ItemName = "Docs";
  w.DestCount = 2;
  w.Destinations[1].Type = 1;
  w.Destinations[1].LocalFolder = "/mnt/backup";
  w.Destinations[2].Type = 2;
  w.Destinations[2].FTPHost = "ftp.example";
  EXPECT_EQ(SummaryText(w), testenv::ReadFile(kRulesFixtures + "/summary-folder-ftp.txt"));

  // Destinations of type 0 or 7 add nothing after "Location:", so that label runs straight into
  // "Backup Type" on one line.
  w.Destinations[1].Type = 0;
  w.Destinations[2].Type = 7;
  w.Compression = 2;
  w.ProtectData = 1;
  EXPECT_EQ(SummaryText(w),
            "Properties of the new item:\r\n  Item Name:   Docs\r\n  Item Type:   Backup\r\n"
            "  Location:      Backup Type: Full backup\r\n  Compression: Many ZIP Archives\r\n"
            "  Encryption:  Blowfish\r\n");
}

TEST_F(EditorRulesTest, WizardCopiesTheScheduleOnlyWhenItIsOn) {
  EditorValues v;
  v.schedule.date = {2026, 12, 9, 0, 0, 0};
  v.schedule.hour = 7;
  v.schedule.repeat = true;
  v.schedule.repeatKind = 1;
  v.schedule.week[0] = v.schedule.week[4] = true;
  v.schedule.month[0] = v.schedule.month[14] = v.schedule.month[30] = true;

  BackupItem w;
  // With the scheduler off, page 6 leaves start date, period and repeat empty even though the
  // schedule values are filled.
  CopyPageToItem(6, v, w);
  EXPECT_EQ(w.SchedulerInfo.StartDate, "");
  EXPECT_EQ(w.SchedulerInfo.Period, "");
  EXPECT_EQ(w.SchedulerInfo.Repeat, 0);

  v.schedule.scheduler = true;
  // With it on, hour 7 becomes 07:00:00, and repeatKind 1 writes the ticked weekdays (indexes 0
  // and 4) as mon,fri with SAccurancy 1.
  CopyPageToItem(6, v, w);
  EXPECT_EQ(w.SchedulerInfo.StartDate, "2026-12-09");
  EXPECT_EQ(w.SchedulerInfo.StartTime, "07:00:00");
  EXPECT_EQ(w.SchedulerInfo.Period, "mon,fri");
  EXPECT_EQ(w.SchedulerInfo.SAccurancy, 1);
  v.schedule.repeatKind = 2;
  // repeatKind 2 lists the ticked month days counted from 1; repeatKind 0 gives an empty period.
  EXPECT_EQ(PeriodText(v.schedule), "1,15,31");
  v.schedule.repeatKind = 0;
  EXPECT_EQ(PeriodText(v.schedule), "");
}

TEST_F(EditorRulesTest, ProposedAndSavedStartsLieAheadOfTheClock) {
  const struct {
    platform::DateTime now;
    platform::DateTime proposed;
  } hours[] = {
      {{2026, 12, 9, 10, 30, 0}, {2026, 12, 9, 11, 0, 0}},
      {{2026, 12, 9, 23, 30, 0}, {2026, 12, 10, 0, 0, 0}},
      {{2026, 12, 31, 23, 0, 0}, {2027, 1, 1, 0, 0, 0}},
      {{2028, 2, 28, 23, 59, 59}, {2028, 2, 29, 0, 0, 0}},
  };
  // The clock rounds up to the next full hour and rolls over day, year and leap day: 10:30 gives
  // 11:00, and 23:30 gives midnight of the next day.
  for (const auto& c : hours) EXPECT_EQ(NextWholeHour(c.now), c.proposed) << platform::FormatGeneralDate(c.now);

  const platform::DateTime now {2026, 12, 9, 10, 30, 20};
  const struct {
    const char* name;
    platform::DateTime start;
    platform::DateTime ahead;
  } starts[] = {
      {"ahead stays", {2026, 12, 9, 10, 31, 0}, {2026, 12, 9, 10, 31, 0}},
      {"next week stays", {2026, 12, 16, 8, 0, 0}, {2026, 12, 16, 8, 0, 0}},
      {"this minute runs now", {2026, 12, 9, 10, 30, 50}, {2026, 12, 9, 10, 30, 50}},
      {"earlier today", {2026, 12, 9, 9, 0, 0}, {2026, 12, 10, 9, 0, 0}},
      {"last year, later in the day", {2025, 3, 1, 22, 15, 0}, {2026, 12, 9, 22, 15, 0}},
  };
  // A start at or after the current minute stays, so 10:30:50 still counts at 10:30:20. An earlier
  // start keeps its time of day and moves to the first day on which it lies ahead: 9:00 today
  // becomes 9:00 tomorrow, and 22:15 last year becomes 22:15 today.
  for (const auto& c : starts) EXPECT_EQ(StartAhead(c.start, now), c.ahead) << c.name;

  ScheduleValues s;
  s.scheduler = true;
  s.date = {2026, 12, 1, 0, 0, 0};
  s.hour = 7;
  // A passed one-time schedule at 7:00 lies before 10:30:20, so it moves to the next day.
  const ScheduleValues once = ScheduleAhead(s, now);
  EXPECT_EQ(StartDateText(once), "2026-12-10");
  EXPECT_EQ(StartTimeText(once), "07:00:00");
  s.repeat = true;
  EXPECT_EQ(ScheduleAhead(s, now), s) << "a repeating schedule finds its next run itself";
  s.repeat = false;
  s.scheduler = false;
  EXPECT_EQ(ScheduleAhead(s, now), s) << "no schedule, nothing to move";
}

TEST_F(EditorRulesTest, TimeStampPageKeepsFieldsForLabelsThatAreNoNumber) {
  EditorValues v;
  v.useTimeStamp = true;
  v.ts.lblTSDeleteParam0 = "seven";
  v.ts.lblTSFormat = "";
  BackupItem w;
  w.TimeStampInfo.KeepVersions = 12;
  // "seven" is no number, so KeepVersions keeps its 12. An empty pattern writes the first format,
  // and time stamps on are stored as -1.
  CopyPageToItem(4, v, w);
  EXPECT_EQ(w.TimeStampInfo.KeepVersions, 12);
  EXPECT_EQ(w.TimeStampInfo.TimeStampFormat, "mmmm dd, yyyy# (hh.mm)") << "an empty pattern writes the first trio";
  EXPECT_EQ(w.TimeStampInfo.Accurancy, 3);
  EXPECT_EQ(w.UseTimeStamp, -1);
}

TEST_F(EditorRulesTest, PageChecksRefuseWhatTheLoaderCannotRead) {
  EditorValues ok;
  ok.sources = {{"/data", false}};
  ok.rows = {FolderRow("/mnt/b")};
  ok.zipName = "Docs.zip";
  // This base passes steps 2 to 6, an unticked source included; each case below breaks one field
  // and expects the exact message of its step.
  for (int step : {2, 3, 4, 5, 6}) EXPECT_EQ(CheckPage(step, ok, false), std::nullopt) << step;

  const struct {
    int step;
    std::function<void(EditorValues&)> change;
    std::string message;
  } cases[] = {
      {2, [](EditorValues& v) { v.sources.clear(); }, "Please specify the files to be processed."},
      {2, [](EditorValues& v) { v.excludeMasks = "*.a\x01"; }, "Exclude masks may not contain control characters."},
      {3, [](EditorValues& v) { v.rows.clear(); }, "Please add at least one destination."},
      {3, [](EditorValues& v) { v.rows.assign(31, FolderRow("/m")); }, "A set holds at most 30 destinations."},
      {3, [](EditorValues& v) { v.rows = {FolderRow("mnt")}; },
       "A destination folder must be a full path without \"..\": mnt"},
      {3, [](EditorValues& v) { v.rows = {FolderRow("/m/../x")}; },
       "A destination folder must be a full path without \"..\": /m/../x"},
      {5, [](EditorValues& v) { v.zipName.clear(); }, "Please specify compressed archive name."},
      {5, [](EditorValues& v) { v.zipName = "a/b.zip"; },
       "The ZIP file name may not hold \"/\" or be \".\" or \"..\"."},
      {5, [](EditorValues& v) { v.zipName = ".."; }, "The ZIP file name may not hold \"/\" or be \".\" or \"..\"."},
      {5,
       [](EditorValues& v) {
         // Protection 1 needs a non-empty password typed the same in both boxes; the next case
         // leaves both empty.
         v.protection = 1;
         v.password = "a";
         v.confirmation = "b";
       },
       "Please type the same Blowfish password in both password boxes."},
      {5, [](EditorValues& v) { v.protection = 1; }, "Please type a Blowfish password; an empty one protects nothing."},
  };
  for (const auto& c : cases) {
    EditorValues v = ok;
    c.change(v);
    EXPECT_EQ(CheckPage(c.step, v, false), c.message) << c.message;
  }
}
