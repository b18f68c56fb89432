#include "archive/Inflaters.h"

#include <algorithm>
#include <utility>

#include "archive/DeflateWhole.h"
#include "archive/WorkerThreads.h"

namespace archive {

namespace {

// A sleeping worker is woken once this many jobs wait.
constexpr size_t kWakeAt = 4;

}  // namespace

Inflaters::Inflaters(const ArchiveReader& archive, int threads, GoOn goOn, const platform::PauseGate* hold)
    : m_bytes(archive),
      m_limit(4 * static_cast<size_t>(threads)),
      m_orderLimit(64 * static_cast<size_t>(threads)),
      m_goOn(std::move(goOn)),
      m_hold(hold) {
  try {
    for (int i = 0; i < threads; ++i)
      m_threads.push_back(StartWorker([this] { Work(); }, "inflate/" + std::to_string(i)));
  } catch (...) {
    // The threads that did start are joined before the failure leaves: a
    // joinable thread destroyed with the pool would end the program.
    Stop();
    throw;
  }
}

bool Inflaters::Submit(EntryTarget entry, std::shared_ptr<const OpenFolder> folder,
                       const std::function<void(Job&)>& finished) {
  auto job = std::make_shared<Job>();
  job->entry = std::move(entry);
  job->entry.folderFd = folder->Fd();
  job->folder = std::move(folder);
  m_paths.insert(job->entry.target);
  std::unique_lock<std::mutex> lock(m_mutex);
  m_order.push_back(job);
  m_waiting.push_back(std::move(job));
  ++m_unfinished;
  WakeWorkers(false);
  for (;;) {
    if (!TakeDone(lock, finished)) return false;
    if (m_unfinished < m_limit && m_order.size() < m_orderLimit) return true;
    // Room for several at once, or the first one done to make room in the
    // order.
    const bool forOrder = m_unfinished < m_limit;
    if (!WaitUntil(forOrder ? 0 : m_limit / 2, forOrder, lock, finished)) return false;
  }
}

bool Inflaters::Finish(const std::function<void(Job&)>& finished) {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    if (!TakeDone(lock, finished)) return false;
    if (m_order.empty()) return true;
    if (!WaitUntil(0, true, lock, finished)) return false;
  }
}

void Inflaters::WakeWorkers(bool all) {
  if (m_idle == 0 || m_waiting.empty()) return;
  if (all && m_waiting.size() > 1 && m_idle > 1) m_work.notify_all();
  else if (all || m_waiting.size() >= kWakeAt) m_work.notify_one();
}

void Inflaters::Stop(const std::function<void(Job&)>& finished) {
  {
    // Waits for a file being renamed into place; none is once this is set.
    std::unique_lock<std::shared_mutex> lock(m_placing);
    m_stop.store(true);
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closing = true;
  }
  m_work.notify_all();
  for (auto& t : m_threads)
    if (t.joinable()) t.join();
  m_threads.clear();
  m_waiting.clear();
  // A job the stop cut short is done too, with nothing written and nothing
  // to say.
  if (finished)
    for (auto& job : m_order)
      if (job->done) finished(*job);
  m_order.clear();
  m_paths.clear();
}

bool Inflaters::TakeDone(std::unique_lock<std::mutex>& lock, const std::function<void(Job&)>& finished) {
  while (!m_order.empty() && m_order.front()->done) {
    std::shared_ptr<Job> job = m_order.front();
    m_order.pop_front();
    lock.unlock();
    m_paths.erase(m_paths.find(job->entry.target));
    if (job->thrown) std::rethrow_exception(job->thrown);
    finished(*job);
    lock.lock();
  }
  return true;
}

bool Inflaters::WaitUntil(size_t unfinished, bool first, std::unique_lock<std::mutex>& lock,
                          const std::function<void(Job&)>& finished) {
  using clock = std::chrono::steady_clock;
  // Every job waiting gets a worker before the caller sleeps.
  WakeWorkers(true);
  m_callerWake = unfinished;
  m_callerWantsFirst = first;
  auto reached = [&] { return m_unfinished <= unfinished || (first && m_order.front()->done); };
  while (!reached()) {
    m_callerWaiting = true;
    m_doneCv.wait_until(lock, m_asked + std::chrono::milliseconds(50));
    m_callerWaiting = false;
    if (reached() || clock::now() - m_asked < std::chrono::milliseconds(50)) continue;
    const std::string name = m_order.front()->entry.name;
    lock.unlock();
    const bool goOn = m_goOn(name);
    m_asked = clock::now();
    if (!goOn) {
      Stop(finished);
      return false;
    }
    lock.lock();
  }
  return true;
}

void Inflaters::Work() {
  z_stream zs {};
  bool zsReady = false;
  std::vector<unsigned char> in(1 << 17);
  std::vector<char> out(1 << 18);
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    if (!m_closing && m_waiting.empty()) {
      ++m_idle;
      m_work.wait(lock, [&] { return m_closing || !m_waiting.empty(); });
      --m_idle;
    }
    if (m_closing) break;
    // Held: the entry waits for the caller's Resume (or the stop), looked
    // at again every 20 ms, since the caller's thread lets go of the hold
    // without this lock.
    if (m_hold && m_hold->Held()) {
      m_work.wait_for(lock, std::chrono::milliseconds(20), [&] { return m_closing || !m_hold->Held(); });
      continue;
    }
    std::shared_ptr<Job> job = std::move(m_waiting.front());
    m_waiting.pop_front();
    // More waiting than this worker takes next: the next sleeper goes on
    // with them.
    if (m_waiting.size() >= kWakeAt && m_idle > 0) m_work.notify_one();
    lock.unlock();
    try {
      Run(*job, zs, zsReady, in, out);
    } catch (...) {
      // Nothing may leave the worker: kept for the calling thread.
      job->thrown = std::current_exception();
    }
    job->folder.reset();
    lock.lock();
    job->done = true;
    --m_unfinished;
    if (m_callerWaiting && (m_unfinished <= m_callerWake || (m_callerWantsFirst && job == m_order.front())))
      m_doneCv.notify_one();
  }
  lock.unlock();
  if (zsReady) inflateEnd(&zs);
}

void Inflaters::Run(Job& job, z_stream& zs, bool& zsReady, std::vector<unsigned char>& in, std::vector<char>& out) {
  const EntryTarget& e = job.entry;
  Notes& notes = job.notes;
  EntryFile file;
  if (int err = file.Open(e)) {
    writeFailed(notes, err, e.target);
    return;
  }
  auto damaged = [&](int code) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    notes.warn("error: " + e.name + ": " + zip_error_strerror(&ze));
    zip_error_fini(&ze);
    notes.note(uzstatus::DamagedEntry);
  };
  const bool deflated = e.zs.comp_method == ZIP_CM_DEFLATE;
  if (deflated) {
    if (!zsReady) {
      zs = z_stream {};
      if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
        notes.warn("error: " + e.name + ": out of memory");
        notes.note(uzstatus::Memory);
        return;
      }
      zsReady = true;
    } else {
      inflateReset(&zs);
    }
  }
  std::uint64_t left = e.zs.comp_size;
  std::uint64_t at = e.dataOffset;
  std::uint64_t written = 0;
  uLong crc = crc32(0, nullptr, 0);
  bool ended = !deflated && left == 0;
  const unsigned char* whole = nullptr;
  std::uint32_t wholeCrc = 0;
  if (deflated && deflatewhole::InflateEntry(m_bytes, at, left, e.zs.size, whole, wholeCrc)) {
    // A small entry inflated whole; anything amiss is left to the streaming below to name.
    ended = true;
    written = e.zs.size;
    crc = wholeCrc;
    if (int err = written ? file.Write(reinterpret_cast<const char*>(whole), written) : 0)
      writeFailed(notes, err, e.target);
  }
  auto emit = [&](const char* data, size_t n) -> bool {
    if (n == 0) return true;
    written += n;
    if (written > e.zs.size) return false;  // more than the entry says: damaged
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(n));
    if (int err = file.Write(data, n)) {
      writeFailed(notes, err, e.target);
      return false;
    }
    return true;
  };
  while (!ended) {
    if (m_stop.load(std::memory_order_relaxed)) return;
    const size_t want = static_cast<size_t>(std::min<std::uint64_t>(left, in.size()));
    if (want == 0) {
      damaged(ZIP_ER_INCONS);  // the data ends before the stream does
      return;
    }
    const std::int64_t got = m_bytes.ReadAt(at, in.data(), want);
    if (got <= 0) {
      damaged(got == 0 ? ZIP_ER_EOF : ZIP_ER_READ);
      return;
    }
    at += static_cast<std::uint64_t>(got);
    left -= static_cast<std::uint64_t>(got);
    if (!deflated) {
      if (!emit(reinterpret_cast<const char*>(in.data()), static_cast<size_t>(got))) break;
      ended = left == 0;
      continue;
    }
    zs.next_in = in.data();
    zs.avail_in = static_cast<uInt>(got);
    bool failed = false;
    while (zs.avail_in > 0 && !ended && !failed) {
      zs.next_out = reinterpret_cast<Bytef*>(out.data());
      zs.avail_out = static_cast<uInt>(out.size());
      const int r = inflate(&zs, Z_NO_FLUSH);
      if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
        damaged(ZIP_ER_ZLIB);
        return;
      }
      if (!emit(out.data(), out.size() - zs.avail_out)) failed = true;
      ended = r == Z_STREAM_END;
      if (r == Z_BUF_ERROR && zs.avail_out != 0) break;  // needs more input
    }
    if (failed) break;
  }
  if (!notes.warnings.empty()) return;  // a write failed
  if (written != e.zs.size) {
    notes.warn("error: " + e.name + ": wrong length");
    notes.note(uzstatus::DamagedEntry);
    return;
  }
  if ((e.zs.valid & ZIP_STAT_CRC) && crc != e.zs.crc) {
    damaged(ZIP_ER_CRC);
    return;
  }
  // A file whose last bytes came in after the stop is dropped like one cut
  // short: the caller has been told the stop took effect.
  std::shared_lock<std::shared_mutex> placing(m_placing);
  if (m_stop.load()) return;
  if (int err = file.Commit(e)) {
    writeFailed(notes, err, e.target);
    return;
  }
  job.written = true;
}

}  // namespace archive
