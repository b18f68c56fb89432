#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Worker threads that live as long as their owner and are given work, so
// that packing many archives (one per file) starts no thread per archive.
// A backup run holds one for its whole length (RunPool) and hands it to
// each archive it packs (ZipCallbacks::Pool); a call handed none makes its
// own for that call.
namespace archive {

class WorkerPool {
 public:
  // `threads` threads named `name`/<n>; none starts before Start.
  explicit WorkerPool(int threads, std::string name = "pack");
  // Runs the tasks still queued, then ends and joins every thread.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int Size() const { return m_size; }
  // Starts the threads not started yet. Throws std::system_error (see
  // StartWorker) when one cannot be started; those started stay.
  void Start();
  // The threads this pool has started over its life.
  int Started() const;
  // Queues a task for one thread, waking one that is idle. A task must not
  // wait for another task, and must not throw.
  void Post(std::function<void()> task);

 private:
  void run();

  const int m_size;
  const std::string m_name;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_tasks;
  std::vector<std::thread> m_threads;
  int m_idle = 0;
  bool m_closing = false;
};

// The packing threads of one run (ZipThreads of them), held for the run's
// length: an archive handed its Pool packs on it instead of starting
// threads of its own. Its threads end with it.
class RunPool {
 public:
  RunPool();
  ~RunPool();
  RunPool(const RunPool&) = delete;
  RunPool& operator=(const RunPool&) = delete;

  WorkerPool& Pool() { return *m_pool; }

 private:
  std::unique_ptr<WorkerPool> m_pool;
};

}  // namespace archive
