/*
 * Runs queued tasks in posting order on a fixed set of threads sharing one mutex. Post queues a
 * task and wakes an idle thread; run takes tasks until the destructor sets closing, and threads
 * then empty the queue before they are joined. Tasks posted before Start wait until threads exist.
 */
#include "archive/WorkerPool.h"

#include <memory>
#include <utility>

#include "archive/WorkerThreads.h"

namespace archive {
// A count below 1, such as 0, gives one thread.
WorkerPool::WorkerPool(int threads, std::string name) : m_size(threads < 1 ? 1 : threads), m_name(std::move(name)) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_closing = true;
  }
  m_wake.notify_all();
  for (auto& t : m_threads) t.join();
}

void WorkerPool::Start() {
  std::lock_guard<std::mutex> lk(m_mutex);
  while (static_cast<int>(m_threads.size()) < m_size)
    m_threads.push_back(StartWorker([this] { run(); }, m_name + "/" + std::to_string(m_threads.size())));
}

int WorkerPool::Started() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return static_cast<int>(m_threads.size());
}

void WorkerPool::Post(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_tasks.push_back(std::move(task));
    // Only idle threads wait on m_wake; a busy one finds the task when it next checks the queue.
    wake = m_idle > 0;
  }
  if (wake) m_wake.notify_one();
}

void WorkerPool::run() {
  std::unique_lock<std::mutex> lk(m_mutex);
  for (;;) {
    while (m_tasks.empty() && !m_closing) {
      ++m_idle;
      m_wake.wait(lk);
      --m_idle;
    }
    if (m_tasks.empty()) return;  // closing, and nothing left to run
    std::function<void()> task = std::move(m_tasks.front());
    m_tasks.pop_front();
    lk.unlock();
    task();
    // Destroys the task's captures before the lock is taken again.
    task = nullptr;
    lk.lock();
  }
}

RunPool::RunPool() : m_pool(std::make_unique<WorkerPool>(ZipThreads())) {}

RunPool::~RunPool() = default;

}  // namespace archive
