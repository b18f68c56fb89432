// Plain copies made side by side on the run's workers: each file whole, with
// its mode, time and holes, counted as it is delivered; a file that cannot be
// read named alone; and a version that takes its place only after one flush
// of its file system, so a Cancel among the copies or a failed flush leaves
// the version before as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "archive/WorkerPool.h"
#include "common/threads.h"
#include "engine_support.h"
#include "foundation/AppState.h"
#include "platform/Checkpoint.h"
#include "platform/FileOps.h"
#include "run_support.h"

using namespace runtest;

namespace {

using engine::RunPhase;

class PlainCopies : public HookedRunFixture {
 protected:
  // Files of every kind a copy meets: empty, one byte, several blocks, one
  // with a hole, each with its own mode and time; and an empty folder.
  void AddMany(const std::string& tag) {
    const std::string many = m_src + "/many";
    ::mkdir(many.c_str(), 0700);
    ::mkdir((many + "/empty").c_str(), 0750);
    for (int i = 0; i < 24; ++i) {
      const std::string path = many + "/f" + std::to_string(i) + ".dat";
      std::string body;
      switch (i % 4) {
        case 0: body = ""; break;
        case 1: body = tag + std::to_string(i); break;
        case 2: body = std::string(1536 * 1024 + static_cast<size_t>(i), static_cast<char>('a' + i)) + tag; break;
        default: break;
      }
      if (i % 4 == 3) {
        // 64 KiB of data, a hole of 2 MiB, and 4 KiB more.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::string part(64 * 1024, static_cast<char>('0' + i % 10));
        ASSERT_EQ(::pwrite(fd, part.data(), part.size(), 0), static_cast<ssize_t>(part.size()));
        const std::string tail = tag + std::string(4096, 't');
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), 2 * 1024 * 1024 + 64 * 1024),
                  static_cast<ssize_t>(tail.size()));
        ::close(fd);
      } else {
        testenv::WriteFile(path, body);
      }
      ::chmod(path.c_str(), i % 3 == 0 ? 0600 : i % 3 == 1 ? 0644 : 0640);
      const struct timespec times[2] = {{1700000000 + i, 0}, {1600000000 + i * 60, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
  }

  // Where a source lies in a version stored at root.
  static std::string Copied(const std::string& root, const std::string& source) { return root + source; }
};

TEST_F(PlainCopies, EveryFileArrivesWholeAndIsCountedAsItIsDelivered) {
  AddMany("v1");
  const std::string unreadable = m_src + "/many/f5.dat";
  for (int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    testthreads::Threads scope(threads);
    FreshState();
    const std::string dest = Dest("many-" + std::to_string(threads));
    SetPlan s = BasicSet(dest);
    s.useTimeStamp = 0;
    InstallSet(s);
    sink = RecordingSink {};
    platform::fileops::InjectFault("open", unreadable, EACCES);
    std::atomic<int> started {0};
    platform::SetCheckpointHook([&](const char* step) {
      if (std::string(step) != "copy-block") return;
      const archive::WorkerPool* pool = running ? running->Packing().pool : nullptr;
      const int n = pool ? pool->Started() : 0;
      for (int seen = started.load(); n > seen && !started.compare_exchange_weak(seen, n);) {
      }
    });
    Run();
    platform::SetCheckpointHook({});
    platform::fileops::ClearFaults();

    // The one file is named; the others make the version.
    EXPECT_FALSE(lastRunOK);
    EXPECT_EQ(StoredStatus("Docs"),
              "FAILURE 1 folders or files could not be read (first: " + unreadable + ": Permission denied)");
    EXPECT_EQ(VersionLines(modGeneral::ReadSetText("Docs")).size(), 1u);
    EXPECT_FALSE(testenv::Exists(Copied(dest, unreadable)));
    std::size_t files = 0;
    for (const std::string& f : FilesBelow(m_src)) {
      const std::string source = m_src + "/" + f;
      if (source == unreadable) continue;
      ++files;
      SCOPED_TRACE(f);
      const std::string copy = Copied(dest, source);
      ASSERT_TRUE(testenv::Exists(copy));
      EXPECT_EQ(testenv::ReadFile(copy), testenv::ReadFile(source));
      struct stat a {
      }, b {};
      ASSERT_EQ(::stat(source.c_str(), &a), 0);
      ASSERT_EQ(::stat(copy.c_str(), &b), 0);
      EXPECT_EQ(b.st_mode & 0777, a.st_mode & 0777);
      EXPECT_EQ(b.st_mtim.tv_sec, a.st_mtim.tv_sec);
      if (f.find("many/f3.dat") != std::string::npos) {
        EXPECT_LT(b.st_blocks * 512, b.st_size) << "the hole is kept";
      }
    }
    EXPECT_EQ(files, FilesBelow(m_src).size() - 1);
    struct stat folder {};
    ASSERT_EQ(::stat(Copied(dest, m_src + "/many/empty").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0750u);

    // Each listed file counted once, in steps of one, up to the list.
    std::vector<std::size_t> done;
    for (const auto& p : sink.phasedCounts)
      if (p.phase == RunPhase::Delivering && (done.empty() || p.counts.done != done.back()))
        done.push_back(p.counts.done);
    ASSERT_FALSE(done.empty());
    for (std::size_t i = 0; i < done.size(); ++i) EXPECT_EQ(done[i], i);
    EXPECT_EQ(done.back(), files + 1);

    // The copies were the run's workers' when there are several; none
    // outlives the run, and nothing of the delivery is left behind.
    EXPECT_EQ(started.load(), threads > 1 ? threads : 0);
    EXPECT_EQ(testthreads::WorkersRunning(), 0);
    for (const std::string& name : Names(dest)) EXPECT_EQ(name.find(".quillon-"), std::string::npos) << name;
    EXPECT_TRUE(TmpEntries().empty());
  }
}

// A version written again in the same folder keeps every old copy when the
// delivery ends before its copies are on disk: cancelled among the copies
// (the workers stop at their next block), or with a flush that fails.
TEST_F(PlainCopies, TheVersionBeforeStaysWhenTheCopiesNeverReachTheDisk) {
  testthreads::Threads four(4);
  struct Case {
    const char* what;
    bool cancel;      // at the sixth file handed on
    bool flushFails;  // the destination's file system cannot be flushed
    const char* status;
  } cases[] = {
      {"cancelled among the copies", true, false, "FAILURE (Destination1 LAN = CANCELLED)"},
      {"the flush fails", false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshState();
    AddMany("v1");
    const std::string dest = Dest(std::string("again-") + (c.cancel ? "cancel" : "flush"));
    SetPlan s = BasicSet(dest);
    s.useTimeStamp = 0;
    InstallSet(s);
    Run();
    ASSERT_TRUE(lastRunOK) << lastStatusText;
    const auto before = testfs::FilesBelow(dest);
    std::map<std::string, std::string> first;
    for (const std::string& f : before) first[f] = testenv::ReadFile(dest + "/" + f);
    const std::string linesBefore = modGeneral::ReadSetText("Docs");

    AddMany("v2");
    sink = RecordingSink {};
    int handed = 0;
    sink.onLog = [&](const std::string& l) {
      if (c.cancel && l.rfind("Backing Up: ", 0) == 0 && ++handed == 6) CancelRun();
    };
    if (c.flushFails) platform::fileops::InjectFault("fsync", dest, EIO);
    Run();
    // The hook holds this pass's locals: the next pass's first run must not
    // reach it.
    sink.onLog = nullptr;
    platform::fileops::ClearFaults();

    EXPECT_FALSE(lastRunOK);
    if (*c.status) {
      EXPECT_EQ(StoredStatus("Docs"), c.status);
    }
    if (c.flushFails) {
      EXPECT_TRUE(Contains(ReadLog(), "Could not write the copies to disk in " + dest + " (Input/output error)"))
          << ReadLog();
    }
    // Every old copy as it was, nothing of the new run under any name.
    EXPECT_EQ(testfs::FilesBelow(dest), before);
    for (const auto& [f, body] : first) EXPECT_EQ(testenv::ReadFile(dest + "/" + f), body) << f;
    EXPECT_EQ(VersionLines(modGeneral::ReadSetText("Docs")), VersionLines(linesBefore));
    EXPECT_EQ(testthreads::WorkersRunning(), 0);
    EXPECT_TRUE(TmpEntries().empty());
  }
}

// The version's empty folders get their mode and time once it has its
// name. One of them, or a folder above it, replaced meanwhile by a link to
// a folder of the user's elsewhere is not followed: the user's folder keeps
// its mode and times, and the version's folder is named in the log.
TEST_F(PlainCopies, FolderModesAndTimesAreNeverGivenThroughALink) {
  const struct {
    const char* name;
    const char* linked;  // below the version's copy of the source
    const char* to;      // below the user's folder
  } rows[] = {
      {"TheFolderItself", "/sub/empty", "/empty"},
      {"AFolderAboveIt", "/sub", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FreshState();
    const std::string dest = Dest(std::string("stamped-") + row.name);
    InstallSet(BasicSet(dest));
    const std::string empty = m_src + "/sub/empty";
    ::mkdir(empty.c_str(), 0700);
    ASSERT_EQ(::chmod(empty.c_str(), 0705), 0);
    const struct timespec sourceTimes[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, empty.c_str(), sourceTimes, 0), 0);
    const std::string users = m_base + "/users folder " + row.name;
    const std::string usersEmpty = users + "/empty";
    testfs::MakeFile(usersEmpty + "/notes.txt", "the user's notes");
    ASSERT_EQ(::chmod(usersEmpty.c_str(), 0751), 0);
    const struct timespec usersTimes[2] = {{1500000000, 0}, {1500000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, usersEmpty.c_str(), usersTimes, 0), 0);

    std::string version, swapped;
    platform::SetCheckpointHook([&](const char* step) {
      if (std::string(step) != "renamed" || !version.empty()) return;
      for (const std::string& name : Names(dest))
        if (name.rfind(".quillon-", 0) != 0) version = dest + "/" + name;
      ASSERT_FALSE(version.empty());
      swapped = version + m_src + row.linked;
      ASSERT_EQ(::rename(swapped.c_str(), (m_base + "/moved " + row.name).c_str()), 0);
      ASSERT_EQ(::symlink((users + row.to).c_str(), swapped.c_str()), 0);
    });
    Run();
    platform::SetCheckpointHook({});
    ASSERT_FALSE(swapped.empty());
    EXPECT_TRUE(Contains(ReadLog(), "Could not give the folder " + version + empty + " its mode and time"))
        << ReadLog();
    struct stat st {};
    ASSERT_EQ(::lstat(usersEmpty.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
    EXPECT_EQ(testenv::ReadFile(usersEmpty + "/notes.txt"), "the user's notes");
  }
}

}  // namespace
