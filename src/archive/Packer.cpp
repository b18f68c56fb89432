#include "archive/Packer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "archive/DeflateWhole.h"
#include "archive/WorkerThreads.h"
#include "platform/DoEvents.h"
#include "platform/FileOps.h"

namespace archive {
namespace {

constexpr size_t kBlockSize = 128 * 1024;
constexpr size_t kWindowSize = 32 * 1024;

// zlib's own status is enough here: the level is valid and memory is the
// only thing that can run out.
void deflateBlock(Block& b, int level) {
  const Bytes& in = *b.input;
  b.crc = deflatewhole::Crc32(0, in.data(), in.size());
  if (b.last && !b.window) {  // the whole file: no flush, no dictionary
    if (!deflatewhole::Deflate(in.data(), in.size(), level, b.output)) {
      b.result = zpresult::Memory;
      b.text = "zip error: out of memory";
    }
    return;
  }
  z_stream zs {};
  if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
    b.result = zpresult::Memory;
    b.text = "zip error: out of memory";
    return;
  }
  if (b.window) {
    const Bytes& w = *b.window;
    size_t n = std::min(w.size(), kWindowSize);
    deflateSetDictionary(&zs, w.data() + w.size() - n, static_cast<uInt>(n));
  }
  b.output.resize(deflateBound(&zs, static_cast<uLong>(in.size())) + 16);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  const int flush = b.last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    zs.next_out = b.output.data() + zs.total_out;
    zs.avail_out = static_cast<uInt>(b.output.size() - zs.total_out);
    int r = deflate(&zs, flush);
    if (b.last ? r == Z_STREAM_END : (r == Z_OK && zs.avail_out != 0)) break;
    if (r != Z_OK && r != Z_BUF_ERROR) {
      b.result = zpresult::Internal;
      b.text = "zip error: deflate failed";
      break;
    }
    b.output.resize(b.output.size() * 2);
  }
  b.output.resize(zs.total_out);
  deflateEnd(&zs);
}

// Reads up to one block; 0 or an errno.
int readBlock(int fd, const std::string& path, std::shared_ptr<Bytes>& out) {
  if (int e = platform::fileops::InjectedFault("read", path)) return e;
  auto buf = std::make_shared<Bytes>(kBlockSize);
  size_t got = 0;
  while (got < buf->size()) {
    ssize_t n = ::read(fd, buf->data() + got, buf->size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    got += static_cast<size_t>(n);
  }
  buf->resize(got);
  out = std::move(buf);
  return 0;
}

}  // namespace

Job* Packer::Add(const Planned& item, zip_uint64_t index) {
  m_jobs.push_back(std::make_unique<Job>());
  m_jobs.back()->item = item;
  m_jobs.back()->index = index;
  return m_jobs.back().get();
}

void Packer::Start() {
  std::stable_sort(m_jobs.begin(), m_jobs.end(), [](const auto& a, const auto& b) { return a->index < b->index; });
  if (m_jobs.empty() || m_threads == 1) return;  // one thread: the writer reads and deflates itself
  for (int i = 0; i < m_threads; ++i) m_workers.push_back(StartWorker([this] { work(); }));
}

void Packer::Stop() {
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_stop = true;
  }
  m_work.notify_all();
  for (auto& t : m_workers) t.join();
  m_workers.clear();
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

zip_int64_t Packer::Read(Job& job, unsigned char* out, zip_uint64_t len, Failure& failure) {
  std::unique_lock<std::mutex> lk(m_mutex);
  zip_uint64_t copied = 0;
  while (copied < len && !job.finished) {
    bool ready = !job.blocks.empty() && job.blocks.front()->done;
    if (!ready && copied > 0) break;
    if (!ready) {
      if (std::int32_t r = waitFront(job, lk); r == zpresult::Aborted) {
        failure.Set(r, "zip error: stopped (" + job.item.entry + ")");
        return -1;
      } else if (r != zpresult::Ok) {
        failure.Set(r, "zip error: out of memory (" + job.item.entry + ")");
        return -1;
      }
    }
    Block& b = *job.blocks.front();
    if (b.result != zpresult::Ok) {
      if (!b.unopened.empty()) failure.SetUnopened(job.item.path, b.unopened, b.text);
      failure.Set(b.result, b.text.empty() ? "zip error: out of memory (" + job.item.entry + ")" : b.text);
      return -1;
    }
    size_t n = static_cast<size_t>(std::min<zip_uint64_t>(len - copied, b.output.size() - job.offset));
    if (n) std::memcpy(out + copied, b.output.data() + job.offset, n);
    copied += n;
    job.offset += n;
    if (job.offset == b.output.size()) {
      job.crc = crc32_combine(job.crc, b.crc, static_cast<z_off_t>(b.length));
      job.size += b.length;
      job.finished = b.last;
      job.offset = 0;
      job.blocks.pop_front();
      --m_inFlight;
      m_work.notify_all();
    }
  }
  return static_cast<zip_int64_t>(copied);
}

std::int32_t Packer::waitFront(Job& job, std::unique_lock<std::mutex>& lk) {
  using clock = std::chrono::steady_clock;
  while (job.blocks.empty() || !job.blocks.front()->done) {
    if (m_broken) return zpresult::Memory;
    if (m_threads > 1 || !step(lk)) m_ready.wait_for(lk, std::chrono::milliseconds(20));
    if (clock::now() - m_pumped < std::chrono::milliseconds(50)) continue;
    lk.unlock();
    bool stop = false;
    try {
      platform::DoEvents();
      if (m_service) stop = m_service(job.item.entry.c_str(), static_cast<std::uint64_t>(job.item.st.st_size)) != 0;
    } catch (...) {
      stop = true;
    }
    lk.lock();
    if (stop) return zpresult::Aborted;
    m_pumped = clock::now();
  }
  return zpresult::Ok;
}

void Packer::work() {
  std::unique_lock<std::mutex> lk(m_mutex);
  for (;;) {
    if (m_stop) return;
    if (!step(lk)) m_work.wait(lk);
  }
}

bool Packer::step(std::unique_lock<std::mutex>& lk) {
  if (!m_todo.empty()) {
    Block* b = m_todo.front();
    m_todo.pop_front();
    lk.unlock();
    try {
      deflateBlock(*b, m_level);
    } catch (...) {
      b->result = zpresult::Memory;
    }
    b->input.reset();
    b->window.reset();
    lk.lock();
    b->done = true;
    m_ready.notify_all();
    return true;
  }
  if (!m_reading && m_nextJob < m_jobs.size() && m_inFlight < m_limit) {
    m_reading = true;
    try {
      readOne(lk);
    } catch (...) {
      // Out of memory: the archive is given up.
      if (!lk.owns_lock()) lk.lock();
      m_broken = true;
      m_nextJob = m_jobs.size();
      m_ready.notify_all();
    }
    m_reading = false;
    m_work.notify_all();
    return true;
  }
  return false;
}

void Packer::readOne(std::unique_lock<std::mutex>& lk) {
  Job& job = *m_jobs[m_nextJob];
  lk.unlock();
  auto b = std::make_unique<Block>();
  const std::string& path = job.item.path;
  bool failed = false;
  if (m_fd < 0) {
    // O_NONBLOCK: a name that became a FIFO since it was listed must not block.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat st {};
    if (fd < 0) {
      b->result = zpresult::OpenError;
      b->unopened = std::strerror(errno);
      b->text = "zip error: could not open " + path + ": " + b->unopened;
      failed = true;
    } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      b->result = zpresult::OpenError;
      b->unopened = "not a regular file any more";
      b->text = "zip error: not a regular file any more: " + path;
      failed = true;
    } else {
      m_fd = fd;
    }
  }
  if (!failed) {
    std::shared_ptr<Bytes> current = std::move(m_ahead);
    std::shared_ptr<Bytes> next;
    int e = current ? 0 : readBlock(m_fd, path, current);
    // Only a full block can have more after it.
    if (e == 0 && current->size() == kBlockSize) e = readBlock(m_fd, path, next);
    if (e != 0) {
      b->result = zpresult::ReadError;
      b->text = "zip error: could not read " + path + ": " + std::strerror(e);
      failed = true;
    } else {
      b->length = current->size();
      b->last = !next || next->empty();
      b->window = std::move(m_previous);
      b->input = current;
      m_previous = b->last ? nullptr : current;
      m_ahead = b->last ? nullptr : std::move(next);
    }
  }
  bool endOfJob = failed || b->last;
  if (endOfJob) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_previous.reset();
    m_ahead.reset();
  }
  if (failed) {
    b->last = true;
    b->done = true;
  }
  lk.lock();
  Block* raw = b.get();
  job.blocks.push_back(std::move(b));
  ++m_inFlight;
  if (raw->done) m_ready.notify_all();
  else m_todo.push_back(raw);
  // After a failure the archive is given up; nothing more is read.
  if (failed) m_nextJob = m_jobs.size();
  else if (endOfJob) ++m_nextJob;
}

}  // namespace archive
