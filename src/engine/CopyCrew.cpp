#include "engine/CopyCrew.h"

#include <utility>

#include "platform/PauseGate.h"

namespace engine {
namespace fo = platform::fileops;

CopyCrew::CopyCrew(archive::WorkerPool& pool, const platform::PauseGate& pause)
    : m_pool(pool), m_shared(std::make_shared<Shared>()), m_limit(2 * static_cast<std::size_t>(pool.Size())) {
  m_shared->pause = &pause;
}

CopyCrew::~CopyCrew() {
  Stop();
  std::unique_lock<std::mutex> lock(m_shared->mutex);
  m_shared->ended.wait(lock, [&] { return m_shared->running == 0; });
}

void CopyCrew::Stop() { m_shared->stop = true; }

void CopyCrew::Post(CopyJob job) {
  {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    ++m_shared->running;
  }
  ++m_pending;
  // The task holds the shared part, never the crew: it may end after the
  // crew has stopped waiting only in that it notifies.
  m_pool.Post([shared = m_shared, job = std::move(job)]() mutable {
    if (shared->stop) {
      job.error = {fo::kErrInterrupted, "User interrupt occurred", job.target};
    } else {
      // Each block waits out a pause; a stop ends the copy at its next block.
      job.error = fo::CopyFileReplacing(
          job.source, job.target,
          [&shared] {
            shared->pause->Pass([&shared] { return shared->stop.load(); });
            return !shared->stop;
          },
          fo::CopyFlush::Later);
      if (!job.error.failed()) job.stored = fo::FileLength(job.target);
    }
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->done.push_back(std::move(job));
    --shared->running;
    shared->ended.notify_all();
  });
}

std::vector<CopyJob> CopyCrew::Take(std::chrono::milliseconds wait) {
  std::vector<CopyJob> out;
  std::unique_lock<std::mutex> lock(m_shared->mutex);
  if (m_shared->done.empty() && m_pending > 0 && wait.count() > 0)
    m_shared->ended.wait_for(lock, wait, [&] { return !m_shared->done.empty(); });
  while (!m_shared->done.empty()) {
    out.push_back(std::move(m_shared->done.front()));
    m_shared->done.pop_front();
  }
  m_pending -= out.size();
  return out;
}

}  // namespace engine
