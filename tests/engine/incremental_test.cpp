/*
 * Checks IncrementalIndex in three parts. The first is its static path helpers and how it picks a
 * transfer type. The second is the index line format, a quoted name followed by a date between #
 * signs, and its parser. The last is a round trip: an index file is written beside a folder
 * destination and read back, so only files changed since are selected. The tests share one global
 * set through TestSet(), and those that touch files reset it with FreshState() first.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "common/test_set.h"
#include "engine/IncrementalIndex.h"
#include "foundation/MaskMatch.h"
#include "engine_support.h"

using engine::IncrementalIndex;
using namespace enginetest;

namespace {

TEST(IncrementalIndex, PathHelpers) {
  EXPECT_EQ(IncrementalIndex::fileDir("/a/b/c.txt"), "/a/b/");
  EXPECT_EQ(IncrementalIndex::fileDir("c.txt"), "");
  EXPECT_EQ(IncrementalIndex::FileName("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(IncrementalIndex::FileName("c.txt"), "c.txt");
  // fileExt takes only the text after the last dot of the file name and lower-cases it. A dot in a
  // folder name or a leading dot yields an empty extension.
  EXPECT_EQ(IncrementalIndex::fileExt("/a/Report.DOC"), "doc");
  EXPECT_EQ(IncrementalIndex::fileExt("/a.b/noext"), "");
  EXPECT_EQ(IncrementalIndex::fileExt(".bashrc"), "");
  EXPECT_EQ(IncrementalIndex::fileExt("x.tar.gz"), "gz");
  EXPECT_EQ(IncrementalIndex::addSlash("/a", "/"), "/a/");
  EXPECT_EQ(IncrementalIndex::addSlash("/a/", "/"), "/a/");
  IncrementalIndex index(TestSet(), "/nowhere");
  // A .txt name gives 1 and a .jpg name gives 2, but a name listed in TransferExceptions gives 2
  // even with the .txt extension.
  EXPECT_EQ(index.setTransferType("notes.TXT"), 1);
  EXPECT_EQ(index.setTransferType("photo.jpg"), 2);
  index.TransferExceptions = {"notes.txt"};
  EXPECT_EQ(index.setTransferType("notes.txt"), 2);
}

TEST(IncrementalIndex, IndexLines) {
  EXPECT_EQ(engine::IndexLine("/a/b.txt", {2026, 12, 8, 21, 5, 0}), "\"/a/b.txt\",#2026-12-08 21:05:00#");
  // A time of exactly midnight drops the time part, so only #2026-12-08# is written.
  EXPECT_EQ(engine::IndexLine("/a/b.txt", {2026, 12, 8, 0, 0, 0}), "\"/a/b.txt\",#2026-12-08#");
  std::string name;
  platform::DateTime d;
  // Because the name is quoted, the comma inside it stays part of the name. An unquoted name or an
  // unreadable date makes the parse fail.
  ASSERT_TRUE(engine::ParseIndexLine("\"/a, b.txt\",#2026-12-08#", name, d));
  EXPECT_EQ(name, "/a, b.txt");
  EXPECT_EQ(d, (platform::DateTime {2026, 12, 8, 0, 0, 0}));
  EXPECT_FALSE(engine::ParseIndexLine("/a,#2026-12-08#", name, d));
  EXPECT_FALSE(engine::ParseIndexLine("\"/a\",#not a date#", name, d));
}

// The index goes beside a folder destination's files and comes back; a file
// changed since is marked, an unchanged one is not.
TEST(IncrementalIndex, RoundTripMarksNewerFiles) {
  FreshState();
  std::string dir = testenv::MakeScratchFolder("ndx");
  std::string src = dir + "/src";
  std::string dest = dir + "/dest";
  std::string work = dir + "/run";
  for (const auto& d : {src, dest, work}) ::mkdir(d.c_str(), 0700);
  testenv::WriteFile(src + "/a.txt", "a");
  testenv::WriteFile(src + "/b.txt", "b");
  // Sets both access and modification times to t seconds, so a file can be made newer than what
  // the index recorded.
  auto setTime = [](const std::string& p, time_t t) {
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
  };
  setTime(src + "/a.txt", 1700000000);
  setTime(src + "/b.txt", 1700000000);
  BackupItem& item = TestSet().CurrentItem;
  item.ZIPName = "My_Backup.zip";
  item.Destination = 0;
  // Incremental -1 turns the index on, and setting it to 0 further down makes getRemoteIndex
  // return false.
  item.Incremental = -1;
  item.Destinations[1].Type = 1;
  item.Destinations[1].LocalFolder = dest;
  TestSet().CurrentDestination = 1;

  IncrementalIndex first(TestSet(), work);
  first.IncrementalBackupList(src + "/a.txt\r\n" + src + "/b.txt");
  ASSERT_EQ(first.List1.size(), 2u);
  EXPECT_TRUE(first.List1[0].selected && first.List1[1].selected);  // no index yet: all
  // The index lands only in the destination folder; the work folder keeps no copy.
  first.uploadIndex();
  ASSERT_TRUE(testenv::Exists(dest + "/My_Backup.zip.ndx"));
  EXPECT_FALSE(testenv::Exists(work + "/My_Backup.zip.ndx"));
  std::string text = testenv::ReadFile(dest + "/My_Backup.zip.ndx");
  // The file-information list keeps its names in lower case.
  EXPECT_TRUE(Contains(text, "\"" + maskmatch::LowerCase(src) + "/a.txt\",#")) << text;
  EXPECT_EQ(text.substr(text.size() - 3), "#\r\n");

  // Only b.txt is moved later, so a.txt should stay unselected and b.txt should be picked.
  setTime(src + "/b.txt", 1800000000);
  IncrementalIndex second(TestSet(), work);
  ASSERT_TRUE(second.getRemoteIndex());
  EXPECT_EQ(second.RemoteIndex.ItemCount(), 2);
  // Even with RemoteIndex emptied here, a.txt stays unselected, so the listing does not rely on
  // this earlier fetch.
  second.RemoteIndex = clsFileInfo {};
  second.IncrementalBackupList(src + "/a.txt\r\n" + src + "/b.txt");
  ASSERT_EQ(second.List1.size(), 2u);
  EXPECT_FALSE(second.List1[0].selected);
  EXPECT_TRUE(second.List1[1].selected);

  item.Incremental = 0;
  IncrementalIndex off(TestSet(), work);
  EXPECT_FALSE(off.getRemoteIndex());
}

// A mask lists the files it matches, each under its own name.
TEST(IncrementalIndex, AMaskIndexesTheFilesItFinds) {
  FreshState();
  std::string dir = testenv::MakeScratchFolder("mask");
  std::string src = dir + "/src";
  ::mkdir(src.c_str(), 0700);
  testenv::WriteFile(src + "/a.txt", "a");
  testenv::WriteFile(src + "/b.txt", "b");
  testenv::WriteFile(src + "/c.doc", "c");
  TestSet().CurrentItem.Destinations[1].Type = 1;
  TestSet().CurrentItem.Destinations[1].LocalFolder = dir;
  TestSet().CurrentDestination = 1;
  IncrementalIndex index(TestSet(), dir);
  // The mask skips c.doc, and the order of the listed files is not fixed, hence the sort below.
  index.IncrementalBackupList(src + "/*.txt");
  std::vector<std::string> names;
  for (const auto& row : index.List1) names.push_back(row.text);
  std::sort(names.begin(), names.end());
  const std::string lower = maskmatch::LowerCase(src);
  EXPECT_EQ(names, (std::vector<std::string> {lower + "/a.txt", lower + "/b.txt"}));
}

}  // namespace
