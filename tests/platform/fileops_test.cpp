#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/testenv.h"
#include "platform/FileOps.h"

namespace fo = platform::fileops;

TEST(FileOps, WriteWholeReplacesAtomicallyAndKeepsOldOnFailure) {
  std::string dir = testenv::MakeScratchFolder("fo");
  std::string f = dir + "/set.sbd";
  ASSERT_EQ(fo::WriteWhole(f, "first", 0600), 0);
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  fo::InjectFault("rename", f, EIO);
  EXPECT_EQ(fo::WriteWhole(f, "second"), EIO);
  EXPECT_EQ(testenv::ReadFile(f), "first");
  fo::ClearFaults();

  // A path component that is a regular file fails for real, even as root.
  EXPECT_EQ(fo::WriteWhole(f + "/x", "y"), ENOTDIR);
  std::vector<fo::Entry> entries;
  ASSERT_EQ(fo::ListFolder(dir, entries), 0);
  ASSERT_EQ(entries.size(), 1u) << "no temporary may be left behind";
  EXPECT_EQ(entries[0].name, "set.sbd");
}

TEST(FileOps, RemoveTreeTakesReadOnlyEntriesAndLeavesLinkTargets) {
  std::string dir = testenv::MakeScratchFolder("tree");
  std::string outside = testenv::MakeScratchFolder("outside");
  testenv::WriteFile(outside + "/keep.txt", "keep");
  ::mkdir((dir + "/t").c_str(), 0700);
  ::mkdir((dir + "/t/sub").c_str(), 0700);
  testenv::WriteFile(dir + "/t/sub/ro.txt", "r");
  ::chmod((dir + "/t/sub/ro.txt").c_str(), 0400);
  ::chmod((dir + "/t/sub").c_str(), 0500);
  ASSERT_EQ(::symlink(outside.c_str(), (dir + "/t/link").c_str()), 0);
  EXPECT_EQ(fo::RemoveTree(dir + "/t"), 0);
  EXPECT_FALSE(testenv::Exists(dir + "/t"));
  EXPECT_EQ(testenv::ReadFile(outside + "/keep.txt"), "keep");
}

TEST(FileOps, InjectedFaultsReachPathsBelowAFolder) {
  fo::InjectFault("write", "/x/y", EACCES);
  EXPECT_EQ(fo::InjectedFault("write", "/x/y/z"), EACCES);
  EXPECT_EQ(fo::InjectedFault("write", "/x/yz"), 0);
  EXPECT_EQ(fo::InjectedFault("append", "/x/y/z"), 0);
}

TEST(FileOps, NamesUpToTheSystemLimitCanBeReplaced) {
  std::string dir = testenv::MakeScratchFolder("long");
  std::string f = dir + "/" + std::string(255, 'n');
  ASSERT_EQ(fo::WriteWhole(f, "one"), 0);
  ASSERT_EQ(fo::WriteWhole(f, "two"), 0);
  EXPECT_EQ(testenv::ReadFile(f), "two");
  std::vector<fo::Entry> entries;
  ASSERT_EQ(fo::ListFolder(dir, entries), 0);
  EXPECT_EQ(entries.size(), 1u);
}

TEST(FileOps, TemporaryNamesAreThePrefixAndSixLettersOrDigits) {
  struct Case {
    const char* name;
    bool ours;
  } cases[] = {{"run-a1B2c3", true},  {"run-a1B2c", false},  {"run-a1B2c34", false},
               {"run-a1B2c.", false}, {"Run-a1B2c3", false}, {"run-", false}};
  for (const auto& c : cases) EXPECT_EQ(platform::fileops::IsTemporaryName(c.name, "run-"), c.ours) << c.name;
}
