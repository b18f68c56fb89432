#pragma once

#include <chrono>
#include <cstdlib>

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

// The same in milliseconds, for Qt Test's waits.
inline int PatienceMs(int units = 1) { return static_cast<int>(Patience(units).count()); }

}  // namespace testenv
