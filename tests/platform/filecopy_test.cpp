#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/fs_helpers.h"
#include "common/testenv.h"
#include "platform/FileCopy.h"
#include "platform/FileOps.h"

namespace fo = platform::fileops;

namespace {

TEST(FileCopy, CopyKeepsTimeAndModeAndReplacesByRename) {
  std::string dir = testenv::MakeScratchFolder("copy");
  std::string src = dir + "/src.bin";
  std::string big(3 * 1024 * 1024 + 17, 'q');
  testenv::WriteFile(src, big);
  ::chmod(src.c_str(), 0640);
  struct timespec times[2] = {{1700000000, 0}, {1600000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
  ::mkdir((dir + "/out").c_str(), 0700);
  testenv::WriteFile(dir + "/out/dst.bin", "old");
  int pumps = 0;
  auto e = platform::fileops::CopyFileReplacing(src, dir + "/out/dst.bin", [&] { return ++pumps > 0; });
  ASSERT_FALSE(e.failed()) << e.what;
  EXPECT_EQ(testenv::ReadFile(dir + "/out/dst.bin"), big);
  EXPECT_GE(pumps, 3);  // pumped between blocks
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/out/dst.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(testfs::NamesIn(dir + "/out"), std::vector<std::string> {"dst.bin"});
}

struct FailCase {
  const char* what;
  const char* op;  // injected fault, or "" for a real one (the source is missing)
  int err;
  int number;
  const char* description;
  bool namedTemporary = false;  // the system makes no unnamed temporary file
};

TEST(FileCopy, FailedCopyKeepsTheOldCopyAndLeavesNoTemporary) {
  const FailCase cases[] = {
      {"missing source", "", 0, 53, "File not found"},
      {"disk full", "write", ENOSPC, 61, "Disk full"},
      {"refused", "write", EACCES, 70, "Permission denied"},
      {"not permitted", "rename", EPERM, 70, "Permission denied"},
      {"i/o error", "write", EIO, 75, "Path/File access error"},
      {"unreadable source", "open", EIO, 75, "Path/File access error"},
      {"flush fails", "fsync", EIO, 75, "Path/File access error"},
      {"flush fails, named temporary", "fsync", ENOSPC, 61, "Disk full", true},
      {"rename refused, named temporary", "rename", EPERM, 70, "Permission denied", true},
  };
  for (const auto& c : cases) {
    std::string dir = testenv::MakeScratchFolder("fail");
    std::string src = dir + "/src.txt";
    if (*c.op) testenv::WriteFile(src, "new contents");
    ::mkdir((dir + "/out").c_str(), 0700);
    std::string dst = dir + "/out/dst.txt";
    testenv::WriteFile(dst, "old copy");
    if (*c.op) fo::InjectFault(c.op, std::string(c.op) == "open" ? src : dst, c.err);
    if (c.namedTemporary) fo::InjectFault("tmpfile", dst, EOPNOTSUPP);
    auto e = platform::fileops::CopyFileReplacing(src, dst);
    fo::ClearFaults();
    EXPECT_EQ(e.code, c.number) << c.what;
    EXPECT_EQ(e.what, c.description) << c.what;
    // The failure names the side it was met on.
    const bool atSource = std::string(c.op) == "open" || !*c.op;
    EXPECT_EQ(e.path, atSource ? src : dst) << c.what;
    EXPECT_EQ(e.target, !atSource) << c.what;
    EXPECT_EQ(testenv::ReadFile(dst), "old copy") << c.what;
    EXPECT_EQ(testfs::NamesIn(dir + "/out"), std::vector<std::string> {"dst.txt"}) << c.what;
  }
}

TEST(FileCopy, MissingOrFileTargetFolderIsPathNotFound) {
  std::string dir = testenv::MakeScratchFolder("target");
  testenv::WriteFile(dir + "/src.txt", "x");
  testenv::WriteFile(dir + "/plain", "a file");
  EXPECT_EQ(platform::fileops::CopyFileReplacing(dir + "/src.txt", dir + "/nothere/dst.txt").code, 76);
  EXPECT_EQ(platform::fileops::CopyFileReplacing(dir + "/src.txt", dir + "/plain/dst.txt").code, 76);
  // Folders and FIFOs are no files to copy; the FIFO must not block.
  EXPECT_EQ(platform::fileops::CopyFileReplacing(dir, dir + "/d.txt").code, 75);
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  EXPECT_EQ(platform::fileops::CopyFileReplacing(dir + "/fifo", dir + "/f.txt").code, 75);
}

// While a copy is under way, the target's folder holds the old copy and,
// only where the file system makes no unnamed files, a temporary the program
// can recognise; afterwards the new copy alone. A crash mid-copy leaves
// what the folder held at the pump.
TEST(FileCopy, ACopyInProgressIsUnnamedWherePossible) {
  struct Case {
    const char* what;
    bool unnamed;
    bool oldCopy;
  } cases[] = {
      {"replacing, unnamed", true, true},
      {"new file, unnamed", true, false},
      {"replacing, named temporary", false, true},
      {"new file, named temporary", false, false},
  };
  for (const auto& c : cases) {
    std::string dir = testenv::MakeScratchFolder("unnamed");
    testenv::WriteFile(dir + "/src.bin", std::string(2 * 1024 * 1024 + 5, 'u'));
    ::mkdir((dir + "/out").c_str(), 0700);
    const std::string dst = dir + "/out/dst.bin";
    if (c.oldCopy) testenv::WriteFile(dst, "old");
    if (!c.unnamed) fo::InjectFault("tmpfile", dst, EOPNOTSUPP);
    std::vector<std::vector<std::string>> seen;
    auto e = platform::fileops::CopyFileReplacing(dir + "/src.bin", dst, [&] {
      seen.push_back(testfs::NamesIn(dir + "/out"));
      return true;
    });
    fo::ClearFaults();
    ASSERT_FALSE(e.failed()) << c.what << ": " << e.what;
    ASSERT_FALSE(seen.empty()) << c.what;
    for (const auto& names : seen) {
      std::vector<std::string> others;
      for (const auto& n : names)
        if (n != "dst.bin") others.push_back(n);
      EXPECT_EQ(std::count(names.begin(), names.end(), "dst.bin"), c.oldCopy ? 1 : 0) << c.what;
      if (c.unnamed) {
        EXPECT_TRUE(others.empty()) << c.what << ": " << (others.empty() ? "" : others[0]);
      } else {
        ASSERT_EQ(others.size(), 1u) << c.what;
        EXPECT_EQ(others[0].rfind(".quillon-copy-", 0), 0u) << others[0];
      }
    }
    EXPECT_EQ(testenv::ReadFile(dst), std::string(2 * 1024 * 1024 + 5, 'u')) << c.what;
    EXPECT_EQ(testfs::NamesIn(dir + "/out"), std::vector<std::string> {"dst.bin"}) << c.what;
  }
}

TEST(FileCopy, StoppedCopyLeavesNothing) {
  std::string dir = testenv::MakeScratchFolder("stop");
  testenv::WriteFile(dir + "/src.bin", std::string(2 * 1024 * 1024 + 1, 'z'));
  ::mkdir((dir + "/out").c_str(), 0700);
  auto e = platform::fileops::CopyFileReplacing(dir + "/src.bin", dir + "/out/dst.bin", [] { return false; });
  EXPECT_EQ(e.code, 18);
  EXPECT_TRUE(testfs::NamesIn(dir + "/out").empty());
}

// A copy flushed later is whole under its name at once and asks nothing of
// the disk (a flush that would fail does not fail it); the one flush of its
// file system afterwards answers for it, failing as the folder's fault says.
TEST(FileCopy, ACopyFlushedLaterIsFlushedWithItsFileSystem) {
  struct Case {
    const char* what;
    const char* fault;  // on the flushed folder, or ""
    bool missing;       // the folder to flush is gone
    int flushed;        // what the file system's flush answers
  } cases[] = {
      {"flushed", "", false, 0},
      {"the flush fails", "fsync", false, EIO},
      {"no folder to flush", "", true, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = testenv::MakeScratchFolder("later");
    const std::string body = std::string(1024 * 1024 + 3, 'l') + "end";
    testenv::WriteFile(dir + "/src.bin", body);
    const std::string out = dir + (c.missing ? "/gone" : "/out");
    ::mkdir((dir + "/out").c_str(), 0700);
    // Opened before the copy, as a delivery does.
    fo::FileSystemFlush flush(out);
    fo::InjectFault("fsync", dir + "/out", EIO);
    auto e = fo::CopyFileReplacing(dir + "/src.bin", dir + "/out/dst.bin", {}, fo::CopyFlush::Later);
    ASSERT_FALSE(e.failed()) << e.what;
    EXPECT_EQ(testenv::ReadFile(dir + "/out/dst.bin"), body);
    EXPECT_EQ(testfs::NamesIn(dir + "/out"), std::vector<std::string> {"dst.bin"});
    fo::ClearFaults();
    if (*c.fault) fo::InjectFault(c.fault, out, c.flushed);
    int pumps = 0;
    bool stopped = true;
    EXPECT_EQ(flush.Flush(
                  [&] {
                    ++pumps;
                    return true;
                  },
                  stopped),
              c.flushed);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(fo::FlushFolder(out), c.missing ? ENOENT : c.flushed);
    fo::ClearFaults();
  }
}

// A stop asked for while the file system is flushed is told once the flush
// has ended; the flush itself is not cut short.
TEST(FileCopy, AStopDuringTheFlushIsToldAfterIt) {
  std::string dir = testenv::MakeScratchFolder("flushstop");
  fo::FileSystemFlush flush(dir);
  testenv::WriteFile(dir + "/a.bin", std::string(4 * 1024 * 1024, 'a'));
  bool stopped = false;
  int pumps = 0;
  // The pump is asked at least once when the flush outlasts its first wait;
  // either way a flush that ended is no failure.
  EXPECT_EQ(flush.Flush(
                [&] {
                  ++pumps;
                  return false;
                },
                stopped),
            0);
  EXPECT_EQ(stopped, pumps > 0);
}

TEST(FileCopy, OneFolderLevelOnly) {
  std::string dir = testenv::MakeScratchFolder("mk");
  testenv::WriteFile(dir + "/plain", "x");
  EXPECT_FALSE(platform::fileops::MakeOneFolder(dir + "/new").failed());
  EXPECT_FALSE(platform::fileops::MakeOneFolder(dir + "/new").failed());  // existing is fine
  EXPECT_TRUE(platform::fileops::MakeOneFolder(dir + "/a/b").failed());
  EXPECT_FALSE(testenv::Exists(dir + "/a"));
  EXPECT_TRUE(platform::fileops::MakeOneFolder(dir + "/plain/b").failed());
  EXPECT_TRUE(platform::fileops::MakeOneFolder(dir + "/plain").failed());
  fo::InjectFault("mkdir", dir + "/refused", ENOSPC);
  const platform::Failure refused = platform::fileops::MakeOneFolder(dir + "/refused");
  EXPECT_EQ(refused.code, 61);
  EXPECT_EQ(refused.path, dir + "/refused");
}

TEST(FileCopy, MirrorFolderGoesThroughThePathHelper) {
  std::string root = testenv::MakeScratchFolder("mirror") + "/-2026_12_08- Docs";
  ::mkdir(root.c_str(), 0700);
  struct Case {
    std::string source;
    std::optional<std::string> folder;
  } cases[] = {
      {"/a/b.txt", root + "/a"},
      {"/data/sub/deep/c.txt", root + "/data/sub/deep"},
      {"//data//x.txt", root + "/data"},
      {"/top.txt", root},
      {"/a/../../etc/passwd", std::nullopt},
      {"/a/..", std::nullopt},
      {"/a/", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = platform::fileops::MakeMirrorFolder(c.source, root);
    EXPECT_EQ(got, c.folder) << c.source;
    if (got) {
      EXPECT_TRUE(platform::fileops::FolderExists(*got)) << c.source;
    }
  }
  EXPECT_FALSE(testenv::Exists(root + "/../etc"));
}

}  // namespace

// The one errno table: the file being read and the path being written name
// a missing entry differently; the other numbers are the same on both sides.
TEST(FileCopy, TheErrnoTableNumbersBySide) {
  struct Case {
    int err;
    int source;
    int target;
  } cases[] = {{0, 0, 0},        {ENOENT, 53, 76}, {ENOTDIR, 53, 76}, {EACCES, 70, 70}, {EPERM, 70, 70},
               {EROFS, 75, 70},  {ENOSPC, 75, 61}, {EDQUOT, 75, 61},  {EIO, 75, 75},    {ENAMETOOLONG, 75, 75}};
  for (const Case& c : cases) {
    EXPECT_EQ(fo::SourceError(c.err).code, c.source) << c.err;
    EXPECT_EQ(fo::TargetError(c.err).code, c.target) << c.err;
    EXPECT_EQ(fo::SourceError(c.err).err, c.err);
    EXPECT_TRUE(fo::TargetError(c.err).target || c.err == 0);
  }
}
