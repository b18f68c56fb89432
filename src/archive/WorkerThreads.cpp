#include "archive/WorkerThreads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/FileOps.h"

namespace archive {
namespace {
// The most threads one archive is packed or unpacked on.
constexpr int kMaxThreads = 64;

std::atomic<int> g_running {0};
// Tells WaitUntilWorkersBelow that a worker has left.
std::mutex g_leftMutex;
std::condition_variable g_left;

void Leave() {
  {
    std::lock_guard<std::mutex> lock(g_leftMutex);
    g_running.fetch_sub(1);
  }
  g_left.notify_all();
}

struct Leaving {
  Leaving() = default;
  Leaving(const Leaving&) = delete;
  Leaving& operator=(const Leaving&) = delete;
  ~Leaving() { Leave(); }
};
}  // namespace

std::thread StartWorker(std::function<void()> body, const std::string& name) {
  if (int err = platform::fileops::InjectedFault("thread", name))
    throw std::system_error(err, std::generic_category(), "a worker thread could not be started");
  // Counted before the thread exists, so one that never got to run counts too.
  g_running.fetch_add(1);
  try {
    return std::thread([body = std::move(body)] {
      Leaving leaving;
      body();
    });
  } catch (const std::system_error& e) {
    Leave();
    throw std::system_error(e.code(), "a worker thread could not be started");
  } catch (...) {
    // No memory for the body: uncounted again, and passed on unchanged.
    Leave();
    throw;
  }
}

int WorkersRunning() { return g_running.load(); }

bool WaitUntilWorkersBelow(int count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(g_leftMutex);
  return g_left.wait_for(lock, limit, [count] { return g_running.load() < count; });
}

int ZipThreads() {
  unsigned cores = std::thread::hardware_concurrency();
  int n = cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, kMaxThreads));
  if (const char* v = std::getenv("QUILLON_THREADS"); v && *v) {
    char* end = nullptr;
    long want = std::strtol(v, &end, 10);
    if (*end == '\0' && want >= 1) n = static_cast<int>(std::min<long>(want, kMaxThreads));
  }
  return n;
}

}  // namespace archive
