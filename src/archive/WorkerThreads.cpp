#include "archive/WorkerThreads.h"

#include <atomic>
#include <utility>

namespace archive {
namespace {
std::atomic<int> g_running {0};

struct Leaving {
  Leaving() = default;
  Leaving(const Leaving&) = delete;
  Leaving& operator=(const Leaving&) = delete;
  ~Leaving() { g_running.fetch_sub(1); }
};
}  // namespace

std::thread StartWorker(std::function<void()> body) {
  // Counted before the thread exists, so one that never got to run counts too.
  g_running.fetch_add(1);
  try {
    return std::thread([body = std::move(body)] {
      Leaving leaving;
      body();
    });
  } catch (...) {
    g_running.fetch_sub(1);
    throw;
  }
}

int WorkersRunning() { return g_running.load(); }

}  // namespace archive
