#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/WorkerPool.h"
#include "platform/FileCopy.h"
#include "platform/PauseGate.h"

namespace engine {

// One plain copy for a worker: made there, and ended on the run's thread.
struct CopyJob {
  std::string source;  // the listed file, copied as it is
  std::string target;  // its path in the delivery's working folder
  platform::Failure error = {};
  std::int64_t stored = -1;  // the copy's length once made
};

// Plain copies made side by side on a pool's workers, unflushed
// (CopyFlush::Later: the delivery flushes its file system once, before its
// folder takes its place). The workers only copy; the run's thread posts the
// copies and takes back each one that ended (Take) to count and log it, so
// the counts, the log and the failures stay the run's. A stop (Stop, or the
// end of the crew) ends the copies under way at their next block; their
// unnamed files go with them.
class CopyCrew {
 public:
  // `pool` must be started and outlive the crew; the copies wait at `pause`
  // (the run's gate, borrowed for the crew's life) before each block.
  CopyCrew(archive::WorkerPool& pool, const platform::PauseGate& pause);
  // Stops what is under way and waits until no worker holds a copy.
  ~CopyCrew();
  CopyCrew(const CopyCrew&) = delete;
  CopyCrew& operator=(const CopyCrew&) = delete;

  // Hands the copy to a worker.
  void Post(CopyJob job);
  // Copies posted and not yet taken back.
  std::size_t Pending() const { return m_pending; }
  // True when as many copies are posted as keep every worker busy.
  bool Full() const { return m_pending >= m_limit; }
  // The copies that ended, oldest first; waits up to `wait` for one when
  // none has ended yet and some are pending.
  std::vector<CopyJob> Take(std::chrono::milliseconds wait);
  void Stop();

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended;
    std::deque<CopyJob> done;
    std::size_t running = 0;  // posted and not yet ended
    std::atomic<bool> stop {false};
    const platform::PauseGate* pause = nullptr;
  };

  archive::WorkerPool& m_pool;
  std::shared_ptr<Shared> m_shared;
  std::size_t m_pending = 0;
  const std::size_t m_limit;
};

}  // namespace engine
