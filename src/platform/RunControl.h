#pragma once

#include <atomic>
#include <memory>

#include "platform/PauseGate.h"

// A run's Cancel and Pause, made with the run's owner (the backup window,
// the restore) and handed to what the run calls: the run's own thread, the
// packers and copies working for it, the file search, the mail dispatch.
// Any thread may read it; Cancel may come from any thread and is never taken
// back while the run lives (Clear belongs to the next arming).
namespace platform {

class RunControl {
 public:
  RunControl() = default;
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  void Cancel() { m_cancelled.store(true); }
  bool Cancelled() const { return m_cancelled.load(); }
  // A fresh arming: a cancel of the run before (one still on its way when
  // the window counted down) does not reach the next.
  void Clear() { m_cancelled.store(false); }

  // The run's own thread holds the gate while it waits at a pause point; the
  // threads working for it pass it before their next block.
  PauseGate& Pause() { return *m_pause; }
  const PauseGate& Pause() const { return *m_pause; }
  // The gate for a thread that may outlive the run (a mail worker stopped
  // but not yet joined): it keeps the gate, never held once the run is gone.
  std::shared_ptr<const PauseGate> SharedPause() const { return m_pause; }

 private:
  std::atomic<bool> m_cancelled {false};
  std::shared_ptr<PauseGate> m_pause = std::make_shared<PauseGate>();
};

}  // namespace platform
