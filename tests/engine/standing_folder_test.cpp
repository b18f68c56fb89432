// A delivery never writes into a folder it did not make. One table, by
// destination kind, of what stands under the run's time-stamp name when a
// run comes (a user's folder with same-named files, another program
// folder's version of the same minute or day, this set's own version) and
// what the run, a failing run and the rotation after them do to it: left
// byte for byte, or replaced and removed by the rule, with the set's status
// saying which. Two program folders share the destination.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/FolderDestination.h"
#include "engine/TimeStampName.h"
#include "foundation/VersionLines.h"
#include "platform/ProgramFolder.h"
#include "run_support.h"

using namespace runtest;

namespace {

struct Kind {
  const char* name;
  int type;  // the destination's kind (destFolder; server kinds to come)
};

enum class Stands {
  UsersFolder,        // a folder of the user's, holding files of the names the run stores
  OtherProgramsOwn,   // the same set's version made by another program folder
  OwnVersion,         // this set's own version, as this program folder made it
  OwnVersionAddedTo,  // this set's own version a user put a file into
};

enum class Second { Whole, RenameFails };

struct Row {
  const char* what;
  Stands stands;
  int accuracy;
  int compression;
  Second second;
  bool replaced;  // the second run's copies take the folder's place
};

class StandingFolder : public HookedRunFixture, public testing::WithParamInterface<Kind> {
 protected:
  static std::map<std::string, std::string> Stored(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const auto& f : FilesBelow(folder)) out[f] = testenv::ReadFile(folder + "/" + f);
    return out;
  }

  SetPlan Plan(const Row& r, const std::string& dest, const std::string& other) {
    SetPlan s = SetTo({{GetParam().type, dest}, {destFolder, other}});
    s.rotation = 2;
    s.accuracy = r.accuracy;
    s.pattern = engine::TimeStampPattern(r.accuracy).at(0);
    s.compression = r.compression;
    s.deleteBackups = 1;
    s.keep = 1;
    return s;
  }

  // The set run once from a second program folder of its own (its data,
  // mark and set file) into the same destinations; this one's state back
  // after it.
  void RunFromAnotherProgramFolder(const SetPlan& plan) {
    const std::string home = m_base + "/another program folder";
    platform::fileops::RemoveTree(home);
    ::mkdir(home.c_str(), 0700);
    const std::string own = std::getenv("QUILLON_HOME");
    ::setenv("QUILLON_HOME", home.c_str(), 1);
    platform::ResetProgramFolderCache();
    InstallSet(plan);
    Run();
    ::setenv("QUILLON_HOME", own.c_str(), 1);
    platform::ResetProgramFolderCache();
    FreshState();
    ASSERT_TRUE(lastRunOK) << lastStatusText;
  }

  // The user's files named as the run stores them, in whatever packing.
  void UsersFolder(const std::string& folder) {
    for (const std::string& f : {m_src + "/report.doc", m_src + "/report.doc.zip", m_src + "/sub/deep.bin.zip"})
      testfs::MakeFile(folder + f, "the user's own " + f);
    testenv::WriteFile(folder + "/My_Backup.zip", "the user's own archive");
  }

  std::vector<std::string> Lines() { return VersionLines(modGeneral::ReadSetText("Docs")); }
  static bool NamesFolder(const std::vector<std::string>& lines, const std::string& folder) {
    for (const std::string& l : lines)
      if (modGeneral::ParseVersionLine(l).folder == folder) return true;
    return false;
  }
};

TEST_P(StandingFolder, OnlyTheSetsOwnVersionIsWrittenIntoOrRemoved) {
  constexpr int kDay = engine::kAccuracyDay;
  constexpr int kMinute = engine::kAccuracyMinute;
  const Row rows[] = {
      {"a user's folder, day", Stands::UsersFolder, kDay, 0, Second::Whole, false},
      {"a user's folder, minute, one archive", Stands::UsersFolder, kMinute, 1, Second::Whole, false},
      {"another program folder's version of the minute", Stands::OtherProgramsOwn, kMinute, 0, Second::Whole, false},
      {"another program folder's version of the day", Stands::OtherProgramsOwn, kDay, 2, Second::Whole, false},
      {"another program folder's archive of the minute", Stands::OtherProgramsOwn, kMinute, 1, Second::Whole, false},
      {"the set's own version of the minute", Stands::OwnVersion, kMinute, 0, Second::Whole, true},
      {"the set's own archive of the day", Stands::OwnVersion, kDay, 1, Second::Whole, true},
      {"the set's own version, its replacing failed", Stands::OwnVersion, kMinute, 1, Second::RenameFails, false},
      {"the set's own version a user added to", Stands::OwnVersionAddedTo, kMinute, 0, Second::Whole, false},
  };
  int row = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    FreshState();
    platform::fileops::RemoveTree(modGeneral::DataFolder() + "/versions");
    platform::SetNow(kRunTime);
    const std::string dest = m_base + "/shared " + std::to_string(++row);
    const std::string other = m_base + "/second " + std::to_string(row);
    for (const std::string& d : {dest, other}) {
      platform::fileops::RemoveTree(d);
      ::mkdir(d.c_str(), 0700);
    }
    const SetPlan plan = Plan(r, dest, other);
    const std::string name = engine::TimeStampFolderName(plan.pattern, r.accuracy, "Docs", kRunTime);
    const std::string folder = dest + "/" + name;

    // What stands when this program folder's run comes.
    if (r.stands == Stands::UsersFolder) UsersFolder(folder);
    if (r.stands == Stands::OtherProgramsOwn) RunFromAnotherProgramFolder(plan);
    platform::fileops::RemoveTree(other);
    ::mkdir(other.c_str(), 0700);
    InstallSet(plan);
    if (r.stands == Stands::OwnVersion || r.stands == Stands::OwnVersionAddedTo) {
      Run();
      ASSERT_TRUE(lastRunOK) << lastStatusText;
      ASSERT_TRUE(NamesFolder(Lines(), folder));
    }
    if (r.stands == Stands::OwnVersionAddedTo) testenv::WriteFile(folder + "/notes.txt", "the user's notes");
    ASSERT_TRUE(testenv::Exists(folder));
    const auto standing = Stored(folder);
    const auto linesBefore = Lines();

    // The run of the same minute (or day), every other row in the language
    // the window has loaded.
    const std::string translated = row % 2 ? "<name> steht schon in <destination>" : "";
    sink.translations[storage::kStandingFolderKey] = translated;
    testenv::WriteFile(m_src + "/report.doc", "a newer report");
    // The new version refused its name; the own version's name given back is not.
    if (r.second == Second::RenameFails) RefuseTheNewVersionsName(folder);
    Run();
    platform::SetCheckpointHook({});
    platform::fileops::ClearFaults();
    const std::string status = StoredStatus("Docs");
    // The set's own version holding what it did not write says so.
    const std::string reason = r.stands == Stands::OwnVersionAddedTo
                                   ? storage::OwnVersionHoldsText(name, dest, "notes.txt")
                                   : engine::StandingFolderText(name, dest, translated);
    if (!translated.empty() && r.stands != Stands::OwnVersionAddedTo) {
      ASSERT_EQ(reason, name + " steht schon in " + dest);
    }
    if (r.replaced) {
      EXPECT_TRUE(lastRunOK) << lastStatusText;
      EXPECT_TRUE(Stored(folder) != standing) << "the copies replaced";
      EXPECT_TRUE(NamesFolder(Lines(), folder));
    } else {
      EXPECT_FALSE(lastRunOK);
      EXPECT_TRUE(Stored(folder) == standing) << "left byte for byte\n" << ReadLog();
      EXPECT_EQ(NamesFolder(Lines(), folder), NamesFolder(linesBefore, folder)) << "no line for it";
      EXPECT_EQ(Contains(status, reason), r.second == Second::Whole) << status;
    }
    EXPECT_TRUE(NamesFolder(Lines(), other + "/" + name)) << "the other destination goes on\n" << status;
    for (const std::string& n : Names(dest)) EXPECT_NE(n.rfind(".quillon-", 0), 0u) << n;

    // A day later: the rotation keeps one version per destination, and
    // removes only what the set's line and list prove its own.
    const auto before = Stored(folder);
    platform::SetNow({2026, 12, 9, 21, 5, 0});
    Run();
    platform::SetNow(kRunTime);
    EXPECT_TRUE(lastRunOK) << lastStatusText;
    const bool ownLine = NamesFolder(VersionLines(modGeneral::ReadSetText("Docs")), folder);
    const bool proven = r.stands == Stands::OwnVersion;
    EXPECT_EQ(testenv::Exists(folder), !proven) << ReadLog();
    if (!proven) {
      EXPECT_TRUE(Stored(folder) == before) << ReadLog();
    }
    EXPECT_EQ(ownLine, r.stands == Stands::OwnVersionAddedTo);
    EXPECT_EQ(Contains(StoredStatus("Docs"), "Versions not removed: " + folder + " ("),
              r.stands == Stands::OwnVersionAddedTo)
        << StoredStatus("Docs");
    EXPECT_EQ(StoredStatus("Docs").rfind("Success", 0), 0u) << StoredStatus("Docs");
    testenv::WriteFile(m_src + "/report.doc", m_snapshot.at("report.doc"));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, StandingFolder, testing::Values(Kind {"Folder", destFolder}),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
