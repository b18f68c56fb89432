#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

// The user's Pause of the work under way, as every thread of that work sees
// it: the run's own thread holds the gate while it waits at a pause point of
// its own (BackupRun's pump), and the threads working for it (the packing
// workers, the per-file packers and their cipher, the plain copies) wait at
// it before their next block. Because only that waiting thread holds it, no
// thread the run waits for is ever held: a Cancel, or anything else that
// makes the run wait for its workers, first ends the run's own wait, which
// lets the gate go. Each run has its own gate, in its RunControl beside the
// run's cancel, and hands it to each worker it starts (a gate not handed
// is never held).
namespace platform {

class PauseGate {
 public:
  PauseGate() = default;
  PauseGate(const PauseGate&) = delete;
  PauseGate& operator=(const PauseGate&) = delete;

  // Holds and lets go; held while any hold is not let go.
  void Hold();
  void Release();
  bool Held() const;
  // Waits while the gate is held, until `stop` (looked at every 20 ms while
  // waiting) says to give up; returns at once when it is not held.
  void Pass(const std::function<bool()>& stop = {}) const;

  // Holds the gate for its life.
  class Holding {
   public:
    explicit Holding(PauseGate& gate) : m_gate(gate) { m_gate.Hold(); }
    ~Holding() { m_gate.Release(); }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;

   private:
    PauseGate& m_gate;
  };

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  int m_holds = 0;
};

}  // namespace platform
