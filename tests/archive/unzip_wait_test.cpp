// Unpacking on worker threads waits for them as packing does: while one
// large entry still inflates, pending events run and the caller is asked
// whether to go on, so a stop is seen before that entry ends.
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>
#include <gtest/gtest.h>

#include "archive/UnzipLib.h"
#include "common/patience.h"
#include "common/random_bytes.h"
#include "common/fs_helpers.h"
#include "common/testenv.h"
#include "common/threads.h"

namespace {

using testenv::Quote;
using testthreads::Threads;
using testthreads::WorkersRunning;

// Options that unpack `zip` into `target`, read through `reader` when one
// is given.
archive::UnzipOptions UnpackInto(const std::string& zip, const std::string& target,
                                 const archive::ArchiveReader* reader = nullptr) {
  archive::UnzipOptions options;
  options.ZipFile = zip;
  options.Reader = reader;
  options.ExtractFolder = target;
  return options;
}

// Callbacks that keep what the unpacking prints in `messages`.
archive::UnzipCallbacks PrintingInto(std::string& messages) {
  archive::UnzipCallbacks callbacks;
  callbacks.Print = [&messages](const char* text, unsigned long length) {
    messages.append(text, length);
    return 0;
  };
  return callbacks;
}

// An archive's bytes in memory. The first read a worker thread makes from
// `holdFrom` on waits until the test lets it go, and then it and every
// later one fails: the entry it belongs to is still in work for as long as
// the test wants, and is never written. (The wait is bounded only so that
// a caller that never asks cannot hang the test: the reads then go on.)
class HeldReader final : public archive::ArchiveReader {
 public:
  HeldReader(std::string bytes, std::uint64_t holdFrom) : m_bytes(std::move(bytes)), m_holdFrom(holdFrom) {}

  std::uint64_t Size() const override { return m_bytes.size(); }
  std::int64_t ReadAt(std::uint64_t offset, void* out, std::size_t size) const override {
    if (std::this_thread::get_id() != m_caller && offset >= m_holdFrom) {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (!m_held) {
        m_held = true;
        m_cv.wait_for(lock, testenv::Patience(), [&] { return m_released; });
      }
      if (m_released) return -1;
    }
    if (offset >= m_bytes.size()) return 0;
    const size_t n = std::min<std::uint64_t>(size, m_bytes.size() - offset);
    std::memcpy(out, m_bytes.data() + offset, n);
    return static_cast<std::int64_t>(n);
  }

  bool Held() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_released = true;
    }
    m_cv.notify_all();
  }

 private:
  const std::string m_bytes;
  const std::uint64_t m_holdFrom;
  const std::thread::id m_caller = std::this_thread::get_id();
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_cv;
  mutable bool m_held = false;
  bool m_released = false;
};

TEST(UnzipWait, AStopIsSeenWhileALargeEntryStillInflates) {
  Threads threads(2);
  const std::string work = testenv::MakeScratchFolder("uzwait");
  testenv::WriteFile(work + "/small.txt", "small\n");
  testenv::WriteFile(work + "/big.bin", testdata::RandomBytes(2 << 20, 7));
  std::string out;
  ASSERT_EQ(testfs::Sh("cd " + Quote(work) + " && zip -q -0 held.zip small.txt big.bin", &out), 0) << out;
  // big.bin's first block is read and written; its second waits.
  HeldReader reader(testenv::ReadFile(work + "/held.zip"), 1 << 18);
  const std::string target = testenv::MakeScratchFolder("uzwait-out");

  archive::UnzipOptions options = UnpackInto("held.zip", target, &reader);
  options.UseFolderNames = 1;
  std::string messages;
  archive::UnzipCallbacks callbacks = PrintingInto(messages);
  std::vector<std::string> started;
  callbacks.Service = [&](const char* name, unsigned long) {
    started.emplace_back(name);
    return 0;
  };
  // An event posted before the call runs while it waits.
  bool eventRan = false;
  QMetaObject::invokeMethod(
      qApp, [&] { eventRan = true; }, Qt::QueuedConnection);
  std::vector<std::string> asked;
  bool stoppedWhileHeld = false;
  bool eventRanBeforeStop = false;
  std::vector<std::string> filesAtStop;
  callbacks.Waiting = [&](const char* name, unsigned long) {
    asked.emplace_back(name);
    // small.txt may still be waited for while big.bin's read is held (a slow
    // machine): the stop is asked only of the entry that is held.
    if (!reader.Held() || std::string(name) != "big.bin") return 0;
    stoppedWhileHeld = true;
    eventRanBeforeStop = eventRan;
    filesAtStop = testfs::NamesIn(target);
    reader.Release();
    return 1;
  };

  const archive::UnzipNameList none;
  const std::int32_t status = archive::Wiz_SingleEntryUnzip(0, none, 0, none, options, callbacks);

  EXPECT_EQ(status, archive::uzstatus::Cancelled) << messages;
  EXPECT_TRUE(stoppedWhileHeld) << "asked about: " << asked.size() << " times";
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back(), "big.bin");
  EXPECT_TRUE(eventRanBeforeStop);
  EXPECT_EQ(started, (std::vector<std::string> {"small.txt", "big.bin"}));
  // When asked, big.bin was being written under its temporary name.
  ASSERT_EQ(filesAtStop.size(), 2u);
  EXPECT_EQ(filesAtStop[1], "small.txt");
  EXPECT_TRUE(platform::fileops::IsTemporaryName(filesAtStop[0], ".big.bin.")) << filesAtStop[0];
  // The file finished before the stop stays; nothing of big.bin does.
  EXPECT_EQ(testfs::NamesIn(target), std::vector<std::string> {"small.txt"});
  EXPECT_EQ(testenv::ReadFile(target + "/small.txt"), "small\n");
  EXPECT_NE(messages.find("cancelled at big.bin"), std::string::npos) << messages;
  EXPECT_EQ(WorkersRunning(), 0);
}

// An archive's bytes in memory whose worker reads below `holdBelow` wait
// until the pool has begun to stop (one of its two workers has ended), then
// succeed: the entry there gets its last bytes only after the stop.
class LateReader final : public archive::ArchiveReader {
 public:
  LateReader(std::string bytes, std::uint64_t holdBelow) : m_bytes(std::move(bytes)), m_holdBelow(holdBelow) {}

  std::uint64_t Size() const override { return m_bytes.size(); }
  std::int64_t ReadAt(std::uint64_t offset, void* out, std::size_t size) const override {
    if (std::this_thread::get_id() != m_caller && offset < m_holdBelow) {
      m_held.store(true);
      // Bounded, so that a pool that never stops cannot hang the test.
      testthreads::WaitUntilWorkersBelow(2, testenv::Patience());
    }
    if (offset >= m_bytes.size()) return 0;
    const size_t n = std::min<std::uint64_t>(size, m_bytes.size() - offset);
    std::memcpy(out, m_bytes.data() + offset, n);
    return static_cast<std::int64_t>(n);
  }
  bool Held() const { return m_held.load(); }

 private:
  const std::string m_bytes;
  const std::uint64_t m_holdBelow;
  const std::thread::id m_caller = std::this_thread::get_id();
  mutable std::atomic<bool> m_held {false};
};

// A stop is final: an entry whose last bytes are read after it is not
// renamed into place, however close to done it was.
TEST(UnzipWait, NothingIsWrittenAfterAStop) {
  Threads threads(2);
  const std::string work = testenv::MakeScratchFolder("uzlate");
  testenv::WriteFile(work + "/late.bin", testdata::RandomBytes(100000, 9));  // one read
  testenv::WriteFile(work + "/other.txt", "other\n");
  std::string out;
  ASSERT_EQ(testfs::Sh("cd " + Quote(work) + " && zip -q -0 late.zip late.bin other.txt", &out), 0) << out;
  // late.bin comes first: its data lies below other.txt's local header.
  const std::string bytes = testenv::ReadFile(work + "/late.zip");
  const size_t other = bytes.find("other.txt");
  ASSERT_NE(other, std::string::npos);
  LateReader reader(bytes, other);
  const std::string target = testenv::MakeScratchFolder("uzlate-out");

  archive::UnzipOptions options = UnpackInto("late.zip", target, &reader);
  std::string messages;
  archive::UnzipCallbacks callbacks = PrintingInto(messages);
  bool stoppedWhileHeld = false;
  callbacks.Waiting = [&](const char*, unsigned long) {
    stoppedWhileHeld = reader.Held();
    return stoppedWhileHeld ? 1 : 0;
  };

  const archive::UnzipNameList none;
  const std::int32_t status = archive::Wiz_SingleEntryUnzip(0, none, 0, none, options, callbacks);

  EXPECT_EQ(status, archive::uzstatus::Cancelled) << messages;
  EXPECT_TRUE(stoppedWhileHeld);
  const std::vector<std::string> left = testfs::NamesIn(target);
  EXPECT_EQ(std::count(left.begin(), left.end(), "late.bin"), 0);
  for (const auto& name : left) EXPECT_FALSE(platform::fileops::IsTemporaryName(name, ".late.bin.")) << name;
  EXPECT_EQ(WorkersRunning(), 0);
}

}  // namespace

// What a callback throws ends the unpacking as its own failure: a stop of
// the caller's reaches it as it was thrown; a fault is told with its own
// words (the reason the restore gives), no memory as Memory; nothing of the
// entry being written is left.
TEST(UnzipWait, WhatACallbackThrowsIsItsOwnFailure) {
  struct CallersStop {};
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::int32_t status;  // -1: the stop is thrown
    std::string printed;
  } cases[] = {
      {"stop", [] { throw CallersStop {}; }, -1, ""},
      {"fault", [] { throw std::runtime_error("a window's fault"); }, archive::uzstatus::Memory,
       "error: a window's fault\n"},
      {"system", [] { throw std::system_error(EPERM, std::generic_category(), "no leave"); },
       archive::uzstatus::Memory, "error: no leave: Operation not permitted\n"},
      {"out of memory", [] { throw std::bad_alloc(); }, archive::uzstatus::Memory, ""},
  };
  Threads threads(1);
  const std::string work = testenv::MakeScratchFolder("uzthrow");
  testenv::WriteFile(work + "/first.txt", "first\n");
  testenv::WriteFile(work + "/second.txt", "second\n");
  std::string out;
  ASSERT_EQ(testfs::Sh("cd " + Quote(work) + " && zip -q two.zip first.txt second.txt", &out), 0) << out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = testenv::MakeScratchFolder("uzthrow-out");
    archive::UnzipOptions options = UnpackInto(work + "/two.zip", target);
    std::string messages;
    archive::UnzipCallbacks callbacks = PrintingInto(messages);
    callbacks.Service = [&](const char* name, unsigned long) {
      if (std::string(name) == "second.txt") c.raise();
      return 0;
    };
    const archive::UnzipNameList none;
    if (c.status < 0) {
      EXPECT_THROW(archive::Wiz_SingleEntryUnzip(0, none, 0, none, options, callbacks), CallersStop);
    } else {
      EXPECT_EQ(archive::Wiz_SingleEntryUnzip(0, none, 0, none, options, callbacks), c.status) << messages;
      EXPECT_NE(messages.find(c.printed), std::string::npos) << messages;
    }
    EXPECT_EQ(testfs::NamesIn(target), std::vector<std::string> {"first.txt"});
    EXPECT_EQ(WorkersRunning(), 0);
  }
}

// An archive's bytes in memory whose reads on a worker thread throw.
class ThrowingReader final : public archive::ArchiveReader {
 public:
  ThrowingReader(std::string bytes, std::function<void()> raise) : m_bytes(std::move(bytes)), m_raise(std::move(raise)) {}

  std::uint64_t Size() const override { return m_bytes.size(); }
  std::int64_t ReadAt(std::uint64_t offset, void* out, std::size_t size) const override {
    if (std::this_thread::get_id() != m_caller) m_raise();
    if (offset >= m_bytes.size()) return 0;
    const size_t n = std::min<std::uint64_t>(size, m_bytes.size() - offset);
    std::memcpy(out, m_bytes.data() + offset, n);
    return static_cast<std::int64_t>(n);
  }

 private:
  const std::string m_bytes;
  const std::function<void()> m_raise;
  const std::thread::id m_caller = std::this_thread::get_id();
};

// What an unpacking worker throws does not end the program: the calling
// thread meets it as it takes the entry back, and it ends the call as any
// fault does, with no worker left and nothing of the entry written.
TEST(UnzipWait, WhatAWorkerThrowsIsTheUnpackingsOwnFailure) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string printed;
  } cases[] = {
      {"fault", [] { throw std::runtime_error("a reader's fault"); }, "error: a reader's fault\n"},
      {"out of memory", [] { throw std::bad_alloc(); }, ""},
  };
  Threads threads(2);
  const std::string work = testenv::MakeScratchFolder("uzworker");
  testenv::WriteFile(work + "/a.txt", "a\n");
  testenv::WriteFile(work + "/b.txt", "b\n");
  std::string out;
  ASSERT_EQ(testfs::Sh("cd " + Quote(work) + " && zip -q two.zip a.txt b.txt", &out), 0) << out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThrowingReader reader(testenv::ReadFile(work + "/two.zip"), c.raise);
    const std::string target = testenv::MakeScratchFolder("uzworker-out");
    archive::UnzipOptions options = UnpackInto("two.zip", target, &reader);
    std::string messages;
    archive::UnzipCallbacks callbacks = PrintingInto(messages);
    const archive::UnzipNameList none;
    EXPECT_EQ(archive::Wiz_SingleEntryUnzip(0, none, 0, none, options, callbacks), archive::uzstatus::Memory)
        << messages;
    EXPECT_NE(messages.find(c.printed), std::string::npos) << messages;
    EXPECT_TRUE(testfs::NamesIn(target).empty());
    EXPECT_EQ(WorkersRunning(), 0);
  }
}
