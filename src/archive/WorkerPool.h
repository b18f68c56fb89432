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
// A backup run holds one for its whole length (RunPool); a call made
// outside any run makes its own for that call.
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

// The pool of the work under way on the calling thread: while one of these
// lives, ZpArchive packs on its pool instead of starting threads of its own.
// Made and destroyed on the program's own thread; nested ones use the outer.
class RunPool {
 public:
  RunPool();
  ~RunPool();
  RunPool(const RunPool&) = delete;
  RunPool& operator=(const RunPool&) = delete;

  // The pool of the outermost RunPool alive, or null.
  static WorkerPool* Current();
  WorkerPool& Pool() { return *m_pool; }

 private:
  std::unique_ptr<WorkerPool> m_own;  // only the outermost owns one
  WorkerPool* m_pool = nullptr;
};

}  // namespace archive
