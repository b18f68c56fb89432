#pragma once

#include <chrono>
#include <cstdlib>
#include <thread>

// How long a test waits for something that must happen before it calls it a
// failure. Every wait in the tests takes its limit from here: a multiple of
// one unit, longer under the sanitizers (which slow the code several times)
// and stretched further by QUILLON_TEST_PATIENCE (a factor) on a machine
// that is known to be slow. A test waits for a condition, never for a time.
namespace testenv {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerFactor = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr int kSanitizerFactor = 4;
#else
inline constexpr int kSanitizerFactor = 1;
#endif
#else
inline constexpr int kSanitizerFactor = 1;
#endif

// The limit for a wait that takes well under a second on an idle machine.
inline std::chrono::milliseconds Patience(int units = 1) {
  static const int factor = [] {
    const char* s = std::getenv("QUILLON_TEST_PATIENCE");
    const int f = s ? std::atoi(s) : 1;
    return f > 0 ? f : 1;
  }();
  return std::chrono::milliseconds(30000) * units * kSanitizerFactor * factor;
}

// How many times the waits are stretched here (the sanitizers' factor times
// QUILLON_TEST_PATIENCE): for a test that must set a short tick of the
// program's own, whose stages a loaded machine must still pass within
// their count of ticks.
inline int PatienceFactor() { return static_cast<int>(Patience() / std::chrono::milliseconds(30000)); }

// A server's answer limit for a test that waits for a silent server to run
// it out: a second on an idle machine, stretched as the waits are, so the
// replies before the silence still come in time under a sanitizer or load.
inline std::chrono::seconds SilenceLimit() { return std::chrono::seconds(PatienceFactor()); }

// The same in milliseconds, for Qt Test's waits.
inline int PatienceMs(int units = 1) { return static_cast<int>(Patience(units).count()); }

// Waits on this thread, running no events, until done() holds or `limit`
// has passed; true when it holds. For what another thread or process makes
// true with no signal to wait on (a worker at a gate, a peer's log): done()
// is looked at every `step`. The one place the tests' own threads sleep
// (scripts/fixed-waits).
template <class Done>
bool PollUntil(Done&& done, std::chrono::milliseconds limit = Patience(),
               std::chrono::milliseconds step = std::chrono::milliseconds(1)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

// Takes `length` of this thread's time: slow work stood in for (a slow
// disk in a hook), never a wait for something to happen.
inline void Stall(std::chrono::milliseconds length) { std::this_thread::sleep_for(length); }

}  // namespace testenv
