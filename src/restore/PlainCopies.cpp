#include "restore/PlainCopies.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/FileOps.h"
#include "storage/FolderVersionReader.h"

namespace restore {
namespace fo = platform::fileops;

namespace {

// The descriptor and name a file is opened by: its folder's and its last
// name where the folder is open and holds it, else the whole path.
struct Named {
  Named(const std::string& path, const fo::OpenFolder* folder) : name(path.c_str()) {
    if (folder && folder->Holds(path)) {
      at = folder->Fd();
      name = path.c_str() + path.rfind('/') + 1;
    }
  }
  int at = AT_FDCWD;
  const char* name;
};

}  // namespace

int copyStored(const std::string& from, const std::string& to, const std::optional<Stamp>& stamp, bool& sourceSide,
               const fo::OpenFolder* fromFolder, const fo::OpenFolder* toFolder) {
  sourceSide = true;
  const Named source(from, fromFolder), target(to, toFolder);
  // Non-blocking: a FIFO in the version's place must not hang the restore;
  // and a link there leads nowhere (its folder was entered without one).
  const int in = ::openat(source.at, source.name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (in < 0) return errno;
  struct stat st {};
  const int statErr = ::fstat(in, &st) == 0 ? (S_ISREG(st.st_mode) ? 0 : EINVAL) : errno;
  if (statErr != 0) {
    ::close(in);
    return statErr;
  }
  ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
  sourceSide = false;
  int e = fo::InjectedFault("write", to);
  const int out =
      e ? -1 : ::openat(target.at, target.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (e == 0 && out < 0) e = errno;
  if (e != 0) {
    ::close(in);
    return e;
  }
  // Sized to the file, so a small one is read in one call (and the call
  // that finds its end).
  const size_t size = std::min<size_t>(1 << 20, (static_cast<size_t>(std::max<off_t>(st.st_size, 0)) | 4095) + 1);
  const std::unique_ptr<char[]> block(new char[size]);
  off_t at = 0, dataEnd = 0;
  for (;;) {
    const ssize_t n = ::read(in, block.get(), size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      e = errno;
      sourceSide = true;
      break;
    }
    if (n == 0) break;
    if ((e = fo::WriteSparseAt(out, block.get(), static_cast<size_t>(n), at, dataEnd)) != 0) break;
  }
  ::close(in);
  if (e == 0 && at > dataEnd && ::ftruncate(out, at) != 0) e = errno;
  const Stamp given = stamp ? *stamp : Stamp {st.st_mode & 0777, st.st_mtim};
  if (e == 0 && ::fchmod(out, given.mode) != 0) e = errno;
  const struct timespec times[2] = {given.mtime, given.mtime};
  if (e == 0 && ::futimens(out, times) != 0) e = errno;
  if (::close(out) != 0 && e == 0) e = errno;
  if (e != 0) ::unlinkat(target.at, target.name, 0);
  return e;
}

CopyCrew::CopyCrew(int threads, const platform::PauseGate& hold) : m_pool(threads, "restore"), m_hold(hold) {
  m_pool.Start();
}

CopyCrew::~CopyCrew() {
  m_stop = true;
  std::unique_lock<std::mutex> lock(m_mutex);
  m_cv.wait(lock, [this] { return m_pending == 0; });
}

void CopyCrew::Post(const std::shared_ptr<Batch>& batch) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_pending;
  }
  m_pool.Post([this, batch] { run(*batch); });
}

void CopyCrew::Wait(const Batch& batch, const std::function<void()>& between) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (m_cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return batch.done; })) return;
    }
    between();
  }
}

void CopyCrew::run(Batch& batch) {
  for (Copy& c : batch.copies) {
    m_hold.Pass([this] { return m_stop.load(); });
    if (m_stop.load()) {
      c.err = ECANCELED;
      continue;
    }
    if (c.look) {
      c.missing = storage::LookAtStored(c.from, c.fromFolder.get(), c.length);
      if (c.missing.failed() || c.Differs()) continue;
    }
    c.err = copyStored(c.from, c.to, c.stamp, c.sourceSide, c.fromFolder.get(), c.toFolder.get());
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  batch.done = true;
  --m_pending;
  m_cv.notify_all();
}

}  // namespace restore
