#include <cerrno>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/test_set.h"
#include "storage/VersionProof.h"
#include "engine/VersionRotation.h"
#include "engine_support.h"
#include "foundation/SetText.h"
#include "foundation/VersionLines.h"
#include "foundation/SetFile.h"
#include "platform/Clock.h"

using namespace enginetest;

namespace {

// A set with folder destinations and one version folder per stamp, each
// holding an archive.
class Rotation : public testing::Test {
 protected:
  void SetUp() override {
    FreshState();
    m_base = testenv::MakeScratchFolder("rot");
  }

  std::string Destination(int slot, const std::string& name, int type = 1) {
    std::string folder = m_base + "/" + name;
    ::mkdir(folder.c_str(), 0700);
    BackupItem& item = TestSet().CurrentItem;
    item.Destinations[static_cast<size_t>(slot)].Type = static_cast<std::int16_t>(type);
    item.Destinations[static_cast<size_t>(slot)].LocalFolder = folder;
    item.DestCount = std::max<std::int16_t>(item.DestCount, static_cast<std::int16_t>(slot));
    return folder;
  }

  static std::string Version(const std::string& dest, const std::string& stamp) {
    std::string folder = dest + "/" + stamp + " Docs";
    ::mkdir(folder.c_str(), 0700);
    testenv::WriteFile(folder + "/My_Backup.zip", "zip " + stamp);
    return LanLine(folder, stamp, "My_Backup.zip", static_cast<long long>(("zip " + stamp).size()));
  }

  // Runs the rotation over the lines; returns the lines left in the text.
  std::vector<std::string> Rotate(const std::vector<std::string>& lines, int keep,
                                  std::vector<engine::VersionLeft>* versionsLeft = nullptr) {
    TestSet().globalVersions = VersionArray(lines);
    TestSet().ProjectData = SetTextWith(lines);
    m_quantity = static_cast<int>(lines.size());
    // A removal saves the set before it deletes anything: into its file.
    TestSet().CurrentItem.ItemName = "Docs";
    std::string file = TestSet().ProjectData;
    modGeneral::SaveProject("Docs", file);
    engine::SyncVersions(TestSet(), TestSet().globalVersions, keep, m_quantity, TestSet().ProjectData,
                         storage::kRemovalAnswerLimit, versionsLeft);
    std::vector<std::string> left;
    for (const auto& l : lines)
      if (Contains(TestSet().ProjectData, l + "\r\n")) left.push_back(l);
    EXPECT_EQ(static_cast<int>(left.size()), m_quantity);
    return left;
  }

  static std::string FolderOf(const std::string& line) {
    size_t a = line.find('|') + 1;
    return line.substr(a, line.find('|', a) - a);
  }

  std::string m_base;
  int m_quantity = 0;
};

TEST_F(Rotation, ModeOneKeepsTheNewestVersions) {
  for (int keep : {3, 0}) {
    FreshState();
    m_base = testenv::MakeScratchFolder("keep");
    std::string dest = Destination(1, "backup");
    TestSet().CurrentItem.RotationType = 1;
    TestSet().CurrentDestination = 1;
    std::vector<std::string> lines;
    for (int day = 12; day >= 8; --day) lines.push_back(Version(dest, "-2026_12_" + std::to_string(day) + "-"));
    auto left = Rotate(lines, keep);
    size_t kept = keep < 1 ? 1 : static_cast<size_t>(keep);
    ASSERT_EQ(left, std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(kept))) << keep;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(testenv::Exists(FolderOf(lines[i])), i < kept) << FolderOf(lines[i]);
      // The log names each version removed, and only those.
      EXPECT_EQ(Contains(ReadLog(), "Version removed: " + FolderOf(lines[i]) + "\r\n"), i >= kept) << FolderOf(lines[i]);
    }
  }
}

// A version whose folder holds "|" or "%" is found by its line, and each
// removed version's file list goes with it; the kept one's stays.
TEST_F(Rotation, RemovedVersionsTakeTheirListsAlong) {
  std::string dest = Destination(1, "backup");
  TestSet().CurrentItem.RotationType = 1;
  TestSet().CurrentDestination = 1;
  std::vector<std::string> lines;
  std::vector<std::string> folders;
  for (const char* stamp : {"t3 a|b", "t2 50%", "t1 x|%7C"}) {
    folders.push_back(dest + "/" + stamp);
    ::mkdir(folders.back().c_str(), 0700);
    testenv::WriteFile(folders.back() + "/My_Backup.zip", "zip");
    BackupItem item;
    item.ZIPName = "My_Backup.zip";
    item.Compression = 1;
    item.ActiveDestination.LocalFolder = folders.back();
    lines.push_back(modGeneral::LanVersionLine(item, {2026, 12, 9, 0, 0, 0}, 3));
    ASSERT_FALSE(modGeneral::WriteVersionList(lines.back(), "/src/a.txt\r\n").failed());
  }
  // What a line cut at "|" would name.
  ::mkdir((dest + "/t1 x").c_str(), 0700);
  auto left = Rotate(lines, 1);
  EXPECT_EQ(left, std::vector<std::string>({lines[0]}));
  for (size_t i = 0; i < lines.size(); ++i) {
    // A list goes behind the set's save, on the set writer.
    modGeneral::SettleVersionList(modGeneral::VersionListPath(lines[i]));
    EXPECT_EQ(testenv::Exists(folders[i]), i == 0) << folders[i];
    EXPECT_EQ(testenv::Exists(modGeneral::VersionListPath(lines[i])), i == 0) << folders[i];
  }
  EXPECT_TRUE(testenv::Exists(dest + "/t1 x"));
}

TEST_F(Rotation, ModeTwoRemovesUntilLinesPerDestinationFit) {
  std::string a = Destination(1, "a");
  std::string b = Destination(2, "b");
  TestSet().CurrentItem.RotationType = 2;
  std::vector<std::string> lines;
  for (int day = 11; day >= 8; --day) {
    lines.push_back(Version(b, "-2026_12_" + std::to_string(day) + "-"));
    lines.push_back(Version(a, "-2026_12_" + std::to_string(day) + "-"));
  }
  auto left = Rotate(lines, 2);
  EXPECT_EQ(left, std::vector<std::string>(lines.begin(), lines.begin() + 4));
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(testenv::Exists(FolderOf(lines[i])), i < 4);
}

// Keep N holds for each destination: one that failed in some runs holds
// fewer versions, and that lets no other keep more than N.
TEST_F(Rotation, ModeTwoKeepsNInEachDestinationWhenOneMissedRuns) {
  std::string a = Destination(1, "a");
  std::string b = Destination(2, "b");
  TestSet().CurrentItem.RotationType = 2;
  // Four runs; b failed in the two oldest: a holds 4 versions, b 2.
  std::vector<std::string> lines;
  for (int day = 11; day >= 8; --day) {
    if (day >= 10) lines.push_back(Version(b, "-2026_12_" + std::to_string(day) + "-"));
    lines.push_back(Version(a, "-2026_12_" + std::to_string(day) + "-"));
  }
  const std::string oldestOfA = lines.back();
  auto left = Rotate(lines, 3);
  EXPECT_EQ(left, std::vector<std::string>(lines.begin(), lines.end() - 1));
  EXPECT_FALSE(testenv::Exists(FolderOf(oldestOfA)));
  EXPECT_EQ(testfs::NamesIn(a).size(), 3u);
  EXPECT_EQ(testfs::NamesIn(b).size(), 2u);
}

TEST_F(Rotation, ModeOneRemovesTheLineWhoseFilesWent) {
  std::string dest = Destination(1, "backup");
  TestSet().CurrentItem.RotationType = 1;
  TestSet().CurrentDestination = 1;
  std::string t4 = Version(dest, "t4");
  std::string t3 = Version(dest, "t3");
  std::string f2 = FtpLine("/remote/t2 Docs", "t2");
  std::string f1 = FtpLine("/remote/t1 Docs", "t1");
  auto left = Rotate({t4, t3, f2, f1}, 3);
  EXPECT_EQ(left, (std::vector<std::string> {t4, f2, f1}));
  EXPECT_FALSE(testenv::Exists(FolderOf(t3)));
  EXPECT_TRUE(testenv::Exists(FolderOf(t4)));
}

TEST_F(Rotation, NothingWithoutAFolderDestinationInUse) {
  std::string dest = Destination(1, "backup");
  std::vector<std::string> lines = {Version(dest, "t3"), Version(dest, "t2"), Version(dest, "t1")};
  // Mode 1 on an FTP destination leaves folder and FTP lines alone for now.
  TestSet().CurrentItem.RotationType = 1;
  TestSet().CurrentItem.Destinations[2].Type = 2;
  TestSet().CurrentItem.DestCount = 2;
  TestSet().CurrentDestination = 2;
  EXPECT_EQ(Rotate(lines, 1), lines);
  // Mode 2 with only e-mail destinations removes nothing.
  TestSet().CurrentItem.RotationType = 2;
  TestSet().CurrentItem.Destinations[1].Type = 3;
  TestSet().CurrentItem.Destinations[2].Type = 3;
  EXPECT_EQ(Rotate(lines, 1), lines);
  for (const auto& l : lines) EXPECT_TRUE(testenv::Exists(FolderOf(l)));
}

// After a destination folder changed, the lines of the old folder are
// refused; they stay, count toward nothing, and the newest removable lines
// are kept.
TEST_F(Rotation, RefusedLinesStayAndRotationGoesOn) {
  for (int mode : {1, 2}) {
    FreshState();
    m_base = testenv::MakeScratchFolder("moved");
    const std::string old = m_base + "/old";
    ::mkdir(old.c_str(), 0700);
    std::string dest = Destination(1, "new");
    TestSet().CurrentItem.RotationType = static_cast<std::int16_t>(mode);
    TestSet().CurrentDestination = 1;
    std::vector<std::string> lines;
    for (int day = 17; day >= 13; --day) lines.push_back(Version(dest, "-2026_12_" + std::to_string(day) + "-"));
    for (int day = 12; day >= 11; --day) lines.push_back(Version(old, "-2026_12_" + std::to_string(day) + "-"));
    std::vector<engine::VersionLeft> said;
    auto left = Rotate(lines, 2, &said);
    EXPECT_EQ(left, (std::vector<std::string> {lines[0], lines[1], lines[5], lines[6]})) << mode;
    // The pass answers which versions it meant to remove and left, and why.
    const std::vector<engine::VersionLeft> refused = {
        {FolderOf(lines[6]), "not one folder below a destination of the set"},
        {FolderOf(lines[5]), "not one folder below a destination of the set"}};
    EXPECT_EQ(said, mode == 1 ? refused : std::vector<engine::VersionLeft> {}) << mode;
    for (size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(testenv::Exists(FolderOf(lines[i])), i < 2 || i >= 5) << mode << " " << FolderOf(lines[i]);
    // Mode 2 counts per destination: the old folder's two lines are within
    // the kept count there, so only mode 1 tries, and is refused.
    EXPECT_EQ(Contains(ReadLog(), "Version not removed: " + FolderOf(lines[6])), mode == 1) << mode;
  }
}

// A version's folder is renamed aside, the set saved without its line, and
// only then deleted. Whatever step fails, every line left names a whole
// folder, and what was renamed aside goes at the next rotation.
// A version whose file list fails a check (a row that leads outside the
// version's folder) keeps its files and line; the list is set aside, and
// the pass says why the version stayed.
TEST_F(Rotation, AVersionWhoseListFailsACheckStays) {
  std::string dest = Destination(1, "backup");
  TestSet().CurrentItem.RotationType = 2;
  const std::string victim = m_base + "/victim.txt";
  testenv::WriteFile(victim, "12345");
  std::vector<std::string> lines = {Version(dest, "-2026_12_09-")};
  const std::string folder = dest + "/-2026_12_08- Docs";
  ::mkdir(folder.c_str(), 0700);
  testfs::MakeFile(folder + "/src/a.txt", "abc");
  lines.push_back("LAN|" + folder + "|" + folder + "/My_Backup.zip|2026-12-08 21:05:00|0|0|0|");
  ASSERT_FALSE(modGeneral::WriteVersionList(
                   lines[1], "#\tbytes\r\n/src/a.txt\t3\r\n/src/../../../victim.txt\t5\r\n")
                   .failed());
  std::vector<engine::VersionLeft> said;
  EXPECT_EQ(Rotate(lines, 1, &said), lines);
  EXPECT_EQ(testenv::ReadFile(victim), "12345");
  EXPECT_EQ(testenv::ReadFile(folder + "/src/a.txt"), "abc");
  const std::string list = modGeneral::VersionListPath(lines[1]);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].version, folder);
  EXPECT_NE(said[0].why.find("set aside as " + list + ".refused"), std::string::npos) << said[0].why;
  // Set aside, it is read no more: the next pass says so.
  EXPECT_EQ(Rotate(lines, 1, &said), lines);
  EXPECT_NE(said[0].why.find("was refused and set aside as " + list + ".refused"), std::string::npos) << said[0].why;
}

// A line's size is believed only in the form its writer gives it, and
// reads back as the length it was written for at every length up to
// 2^63-1 bytes (rounded to 15 digits, as it once was written, the KB lost
// the last bytes from about 90 TiB on). What the writer wrote before is
// still read.
TEST(RotationStatus, ALinesSizeIsReadOnlyInTheWritersForm) {
  const std::int64_t most = std::numeric_limits<std::int64_t>::max();
  for (std::int64_t n : {std::int64_t {0}, std::int64_t {1}, std::int64_t {1023}, std::int64_t {1} << 40,
                         std::int64_t {100000000000000}, std::int64_t {1} << 53, (std::int64_t {1} << 53) + 1,
                         most - 1, most})
    EXPECT_EQ(storage::RecordedBytes(modGeneral::SizeKbText(n)), n) << modGeneral::SizeKbText(n);
  EXPECT_EQ(modGeneral::SizeKbText(1), "0.0009765625");
  EXPECT_EQ(modGeneral::SizeKbText(most), "9007199254740991.9990234375");
  const std::pair<const char*, std::int64_t> cases[] = {
      {"1.5", 1536},
      {"0", 0},
      {"3", 3072},
      {"0.0029296875", 3},
      // As the writer once wrote it: 100 MiB and a byte, rounded.
      {"102400.000976562", 104857601},
      {"+1", -1},
      {"-1", -1},
      {"1e3", -1},
      {" 1", -1},
      {"1 ", -1},
      {"", -1},
      {"1.", -1},
      {".5", -1},
      {"nan", -1},
      {"0x10", -1},
      {"00012", -1},
      {"012", -1},
      {"12.50", -1},
      {"0.0004", -1},
      {"0.00097656250", -1},
      {"0.00097656251", -1},
      {"1.0009765626", -1},
      {"102400.00097656", -1},
      {"99999999999999999", -1},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(storage::RecordedBytes(text), bytes) << text;
  // Every line the earlier writer gave, for lengths it wrote exactly.
  for (std::int64_t n : {std::int64_t {1}, std::int64_t {1023}, std::int64_t {123456789}, std::int64_t {1} << 40})
    EXPECT_EQ(storage::RecordedBytes(platform::FormatNumber(static_cast<double>(n) / 1024.0)), n) << n;
}

// The set's status names the versions a rotation left after what it says,
// in place of what an earlier rotation said there.
TEST(RotationStatus, SaysTheVersionsLeftAfterTheStatus) {
  using engine::StatusWithVersionsLeft;
  const std::vector<engine::VersionLeft> one = {{"/bk/v1", "a link"}};
  EXPECT_EQ(StatusWithVersionsLeft("Success", {}), "Success");
  EXPECT_EQ(StatusWithVersionsLeft("Success", one), "Success. Versions not removed: /bk/v1 (a link)");
  EXPECT_EQ(StatusWithVersionsLeft("FAILURE Destination 1: full. Versions not removed: /bk/v0 (x)", one),
            "FAILURE Destination 1: full. Versions not removed: /bk/v1 (a link)");
  EXPECT_EQ(StatusWithVersionsLeft("Success. Versions not removed: /bk/v0 (x)", {}), "Success");
  std::vector<engine::VersionLeft> many;
  for (int i = 0; i < 7; ++i) many.push_back({"/v" + std::to_string(i), "why"});
  EXPECT_EQ(StatusWithVersionsLeft("Success", many),
            "Success. Versions not removed: /v0 (why); /v1 (why); /v2 (why); /v3 (why); /v4 (why); and 2 more");
}

TEST_F(Rotation, AVersionGoesWholeOrStaysWhole) {
  struct Case {
    const char* what;
    const char* op;  // the fault
    int err;
    bool lineGoes;
    const char* logged;
  } cases[] = {
      {"the folder cannot be deleted", "remove", EIO, true, "left for the next rotation as "},
      {"the folder cannot be renamed", "rename", EXDEV, false, "(the folder could not be renamed ("},
      {"the set cannot be saved", "write", ENOSPC, false, "(the set could not be saved)"},
  };
  for (const auto& c : cases) {
    FreshState();
    m_base = testenv::MakeScratchFolder("aside");
    std::string dest = Destination(1, "backup");
    TestSet().CurrentItem.RotationType = 1;
    TestSet().CurrentDestination = 1;
    std::vector<std::string> lines = {Version(dest, "t3"), Version(dest, "t2"), Version(dest, "t1")};
    const std::string oldest = FolderOf(lines[2]);
    platform::fileops::InjectFault(c.op, std::string(c.op) == "write" ? modGeneral::SetFilePath("Docs") : dest, c.err);
    auto left = Rotate(lines, 2);
    platform::fileops::ClearFaults();
    EXPECT_TRUE(Contains(ReadLog(), c.logged)) << c.what << "\n" << ReadLog();
    const std::string saved = modGeneral::ReadSetText("Docs");
    std::vector<std::string> aside;
    for (const auto& n : Names(dest))
      if (n.rfind(".quillon-removed-", 0) == 0) aside.push_back(n);
    if (c.lineGoes) {
      EXPECT_EQ(left, std::vector<std::string>(lines.begin(), lines.begin() + 2)) << c.what;
      EXPECT_FALSE(Contains(saved, lines[2])) << c.what << ": the set was saved before the deletion";
      EXPECT_FALSE(testenv::Exists(oldest)) << c.what;
      ASSERT_EQ(aside.size(), 1u) << c.what;
      EXPECT_EQ(testenv::ReadFile(dest + "/" + aside[0] + "/My_Backup.zip"), "zip t1") << c.what;
    } else {
      EXPECT_EQ(left, lines) << c.what;
      EXPECT_EQ(testenv::ReadFile(oldest + "/My_Backup.zip"), "zip t1") << c.what;
      EXPECT_TRUE(aside.empty()) << c.what;
    }
    // The next rotation of the destination deletes what was left aside.
    std::vector<std::string> next = {Version(dest, "t4")};
    next.insert(next.end(), left.begin(), left.end());
    Rotate(next, static_cast<int>(next.size()));
    for (const auto& n : Names(dest)) EXPECT_EQ(n.rfind(".quillon-", 0), std::string::npos) << c.what << ": " << n;
    if (c.lineGoes) {
      EXPECT_TRUE(Contains(ReadLog(), "Removed what was left of a removed version: " + dest + "/" + aside[0]));
    }
  }
}

TEST_F(Rotation, SuspectLinesKeepTheirFilesAndEndThePass) {
  std::string dest = Destination(1, "backup");
  std::string other = m_base + "/elsewhere";
  ::mkdir(other.c_str(), 0700);
  ::mkdir((dest + "/deep").c_str(), 0700);
  ::mkdir((dest + "/deep/two").c_str(), 0700);
  testenv::WriteFile(dest + "/keep.txt", "user file");
  ::mkdir((other + "/target").c_str(), 0700);
  testenv::WriteFile(other + "/target/precious", "x");
  ASSERT_EQ(::symlink((other + "/target").c_str(), (dest + "/link Docs").c_str()), 0);
  std::string shared = Version(dest, "shared");
  struct Case {
    const char* what;
    std::string line;
    std::vector<std::string> staying;  // newer lines
    const char* why;
  } cases[] = {
      {"the destination itself", LanLine(dest, "x"), {}, "not one folder below a destination of the set"},
      {"a dot-dot path", LanLine(dest + "/../elsewhere/target", "x"), {}, "not a plain absolute path"},
      {"outside", LanLine(other + "/target", "x"), {}, "not one folder below a destination of the set"},
      {"two deep", LanLine(dest + "/deep/two", "x"), {}, "not one folder below a destination of the set"},
      {"archive outside",
       "LAN|" + dest + "/deep|" + other + "/target/precious|x|1|1|0|",
       {},
       "the archive path lies outside the version folder"},
      {"kept folder", shared, {shared}, "a version that stays uses the folder"},
      {"a link", LanLine(dest + "/link Docs", "x"), {}, "the folder is a link"},
  };
  TestSet().CurrentItem.RotationType = 1;
  TestSet().CurrentDestination = 1;
  for (const auto& c : cases) {
    platform::fileops::RemoveFile(LogPath());
    std::vector<std::string> lines = {Version(dest, "newest")};
    lines.insert(lines.end(), c.staying.begin(), c.staying.end());
    lines.push_back(c.line);
    EXPECT_EQ(Rotate(lines, 1), lines) << c.what;
    EXPECT_TRUE(Contains(ReadLog(), "Version not removed: " + FolderOf(c.line) + " (" + c.why + ")")) << c.what << "\n"
                                                                                                      << ReadLog();
  }
  EXPECT_TRUE(testenv::Exists(dest + "/keep.txt"));
  EXPECT_TRUE(testenv::Exists(dest + "/deep/two"));
  EXPECT_TRUE(testenv::Exists(other + "/target/precious"));
  EXPECT_TRUE(testenv::Exists(FolderOf(shared) + "/My_Backup.zip"));
  EXPECT_FALSE(Contains(ReadLog(), "|")) << "no version line in the log";
}

}  // namespace
