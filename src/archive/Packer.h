#pragma once

#include <zip.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "archive/ZipLib.h"
#include "archive/ZipPlan.h"
#include "platform/PauseGate.h"
#include "platform/SourceStamp.h"

// Packing on several threads for ZpArchive. The threads of a WorkerPool read
// the files in blocks and deflate the blocks side by side; the thread that
// called ZpArchive hands each entry's finished deflate data to libzip, which
// copies it as it stands. Each block but the last of a file ends on a byte
// boundary (a sync flush) and starts with the end of the block before it as
// its dictionary, so the blocks of a file join into one ordinary deflate
// stream. A file's blocks are read one after another; small files are read
// side by side, a larger one only once the files before it are read. Reads
// go first to the earliest entry, and only a fixed amount of data is read
// ahead, whatever the size of the files. With one thread the writer reads and
// deflates the blocks itself, so the archive's bytes never depend on the
// number of threads. The writer waits for the workers in waitFront, which
// lets events run and asks the Service callback whether to go on about every
// 50 ms.
namespace archive {

class WorkerPool;

// Files are read and deflated in blocks of this size.
constexpr size_t kPackBlock = 128 * 1024;
// An archive with no more file data than this (one small file, as one
// archive per file makes) is packed on the calling thread alone: handing it
// to a worker and waiting for it costs more than deflating it there.
constexpr std::uint64_t kPackAloneLimit = kPackBlock;

using Bytes = std::vector<unsigned char>;

// Takes `m` as its lock() does, trying for a moment first: the packer's
// locks are held only briefly, and a thread that sleeps in the kernel for
// one and is woken again costs far more than the wait.
inline std::unique_lock<std::mutex> LockSoon(std::mutex& m) {
  for (int i = 0; i < 128; ++i) {
    if (m.try_lock()) return std::unique_lock<std::mutex>(m, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return std::unique_lock<std::mutex>(m);
}

// Buffers of a packer's blocks, kept once done with for the blocks after
// them, so that a run of small files allocates (and faults in) no fresh
// memory for each: sizes are powers of two from 4 KiB to kLargest, and at
// most `limit` bytes are kept. Any thread may take and give.
class BufferCache {
 public:
  static constexpr size_t kSmallest = 4 * 1024;
  static constexpr size_t kLargest = 512 * 1024;

  explicit BufferCache(size_t limit) : m_limit(limit) {}
  BufferCache(const BufferCache&) = delete;
  BufferCache& operator=(const BufferCache&) = delete;

  // A buffer of at least `n` bytes, not cleared; its size in `size`.
  std::unique_ptr<unsigned char[]> Take(size_t n, size_t& size);
  // Takes back a buffer Take gave (`size` as it said).
  void Give(std::unique_ptr<unsigned char[]> buffer, size_t size);

 private:
  static constexpr size_t kClasses = 8;  // 4 KiB << 0 .. 7
  const size_t m_limit;
  std::mutex m_mutex;
  std::vector<std::unique_ptr<unsigned char[]>> m_free[kClasses];
  size_t m_kept = 0;
};

// A buffer from a cache (or from the heap without one), given back when it
// goes; never cleared.
struct CachedBytes {
  BufferCache* cache = nullptr;
  std::unique_ptr<unsigned char[]> bytes;
  size_t size = 0;
  CachedBytes() = default;
  CachedBytes(const CachedBytes&) = delete;
  CachedBytes& operator=(const CachedBytes&) = delete;
  ~CachedBytes() { release(); }
  unsigned char* get() const { return bytes.get(); }
  // Room for `n` bytes; the first `keep` are kept.
  void Fit(size_t n, size_t keep) {
    if (n <= size && bytes) return;
    size_t got = 0;
    std::unique_ptr<unsigned char[]> bigger;
    if (cache) {
      bigger = cache->Take(n, got);
    } else {
      bigger.reset(new unsigned char[n]);
      got = n;
    }
    if (keep) std::memcpy(bigger.get(), bytes.get(), keep);
    release();
    bytes = std::move(bigger);
    size = got;
  }

 private:
  void release() {
    if (bytes && cache) cache->Give(std::move(bytes), size);
    bytes.reset();
    size = 0;
  }
};

// Bytes read from a file: a buffer sized for what is expected, never cleared.
struct ReadBuffer {
  CachedBytes data;
  size_t size = 0;      // read
  size_t capacity = 0;  // what may be read into it
};

// Deflate output: grown as needed, keeping what it holds, never cleared.
struct OutputBuffer {
  CachedBytes bytes;
  size_t length = 0;
  const unsigned char* data() const { return bytes.get(); }
  size_t size() const { return length; }
  size_t capacity() const { return bytes.size; }
  // Room for `n` bytes in all; the first `length` are kept.
  void Reserve(size_t n) { bytes.Fit(n, length); }
};

struct Block {
  std::shared_ptr<const ReadBuffer> input;
  std::shared_ptr<const ReadBuffer> window;  // the block before, for back references
  OutputBuffer output;
  uLong crc = 0;
  size_t length = 0;
  size_t charge = 0;  // what it counts against the read-ahead limit
  bool last = false;
  bool done = false;  // deflated (or failed); set under the packer's lock
  std::int32_t result = zpresult::Ok;
  std::string text;
  std::string unopened;  // why the file could not be opened, when that failed
  bool changed = false;  // the file changed while it was read (or since it was listed)
};

// A job's blocks in reading order: nothing allocated until the first
// arrives, the slots of those taken reused once all are taken.
class BlockQueue {
 public:
  bool empty() const { return m_head == m_items.size(); }
  Block& front() const { return *m_items[m_head]; }
  void push_back(std::unique_ptr<Block> b) { m_items.push_back(std::move(b)); }
  void pop_front() {
    m_items[m_head++].reset();
    if (m_head == m_items.size()) {
      m_items.clear();
      m_head = 0;
    } else if (m_head >= 64 && 2 * m_head >= m_items.size()) {
      m_items.erase(m_items.begin(), m_items.begin() + static_cast<std::ptrdiff_t>(m_head));
      m_head = 0;
    }
  }

 private:
  std::vector<std::unique_ptr<Block>> m_items;
  size_t m_head = 0;
};

struct Job {
  Job(const Planned& planned, zip_uint64_t at) : item(planned), index(at) {}
  const Planned& item;  // the writer's list, which outlives the packer
  zip_uint64_t index = 0;
  size_t position = 0;  // in the packer's reading order
  BlockQueue blocks;    // read, not yet handed to libzip (under the lock)
  // The writer's side, touched only by the calling thread.
  size_t offset = 0;  // into the front block's output
  uLong crc = 0;
  zip_uint64_t size = 0;
  bool finished = false;
  // The reader's side, touched only by the one thread reading the job's
  // next block (handed over under the lock).
  int fd = -1;
  std::uint64_t fileSize = 0;  // as the open descriptor gave it
  platform::SourceStamp stamp;  // the file at open
  std::uint64_t readBytes = 0;
  std::shared_ptr<ReadBuffer> ahead;           // the block read after the current one
  std::shared_ptr<const ReadBuffer> previous;  // the block before, for the next one's window
  // Under the lock.
  bool reading = false;  // a thread is reading its next block
  bool allRead = false;  // its last block is read (or it failed)
};

class Packer {
 public:
  // `pool` (borrowed) reads and deflates when threads > 1; with `eager` the
  // entries are added in archive order and reading starts with the first;
  // `alone`: the calling thread is a worker (it pumps nothing and waits at
  // the pause gate as the pool's threads do). `pause` (borrowed; none: never
  // held) is the gate of the run the archive is packed for.
  // What a worker or the Service callback throws is kept in `thrown`
  // (borrowed), and the archive given up.
  Packer(int threads, int level, ZipServiceFn service, WorkerPool* pool, Thrown& thrown, bool eager, bool alone,
         const platform::PauseGate* pause);
  Packer(const Packer&) = delete;
  Packer& operator=(const Packer&) = delete;
  ~Packer() { Stop(); }

  // Throws std::system_error when the pool's threads cannot be started.
  // `item` must outlive the packer.
  Job* Add(const Planned& item, zip_uint64_t index);
  // libzip writes the entries in index order, so they are read in that order.
  void Start();
  // Ends the work for this archive; a block being read or deflated is
  // finished first.
  void Stop();
  // Copies the next deflate bytes of job: their count, 0 at its end, or -1
  // with the failure set.
  zip_int64_t Read(Job& job, unsigned char* out, zip_uint64_t len, Failure& failure);

 private:
  // Waits for the job's next block, letting window messages run and asking
  // the service callback whether to go on: Ok, Aborted when told to stop, or
  // Memory when a worker failed (what it threw is in m_thrown unless it ran
  // out of memory). What the events or the callback throw leaves it.
  std::int32_t waitFront(Job& job, std::unique_lock<std::mutex>& lk);
  // Asks the service callback before the writer takes a block (it may hold
  // there while the user pauses the work); false when told to stop. What the
  // callback throws leaves it.
  bool goOn(const Job& job, std::unique_lock<std::mutex>& lk);
  // A pool thread: waits while the work is paused, or until the packer stops.
  void passPause();
  // Hands reads to the pool while the read-ahead allows: the earliest job
  // first.
  void dispatch(std::unique_lock<std::mutex>& lk);
  Job* nextToRead();
  // One pool task: reads the job's next block and deflates it.
  void task(Job* job);
  // Reads the job's next block; a failure comes back as a done last block.
  std::unique_ptr<Block> readNext(Job& job);
  // Files a block just read (under the lock). False when it failed.
  bool filed(Job& job, std::unique_ptr<Block> block);
  void endTask();
  // A task that failed: the archive is given up and the writer woken.
  void giveUp();

  const int m_threads;
  const int m_level;
  // Declared before the jobs, whose blocks give their buffers back to it.
  BufferCache m_buffers;
  const size_t m_limit;   // bytes read and not yet handed to libzip
  const size_t m_blocks;  // blocks read and not yet handed to libzip
  const ZipServiceFn m_service;
  WorkerPool* const m_pool;
  Thrown& m_thrown;
  const bool m_eager;
  const bool m_alone;
  const platform::PauseGate* const m_pause;
  std::chrono::steady_clock::time_point m_pumped = std::chrono::steady_clock::now();  // the writer's own

  std::mutex m_mutex;
  std::deque<std::unique_ptr<Job>> m_jobs;
  std::condition_variable m_ready;  // the writer: a block of m_waitFor is done
  std::condition_variable m_idle;   // Stop: the last task has ended
  Job* m_waitFor = nullptr;
  std::set<size_t> m_readable;  // positions of started jobs with a block to read next
  size_t m_nextJob = 0;         // the next job to start reading
  size_t m_charged = 0;
  size_t m_inFlight = 0;
  int m_tasks = 0;  // posted and not ended
  bool m_started = false;
  bool m_givenUp = false;  // a file failed: no further file is read
  bool m_stop = false;
  bool m_broken = false;  // a worker failed: out of memory, or what it threw
};

}  // namespace archive
