#pragma once

#include <zip.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/ArchiveReader.h"
#include "archive/EntryWriter.h"
#include "platform/PauseGate.h"

namespace archive {

// Unpacks files on worker threads, each reading the archive's bytes itself
// (no libzip handle is shared between threads). Entries are handed over in
// archive order to a queue the workers take them from, and their outcomes
// are taken back in the same order. At most four per thread are waiting or
// in work; once that many are, the caller waits until half of them are done,
// so that it is woken once for many entries rather than for each. A sleeping
// worker is woken only once a few entries wait (or the caller is about to
// wait), and wakes the next one itself while more wait, so the caller does
// not pay for every wake. While one large file is still being written, the
// entries after it go on to the free threads, and up to 64 per thread may
// wait finished for it (their files are written and closed; only their
// outcomes wait), so memory does not grow with the archive. While it waits,
// the calling thread asks goOn about every 50 ms whether to go on; nothing
// else here calls back into the caller.
class Inflaters {
 public:
  struct Job {
    EntryTarget entry;
    std::shared_ptr<const OpenFolder> folder;  // entry.folderFd's, until the file is done
    Notes notes;
    bool written = false;
    bool done = false;
    // What the worker's unpacking threw (nothing may leave the thread); the
    // calling thread meets it as it takes the entry back.
    std::exception_ptr thrown;
  };

  // Asked on the calling thread with the name of the entry waited for;
  // false stops the pool.
  using GoOn = std::function<bool(const std::string& entryName)>;

  // `archive` is borrowed for the pool's life. Throws std::system_error
  // when a thread cannot be started (none is left running then).
  // While `hold` (if given) is held, no worker starts an entry.
  Inflaters(const ArchiveReader& archive, int threads, GoOn goOn, const platform::PauseGate* hold = nullptr);
  ~Inflaters() { Stop(); }

  // The packing methods a worker unpacks itself.
  static bool Takes(const zip_stat_t& zs) {
    const bool method = zs.comp_method == ZIP_CM_STORE || zs.comp_method == ZIP_CM_DEFLATE;
    const zip_uint64_t sizes = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE;
    return zs.encryption_method == ZIP_EM_NONE && method && (zs.valid & sizes) == sizes;
  }
  Inflaters(const Inflaters&) = delete;
  Inflaters& operator=(const Inflaters&) = delete;

  // Whether a file is being written at this path.
  bool Writing(const std::string& path) const { return m_paths.count(path) > 0; }

  // Hands over one entry, to be written in `folder` (kept open until its
  // file is done). Waits while the limit is reached; finished jobs go to
  // `finished` in order. False when goOn said stop: the pool has then
  // stopped, every job finished before went to `finished` and the others
  // were dropped.
  bool Submit(EntryTarget entry, std::shared_ptr<const OpenFolder> folder,
              const std::function<void(Job&)>& finished);

  // Wakes a worker for every job waiting: before the caller turns to work
  // of its own that may take long (a question, a file it writes itself).
  void Wake() {
    std::lock_guard<std::mutex> lock(m_mutex);
    WakeWorkers(true);
  }

  // Waits for every job handed over; false as for Submit.
  bool Finish(const std::function<void(Job&)>& finished);

  // Ends every job at once, writing nothing more, and ends the threads (a
  // finished file stays; one still in work, even on its last bytes, is
  // dropped). With `finished`, the jobs that finished go to it in order.
  void Stop(const std::function<void(Job&)>& finished = {});

 private:
  // Hands the finished jobs at the front of the order to `finished`.
  bool TakeDone(std::unique_lock<std::mutex>& lock, const std::function<void(Job&)>& finished);
  // Waits until at most `unfinished` jobs are waiting or in work, or with
  // `first`, the first one not yet taken back is done; asks goOn about
  // every 50 ms. False when told to stop (the pool stopped, and the lock
  // let go).
  bool WaitUntil(size_t unfinished, bool first, std::unique_lock<std::mutex>& lock,
                 const std::function<void(Job&)>& finished);
  // Wakes sleeping workers for the jobs waiting: one when `few` or more
  // wait, as many as wait when `all`.
  void WakeWorkers(bool all);
  void Work();
  // Reads the packed bytes and inflates them here: the same
  // checks as libzip makes (every byte of the entry, its length and CRC),
  // without a libzip handle per thread.
  void Run(Job& job, z_stream& zs, bool& zsReady, std::vector<unsigned char>& in, std::vector<char>& out);

  const ArchiveReader& m_bytes;
  const size_t m_limit;       // jobs waiting or in work
  const size_t m_orderLimit;  // jobs handed over and not yet taken back
  const GoOn m_goOn;
  const platform::PauseGate* const m_hold;
  std::chrono::steady_clock::time_point m_asked = std::chrono::steady_clock::now();  // the caller's own
  std::vector<std::thread> m_threads;
  std::mutex m_mutex;
  std::condition_variable m_work;
  std::condition_variable m_doneCv;
  std::deque<std::shared_ptr<Job>> m_order;    // handed over, not yet taken back
  std::deque<std::shared_ptr<Job>> m_waiting;  // not yet started
  std::multiset<std::string> m_paths;          // targets of m_order (calling thread only)
  size_t m_unfinished = 0;                     // jobs waiting or in work
  size_t m_idle = 0;                           // workers waiting for a job
  bool m_callerWaiting = false;
  size_t m_callerWake = 0;     // the caller waits for m_unfinished to come down to this
  bool m_callerWantsFirst = false;  // or for the first job of m_order to be done
  std::atomic<bool> m_stop {false};
  // Held shared while a worker renames a file into place, and alone while
  // the stop is set, so that no file appears once Stop has begun.
  std::shared_mutex m_placing;
  bool m_closing = false;
};

}  // namespace archive
