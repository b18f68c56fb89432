// The zip library stand-in on its own: folders, updates, refused names and a
// file that vanishes while the archive is written, and what the pending
// events throw meanwhile.
#include <sys/stat.h>
#include <cstdlib>
#include <unistd.h>
#include <utime.h>

#include <functional>
#include <new>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/infozip.h"
#include "common/random_bytes.h"
#include "common/fs_helpers.h"
#include "common/testenv.h"
#include "platform/Checkpoint.h"
#include "platform/FileOps.h"
#include "platform/ScratchFile.h"
#include "archive/ZipLib.h"

namespace {

using infozip::ExpectTestsClean;
using infozip::Names;
using infozip::Tool;
using infozip::Unpacked;
using testenv::Quote;

void SetMtime(const std::string& path, time_t t) {
  struct utimbuf times {
    t, t
  };
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

class ZipLib : public testing::Test {
 protected:
  void SetUp() override {
    src = testenv::MakeScratchFolder("src");
    out = testenv::MakeScratchFolder("out");
    zip = out + "/a.zip";
    archive::ZipCallbacks cb;
    cb.Print = [this](const char* b, unsigned long n) {
      printed.append(b, n);
      return 0;
    };
    archive::ZpInit(cb);
  }

  int Archive(const std::vector<std::string>& names, int recurse = 0, int update = 0) {
    archive::ZipOptions o;
    o.RecurseFolders = recurse;
    o.Update = update;
    o.RootFolder = "/";
    archive::ZpSetOptions(o);
    archive::ZipNameList list;
    for (size_t i = 0; i < names.size(); ++i) list.Names[i] = names[i];
    printed.clear();
    return archive::ZpArchive(static_cast<int>(names.size()), zip, list);
  }

  // The same into an open descriptor, named `shown` in messages.
  int ArchiveTo(const std::vector<std::string>& names, int fd, const std::string& shown, int recurse = 0) {
    archive::ZipOptions o;
    o.RecurseFolders = recurse;
    o.RootFolder = "/";
    archive::ZpSetOptions(o);
    archive::ZipNameList list;
    for (size_t i = 0; i < names.size(); ++i) list.Names[i] = names[i];
    printed.clear();
    return archive::ZpArchiveToDescriptor(static_cast<int>(names.size()), fd, shown, list);
  }

  static std::string AllOf(int fd) {
    std::string bytes;
    char buf[65536];
    for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(bytes.size()))) > 0;)
      bytes.append(buf, static_cast<size_t>(n));
    return bytes;
  }

  std::string src, out, zip, printed;
};

// An archive packed into an unnamed file is the one packed under a name,
// byte for byte, whatever the file held before; nothing gets a name in its
// folder.
TEST_F(ZipLib, AnArchiveIntoAnUnnamedFileIsTheNamedOneByteForByte) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i % 97) + "\n";
  testenv::WriteFile(src + "/big.txt", big);
  testenv::WriteFile(src + "/empty.txt", "");
  ::mkdir((src + "/tree").c_str(), 0700);
  testenv::WriteFile(src + "/tree/in.txt", "in");
  for (const char* f : {"/big.txt", "/empty.txt", "/tree/in.txt", "/tree"}) SetMtime(src + f, 1700000000);
  const std::vector<std::string> names {src + "/big.txt", src + "/empty.txt", src + "/tree"};
  ASSERT_EQ(Archive(names, 1), archive::zpresult::Ok) << printed;
  const std::string named = testenv::ReadFile(zip);

  const std::string folder = testenv::MakeScratchFolder("unnamed");
  for (const std::string& before : {std::string(), std::string(3 << 20, 'x')}) {
    platform::fileops::ScratchFile f;
    ASSERT_EQ(f.Open(folder), 0);
    ASSERT_EQ(::pwrite(f.Descriptor(), before.data(), before.size(), 0), static_cast<ssize_t>(before.size()));
    EXPECT_EQ(ArchiveTo(names, f.Descriptor(), folder + "/a.zip", 1), archive::zpresult::Ok) << printed;
    EXPECT_TRUE(testfs::NamesIn(folder).empty());
    const std::string bytes = AllOf(f.Descriptor());
    EXPECT_TRUE(bytes == named) << "held " << before.size() << " bytes before; " << bytes.size() << " vs "
                                << named.size();
    testenv::WriteFile(out + "/copy.zip", bytes);
    ExpectTestsClean(out + "/copy.zip");
    EXPECT_EQ(Unpacked(out + "/copy.zip", (src + "/big.txt").substr(1)), big);
  }
}

// A descriptor that takes no more is the archive's write error, named by
// the name it was given; a bad descriptor is refused before anything runs.
TEST_F(ZipLib, AnUnnamedArchiveThatCannotBeWrittenFails) {
  testenv::WriteFile(src + "/a.txt", "a");
  platform::fileops::ScratchFile f;
  ASSERT_EQ(f.Open(out), 0);
  platform::fileops::InjectFault("write", out + "/shown.zip", ENOSPC);
  EXPECT_EQ(ArchiveTo({src + "/a.txt"}, f.Descriptor(), out + "/shown.zip"), archive::zpresult::WriteError) << printed;
  EXPECT_NE(printed.find(out + "/shown.zip"), std::string::npos) << printed;
  platform::fileops::ClearFaults();
  EXPECT_EQ(ArchiveTo({src + "/a.txt"}, -1, out + "/shown.zip"), archive::zpresult::BadParams);
  EXPECT_TRUE(testfs::NamesIn(out).empty());
}

// What the pending events throw while libzip writes reaches the caller once
// libzip has returned: a stop of the caller's as it was thrown, anything
// else as the archive's failure. The archive named stays as it was.
TEST_F(ZipLib, WhatThePendingEventsThrowReachesTheCaller) {
  struct CallersStop {};
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::int32_t result;  // -1: the stop is thrown
    std::string printed;
  } cases[] = {
      {"stop", [] { throw CallersStop {}; }, -1, ""},
      {"fault", [] { throw std::runtime_error("a window's fault"); }, archive::zpresult::Internal,
       "zip error: a window's fault (" + zip + ")"},
      {"out of memory", [] { throw std::bad_alloc(); }, archive::zpresult::Memory,
       "zip error: out of memory (" + zip + ")"},
  };
  testenv::WriteFile(src + "/a.txt", std::string(1 << 20, 'a'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testenv::WriteFile(zip, "as it was");
    int calls = 0;
    platform::SetHoldHook([&](const char* step) {
      if (std::string(step) == "zip-progress" && ++calls == 1) c.fault();
    });
    if (c.result < 0) {
      EXPECT_THROW(Archive({src + "/a.txt"}), CallersStop);
    } else {
      EXPECT_EQ(Archive({src + "/a.txt"}), c.result);
      EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    }
    platform::SetHoldHook({});
    EXPECT_TRUE(testenv::ReadFile(zip) == "as it was") << "the archive named was replaced";
    EXPECT_EQ(testfs::NamesIn(out), std::vector<std::string> {"a.zip"});
  }
}

// With one thread each file is opened as its entry is written; the threaded
// packer reads ahead, and zip_threads_test covers it.
TEST_F(ZipLib, AFileRemovedWhilePackingStaysOutByName) {
  ::setenv("QUILLON_THREADS", "1", 1);
  struct Unset {
    ~Unset() { ::unsetenv("QUILLON_THREADS"); }
  } unset;
  std::string keep = src + "/keep.txt";
  std::string doomed = src + "/doomed.txt";
  testenv::WriteFile(keep, "keep");
  testenv::WriteFile(doomed, "doomed");
  testenv::WriteFile(zip, "previous archive");

  archive::ZipCallbacks cb;
  cb.Print = [&](const char* b, unsigned long n) {
    std::string line(b, n);
    printed += line;
    if (line.find("adding: " + doomed.substr(1)) != std::string::npos) ::unlink(doomed.c_str());
    return 0;
  };
  archive::ZpInit(cb);
  archive::ZpSetOptions(archive::ZipOptions {});
  archive::ZipNameList list;
  list.Names[0] = keep;
  list.Names[1] = doomed;
  EXPECT_EQ(archive::ZpArchive(2, zip, list), archive::zpresult::Ok) << printed;
  EXPECT_NE(printed.find("zip warning: could not open " + doomed + ": No such file or directory"), std::string::npos)
      << printed;
  EXPECT_EQ(Names(zip), (std::set<std::string> {keep.substr(1)}));
  ExpectTestsClean(zip);
  EXPECT_EQ(testfs::NamesIn(out), std::vector<std::string> {"a.zip"});
}

// A file changed after it was listed, before it is read, is listed afresh
// and read again, and its entry takes the time and mode of the state read,
// not those it had when listed; a file that held still keeps its own.
TEST_F(ZipLib, AFileChangedAfterItWasListedIsStoredWithItsNewTimeAndMode) {
  ::setenv("QUILLON_THREADS", "1", 1);
  struct Unset {
    ~Unset() { ::unsetenv("QUILLON_THREADS"); }
  } unset;
  struct Case {
    const char* what;
    int level;
  };
  for (const Case c : {Case {"stored", 0}, Case {"deflated", 6}}) {
    SCOPED_TRACE(c.what);
    const std::string first = src + "/first.txt", later = src + "/later.txt";
    testenv::WriteFile(first, std::string(5000, 'f'));
    testenv::WriteFile(later, std::string(5000, 'l'));
    ASSERT_EQ(::chmod(later.c_str(), 0640), 0);
    SetMtime(first, 1500000000);
    SetMtime(later, 1600000000);
    bool changed = false;
    archive::ZipCallbacks cb;
    cb.Print = [&](const char* b, unsigned long n) {
      const std::string line(b, n);
      printed += line;
      if (changed || line.find("adding: " + first.substr(1)) == std::string::npos) return 0;
      changed = true;
      testenv::WriteFile(later, "the new state");
      ::chmod(later.c_str(), 0600);
      SetMtime(later, 1700000000);
      return 0;
    };
    archive::ZpInit(cb);
    archive::ZipOptions o;
    o.RootFolder = "/";
    o.Level = static_cast<std::int8_t>(c.level == 0 ? '0' : 6);
    archive::ZpSetOptions(o);
    archive::ZipNameList list;
    list.Names[0] = first;
    list.Names[1] = later;
    printed.clear();
    ::unlink(zip.c_str());
    EXPECT_EQ(archive::ZpArchive(2, zip, list), archive::zpresult::Ok) << printed;
    ASSERT_TRUE(changed);
    ExpectTestsClean(zip);
    const std::string into = out + "/unzipped";
    testenv::Run("rm -rf " + Quote(into));
    std::string said;
    ASSERT_EQ(Tool("unzip -q " + Quote(zip) + " -d " + Quote(into), &said), 0) << said;
    EXPECT_EQ(testenv::ReadFile(into + later), "the new state");
    struct stat st {};
    ASSERT_EQ(::stat((into + later).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1700000000);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((into + first).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1500000000);
  }
}

// A file that cannot be opened (listed by name or met in a folder) stays
// out with its reason; the archive holds every other file.
TEST_F(ZipLib, AFileThatCannotBeOpenedStaysOutAndTheRestIsPacked) {
  testenv::WriteFile(src + "/good.txt", "good");
  testenv::WriteFile(src + "/locked.txt", "locked");
  ::mkdir((src + "/tree").c_str(), 0700);
  testenv::WriteFile(src + "/tree/in.txt", "in");
  testenv::WriteFile(src + "/tree/shut.txt", "shut");
  platform::fileops::InjectFault("open", src + "/locked.txt", EACCES);
  platform::fileops::InjectFault("open", src + "/tree/shut.txt", EACCES);
  EXPECT_EQ(Archive({src + "/good.txt", src + "/locked.txt", src + "/tree"}, 1), archive::zpresult::Ok) << printed;
  platform::fileops::ClearFaults();
  for (const char* f : {"/locked.txt", "/tree/shut.txt"})
    EXPECT_NE(printed.find("zip warning: could not open " + src + f + ": Permission denied"), std::string::npos)
        << printed;
  const std::string base = src.substr(1);
  EXPECT_EQ(Names(zip), (std::set<std::string> {base + "/good.txt", base + "/tree/", base + "/tree/in.txt"}));
  ExpectTestsClean(zip);
}

TEST_F(ZipLib, FoldersGiveFolderEntriesAndTheirFilesWhenRecursing) {
  std::string tree = src + "/tree";
  ASSERT_EQ(::mkdir(tree.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((tree + "/empty").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((tree + "/sub").c_str(), 0700), 0);
  testenv::WriteFile(tree + "/sub/f.txt", "f");
  ASSERT_EQ(::mkfifo((tree + "/sub/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(tree.c_str(), (tree + "/sub/loop").c_str()), 0);
  std::string t = tree.substr(1);

  ASSERT_EQ(Archive({tree}, 1), 0) << printed;
  ExpectTestsClean(zip);
  EXPECT_EQ(Names(zip), (std::set<std::string> {t + "/", t + "/empty/", t + "/sub/", t + "/sub/f.txt"}));
  EXPECT_NE(printed.find(tree + "/sub/pipe"), std::string::npos) << printed;

  ASSERT_EQ(Archive({tree}, 0), 0) << printed;
  EXPECT_EQ(Names(zip), (std::set<std::string> {t + "/"}));
}

// A file named more than once (with "." parts or doubled separators, or
// again inside a folder named with it) is one entry, in the place of its
// first name; Info-ZIP lists each entry once.
TEST_F(ZipLib, AFileNamedTwiceIsOneEntryWhereverItIsNamedFirst) {
  const std::string tree = src + "/tree";
  ASSERT_EQ(::mkdir(tree.c_str(), 0700), 0);
  testenv::WriteFile(tree + "/a.txt", std::string(5000, 'a'));
  testenv::WriteFile(tree + "/b.txt", "b");
  const std::string t = tree.substr(1);
  const struct {
    std::vector<std::string> names;
    int recurse;
    std::string listed;  // unzip -Z1, one name a line
  } cases[] = {
      {{tree + "/b.txt", tree + "/./b.txt", tree + "//b.txt", tree + "/a.txt"}, 0, t + "/b.txt\n" + t + "/a.txt\n"},
      {{tree + "/b.txt", tree, tree + "/a.txt"}, 1, t + "/b.txt\n" + t + "/\n" + t + "/a.txt\n"},
      {{tree + "/", tree + "/.", tree + "/a.txt"}, 1, t + "/\n" + t + "/a.txt\n" + t + "/b.txt\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names.front() + " and " + std::to_string(c.names.size() - 1) + " more");
    ASSERT_EQ(Archive(c.names, c.recurse), 0) << printed;
    ExpectTestsClean(zip);
    std::string listed;
    ASSERT_EQ(Tool("unzip -Z1 " + Quote(zip), &listed), 0);
    EXPECT_EQ(listed, c.listed);
    EXPECT_EQ(Unpacked(zip, t + "/a.txt"), std::string(5000, 'a'));
  }
}

TEST_F(ZipLib, UpdatingKeepsOtherEntriesAndReplacesOnlyNewerFiles) {
  std::string a = src + "/a.txt", b = src + "/b.txt", c = src + "/c.txt";
  testenv::WriteFile(a, "a1");
  testenv::WriteFile(b, "b1");
  SetMtime(a, 1600000000);
  SetMtime(b, 1600000000);
  ASSERT_EQ(Archive({a, b}), 0) << printed;

  testenv::WriteFile(a, "a2 newer");
  SetMtime(a, 1700000000);
  testenv::WriteFile(b, "b2 same time");
  SetMtime(b, 1600000000);
  testenv::WriteFile(c, "c1");
  ASSERT_EQ(Archive({a, b, c}, 0, 1), 0) << printed;
  ExpectTestsClean(zip);
  EXPECT_EQ(Names(zip), (std::set<std::string> {a.substr(1), b.substr(1), c.substr(1)}));
  EXPECT_EQ(Unpacked(zip, a.substr(1)), "a2 newer");
  EXPECT_EQ(Unpacked(zip, b.substr(1)), "b1");
  EXPECT_EQ(Unpacked(zip, c.substr(1)), "c1");
}

// A new archive is written through a buffer of our own into a temporary
// beside its name; updating one is left to libzip's own writer. Both give
// the same bytes, with entries smaller than the buffer, one larger and an
// empty one. The new archive takes the mode of the file it replaces, or
// 0666 less the umask, and no temporary stays behind.
TEST_F(ZipLib, ANewArchiveIsTheOneLibzipWritesByteForByte) {
  ::mkdir((src + "/tree").c_str(), 0700);
  testenv::WriteFile(src + "/tree/noise.bin", testdata::RandomBytes(3 << 19, 4));
  for (int i = 0; i < 300; ++i)
    testenv::WriteFile(src + "/tree/f" + std::to_string(i) + ".txt", std::string(100 + i * 37, 'a' + i % 26));
  testenv::WriteFile(src + "/tree/empty.txt", "");
  const std::vector<std::string> names {src + "/tree"};
  const std::string ours = zip;
  zip = out + "/libzip.zip";
  ASSERT_EQ(Archive(names, 1, 1), archive::zpresult::Ok) << printed;
  const std::string reference = testenv::ReadFile(zip);
  ExpectTestsClean(zip);
  zip = ours;

  const mode_t mask = ::umask(022);
  ::umask(mask);
  for (const mode_t before : {mode_t {0}, mode_t {0640}}) {
    SCOPED_TRACE("mode before " + std::to_string(before));
    ::unlink(zip.c_str());
    if (before) {
      testenv::WriteFile(zip, "previous archive");
      ASSERT_EQ(::chmod(zip.c_str(), before), 0);
    }
    ASSERT_EQ(Archive(names, 1), archive::zpresult::Ok) << printed;
    EXPECT_TRUE(testenv::ReadFile(zip) == reference);
    struct stat st {};
    ASSERT_EQ(::stat(zip.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, before ? before : 0666 & ~mask);
    EXPECT_EQ(testfs::NamesIn(out), (std::vector<std::string> {"a.zip", "libzip.zip"}));
  }
  EXPECT_EQ(Unpacked(zip, (src + "/tree/noise.bin").substr(1)), testdata::RandomBytes(3 << 19, 4));
}

TEST_F(ZipLib, ANameWithDotDotIsRefusedAndNothingIsWritten) {
  testenv::WriteFile(src + "/x.txt", "x");
  EXPECT_EQ(Archive({src + "/x.txt", src + "/../escape"}), archive::zpresult::OpenError);
  EXPECT_FALSE(testenv::Exists(zip));
  EXPECT_NE(printed.find("\"..\""), std::string::npos) << printed;
}

}  // namespace
