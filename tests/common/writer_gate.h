#pragma once
// Holding the set writer (platform/SerialWriter.h) at its gate: a save is
// stopped on the writer's thread just before it writes, until the case lets
// it go, so what happens meanwhile is seen without any window of time.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "platform/SerialWriter.h"
#include "common/patience.h"

namespace writergate {

// Holds the first write of `path` (of any path when empty) until Release()
// or `open()` holds, or a deadline passes (TimedOut() then tells the case).
// Its end releases the write and waits for the writer to finish.
class Gate {
 public:
  explicit Gate(
      std::string path = {}, std::function<bool()> open = [] { return false; }) {
    platform::SetWriterGate([this, path, open](const std::string& written) {
      if (!path.empty() && written != path) return;
      std::unique_lock<std::mutex> lock(m_mutex);
      if (m_passed) return;
      m_passed = true;
      m_waiting = true;
      lock.unlock();
      const auto deadline = std::chrono::steady_clock::now() + testenv::Patience();
      // open() may hold without a word to this gate: it is looked at again
      // every few milliseconds, Release at once.
      bool opened = false;
      while (!opened && std::chrono::steady_clock::now() < deadline) {
        lock.lock();
        opened = m_cv.wait_for(lock, std::chrono::milliseconds(5), [this] { return m_released; });
        lock.unlock();
        opened = opened || open();
      }
      lock.lock();
      m_timedOut = !opened;
      m_waiting = false;
    });
  }
  ~Gate() {
    Release();
    platform::DrainWriter();
    platform::SetWriterGate({});
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_cv.notify_all();
  }
  bool Waiting() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting;
  }
  bool TimedOut() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timedOut;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_passed = false;
  bool m_waiting = false;
  bool m_released = false;
  bool m_timedOut = false;
};

}  // namespace writergate
