#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/testenv.h"
#include "platform/FileOps.h"
#include "platform/ScratchFile.h"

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

// Each kind of entry a folder can hold, as the listing tells it: a link is
// a link and, besides, what it leads to; one leading nowhere is neither
// folder nor file, nor is a FIFO.
TEST(FileOps, AListingTellsEachKindOfEntryAndFollowsLinksForWhatTheyLeadTo) {
  const std::string dir = testenv::MakeScratchFolder("kinds");
  ASSERT_EQ(::mkdir((dir + "/folder").c_str(), 0700), 0);
  testenv::WriteFile(dir + "/file.txt", "x");
  ASSERT_EQ(::symlink((dir + "/folder").c_str(), (dir + "/link-folder").c_str()), 0);
  ASSERT_EQ(::symlink("file.txt", (dir + "/link-file").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir + "/link-dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
  struct Case {
    const char* name;
    bool folder, link, regular;
  } cases[] = {
      {"file.txt", false, false, true},     {"folder", true, false, false},
      {"link-dangling", false, true, false}, {"link-file", false, true, true},
      {"link-folder", true, true, false},    {"pipe", false, false, false},
  };
  std::vector<fo::Entry> entries;
  ASSERT_EQ(fo::ListFolder(dir, entries), 0);
  ASSERT_EQ(entries.size(), std::size(cases));
  for (size_t i = 0; i < entries.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(entries[i].name, c.name) << "sorted by name";
    EXPECT_EQ(entries[i].isFolder, c.folder) << c.name;
    EXPECT_EQ(entries[i].isLink, c.link) << c.name;
    EXPECT_EQ(entries[i].isRegular, c.regular) << c.name;
  }
  fo::InjectFault("list", dir, EACCES);
  EXPECT_EQ(fo::ListFolder(dir, entries), EACCES);
  EXPECT_TRUE(entries.empty());
  fo::ClearFaults();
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

// The one maker of folder chains: the program folder (0700 below shared
// 0755 levels), the settings hive, the service unit, unpacking and the
// folder destination's mirror all go through it.
TEST(FileOps, MakeFoldersMakesEachMissingLevelAndStopsAtTheFirstThatFails) {
  const std::string dir = testenv::MakeScratchFolder("chain");
  const mode_t oldMask = ::umask(022);
  auto modeOf = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  EXPECT_EQ(fo::MakeFolders(dir + "/a/b/c", 0700, 0755), 0);
  EXPECT_EQ(modeOf(dir + "/a"), 0755u);
  EXPECT_EQ(modeOf(dir + "/a/b"), 0755u);
  EXPECT_EQ(modeOf(dir + "/a/b/c"), 0700u);
  EXPECT_EQ(fo::MakeFolders(dir + "/a/b/c", 0700, 0755), 0) << "an existing chain is fine";
  EXPECT_EQ(fo::MakeFolders(dir + "/t/u/", 0700, 0755), 0);
  EXPECT_EQ(modeOf(dir + "/t/u"), 0700u) << "a trailing slash names the folder itself";
  ::umask(oldMask);

  testenv::WriteFile(dir + "/file", "x");
  ASSERT_EQ(::mkdir((dir + "/real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((dir + "/real").c_str(), (dir + "/link").c_str()), 0);
  fo::InjectFault("mkdir", dir + "/f/g", EIO);
  struct Case {
    std::string path;
    size_t keep;
    int err;
    const char* made;    // the deepest level that must exist afterwards, or ""
    const char* absent;  // a level that must not exist afterwards, or ""
  } cases[] = {
      {dir + "/file/x", 0, ENOTDIR, "", "/file/x"},
      {dir + "/file", 0, ENOTDIR, "", ""},
      {dir + "/link/n", 0, 0, "/real/n", ""},
      {dir + "/missing/x", (dir + "/missing").size(), ENOENT, "", "/missing"},
      {dir + "/f/g/h", 0, EIO, "/f", "/f/g"},
      {"", 0, ENOENT, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fo::MakeFolders(c.path, 0777, std::nullopt, c.keep), c.err) << c.path;
    if (*c.made) {
      EXPECT_NE(modeOf(dir + c.made), 0u) << c.path;
    }
    if (*c.absent) {
      EXPECT_FALSE(testenv::Exists(dir + c.absent)) << c.path;
    }
  }
  fo::ClearFaults();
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

// The writer inside an open folder: every step stays in that folder even
// when its path is swapped for a link meanwhile; the file gets exactly the
// mode and times asked for; an abort or a failed rename leaves nothing.
TEST(FileOps, AWriterInAnOpenFolderStaysThereAndLeavesNothingOnFailure) {
  const std::string dir = testenv::MakeScratchFolder("at");
  const std::string outside = testenv::MakeScratchFolder("at-outside");
  ASSERT_EQ(::mkdir((dir + "/a").c_str(), 0700), 0);
  const int folder = ::open((dir + "/a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  {
    fo::AtomicWriter w;
    w.SetDurable(false);
    ASSERT_EQ(w.OpenAt(folder, "f.txt", dir + "/a/f.txt"), 0);
    ASSERT_EQ(w.Write("data"), 0);
    ASSERT_EQ(::rename((dir + "/a").c_str(), (dir + "/moved").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (dir + "/a").c_str()), 0);
    w.SetExactMode(0777);
    w.SetTimes({1000000000, 0});
    ASSERT_EQ(w.Commit(), 0);
  }
  // Looked at before it is read: reading moves the access time.
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/moved/f.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777u) << "no umask";
  EXPECT_EQ(st.st_mtime, 1000000000);
  EXPECT_EQ(st.st_atime, 1000000000);
  EXPECT_EQ(testenv::ReadFile(dir + "/moved/f.txt"), "data");
  std::vector<fo::Entry> entries;
  ASSERT_EQ(fo::ListFolder(outside, entries), 0);
  EXPECT_TRUE(entries.empty()) << "nothing went through the link";

  {
    fo::AtomicWriter aborted;
    ASSERT_EQ(aborted.OpenAt(folder, "g.txt", dir + "/a/g.txt"), 0);
    ASSERT_EQ(aborted.Write("partial"), 0);
  }
  fo::AtomicWriter failing;
  ASSERT_EQ(failing.OpenAt(folder, "f.txt", dir + "/a/f.txt"), 0);
  ASSERT_EQ(failing.Write("new"), 0);
  fo::InjectFault("rename", dir + "/a/f.txt", EIO);
  EXPECT_EQ(failing.Commit(), EIO);
  ASSERT_EQ(fo::ListFolder(dir + "/moved", entries), 0);
  ASSERT_EQ(entries.size(), 1u) << "no temporary may be left behind";
  EXPECT_EQ(entries[0].name, "f.txt");
  EXPECT_EQ(testenv::ReadFile(dir + "/moved/f.txt"), "data");
  ::close(folder);
}

namespace {

// Bytes allocated to a file of these bytes written block by block where
// its 4 KiB blocks hold data, as a sparse source is: the most a writer
// that keeps holes may take, the file system's own records included.
std::int64_t AllocatedAsSource(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  bool ok = ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
  for (size_t at = 0; ok && at < bytes.size(); at += 4096) {
    const std::string_view block = std::string_view(bytes).substr(at, 4096);
    if (block.find_first_not_of('\0') != std::string_view::npos)
      ok = ::pwrite(fd, block.data(), block.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(block.size());
  }
  struct stat st {};
  ok = ok && ::fstat(fd, &st) == 0;
  ::close(fd);
  return ok ? static_cast<std::int64_t>(st.st_blocks) * 512 : -1;
}

}  // namespace

// Whole 4 KiB blocks of zeros become holes, wherever the writes that carry
// them begin and end (pieces out of line with the file's blocks, as a
// cipher's header leaves them, included); the file's bytes and length are
// exactly what was written, a hole at its end included.
TEST(FileOps, AWriterLeavesHolesForBlocksOfZerosAndKeepsEveryByte) {
  const std::string dir = testenv::MakeScratchFolder("sparse");
  const std::string zeros(1 << 20, '\0');
  // 4 MiB of zeros with 12 bytes of data at each 1 MiB, in pieces of
  // 1 MiB that start 12 bytes after each block boundary.
  std::vector<std::string> outOfLine = {"header data."};
  for (int k = 0; k < 4; ++k) outOfLine.push_back(zeros.substr(0, zeros.size() - 12) + "more data...");
  outOfLine.push_back(zeros);
  struct Case {
    const char* what;
    std::vector<std::string> writes;
    bool holes;
  } cases[] = {
      {"data, zeros, data", {"head", zeros, "tail"}, true},
      {"zeros in odd pieces", {std::string(1, 'x'), zeros.substr(0, 4095), zeros.substr(0, 9000), "y", zeros}, true},
      {"pieces out of line with the blocks", outOfLine, true},
      {"ending in zeros", {"head", zeros}, true},
      {"zeros only", {zeros, zeros}, true},
      {"no whole block of zeros", {zeros.substr(0, 4095), "x", zeros.substr(0, 4095)}, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + "/file";
    std::string expected;
    fo::AtomicWriter w;
    ASSERT_EQ(w.Open(path), 0);
    for (const std::string& piece : c.writes) {
      ASSERT_EQ(w.Write(piece), 0);
      expected += piece;
    }
    ASSERT_EQ(w.Commit(), 0);
    EXPECT_EQ(testenv::ReadFile(path), expected);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    if (c.holes) {
      EXPECT_LT(st.st_blocks * 512, static_cast<blkcnt_t>(expected.size()) / 2);
      EXPECT_LE(st.st_blocks * 512, AllocatedAsSource(dir + "/source", expected));
    }
  }
}

// A scratch file never has a name a kill could leave: made unnamed, or,
// where the file system makes no unnamed files, removed the moment it is
// opened. Either way it reads back what was written, and a folder that is
// not there is the error.
TEST(ScratchFile, HoldsDataWithoutANameEitherWay) {
  struct Case {
    const char* name;
    bool forceNamed;
  };
  for (const Case c : {Case {"unnamed", false}, Case {"named then removed", true}}) {
    SCOPED_TRACE(c.name);
    const std::string folder = testenv::MakeScratchFolder("scratch");
    if (c.forceNamed) platform::fileops::InjectFault("tmpfile", folder, EOPNOTSUPP);
    platform::fileops::ScratchFile f;
    ASSERT_EQ(f.Open(folder), 0);
    platform::fileops::ClearFaults();
    std::vector<platform::fileops::Entry> entries;
    ASSERT_EQ(platform::fileops::ListFolder(folder, entries), 0);
    EXPECT_TRUE(entries.empty());
    ASSERT_EQ(::pwrite(f.Descriptor(), "plain", 5, 0), 5);
    EXPECT_EQ(f.Length(), 5);
    char back[5] = {};
    ASSERT_EQ(::pread(f.Descriptor(), back, 5, 0), 5);
    EXPECT_EQ(std::string(back, 5), "plain");
    struct stat st {};
    ASSERT_EQ(::fstat(f.Descriptor(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_nlink, 0u);
  }
  platform::fileops::ScratchFile missing;
  EXPECT_EQ(missing.Open(testenv::MakeScratchFolder("gone") + "/none"), ENOENT);
  EXPECT_EQ(missing.Descriptor(), -1);
}
