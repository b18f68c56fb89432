#include "archive/Packer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "archive/DeflateWhole.h"
#include "archive/WorkerPool.h"
#include "platform/Checkpoint.h"
#include "platform/DoEvents.h"
#include "platform/FileOps.h"
#include "platform/PauseGate.h"

namespace archive {
namespace {

constexpr size_t kBlockSize = kPackBlock;
constexpr size_t kWindowSize = 32 * 1024;
// What a block costs beyond its bytes (its record, its deflate output's
// slack), so that many tiny files do not count as nothing.
constexpr size_t kBlockCharge = 4096;
// The blocks' worth read ahead of the writer: enough that the workers go
// on while the writer is held up (a busy machine takes it off its core for
// milliseconds at a time), bounded whatever the number of threads. Small
// files are bounded by those bytes rather than by their number (sixteen
// times as many blocks may be read ahead): the writer hands libzip nothing
// until it has added every entry, and the 600 files of 10 KB packed
// meanwhile are 600 it need not wait for.
size_t readAheadBlocks(int threads) {
  const auto n = static_cast<size_t>(threads);
  return std::max<size_t>(2 * n, std::min<size_t>(8 * n, 64));
}

// One zlib stream per thread, reset for each block rather than made anew.
struct Deflater {
  z_stream zs {};
  int level = -1;
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() {
    if (level >= 0) deflateEnd(&zs);
  }
  z_stream* ready(int want) {
    if (level == want) return deflateReset(&zs) == Z_OK ? &zs : nullptr;
    if (level >= 0) deflateEnd(&zs);
    zs = z_stream {};
    level = -1;
    if (deflateInit2(&zs, want, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
    level = want;
    return &zs;
  }
};

// zlib's own status is enough here: the level is valid and memory is the
// only thing that can run out.
void deflateBlock(Block& b, int level) {
  const ReadBuffer& in = *b.input;
  b.crc = deflatewhole::Crc32(0, in.data.get(), in.size);
  if (b.last && !b.window) {  // the whole file: no flush, no dictionary
    const size_t bound = deflatewhole::DeflateBound(in.size, level);
    if (bound) b.output.Reserve(bound);
    b.output.length = bound ? deflatewhole::DeflateInto(in.data.get(), in.size, level, b.output.bytes.get(),
                                                        b.output.capacity())
                            : 0;
    if (b.output.length == 0) {
      b.result = zpresult::Memory;
      b.text = "zip error: out of memory";
    }
    return;
  }
  thread_local Deflater deflater;
  z_stream* zs = deflater.ready(level);
  if (!zs) {
    b.result = zpresult::Memory;
    b.text = "zip error: out of memory";
    return;
  }
  if (b.window) {
    const ReadBuffer& w = *b.window;
    size_t n = std::min(w.size, kWindowSize);
    deflateSetDictionary(zs, w.data.get() + w.size - n, static_cast<uInt>(n));
  }
  b.output.Reserve(deflateBound(zs, static_cast<uLong>(in.size)) + 16);
  zs->next_in = in.data.get();
  zs->avail_in = static_cast<uInt>(in.size);
  const int flush = b.last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    zs->next_out = b.output.bytes.get() + zs->total_out;
    zs->avail_out = static_cast<uInt>(std::min<size_t>(b.output.capacity() - zs->total_out, 1u << 30));
    int r = deflate(zs, flush);
    b.output.length = zs->total_out;
    if (b.last ? r == Z_STREAM_END : (r == Z_OK && zs->avail_out != 0)) break;
    if (r != Z_OK && r != Z_BUF_ERROR) {
      b.result = zpresult::Internal;
      b.text = "zip error: deflate failed";
      break;
    }
    b.output.Reserve(b.output.capacity() * 2);
  }
}

// Reads up to one block into a buffer sized for the `expected` bytes (it
// grows when the file holds more); 0 or an errno. The bytes the open file
// held past those read so far are `expected`: a read that stops short at
// exactly that many is at the file's end, and needs no further read to
// show it.
int readBlock(int fd, const std::string& path, std::uint64_t expected, BufferCache& cache,
              std::shared_ptr<ReadBuffer>& out) {
  if (int e = platform::fileops::InjectedFault("read", path)) return e;
  auto buf = std::make_shared<ReadBuffer>();
  buf->data.cache = &cache;
  // One byte more than expected, so that the end is seen without a second buffer.
  buf->capacity = static_cast<size_t>(std::min<std::uint64_t>(kBlockSize, expected + 1));
  buf->data.Fit(buf->capacity, 0);
  size_t got = 0;
  for (;;) {
    if (got == buf->capacity) {
      if (buf->capacity == kBlockSize) break;
      buf->data.Fit(kBlockSize, got);
      buf->capacity = kBlockSize;
    }
    const size_t want = buf->capacity - got;
    ssize_t n = ::read(fd, buf->data.get() + got, want);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    got += static_cast<size_t>(n);
    if (static_cast<size_t>(n) < want && got == expected) break;
  }
  buf->size = got;
  out = std::move(buf);
  return 0;
}

std::uint64_t listedSize(const Job& job) { return static_cast<std::uint64_t>(std::max<off_t>(job.item.st.size, 0)); }

// What the job's next block is reckoned to cost before it is read.
size_t chargeOf(const Job& job) {
  const std::uint64_t size = listedSize(job);
  const std::uint64_t left = size > job.readBytes ? size - job.readBytes : 0;
  return static_cast<size_t>(std::min<std::uint64_t>(left, kBlockSize)) + kBlockCharge;
}

}  // namespace

std::unique_ptr<unsigned char[]> BufferCache::Take(size_t n, size_t& size) {
  if (n > kLargest) {
    size = n;
    return std::unique_ptr<unsigned char[]>(new unsigned char[n]);
  }
  size_t c = 0;
  while ((kSmallest << c) < n) ++c;
  size = kSmallest << c;
  {
    auto lk = LockSoon(m_mutex);
    if (!m_free[c].empty()) {
      std::unique_ptr<unsigned char[]> b = std::move(m_free[c].back());
      m_free[c].pop_back();
      m_kept -= size;
      return b;
    }
  }
  return std::unique_ptr<unsigned char[]>(new unsigned char[size]);
}

void BufferCache::Give(std::unique_ptr<unsigned char[]> buffer, size_t size) {
  if (!buffer || size > kLargest || size < kSmallest) return;
  size_t c = 0;
  while ((kSmallest << c) < size) ++c;
  if ((kSmallest << c) != size) return;
  auto lk = LockSoon(m_mutex);
  if (m_kept + size > m_limit) return;
  m_free[c].push_back(std::move(buffer));
  m_kept += size;
}

Packer::Packer(int threads, int level, ZipServiceFn service, WorkerPool* pool, Thrown& thrown, bool eager, bool alone,
               const platform::PauseGate* pause)
    : m_threads(threads),
      m_level(level),
      m_buffers(2 * readAheadBlocks(threads) * kBlockSize + 1024 * 1024),
      m_limit(readAheadBlocks(threads) * kBlockSize),
      m_blocks(16 * readAheadBlocks(threads)),
      m_service(std::move(service)),
      m_pool(threads > 1 ? pool : nullptr),
      m_thrown(thrown),
      m_eager(eager),
      m_alone(alone),
      m_pause(pause) {}

Job* Packer::Add(const Planned& item, zip_uint64_t index) {
  auto job = std::make_unique<Job>(item, index);
  Job* raw = job.get();
  std::unique_lock<std::mutex> lk(m_mutex);
  raw->position = m_jobs.size();
  m_jobs.push_back(std::move(job));
  if (m_eager && m_pool) {
    if (m_jobs.size() == 1) {
      lk.unlock();
      m_pool->Start();
      lk.lock();
    }
    dispatch(lk);
  }
  return raw;
}

void Packer::Start() {
  std::unique_lock<std::mutex> lk(m_mutex);
  if (!m_eager) {
    std::stable_sort(m_jobs.begin(), m_jobs.end(), [](const auto& a, const auto& b) { return a->index < b->index; });
    for (size_t i = 0; i < m_jobs.size(); ++i) m_jobs[i]->position = i;
  }
  m_started = true;
  if (m_jobs.empty() || !m_pool) return;  // one thread: the writer reads and deflates itself
  lk.unlock();
  m_pool->Start();
  lk.lock();
  dispatch(lk);
}

void Packer::Stop() {
  std::unique_lock<std::mutex> lk(m_mutex);
  m_stop = true;
  m_idle.wait(lk, [this] { return m_tasks == 0; });
  for (auto& job : m_jobs) {
    if (job->fd >= 0) ::close(job->fd);
    job->fd = -1;
  }
}

zip_int64_t Packer::Read(Job& job, unsigned char* out, zip_uint64_t len, Failure& failure) {
  if (job.finished) return 0;  // the writer's own: libzip asks once more at the end
  auto lk = LockSoon(m_mutex);
  zip_uint64_t copied = 0;
  while (copied < len && !job.finished) {
    bool ready = !job.blocks.empty() && job.blocks.front().done;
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
    // A block begun: the caller may hold the work here (Pause) or stop it.
    if (job.offset == 0 && job.blocks.front().result == zpresult::Ok && !goOn(job, lk)) {
      failure.Set(zpresult::Aborted, "zip error: stopped (" + job.item.entry + ")");
      return -1;
    }
    Block& b = job.blocks.front();
    if (b.result != zpresult::Ok) {
      if (!b.unopened.empty()) failure.SetUnopened(job.item.path, b.unopened, b.text);
      if (b.changed) failure.SetChanged(job.item.path, b.text);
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
      m_charged -= b.charge;
      --m_inFlight;
      job.blocks.pop_front();
      dispatch(lk);
    }
  }
  return static_cast<zip_int64_t>(copied);
}

std::int32_t Packer::waitFront(Job& job, std::unique_lock<std::mutex>& lk) {
  using clock = std::chrono::steady_clock;
  constexpr auto kAsk = std::chrono::milliseconds(50);
  while (job.blocks.empty() || !job.blocks.front().done) {
    if (m_broken) return zpresult::Memory;
    if (m_pool) {
      m_waitFor = &job;
      m_ready.wait_until(lk, m_pumped + kAsk);
      m_waitFor = nullptr;
    } else if (job.blocks.empty()) {
      // One thread: this thread reads and deflates the job's next block.
      lk.unlock();
      // A worker packing an archive alone waits out a pause before its next
      // block; on the caller's thread the service callback holds it.
      if (m_alone && m_pause) m_pause->Pass();
      std::unique_ptr<Block> b = readNext(job);
      if (!b->done) deflateBlock(*b, m_level);
      b->input.reset();
      b->window.reset();
      b->done = true;
      lk.lock();
      ++m_inFlight;
      m_charged += b->charge;
      job.blocks.push_back(std::move(b));
    }
    if (!job.blocks.empty() && job.blocks.front().done) break;
    if (clock::now() - m_pumped < kAsk) continue;
    lk.unlock();
    platform::DoEvents();
    const bool stop = m_service && m_service(job.item.entry.c_str(), static_cast<std::uint64_t>(job.item.st.size)) != 0;
    lk.lock();
    if (stop) return zpresult::Aborted;
    m_pumped = clock::now();
  }
  return zpresult::Ok;
}

bool Packer::goOn(const Job& job, std::unique_lock<std::mutex>& lk) {
  if (!m_service) return true;
  lk.unlock();
  const bool stop = m_service(job.item.entry.c_str(), static_cast<std::uint64_t>(job.item.st.size)) != 0;
  lk.lock();
  return !stop;
}

void Packer::passPause() {
  if (!m_pause) return;
  m_pause->Pass([this] {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_stop || m_broken;
  });
}

Job* Packer::nextToRead() {
  if (!m_readable.empty()) return m_jobs[*m_readable.begin()].get();
  if (m_givenUp || m_nextJob >= m_jobs.size()) return nullptr;
  if (m_nextJob > 0) {
    // A larger file is read alone: the next file starts once it is read.
    const Job& before = *m_jobs[m_nextJob - 1];
    if (!before.allRead && listedSize(before) > kBlockSize) return nullptr;
  }
  return m_jobs[m_nextJob].get();
}

void Packer::dispatch(std::unique_lock<std::mutex>&) {
  if (!m_pool || m_stop || m_broken || !(m_eager || m_started)) return;
  while (Job* job = nextToRead()) {
    const size_t charge = chargeOf(*job);
    if (m_inFlight > 0 && (m_inFlight >= m_blocks || m_charged + charge > m_limit)) return;
    if (job->position == m_nextJob) ++m_nextJob;
    else m_readable.erase(job->position);
    job->reading = true;
    m_charged += charge;
    ++m_inFlight;
    ++m_tasks;
    // The charge travels with the task: the block it reads takes it over.
    m_pool->Post([this, job, charge] {
      try {
        {
          std::lock_guard<std::mutex> lk(m_mutex);
          if (m_stop || m_broken) {
            job->reading = false;
            m_charged -= charge;
            --m_inFlight;
            endTask();
            return;
          }
        }
        // Paused: the block waits until the work goes on.
        passPause();
        std::unique_ptr<Block> b = readNext(*job);
        b->charge = charge;
        Block* raw = b.get();
        bool ok = false;
        {
          auto lk = LockSoon(m_mutex);
          ok = filed(*job, std::move(b));
          // The job's next block, or other files, go to other threads while this one deflates.
          dispatch(lk);
        }
        if (ok) {
          try {
            deflateBlock(*raw, m_level);
          } catch (const std::bad_alloc&) {
            raw->result = zpresult::Memory;
          }
          raw->input.reset();
          raw->window.reset();
        }
        auto lk = LockSoon(m_mutex);
        raw->done = true;
        if (m_waitFor == job) m_ready.notify_one();
        endTask();
      } catch (const std::bad_alloc&) {
        // Told as Memory with the entry the writer waits for (waitFront).
        giveUp();
      } catch (...) {
        // Nothing may leave the pool's thread: it goes to the caller as it is.
        m_thrown.Keep(std::current_exception());
        giveUp();
      }
    });
  }
}

void Packer::giveUp() {
  std::lock_guard<std::mutex> lk(m_mutex);
  m_broken = true;
  m_ready.notify_one();
  endTask();
}

void Packer::endTask() {
  if (--m_tasks == 0 && m_stop) m_idle.notify_all();
}

bool Packer::filed(Job& job, std::unique_ptr<Block> block) {
  const bool failed = block->done;
  job.reading = false;
  if (failed || block->last) {
    job.allRead = true;
  } else {
    m_readable.insert(job.position);
  }
  if (failed) {
    // After a failure nothing further is read; the files before it go on.
    m_givenUp = true;
    m_readable.erase(m_readable.upper_bound(job.position), m_readable.end());
    if (m_waitFor == &job) m_ready.notify_one();
  }
  job.blocks.push_back(std::move(block));
  return !failed;
}

std::unique_ptr<Block> Packer::readNext(Job& job) {
  auto b = std::make_unique<Block>();
  b->output.bytes.cache = &m_buffers;
  const std::string& path = job.item.path;
  bool failed = false;
  if (job.fd < 0 && job.readBytes == 0 && !job.ahead) {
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
      b->unopened = platform::fileops::kNotRegularAnyMore;
      b->text = "zip error: " + b->unopened + ": " + path;
      failed = true;
    } else if (!job.item.st.Same(st)) {
      ::close(fd);
      b->result = zpresult::ReadError;
      b->changed = true;
      b->text = "zip warning: " + path + " changed while it was read";
      failed = true;
    } else {
      job.fd = fd;
      job.fileSize = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
      job.stamp = platform::SourceStamp::Of(st);
    }
  }
  if (!failed) {
    std::shared_ptr<ReadBuffer> current = std::move(job.ahead);
    std::shared_ptr<ReadBuffer> next;
    const std::uint64_t size = job.fileSize;
    int e = 0;
    if (!current) {
      e = readBlock(job.fd, path, size > job.readBytes ? size - job.readBytes : 0, m_buffers, current);
      if (e == 0) job.readBytes += current->size;
    }
    // Only a full block can have more after it.
    if (e == 0 && current->size == kBlockSize) {
      e = readBlock(job.fd, path, size > job.readBytes ? size - job.readBytes : 0, m_buffers, next);
      if (e == 0) job.readBytes += next->size;
    }
    if (e != 0) {
      b->result = zpresult::ReadError;
      b->text = "zip error: could not read " + path + ": " + std::strerror(e);
      failed = true;
    } else if ((!next || next->size == 0 || job.readBytes > job.fileSize) &&
               !job.stamp.UnchangedAt(job.fd, job.readBytes)) {
      // Read to its end (or past its size at open: growing, maybe as fast
      // as it is read), but not as it was at open: the entry would hold no
      // state the file ever had.
      b->result = zpresult::ReadError;
      b->changed = true;
      b->text = "zip warning: " + path + " changed while it was read";
      failed = true;
    } else {
      platform::Checkpoint("source-block");
      b->length = current->size;
      b->last = !next || next->size == 0;
      b->window = std::move(job.previous);
      b->input = current;
      job.previous = b->last ? nullptr : current;
      job.ahead = b->last ? nullptr : std::move(next);
    }
  }
  if (failed || b->last) {
    if (job.fd >= 0) ::close(job.fd);
    job.fd = -1;
    job.previous.reset();
    job.ahead.reset();
  }
  if (failed) {
    b->last = true;
    b->done = true;
  }
  return b;
}

}  // namespace archive
