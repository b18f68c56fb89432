// Where an archive is written: an open descriptor, or a new archive's
// temporary file until it is whole.
#include "archive/ZipTarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <random>

#include "archive/ZipLib.h"

namespace archive {
namespace {

zip_int64_t descriptorCommand(DescriptorTarget* t, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  switch (cmd) {
    case ZIP_SOURCE_OPEN: t->readAt = 0; return 0;
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_READ: {
      if (int e = t->flush()) return t->fail(ZIP_ER_WRITE, e);
      if (t->readAt >= t->length) return 0;
      const zip_uint64_t want = std::min<zip_uint64_t>(len, t->length - t->readAt);
      for (;;) {
        const ssize_t n = ::pread(t->fd, data, want, static_cast<off_t>(t->readAt));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return t->fail(ZIP_ER_READ, errno);
        t->readAt += static_cast<zip_uint64_t>(n);
        return n;
      }
    }
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t at = zip_source_seek_compute_offset(t->readAt, t->length, data, len, &t->error);
      if (at < 0) return -1;
      t->readAt = static_cast<zip_uint64_t>(at);
      return 0;
    }
    case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(t->readAt);
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &t->error);
      if (!st) return -1;
      zip_stat_init(st);
      st->size = t->length;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_BEGIN_WRITE: return t->empty();
    case ZIP_SOURCE_WRITE: {
      if (t->injectable)
        if (int e = platform::fileops::InjectedFault("write", t->shown)) return t->fail(ZIP_ER_WRITE, e);
      return t->write(static_cast<const char*>(data), len);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
      const zip_int64_t at = zip_source_seek_compute_offset(t->writeAt, t->length, data, len, &t->error);
      if (at < 0) return -1;
      t->writeAt = static_cast<zip_uint64_t>(at);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: return static_cast<zip_int64_t>(t->writeAt);
    case ZIP_SOURCE_COMMIT_WRITE:
      if (int e = t->flush()) return t->fail(ZIP_ER_WRITE, e);
      // What a seek back left past the end is not part of the archive.
      if (int e = t->cutTo(t->length)) return t->fail(ZIP_ER_WRITE, e);
      return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE: t->empty(); return 0;
    case ZIP_SOURCE_REMOVE: return t->empty();
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&t->error, data, len);
    case ZIP_SOURCE_FREE: return 0;  // the target belongs to the caller
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                                            ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
                                            ZIP_SOURCE_REMOVE, ZIP_SOURCE_SUPPORTS, -1);
    default: return t->fail(ZIP_ER_OPNOTSUPP, 0);
  }
}

zip_int64_t descriptorCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) noexcept {
  auto* t = static_cast<DescriptorTarget*>(userdata);
  return SourceStep(t->thrown, t->error, [&] { return descriptorCommand(t, data, len, cmd); });
}

}  // namespace

TempArchive::~TempArchive() {
  if (m_fd >= 0) ::close(m_fd);
  if (!m_temp.empty()) ::unlink(m_temp.c_str());
}

int TempArchive::Create(const std::string& name) {
  struct stat st {};
  const bool replaces = ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng {std::random_device {}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = name + ".";
    for (int k = 0; k < 6; ++k) temp += kChars[rng() % (sizeof kChars - 1)];
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return errno;
    m_fd = fd;
    m_temp = temp;
    if (replaces && ::fchmod(fd, st.st_mode & 07777) != 0) return errno;
    return 0;
  }
  return EEXIST;
}

int TempArchive::Commit(const std::string& name, std::int32_t& result) {
  const int fd = m_fd;
  m_fd = -1;
  if (::close(fd) != 0) {
    result = zpresult::WriteError;
    return errno;
  }
  if (::rename(m_temp.c_str(), name.c_str()) != 0) {
    result = zpresult::CreateError;
    return errno;
  }
  m_temp.clear();
  return 0;
}

// libzip (1.7) works out, at its first open in a process, what a source
// must do to be written, into two statics set one after the other without a
// lock: a second thread opening its first archive meanwhile can see the one
// set and not the other, take a writable target for a read-only one, and
// fail "Read-only archive". Archives packed side by side on workers met that
// now and then. One open under a once flag sets both before any other.
void SettleLibzip() {
  static std::once_flag once;
  std::call_once(once, [] {
    zip_error_t ze;
    zip_error_init(&ze);
    if (zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &ze)) {
      if (zip_t* za = zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &ze)) zip_discard(za);
      else zip_source_free(src);
    }
    zip_error_fini(&ze);
  });
}

zip_t* OpenOnDescriptor(DescriptorTarget& target, int& err) {
  SettleLibzip();
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_function_create(descriptorCallback, &target, &ze);
  zip_t* za = src ? zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &ze) : nullptr;
  if (!za && src) zip_source_free(src);
  err = za ? 0 : zip_error_code_zip(&ze);
  zip_error_fini(&ze);
  return za;
}

}  // namespace archive
