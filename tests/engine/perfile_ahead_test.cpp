// One archive per file to a folder, the files packed side by side on the
// run's workers: every file is stored whole and in list order, a file that
// fails while it is packed (or whose worker throws) fails alone with its
// path and its own failure, and a Cancel leaves no
// packed file behind and stores none after it.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "common/patience.h"
#include "common/threads.h"
#include "foundation/AppState.h"
#include "perfile_support.h"
#include "platform/Checkpoint.h"
#include "platform/FileOps.h"
#include "run_support.h"

using namespace runtest;

namespace {

class PerFileAhead : public HookedRunFixture {
 protected:
  // One run to a fresh folder with no time stamp, its log kept.
  std::vector<std::string> RunTo(const std::string& dest, int protect) {
    FreshState();
    platform::fileops::RemoveTree(dest);
    ::mkdir(dest.c_str(), 0700);
    SetPlan s = BasicSet(dest);
    s.useTimeStamp = 0;
    s.compression = 2;
    s.protect = protect;
    InstallSet(s);
    std::vector<std::string> log;
    sink = RecordingSink {};
    sink.onLog = [&](const std::string& line) { log.push_back(line); };
    Run();
    return log;
  }
};

// Run on four threads and on one: the same steps in the same order, and
// every file stored whole, with and without the cipher (one case each, so
// CTest runs them side by side). One file is larger than a worker packs
// alone, so the run's own thread packs it between the others.
class PerFileAheadCipher : public PerFileAhead, public testing::WithParamInterface<int> {};

TEST_P(PerFileAheadCipher, EveryFileIsStoredWholeInListOrder) {
  const int protect = GetParam();
  const std::vector<std::string> many = perfiletest::WriteMany(m_src + "/many", 24);
  std::string big;
  for (int i = 0; big.size() < 9u * 1024 * 1024; ++i) big += "block " + std::to_string(i) + " of the large file\n";
  testenv::WriteFile(m_src + "/many/f20-large.log", big);
  std::vector<std::string> steps[2];
  for (int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    testthreads::Threads scope(threads);
    const std::string dest = m_base + "/out-" + std::to_string(threads);
    const std::vector<std::string> log = RunTo(dest, protect);
    ASSERT_TRUE(lastRunOK) << lastStatusText;
    EXPECT_EQ(testthreads::WorkersRunning(), 0);
    const std::string suffix = protect ? ".zip.bf" : ".zip";
    for (const std::string& f : FilesBelow(m_src)) {
      const std::string stored = dest + m_src + "/" + f + suffix;
      ASSERT_TRUE(testenv::Exists(stored)) << stored;
      // One thread packs as every run did before; the workers' archives
      // are the ones to open.
      if (threads == 4) {
        EXPECT_TRUE(perfiletest::Unpacked(stored, m_base, protect ? "s3cret pass" : "") ==
                    testenv::ReadFile(m_src + "/" + f))
            << f;
      }
    }
    const std::vector<std::string> zipped = perfiletest::Logged(log, "Zipping ");
    const std::vector<std::string> stored = perfiletest::Targets(log, m_src);
    ASSERT_EQ(zipped.size(), stored.size());
    for (size_t i = 0; i < zipped.size(); ++i) EXPECT_EQ(m_src + stored[i], zipped[i] + suffix);
    // The many files follow one another as the list has them.
    std::vector<std::string> order;
    for (const std::string& z : zipped)
      if (z.rfind(m_src + "/many/", 0) == 0) order.push_back(z);
    EXPECT_EQ(order, perfiletest::Listed("Docs", m_src + "/many"));
    EXPECT_EQ(order.size(), many.size() + 1);
    steps[threads == 4] = stored;
  }
  EXPECT_EQ(steps[0], steps[1]);
}

INSTANTIATE_TEST_SUITE_P(, PerFileAheadCipher, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param ? "enciphered" : "plain");
                         });

// A folder on another file system than the run's working folder (the
// program folder's): the build folder on disk where the scratch is in
// memory, else the memory file system where the scratch is on disk
// ($QUILLON_TEST_TMP, or a /dev/shm too small for the scratch), else the
// disk's temporary folders. Empty, with what was tried in `tried`, when
// every one shares the working folder's file system or cannot be written.
std::string FolderOnAnotherFileSystem(std::string& tried) {
  struct stat working {};
  if (::stat(platform::ProgramFolder().c_str(), &working) != 0) return {};
  for (const std::string& base : {std::string(QT_TESTCASE_BUILDDIR), std::string("/dev/shm"),
                                 std::string("/var/tmp"), std::string("/tmp")}) {
    struct stat there {};
    if (::stat(base.c_str(), &there) != 0 || there.st_dev == working.st_dev) {
      tried += " " + base;
      continue;
    }
    std::string folder = base + "/quillon-other-XXXXXX";
    if (::mkdtemp(folder.data())) return folder;
    tried += " " + base + " (not writable)";
  }
  return {};
}

// A file packed for the delivery is moved into a destination on the file
// system of the run's working folder and copied into one on another: whole
// either way, and nothing of it left in the working folder. Copied, each
// packed file waits in its borrowed working folder until the run's thread
// has stored it, while the workers pack the files after it in the folders
// given back before: forty files of one name in a row on three threads
// reuse every folder many times.
TEST_F(PerFileAhead, PackedFilesReachADestinationOnEitherFileSystemWhole) {
  std::string tried;
  const std::string other = FolderOnAnotherFileSystem(tried);
  if (other.empty())
    GTEST_SKIP() << "no folder to write in on another file system than " << platform::ProgramFolder()
                 << "; tried" << tried;
  struct Removed {
    std::string folder;
    ~Removed() { platform::fileops::RemoveTree(folder); }
  } removed{other};
  perfiletest::WriteMany(m_src + "/many", 6);
  ::mkdir((m_src + "/same").c_str(), 0700);
  for (int i = 0; i < 40; ++i) {
    const std::string folder = m_src + "/same/d" + std::to_string(100 + i);
    ::mkdir(folder.c_str(), 0700);
    testenv::WriteFile(folder + "/x.txt",
                       std::string(static_cast<size_t>(2000 + 97 * i), static_cast<char>('a' + i % 26)));
  }
  testthreads::Threads scope(3);
  for (const std::string& dest : {m_base + "/same", other + "/dest"}) {
    SCOPED_TRACE(dest);
    RunTo(dest, 0);
    ASSERT_TRUE(lastRunOK) << lastStatusText;
    for (const std::string& f : FilesBelow(m_src))
      EXPECT_TRUE(perfiletest::Unpacked(dest + m_src + "/" + f + ".zip", m_base) ==
                  testenv::ReadFile(m_src + "/" + f))
          << f;
    EXPECT_TRUE(FilesBelow(platform::ProgramFolder() + "/tmp").empty());
  }
}

// A file of the middle that cannot be read while a worker packs it fails
// with its path, as on one thread; the files around it are stored.
TEST_F(PerFileAhead, AFileThatFailsWhilePackedFailsAloneWithItsPath) {
  const std::vector<std::string> many = perfiletest::WriteMany(m_src + "/many", 24);
  const std::string failing = many[11];
  for (int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    testthreads::Threads scope(threads);
    platform::fileops::InjectFault("read", failing, EIO);
    const std::vector<std::string> log = RunTo(m_base + "/out", 0);
    platform::fileops::ClearFaults();
    EXPECT_FALSE(lastRunOK);
    EXPECT_TRUE(Contains(lastStatusText, "Could not zip the file File: " + failing)) << lastStatusText;
    EXPECT_TRUE(Contains(StoredStatus("Docs"), "1 of ")) << StoredStatus("Docs");
    const std::vector<std::string> refused = perfiletest::Logged(log, "Could not copy: ");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_TRUE(Contains(refused[0], "File: " + failing)) << refused[0];
    // Every other file was stored, in order, the failing one passed over.
    std::vector<std::string> stored;
    for (const std::string& t : perfiletest::Targets(log, m_src))
      if (t.rfind("/many/", 0) == 0) stored.push_back(m_src + t);
    std::vector<std::string> expected;
    for (const std::string& f : perfiletest::Listed("Docs", m_src + "/many"))
      if (f != failing) expected.push_back(f + ".zip");
    EXPECT_EQ(expected.size(), many.size() - 1);
    EXPECT_EQ(stored, expected);
    EXPECT_TRUE(TmpEntries().empty());
  }
}

// A worker that throws while it packs fails that one file with what it
// met, never as a user's interrupt; the others are stored.
TEST_F(PerFileAhead, AWorkerThatThrowsFailsItsFileWithItsOwnFailure) {
  perfiletest::WriteMany(m_src + "/many", 24);
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::string told;
  } cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, "Error 7 Out of memory File: "},
      {"program fault", [] { throw std::logic_error("a packing fault"); }, "Error 51 a packing fault File: "},
  };
  const std::thread::id runThread = std::this_thread::get_id();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testthreads::Threads scope(4);
    // The first rename on a worker is always the packing of a file: its
    // archive is renamed before it is placed.
    std::atomic<bool> thrown {false};
    platform::SetCheckpointHook([&](const char* step) {
      if (std::this_thread::get_id() == runThread || std::string(step) != "renaming") return;
      if (!thrown.exchange(true)) c.fault();
    });
    const std::vector<std::string> log = RunTo(m_base + "/out", 0);
    platform::SetCheckpointHook({});
    EXPECT_TRUE(thrown);
    EXPECT_FALSE(lastRunOK);
    const std::vector<std::string> refused = perfiletest::Logged(log, "Could not copy: ");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_TRUE(Contains(refused[0], c.told)) << refused[0];
    EXPECT_FALSE(Contains(lastStatusText, "User interrupt")) << lastStatusText;
    // Every other file was stored.
    EXPECT_EQ(perfiletest::Targets(log, m_src).size() + 1, perfiletest::Listed("Docs", m_src).size());
    EXPECT_TRUE(TmpEntries().empty());
  }
}

// Cancel while the workers hold several packed files: none of them is
// stored after the Cancel, and none is left in the run's working folder
// when the run ends its delivery.
TEST_F(PerFileAhead, CancelStoresNoneOfThePackedFilesAndRemovesThem) {
  testthreads::Threads scope(4);
  perfiletest::WriteMany(m_src + "/many", 40);
  const std::thread::id runThread = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable moved;
  int packedOnWorkers = 0;
  bool cancelled = false;
  platform::SetCheckpointHook([&](const char* step) {
    const std::string name = step;
    if (std::this_thread::get_id() != runThread) {
      // A worker renames each archive it packed to its delivered name.
      if (name != "renaming") return;
      std::lock_guard<std::mutex> hold(mutex);
      ++packedOnWorkers;
      moved.notify_all();
      return;
    }
    if (name != "packed" || cancelled) return;
    // The first file taken back: wait until the workers have packed more.
    std::unique_lock<std::mutex> hold(mutex);
    moved.wait_for(hold, testenv::Patience(), [&] { return packedOnWorkers >= 4; });
    cancelled = true;
    CancelRun();
  });
  std::vector<std::string> leftInWork = {"(not looked at)"};
  const std::string dest = m_base + "/out";
  ::mkdir(dest.c_str(), 0700);
  SetPlan s = BasicSet(dest);
  s.useTimeStamp = 0;
  s.compression = 2;
  InstallSet(s);
  std::vector<std::string> log;
  sink = RecordingSink {};
  sink.onLog = [&](const std::string& line) {
    log.push_back(line);
    if (line.rfind("=============BACKUP WAS CANCELLED", 0) != 0) return;
    // The delivery has ended; the run's folder is still there.
    const std::vector<std::string> runs = TmpEntries();
    leftInWork.clear();
    for (const std::string& run : runs)
      for (const std::string& f : FilesBelow(platform::ProgramFolder() + "/tmp/" + run + "/file"))
        leftInWork.push_back(f);
  };
  Run();
  platform::SetCheckpointHook({});
  {
    std::lock_guard<std::mutex> hold(mutex);
    EXPECT_GE(packedOnWorkers, 4);
  }
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(lastRunOK);
  EXPECT_TRUE(Contains(StoredStatus("Docs"), "CANCELLED")) << StoredStatus("Docs");
  EXPECT_TRUE(leftInWork.empty()) << leftInWork.front();
  // The file taken back when Cancel came was not stored either.
  EXPECT_TRUE(perfiletest::Logged(log, "Backing Up: ").empty());
  EXPECT_TRUE(FilesBelow(dest).empty());
  EXPECT_EQ(testthreads::WorkersRunning(), 0);
}

}  // namespace
