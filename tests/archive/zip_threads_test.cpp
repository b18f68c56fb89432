// Packing on worker threads: the archive holds the same entries as when one
// thread packs, Info-ZIP reads it, and failures end the same way, with no
// worker left running and no partial archive.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/file_size_limit.h"
#include "common/random_bytes.h"
#include "common/fs_helpers.h"
#include "common/infozip.h"
#include "common/testenv.h"
#include "common/threads.h"
#include "platform/Checkpoint.h"
#include "platform/FileOps.h"
#include "archive/WorkerPool.h"
#include "archive/ZipLib.h"

namespace {

constexpr size_t kBlock = 128 * 1024;

using testthreads::Threads;
using testthreads::WorkersRunning;

// Text that deflates to about a third, different in every file.
std::string Words(size_t size, unsigned seed) {
  static const char* const words[] = {"quill ", "backup ", "archive ", "entry ", "block ", "deflate ", "\n", "42 "};
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(size + 16);
  while (s.size() < size) {
    s += words[rng() % 8];
    if (rng() % 5 == 0) s += std::to_string(rng() % 100000);
  }
  s.resize(size);
  return s;
}

struct Entry {
  std::string name;
  zip_uint64_t size;
  zip_uint32_t crc;
  time_t mtime;
  zip_uint16_t method;
  zip_uint32_t attributes;
  bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << e.name << " size " << e.size << " crc " << e.crc << " time " << e.mtime << " method " << e.method
            << " attributes " << e.attributes;
}

// The entries in archive order, as libzip reads them back.
std::vector<Entry> EntriesOf(const std::string& path) {
  std::vector<Entry> out;
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(za, nullptr) << path;
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    EXPECT_EQ(zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st), 0);
    zip_uint8_t os = 0;
    zip_uint32_t attr = 0;
    zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &os, &attr);
    out.push_back({st.name, st.size, st.crc, st.mtime, st.comp_method, attr});
  }
  zip_close(za);
  return out;
}

class ZipThreads : public testing::Test {
 protected:
  void SetUp() override {
    src = testenv::MakeScratchFolder("src");
    out = testenv::MakeScratchFolder("out");
    UsePrint({});
  }
  void TearDown() override { platform::fileops::ClearFaults(); }

  // Print lines go to `printed`; onLine sees each one first. `pool`: the
  // run's packing threads the archives are handed.
  void UsePrint(std::function<void(const std::string&)> onLine, archive::ZipServiceFn service = {},
                archive::WorkerPool* pool = nullptr) {
    archive::ZipCallbacks cb;
    cb.Print = [this, onLine](const char* b, unsigned long n) {
      std::string line(b, n);
      if (onLine) onLine(line);
      printed += line;
      return 0;
    };
    cb.Service = std::move(service);
    cb.Pool = pool;
    archive::ZpInit(cb);
  }

  int Pack(int threads, const std::vector<std::string>& names, const std::string& zip) {
    Threads t(threads);
    archive::ZipOptions o;
    o.RecurseFolders = 1;
    archive::ZpSetOptions(o);
    archive::ZipNameList list;
    for (size_t i = 0; i < names.size(); ++i) list.Names[i] = names[i];
    printed.clear();
    return archive::ZpArchive(static_cast<int>(names.size()), zip, list);
  }

  std::string src, out, printed;
};

TEST_F(ZipThreads, OneThreadAndEightGiveTheSameEntriesAndInfoZipReadsThem) {
  struct File {
    std::string name;
    std::string data;
  };
  const std::vector<File> files = {
      {"empty.txt", ""},
      {"one.txt", "x"},
      {"block.txt", Words(kBlock, 1)},  // a block boundary exactly at the end
      {"two-blocks.txt", Words(2 * kBlock, 2)},
      {"block-and-one.txt", Words(kBlock + 1, 3)},
      {"noise.bin", testdata::RandomBytes(3 * kBlock + 17, 4)},  // deflates to more than it holds
      {"sub/big.txt", Words(20 * 1024 * 1024, 5)},               // 160 blocks, more than are ever in flight
      {"sub/deeper/small.txt", "small"},
  };
  ASSERT_EQ(::mkdir((src + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((src + "/sub/deeper").c_str(), 0700), 0);
  time_t t = 1600000000;
  for (const auto& f : files) {
    testenv::WriteFile(src + "/" + f.name, f.data);
    struct utimbuf times {
      t, t
    };
    ASSERT_EQ(::utime((src + "/" + f.name).c_str(), &times), 0);
    t += 3600;
  }
  ASSERT_EQ(::chmod((src + "/one.txt").c_str(), 0444), 0);

  const std::string one = out + "/one.zip", eight = out + "/eight.zip";
  int peak = 0;
  UsePrint([&](const std::string&) { peak = std::max(peak, WorkersRunning()); });
  ASSERT_EQ(Pack(1, {src}, one), 0) << printed;
  EXPECT_EQ(peak, 0);
  std::string printedByOne = printed;
  ASSERT_EQ(Pack(8, {src}, eight), 0) << printed;
  EXPECT_EQ(peak, 8);
  EXPECT_EQ(printed, printedByOne);
  EXPECT_EQ(WorkersRunning(), 0);

  std::vector<Entry> a = EntriesOf(one), b = EntriesOf(eight);
  ASSERT_EQ(a.size(), files.size() + 3);  // and the folders src, sub, sub/deeper
  EXPECT_EQ(a, b);
  infozip::ExpectTestsClean(eight);
  const std::string base = src.substr(1) + "/";
  for (const auto& f : files) EXPECT_TRUE(infozip::Unpacked(eight, base + f.name) == f.data) << f.name;
}

// Files of one block are deflated whole and larger ones block by block; the
// number of threads, and how the blocks fall to them, must not change a
// byte of the archive.
TEST_F(ZipThreads, EveryNumberOfThreadsWritesTheSameBytes) {
  std::vector<std::pair<std::string, std::string>> files;
  for (unsigned i = 0; i < 40; ++i) {
    const size_t size = (i * 7919u) % kBlock + 1;
    files.push_back({"small/f" + std::to_string(i), i % 4 == 3 ? testdata::RandomBytes(size, i) : Words(size, i)});
  }
  files.push_back({"block.txt", Words(kBlock, 41)});
  files.push_back({"block-and-one.txt", Words(kBlock + 1, 42)});
  files.push_back({"many.txt", Words(9 * kBlock + 5, 43)});
  files.push_back({"many.bin", testdata::RandomBytes(4 * kBlock, 44)});
  ASSERT_EQ(::mkdir((src + "/small").c_str(), 0700), 0);
  for (const auto& [name, data] : files) {
    testenv::WriteFile(src + "/" + name, data);
    struct utimbuf times {
      1600000000, 1600000000
    };
    ASSERT_EQ(::utime((src + "/" + name).c_str(), &times), 0);
  }
  std::string first;
  for (int threads : {1, 8, 2, 5}) {
    SCOPED_TRACE(threads);
    const std::string zip = out + "/t" + std::to_string(threads) + ".zip";
    ASSERT_EQ(Pack(threads, {src}, zip), 0) << printed;
    const std::string bytes = testenv::ReadFile(zip);
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first);
  }
  const std::string zip = out + "/t8.zip";
  infozip::ExpectTestsClean(zip);
  const std::string base = src.substr(1) + "/";
  for (const auto& [name, data] : files) EXPECT_TRUE(infozip::Unpacked(zip, base + name) == data) << name;
}

// Many names, and a folder of many files, are looked at side by side; what
// the listing prints, and what it leaves out, comes in the names' order as
// with one thread.
TEST_F(ZipThreads, ManyNamesAreListedInTheirOrderWhateverTheThreads) {
  ASSERT_EQ(::mkdir((src + "/sub").c_str(), 0700), 0);
  std::vector<std::string> names;
  for (int i = 0; i < 150; ++i) {
    const std::string file = src + "/f" + std::to_string(i);
    testenv::WriteFile(file, Words(100 + static_cast<size_t>(i) * 37, static_cast<unsigned>(i)));
    testenv::WriteFile(src + "/sub/g" + std::to_string(i), Words(50 + static_cast<size_t>(i), 1000u + i));
    if (i % 13 == 5) platform::fileops::InjectFault("open", file, EACCES);
    if (i % 17 == 3) platform::fileops::InjectFault("open", src + "/sub/g" + std::to_string(i), EACCES);
    names.push_back(i % 11 == 7 ? src + "/gone" + std::to_string(i) : file);
  }
  ASSERT_EQ(::mkfifo((src + "/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((src + "/sub/pipe").c_str(), 0600), 0);
  names.insert(names.begin() + 40, src + "/pipe");
  names.insert(names.begin() + 90, src + "/sub");

  ASSERT_EQ(Pack(1, names, out + "/one.zip"), 0) << printed;
  const std::string printedByOne = printed;
  ASSERT_EQ(Pack(8, names, out + "/eight.zip"), 0) << printed;
  EXPECT_EQ(printed, printedByOne);
  EXPECT_TRUE(testenv::ReadFile(out + "/eight.zip") == testenv::ReadFile(out + "/one.zip"));
  for (const std::string& line : {"zip warning: could not open " + src + "/f5: Permission denied",
                                  "zip warning: could not open " + src + "/sub/g3: Permission denied",
                                  "name not matched: " + src + "/gone7", "skipping special file: " + src + "/pipe",
                                  "skipping special file: " + src + "/sub/pipe"})
    EXPECT_NE(printed.find(line + "\n"), std::string::npos) << line;
  const std::vector<Entry> entries = EntriesOf(out + "/eight.zip");
  EXPECT_EQ(entries.size(), 150u - 13 - 11 + 1 + 150 - 9);  // files, less the gone and shut; sub/ and its files
  infozip::ExpectTestsClean(out + "/eight.zip");
}

// Each failure ends as it does with one thread: the same result, the
// previous archive untouched, no temporary file and no worker left.
TEST_F(ZipThreads, FailuresEndAsWithOneThread) {
  const std::string big = src + "/big.txt", doomed = src + "/doomed.txt";
  // More blocks than are ever read ahead, so the workers have not reached
  // doomed.txt when big.txt is being written.
  testenv::WriteFile(big, Words(12 * 1024 * 1024, 7));
  testenv::WriteFile(doomed, "doomed");
  const std::string bigEntry = big.substr(1);

  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::function<void(const std::string&)> onLine;
    std::int32_t result;
    std::string named;  // the file the message names
  };
  const std::vector<Case> cases = {
      {"cannot be read",
       [&] { platform::fileops::InjectFault("read", doomed, EIO); },
       {},
       archive::zpresult::ReadError,
       doomed},
      {"big file cannot be read",
       [&] { platform::fileops::InjectFault("read", big, EIO); },
       {},
       archive::zpresult::ReadError,
       big},
  };
  for (const auto& c : cases) {
    for (int threads : {1, 8}) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      platform::fileops::ClearFaults();
      testenv::WriteFile(doomed, "doomed");
      c.arrange();
      const std::string zip = out + "/a.zip";
      testenv::WriteFile(zip, "previous archive");
      UsePrint(c.onLine);
      EXPECT_EQ(Pack(threads, {big, doomed}, zip), c.result) << printed;
      EXPECT_EQ(WorkersRunning(), 0);
      EXPECT_NE(printed.find(c.named), std::string::npos) << printed;
      EXPECT_TRUE(testenv::ReadFile(zip) == "previous archive");
      EXPECT_EQ(testfs::NamesIn(out), std::vector<std::string> {"a.zip"});
    }
  }
}

// A file that vanishes, or turns into something that is no file, after it
// was listed stays out by name with its reason; the rest is archived.
TEST_F(ZipThreads, AFileGoneWhilePackingIsLeftOutByName) {
  const std::string big = src + "/big.txt", doomed = src + "/doomed.txt", after = src + "/zafter.txt";
  // More blocks than are ever read ahead, so the workers have not reached
  // doomed.txt when big.txt is being written.
  testenv::WriteFile(big, Words(12 * 1024 * 1024, 7));
  testenv::WriteFile(after, Words(3000, 8));
  const std::string bigEntry = big.substr(1);
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"vanishes", [&] { ::unlink(doomed.c_str()); }, "No such file or directory"},
      {"becomes a pipe",
       [&] {
         ::unlink(doomed.c_str());
         ::mkfifo(doomed.c_str(), 0600);
       },
       "not a regular file any more"},
  };
  for (const auto& c : cases) {
    for (int threads : {1, 8}) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      ::unlink(doomed.c_str());
      testenv::WriteFile(doomed, "doomed");
      const std::string zip = out + "/a.zip";
      testenv::WriteFile(zip, "previous archive");
      bool changed = false;
      UsePrint([&](const std::string& line) {
        if (changed || line.find("adding: " + bigEntry) == std::string::npos) return;
        changed = true;
        c.change();
      });
      EXPECT_EQ(Pack(threads, {big, doomed, after}, zip), archive::zpresult::Ok) << printed;
      EXPECT_EQ(WorkersRunning(), 0);
      EXPECT_NE(printed.find("zip warning: could not open " + doomed + ": " + c.reason), std::string::npos) << printed;
      std::vector<std::string> names;
      for (const Entry& e : EntriesOf(zip)) names.push_back(e.name);
      EXPECT_EQ(names, (std::vector<std::string> {bigEntry, after.substr(1)}));
      infozip::ExpectTestsClean(zip);
      EXPECT_EQ(testfs::NamesIn(out), std::vector<std::string> {"a.zip"});
    }
  }
  ::unlink(doomed.c_str());
}

// A disk that takes no more (here a file size limit) fails the archive
// with a write error and leaves no part of it.
TEST_F(ZipThreads, AFullDiskLeavesNoPartialArchive) {
  const std::string noise = src + "/noise.bin";
  testenv::WriteFile(noise, testdata::RandomBytes(4 * 1024 * 1024, 8));
  for (int threads : {1, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const std::string zip = out + "/a.zip";
    testenv::WriteFile(zip, "previous archive");
    int r = 0;
    {
      testenv::FileSizeLimit limit(1024 * 1024);
      r = Pack(threads, {noise}, zip);
    }
    EXPECT_EQ(r, archive::zpresult::WriteError) << printed;
    EXPECT_EQ(WorkersRunning(), 0);
    EXPECT_TRUE(testenv::ReadFile(zip) == "previous archive");
    EXPECT_EQ(testfs::NamesIn(out), std::vector<std::string> {"a.zip"});
  }
}

// While it waits for the workers the archive asks the service callback;
// a nonzero answer stops the workers and leaves the previous archive.
TEST_F(ZipThreads, TheServiceCallbackStopsTheArchive) {
  const std::string big = src + "/big.txt";
  testenv::WriteFile(big, Words(16 * 1024 * 1024, 9));
  const std::string zip = out + "/a.zip";
  testenv::WriteFile(zip, "previous archive");
  int asked = 0;
  UsePrint({}, [&](const char*, std::uint64_t) { return ++asked, 1; });
  // One worker on a slow level keeps the writer waiting.
  {
    Threads t(2);
    archive::ZipOptions o;
    o.Level = 9;
    archive::ZpSetOptions(o);
    archive::ZipNameList list;
    list.Names[0] = big;
    EXPECT_EQ(archive::ZpArchive(1, zip, list), archive::zpresult::Aborted) << printed;
  }
  EXPECT_GE(asked, 1);
  EXPECT_EQ(WorkersRunning(), 0);
  EXPECT_TRUE(testenv::ReadFile(zip) == "previous archive");
  EXPECT_EQ(testfs::NamesIn(out), std::vector<std::string> {"a.zip"});
}

// Inside a run's pool every archive is packed on the same threads, started
// with the first that has more than a block of data and ended with the pool;
// an archive of one small file is packed on the calling thread alone. An
// archive stopped by the service callback or failed by a file leaves the
// pool working for the next.
TEST_F(ZipThreads, ARunPoolPacksEveryArchiveOnTheSameThreads) {
  const std::string big = src + "/big.txt", doomed = src + "/doomed.txt";
  testenv::WriteFile(big, Words(16 * 1024 * 1024, 9));
  testenv::WriteFile(doomed, "doomed");
  std::vector<std::string> small;
  for (int i = 0; i < 20; ++i) {
    small.push_back(src + "/f" + std::to_string(i) + ".txt");
    testenv::WriteFile(small.back(), Words(1000 + 997 * static_cast<size_t>(i), static_cast<unsigned>(i)));
  }
  Threads four(4);
  bool stop = false;
  {
    archive::RunPool run;
    UsePrint({}, [&](const char*, std::uint64_t) { return stop ? 1 : 0; }, &run.Pool());
    EXPECT_EQ(run.Pool().Started(), 0) << "no thread before the first archive";
    struct Case {
      const char* what;
      std::vector<std::string> names;
      int level;
      bool stopped;
      bool fault;
      std::int32_t result;
      int started;  // the pool's threads after it
    };
    const std::vector<Case> cases = {
        {"a small file", {small[0]}, 0, false, false, archive::zpresult::Ok, 0},
        {"stopped while the big file deflates", {big}, 9, true, false, archive::zpresult::Aborted, 4},
        {"a file that cannot be read", {small[1], doomed}, 0, false, true, archive::zpresult::ReadError, 4},
        {"the big file", {big}, 0, false, false, archive::zpresult::Ok, 4},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      stop = c.stopped;
      if (c.fault) platform::fileops::InjectFault("read", doomed, EIO);
      archive::ZipOptions o;
      o.Level = static_cast<std::int8_t>(c.level);
      archive::ZpSetOptions(o);
      const archive::ZipNameList list {c.names};
      const std::string zip = out + "/a.zip";
      EXPECT_EQ(archive::ZpArchive(static_cast<int>(c.names.size()), zip, list), c.result) << printed;
      platform::fileops::ClearFaults();
      EXPECT_EQ(run.Pool().Started(), c.started);
      EXPECT_EQ(WorkersRunning(), c.started);
      if (c.result == archive::zpresult::Ok) infozip::ExpectTestsClean(zip);
    }
    // One archive per file, as a run makes them.
    archive::ZpSetOptions({});
    for (const auto& f : small) {
      const std::string zip = out + "/" + f.substr(f.rfind('/') + 1) + ".zip";
      const archive::ZipNameList list {{f}};
      ASSERT_EQ(archive::ZpArchive(1, zip, list), archive::zpresult::Ok) << printed;
      EXPECT_TRUE(infozip::Unpacked(zip, f.substr(1)) == testenv::ReadFile(f)) << f;
    }
    EXPECT_EQ(run.Pool().Started(), 4);
  }
  EXPECT_EQ(WorkersRunning(), 0);
}

// A packing thread the system will not give fails that archive and leaves
// the previous one and no thread; a run's pool starts its threads with the
// next archive.
TEST_F(ZipThreads, APackingThreadThatCannotStartFailsOnlyThatArchive) {
  const std::string file = src + "/file.txt";
  testenv::WriteFile(file, Words(300 * 1024, 10));
  const std::string zip = out + "/a.zip";
  for (bool inRun : {false, true}) {
    SCOPED_TRACE(inRun ? "in a run's pool" : "alone");
    Threads four(4);
    std::optional<archive::RunPool> run;
    if (inRun) run.emplace();
    UsePrint({}, {}, run ? &run->Pool() : nullptr);
    testenv::WriteFile(zip, "previous archive");
    platform::fileops::InjectFault("thread", "pack/1", EAGAIN);
    EXPECT_EQ(Pack(4, {file}, zip), archive::zpresult::Memory) << printed;
    platform::fileops::ClearFaults();
    EXPECT_TRUE(testenv::ReadFile(zip) == "previous archive");
    EXPECT_EQ(testfs::NamesIn(out), std::vector<std::string> {"a.zip"});
    if (!inRun) {
      EXPECT_EQ(WorkersRunning(), 0);
    }
    ASSERT_EQ(Pack(4, {file}, zip), archive::zpresult::Ok) << printed;
    infozip::ExpectTestsClean(zip);
    if (run) {
      EXPECT_EQ(run->Pool().Started(), 4);
    }
    UsePrint({});
    run.reset();
    EXPECT_EQ(WorkersRunning(), 0);
  }
}

}  // namespace

// What a callback, the pending events or a packing worker throw while the
// archive is written is the archive's own failure with its own words (no
// memory stays Memory), or, for a stop of the caller's, reaches the caller
// as it was thrown; never a stop nor "out of memory" it was not. The
// archive named stays as it was and no worker is left.
TEST_F(ZipThreads, WhatIsThrownWhileWritingIsTheArchivesOwnFailure) {
  struct CallersStop {};
  struct Kind {
    const char* name;
    std::function<void()> raise;
    std::int32_t result;  // -1: the stop is thrown
    std::string printed;
  };
  const std::string zip = out + "/a.zip";
  const Kind kinds[] = {
      {"stop", [] { throw CallersStop {}; }, -1, ""},
      {"fault", [] { throw std::runtime_error("a fault of its own"); }, archive::zpresult::Internal,
       "zip error: a fault of its own (" + zip + ")"},
      {"system", [] { throw std::system_error(EPERM, std::generic_category(), "no leave"); },
       archive::zpresult::Internal, "zip error: no leave: Operation not permitted (" + zip + ")"},
      // Named by the archive, or by the entry a worker was packing.
      {"out of memory", [] { throw std::bad_alloc(); }, archive::zpresult::Memory, "zip error: out of memory ("},
  };
  // Where it is thrown, the first time that place is reached.
  enum class Where { Print, Service, Progress, Worker };
  const std::pair<const char*, Where> places[] = {
      {"the print callback", Where::Print},
      {"the service callback", Where::Service},
      {"the progress callback", Where::Progress},
      {"a packing worker", Where::Worker},
  };
  const std::string file = src + "/file.txt";
  testenv::WriteFile(file, Words(3 * kBlock, 11));
  for (const auto& place : places) {
    const char* const placeName = place.first;
    const Where where = place.second;
    for (const Kind& k : kinds) {
      SCOPED_TRACE(std::string(placeName) + ": " + k.name);
      std::atomic<bool> thrown {false};
      auto once = [&] {
        if (!thrown.exchange(true)) k.raise();
      };
      archive::ZipCallbacks cb;
      cb.Print = [&](const char* b, unsigned long n) {
        printed.append(b, n);
        if (where == Where::Print && std::string(b, n).find("adding:") != std::string::npos) once();
        return 0;
      };
      if (where == Where::Service) cb.Service = [&](const char*, std::uint64_t) { return once(), 0; };
      if (where == Where::Progress) cb.Progress = [&](const archive::PackProgress&) { once(); };
      if (where == Where::Worker)
        platform::SetCheckpointHook([&](const char* step) {
          if (std::string(step) == "source-block") once();
        });
      archive::ZpInit(cb);
      testenv::WriteFile(zip, "as it was");
      if (k.result < 0) {
        EXPECT_THROW(Pack(4, {file}, zip), CallersStop);
      } else {
        EXPECT_EQ(Pack(4, {file}, zip), k.result) << printed;
        EXPECT_NE(printed.find(k.printed), std::string::npos) << printed;
      }
      platform::SetCheckpointHook({});
      EXPECT_TRUE(thrown.load());
      EXPECT_TRUE(testenv::ReadFile(zip) == "as it was") << "the archive named was replaced";
      EXPECT_EQ(testfs::NamesIn(out), std::vector<std::string> {"a.zip"});
      EXPECT_EQ(WorkersRunning(), 0);
    }
  }
}

// A packing thread the system will not give is told with the system's
// reason: for want of resources the archive's Memory, else Internal.
TEST_F(ZipThreads, APackingThreadThatCannotStartIsToldWithItsReason) {
  const std::string file = src + "/file.txt";
  testenv::WriteFile(file, Words(300 * 1024, 10));
  const std::string zip = out + "/a.zip";
  struct Case {
    int err;
    std::int32_t result;
  } cases[] = {{EAGAIN, archive::zpresult::Memory}, {ENOMEM, archive::zpresult::Memory},
               {EPERM, archive::zpresult::Internal}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.err));
    platform::fileops::InjectFault("thread", "pack/1", c.err);
    EXPECT_EQ(Pack(4, {file}, zip), c.result) << printed;
    platform::fileops::ClearFaults();
    EXPECT_NE(printed.find(std::string("zip error: a worker thread could not be started: ") + std::strerror(c.err) +
                           " (" + zip + ")"),
              std::string::npos)
        << printed;
    EXPECT_EQ(WorkersRunning(), 0);
  }
}
