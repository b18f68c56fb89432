/*
 * Counts holds under one mutex: Release wakes waiters, and Pass waits at most 20 ms at a time
 * until the count is zero or stop says to give up.
 */
#include "platform/PauseGate.h"

#include <chrono>

namespace platform {

void PauseGate::Hold() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_holds;
}

void PauseGate::Release() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_holds > 0) --m_holds;
  }
  m_changed.notify_all();
}

bool PauseGate::Held() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_holds > 0;
}

void PauseGate::Pass(const std::function<bool()>& stop) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (m_holds > 0) {
    // The mutex is let go while stop() runs, so a stop check that calls Held, Hold or Release does
    // not block on it.
    lock.unlock();
    if (stop && stop()) return;
    lock.lock();
    m_changed.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_holds == 0; });
  }
}

}  // namespace platform
