#pragma once

#include <zip.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/ZipLib.h"
#include "archive/ZipPlan.h"

// Packing on several threads for ZpArchive. Worker threads read the files in archive order, in blocks, and deflate the
// blocks side by side; the thread that called ZpArchive hands each entry's
// finished deflate data to libzip, which copies it as it stands. Each block
// but the last of a file ends on a byte boundary (a sync flush) and starts
// with the end of the block before it as its dictionary, so the blocks of a
// file join into one ordinary deflate stream. Only a fixed number of blocks
// is read ahead, whatever the size of the files. With one thread the writer
// reads and deflates the blocks itself, so the archive's bytes never depend
// on the number of threads. The writer waits for the
// workers in waitFront, which lets events run and asks the Service callback
// whether to go on about every 50 ms.
namespace archive {

using Bytes = std::vector<unsigned char>;

struct Block {
  std::shared_ptr<const Bytes> input;
  std::shared_ptr<const Bytes> window;  // the block before, for back references
  Bytes output;
  uLong crc = 0;
  size_t length = 0;
  bool last = false;
  bool done = false;  // deflated (or failed); set under the packer's lock
  std::int32_t result = zpresult::Ok;
  std::string text;
  std::string unopened;  // why the file could not be opened, when that failed
};

struct Job {
  Planned item;
  zip_uint64_t index = 0;
  std::deque<std::unique_ptr<Block>> blocks;  // read, not yet handed to libzip
  // The writer's side, touched only by the calling thread.
  size_t offset = 0;  // into the front block's output
  uLong crc = 0;
  zip_uint64_t size = 0;
  bool finished = false;
};

class Packer {
 public:
  Packer(int threads, int level, ZipServiceFn service)
      : m_threads(threads), m_level(level), m_limit(static_cast<size_t>(2 * threads)), m_service(std::move(service)) {}
  Packer(const Packer&) = delete;
  Packer& operator=(const Packer&) = delete;
  ~Packer() { Stop(); }

  Job* Add(const Planned& item, zip_uint64_t index);
  // libzip writes the entries in index order, so they are read in that order.
  void Start();
  // Ends the workers; a block being deflated is finished first.
  void Stop();
  // Copies the next deflate bytes of job: their count, 0 at its end, or -1
  // with the failure set.
  zip_int64_t Read(Job& job, unsigned char* out, zip_uint64_t len, Failure& failure);

 private:
  // Waits for the job's next block, letting window messages run and asking
  // the service callback whether to go on: Ok, Aborted when told to stop, or
  // Memory when a worker ran out of it.
  std::int32_t waitFront(Job& job, std::unique_lock<std::mutex>& lk);
  void work();
  // Deflates a block or reads the next one, whichever is due: false when
  // there is neither.
  bool step(std::unique_lock<std::mutex>& lk);
  // Reads the next block in archive order. Only one thread reads at a time
  // (m_reading); the lock is let go while it does.
  void readOne(std::unique_lock<std::mutex>& lk);

  const int m_threads;
  const int m_level;
  const size_t m_limit;  // blocks read and not yet handed to libzip
  const ZipServiceFn m_service;
  std::chrono::steady_clock::time_point m_pumped = std::chrono::steady_clock::now();  // the writer's own
  std::vector<std::unique_ptr<Job>> m_jobs;
  std::vector<std::thread> m_workers;

  std::mutex m_mutex;
  std::condition_variable m_work;   // workers: a block to deflate or room to read
  std::condition_variable m_ready;  // the writer: a block is done
  std::deque<Block*> m_todo;
  size_t m_nextJob = 0;
  size_t m_inFlight = 0;
  bool m_reading = false;
  bool m_stop = false;
  bool m_broken = false;  // a worker ran out of memory

  // The reader's own state, touched only by the thread holding m_reading.
  int m_fd = -1;
  std::shared_ptr<Bytes> m_ahead;           // the block read after the current one
  std::shared_ptr<const Bytes> m_previous;  // the block before, for the next one's window
};

}  // namespace archive
