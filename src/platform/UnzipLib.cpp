#include "platform/UnzipLib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/DeflateWhole.h"
#include "platform/FileOps.h"
#include "platform/TextUtil.h"
#include "platform/WorkerThreads.h"
#include "platform/ZipExtra.h"
#include "platform/ZipLib.h"

namespace platform {
namespace {

// Severity order of the statuses: a later one replaces an earlier one.
int severity(std::int32_t status) {
  switch (status) {
    case uzstatus::Ok: return 0;
    case uzstatus::Warning: return 1;
    case uzstatus::NoMatch: return 2;
    case uzstatus::Unsupported: return 3;
    case uzstatus::BadPassword: return 4;
    case uzstatus::DamagedEntry: return 5;
    case uzstatus::Inconsistent: return 6;
    case uzstatus::DiskFull: return 7;
    case uzstatus::Cancelled: return 8;
    default: return 9;
  }
}

bool isDiskFull(int err) { return err == ENOSPC || err == EDQUOT; }

// A message with each control byte shown as \xNN, so that a name cannot
// break a line or send terminal codes.
std::string Printable(const std::string& text) { return ShownText(text); }

// What an archive that libzip cannot open means to our caller.
struct OpenVerdict {
  std::int32_t status;
  std::string text;
};

OpenVerdict openVerdict(int err) {
  switch (err) {
    case ZIP_ER_NOZIP:
      return {uzstatus::NotAZip, "not a zipfile (no end of central directory found)"};
    case ZIP_ER_INCONS:
      return {uzstatus::Inconsistent, "the central directory is damaged or inconsistent"};
    case ZIP_ER_MULTIDISK:
      return {uzstatus::NotAZip, "one part of a multi-part archive; such archives cannot be read"};
    case ZIP_ER_MEMORY:
      return {uzstatus::Memory, "out of memory"};
    case ZIP_ER_OPEN:
    case ZIP_ER_NOENT:
      return {uzstatus::NotAZip, "cannot find or open the zipfile"};
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
      return {uzstatus::NotAZip, "cannot read the zipfile"};
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
      return {uzstatus::Unsupported, "the zipfile uses a method that is not supported"};
    default: {
      zip_error_t ze;
      zip_error_init_with_code(&ze, err);
      std::string text = std::string("not a readable zipfile (") + zip_error_strerror(&ze) + ")";
      zip_error_fini(&ze);
      return {uzstatus::NotAZip, text};
    }
  }
}

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// The bytes of an archive file, read with pread from any thread.
class FileReader final : public ArchiveReader {
 public:
  explicit FileReader(const std::string& path) {
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (m_fd >= 0 && ::fstat(m_fd, &st) == 0) m_size = static_cast<std::uint64_t>(st.st_size);
  }
  ~FileReader() override {
    if (m_fd >= 0) ::close(m_fd);
  }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  bool IsOpen() const { return m_fd >= 0; }
  std::uint64_t Size() const override { return m_size; }
  std::int64_t ReadAt(std::uint64_t offset, void* out, std::size_t size) const override {
    for (;;) {
      const ssize_t n = ::pread(m_fd, out, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

 private:
  int m_fd = -1;
  std::uint64_t m_size = 0;
};

// Exactly `size` bytes from `offset`, or false.
bool readExactly(const ArchiveReader& r, std::uint64_t offset, void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const std::int64_t n = r.ReadAt(offset, p, size);
    if (n <= 0) return false;
    p += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A libzip source over an ArchiveReader, read on the calling thread only.
class ReaderSource {
 public:
  explicit ReaderSource(const ArchiveReader& r) : m_r(r) { zip_error_init(&m_error); }
  ~ReaderSource() { zip_error_fini(&m_error); }
  ReaderSource(const ReaderSource&) = delete;
  ReaderSource& operator=(const ReaderSource&) = delete;

  static zip_int64_t Callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<ReaderSource*>(state)->command(data, len, cmd);
  }

 private:
  zip_int64_t command(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        m_pos = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        if (m_pos >= m_r.Size() || len == 0) return 0;
        const auto want = static_cast<std::size_t>(std::min<zip_uint64_t>(len, m_r.Size() - m_pos));
        const std::int64_t n = m_r.ReadAt(m_pos, data, want);
        if (n < 0) {
          zip_error_set(&m_error, ZIP_ER_READ, EIO);
          return -1;
        }
        m_pos += static_cast<zip_uint64_t>(n);
        return n;
      }
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &m_error);
        if (!st) return -1;
        zip_stat_init(st);
        st->size = m_r.Size();
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&m_error, data, len);
      case ZIP_SOURCE_SEEK: {
        const zip_int64_t at = zip_source_seek_compute_offset(m_pos, m_r.Size(), data, len, &m_error);
        if (at < 0) return -1;
        m_pos = static_cast<zip_uint64_t>(at);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(m_pos);
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, -1);
      default:
        zip_error_set(&m_error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  const ArchiveReader& m_r;
  zip_uint64_t m_pos = 0;
  zip_error_t m_error;
};

// The local header of each entry, found through the central directory.
// libzip reads an entry's data by its central record alone; the name in
// the local header is what other tools may write under, so an entry whose
// two names differ is refused rather than trusted either way.
class LocalHeaders {
 public:
  LocalHeaders() = default;
  LocalHeaders(const LocalHeaders&) = delete;
  LocalHeaders& operator=(const LocalHeaders&) = delete;

  // `bytes` (none when the archive could not be opened) is borrowed for the
  // object's life.
  void Read(const ArchiveReader* bytes) {
    m_bytes = bytes;
    if (!m_bytes) return;
    m_size = m_bytes->Size();
    readCentral();
  }

  // Why the entry's local header does not back its central name, or
  // nullopt when it does.
  std::optional<std::string> Mismatch(zip_uint64_t index, const std::string& centralName) const {
    if (index >= m_offsets.size()) return "its local header cannot be found";
    unsigned char h[30];
    if (!readAt(m_offsets[index], h, sizeof h) || le32(h) != 0x04034b50u) return "its local header is damaged";
    std::string local(le16(h + 26), '\0');
    if (!local.empty() &&
        !readAt(m_offsets[index] + 30, reinterpret_cast<unsigned char*>(local.data()), local.size()))
      return "its local header is damaged";
    if (local != centralName) return "the local header names it " + local;
    return std::nullopt;
  }

  // Where the entry's data starts: after its local header, name and extra
  // field.
  std::optional<std::uint64_t> DataOffset(zip_uint64_t index) const {
    if (index >= m_offsets.size()) return std::nullopt;
    unsigned char h[30];
    if (!readAt(m_offsets[index], h, sizeof h) || le32(h) != 0x04034b50u) return std::nullopt;
    const std::uint64_t at = m_offsets[index] + 30 + le16(h + 26) + le16(h + 28);
    if (at > m_size) return std::nullopt;
    return at;
  }

  // The archive's bytes; null when it could not be opened.
  const ArchiveReader* Bytes() const { return m_bytes; }

 private:
  bool readAt(std::uint64_t offset, unsigned char* buffer, size_t size) const {
    if (!m_bytes || offset > m_size || size > m_size - offset) return false;
    return readExactly(*m_bytes, offset, buffer, size);
  }

  void readCentral() {
    // The end record sits in the last 22 + 65535 bytes (its comment).
    std::uint64_t span = std::min<std::uint64_t>(m_size, 22 + 65535);
    std::vector<unsigned char> tail(span);
    if (span < 22 || !readAt(m_size - span, tail.data(), span)) return;
    std::optional<size_t> at;
    for (size_t k = span - 22 + 1; k-- > 0;) {
      if (le32(&tail[k]) != 0x06054b50u) continue;
      if (!at) at = k;
      if (k + 22 + le16(&tail[k + 20]) == span) {  // the comment runs to the end: the real one
        at = k;
        break;
      }
    }
    if (!at) return;
    const unsigned char* end = &tail[*at];
    std::uint64_t entries = le16(end + 10);
    std::uint64_t cdSize = le32(end + 12);
    std::uint64_t cdOffset = le32(end + 16);
    std::uint64_t endOffset = m_size - span + *at;
    unsigned char loc[20];
    if (endOffset >= 20 && readAt(endOffset - 20, loc, sizeof loc) && le32(loc) == 0x07064b50u) {
      unsigned char e64[56];
      if (readAt(le64(loc + 8), e64, sizeof e64) && le32(e64) == 0x06064b50u) {
        entries = le64(e64 + 32);
        cdSize = le64(e64 + 40);
        cdOffset = le64(e64 + 48);
      }
    }
    if (cdOffset > m_size || cdSize > m_size - cdOffset) return;
    std::vector<unsigned char> cd(static_cast<size_t>(cdSize));
    if (!cd.empty() && !readAt(cdOffset, cd.data(), cd.size())) return;
    size_t pos = 0;
    for (std::uint64_t n = 0; n < entries; ++n) {
      if (cd.size() - pos < 46 || le32(&cd[pos]) != 0x02014b50u) return;
      const unsigned char* h = &cd[pos];
      size_t nameLen = le16(h + 28), extraLen = le16(h + 30), commentLen = le16(h + 32);
      if (cd.size() - pos - 46 < nameLen + extraLen + commentLen) return;
      std::uint64_t offset = le32(h + 42);
      if (offset == 0xFFFFFFFFu) offset = zip64Offset(h, h + 46 + nameLen, extraLen);
      m_offsets.push_back(offset);
      pos += 46 + nameLen + extraLen + commentLen;
    }
  }

  // The offset from the zip64 extra field: after the sizes that are full.
  static std::uint64_t zip64Offset(const unsigned char* h, const unsigned char* extra, size_t len) {
    size_t k = 0;
    while (k + 4 <= len) {
      std::uint16_t id = le16(extra + k), size = le16(extra + k + 2);
      if (k + 4 + size > len) break;
      if (id == 0x0001) {
        size_t skip = (le32(h + 24) == 0xFFFFFFFFu ? 8 : 0) + (le32(h + 20) == 0xFFFFFFFFu ? 8 : 0);
        if (skip + 8 <= size) return le64(extra + k + 4 + skip);
        break;
      }
      k += 4 + size;
    }
    return UINT64_MAX;
  }

  const ArchiveReader* m_bytes = nullptr;
  std::uint64_t m_size = 0;
  std::vector<std::uint64_t> m_offsets;
};

std::vector<std::string> splitParts(const std::string& name, bool backslashToo) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : name) {
    if (c == '/' || (backslashToo && c == '\\')) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  return parts;
}

bool equalNames(const std::string& a, const std::string& b, bool caseSensitive) {
  if (caseSensitive) return a == b;
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

const char* methodName(zip_uint16_t method) {
  switch (method) {
    case ZIP_CM_STORE: return "Stored";
    case ZIP_CM_SHRINK: return "Shrunk";
    case ZIP_CM_REDUCE_1: return "Reduce1";
    case ZIP_CM_REDUCE_2: return "Reduce2";
    case ZIP_CM_REDUCE_3: return "Reduce3";
    case ZIP_CM_REDUCE_4: return "Reduce4";
    case ZIP_CM_IMPLODE: return "Implode";
    case ZIP_CM_DEFLATE: return "Deflate";
    case ZIP_CM_DEFLATE64: return "Deflat64";
    case ZIP_CM_BZIP2: return "BZip2";
    case ZIP_CM_LZMA: return "LZMA";
    case ZIP_CM_XZ: return "XZ";
    default: return "Unknown";
  }
}

std::int32_t percentSaved(std::uint64_t size, std::uint64_t packed) {
  if (size == 0 || packed >= size) return 0;
  return static_cast<std::int32_t>((size - packed) * 100 / size);
}

// The Unix mode stored with an entry, or 0 when the archive holds none.
std::uint32_t unixModeOf(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attr) != 0) return 0;
  return attr >> 16;
}

// A file written under a temporary name in an open folder and renamed over
// its own name only when complete. Every step is taken relative to the
// folder's descriptor, so a link swapped into the path meanwhile is never
// followed; O_EXCL refuses a planted link at the temporary name.
class TempFileAt {
 public:
  TempFileAt(int dirFd, std::string leaf, std::string path)
      : m_dir(dirFd), m_leaf(std::move(leaf)), m_path(std::move(path)) {}
  ~TempFileAt() { Abort(); }
  TempFileAt(const TempFileAt&) = delete;
  TempFileAt& operator=(const TempFileAt&) = delete;

  int Open() {
    if (int e = fileops::InjectedFault("write", m_path)) return e;
    // "." + name + ".XXXXXX", the name cut so that it still fits.
    std::string base = m_leaf;
    constexpr size_t kNameMax = 255;
    if (base.size() + 9 > kNameMax) base.resize(kNameMax - 9);
    base = "." + base + ".";
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = base;
      for (int k = 0; k < 6; ++k) name += kChars[rng() % (sizeof kChars - 1)];
      int fd = ::openat(m_dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        m_fd = fd;
        m_temp = name;
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  int Write(const char* data, size_t size) {
    if (int e = fileops::InjectedFault("write", m_path)) return e;
    return fileops::WriteAll(m_fd, data, size);
  }

  // No fsync: one per file would cost more than the unpacking itself.
  // `mode` is the final mode; setgid stays only where the file's group is
  // `gid`.
  int Commit(mode_t mode, std::optional<time_t> mtime, std::optional<gid_t> gid) {
    int e = 0;
    if (mode & S_ISGID) {
      struct stat st {};
      if (!gid || ::fstat(m_fd, &st) != 0 || st.st_gid != *gid) mode &= ~static_cast<mode_t>(S_ISGID);
    }
    if (::fchmod(m_fd, mode) != 0) e = errno;
    if (e == 0 && mtime) {
      struct timespec times[2];
      times[0].tv_sec = times[1].tv_sec = *mtime;
      times[0].tv_nsec = times[1].tv_nsec = 0;
      ::futimens(m_fd, times);
    }
    if (::close(m_fd) != 0 && e == 0) e = errno;
    m_fd = -1;
    if (e == 0) e = fileops::InjectedFault("rename", m_path);
    if (e == 0 && ::renameat(m_dir, m_temp.c_str(), m_dir, m_leaf.c_str()) != 0) e = errno;
    if (e != 0) ::unlinkat(m_dir, m_temp.c_str(), 0);
    m_temp.clear();
    return e;
  }

  void Abort() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_temp.empty()) ::unlinkat(m_dir, m_temp.c_str(), 0);
    m_temp.clear();
  }

 private:
  int m_dir;
  std::string m_leaf;
  std::string m_path;
  std::string m_temp;
  int m_fd = -1;
};

// What reading or writing one entry has to say: the warning lines and the
// worst status. A worker collects them; the calling thread prints them.
struct Notes {
  std::vector<std::string> warnings;
  std::int32_t status = uzstatus::Ok;
  void warn(const std::string& line) { warnings.push_back(line); }
  void note(std::int32_t s) {
    if (severity(s) > severity(status)) status = s;
  }
};

// Reads an open entry to its end, handing each block to sink. Closes zf.
// Returns false when the data failed its checks (noted) or the sink refused.
template <class Sink>
bool drain(zip_file_t* zf, const zip_stat_t& zs, const std::string& name, Notes& notes, Sink&& sink) {
  static thread_local std::vector<char> buffer(1 << 18);
  std::uint64_t total = 0;
  bool ok = true;
  for (;;) {
    zip_int64_t n = zip_fread(zf, buffer.data(), buffer.size());
    if (n < 0) {
      notes.warn("error: " + name + ": " + zip_file_strerror(zf));
      notes.note(uzstatus::DamagedEntry);
      ok = false;
      break;
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (!sink(buffer.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  int closeErr = zip_fclose(zf);
  if (ok && closeErr != 0) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, closeErr);
    notes.warn("error: " + name + ": " + zip_error_strerror(&ze));
    zip_error_fini(&ze);
    notes.note(uzstatus::DamagedEntry);
    ok = false;
  }
  if (ok && (zs.valid & ZIP_STAT_SIZE) && total != zs.size) {
    notes.warn("error: " + name + ": wrong length");
    notes.note(uzstatus::DamagedEntry);
    ok = false;
  }
  return ok;
}

void writeFailed(Notes& notes, int err, const std::string& target) {
  notes.warn("error: cannot write " + target + ": " + std::strerror(err));
  notes.note(isDiskFull(err) ? uzstatus::DiskFull : uzstatus::DamagedEntry);
}

// One file to be written: where, with what mode and time.
struct EntryTarget {
  zip_uint64_t index = 0;
  zip_stat_t zs {};
  std::string name;
  int folderFd = -1;
  std::string leaf;
  std::string target;
  mode_t mode = 0666;            // as it will be set
  std::optional<gid_t> gid;      // the group setgid is kept for
  std::optional<time_t> mtime;   // the time it will get
  std::uint64_t dataOffset = 0;  // where a worker reads the packed data
};

// The file appears under its name only after all its data passed the CRC
// check; on any failure the temporary goes and an old file stays. True when
// the file was written.
bool writeEntry(zip_file_t* zf, const EntryTarget& e, Notes& notes) {
  TempFileAt out(e.folderFd, e.leaf, e.target);
  if (int err = out.Open()) {
    zip_fclose(zf);
    writeFailed(notes, err, e.target);
    return false;
  }
  int writeErr = 0;
  bool ok = drain(zf, e.zs, e.name, notes, [&](const char* data, size_t n) {
    writeErr = out.Write(data, n);
    return writeErr == 0;
  });
  if (writeErr != 0) {
    writeFailed(notes, writeErr, e.target);
    return false;
  }
  if (!ok) return false;
  if (int err = out.Commit(e.mode, e.mtime, e.gid)) {
    writeFailed(notes, err, e.target);
    return false;
  }
  return true;
}

// Unpacks files on worker threads, each with its own handle on the archive
// (a libzip archive is not to be read from two threads). Entries are handed
// over in archive order and their outcomes taken back in the same order; at
// most two per thread are waiting or in work, so memory does not grow with
// the archive. Nothing here calls back into the caller.
class Inflaters {
 public:
  struct Job {
    EntryTarget entry;
    Notes notes;
    bool written = false;
    bool done = false;
  };

  // `archive` is borrowed for the pool's life.
  Inflaters(const ArchiveReader& archive, int threads) : m_bytes(archive), m_limit(4 * static_cast<size_t>(threads)) {
    for (int i = 0; i < threads; ++i) m_threads.push_back(StartWorker([this] { Work(); }));
  }
  ~Inflaters() { Stop(); }

  // The packing methods a worker unpacks itself.
  static bool Takes(const zip_stat_t& zs) {
    const bool method = zs.comp_method == ZIP_CM_STORE || zs.comp_method == ZIP_CM_DEFLATE;
    const zip_uint64_t sizes = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE;
    return zs.encryption_method == ZIP_EM_NONE && method && (zs.valid & sizes) == sizes;
  }
  Inflaters(const Inflaters&) = delete;
  Inflaters& operator=(const Inflaters&) = delete;

  // Whether a file is being written at this path.
  bool Writing(const std::string& path) const { return m_paths.count(path) > 0; }

  // Hands over one entry (its folder descriptor becomes the job's). Waits
  // while the limit is reached; finished jobs go to `finished` in order.
  void Submit(EntryTarget entry, const std::function<void(Job&)>& finished) {
    auto job = std::make_shared<Job>();
    job->entry = std::move(entry);
    m_paths.insert(job->entry.target);
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_order.push_back(job);
      m_waiting.push_back(job);
    }
    m_work.notify_one();
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_order.size() >= m_limit) TakeFront(lock, finished);
  }

  // Waits for every job handed over.
  void Finish(const std::function<void(Job&)>& finished) {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_order.empty()) TakeFront(lock, finished);
  }

  // Ends every job at once, writing nothing more, and ends the threads
  // (only when the run is left early: a finished file stays).
  void Stop() {
    m_stop.store(true);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_closing = true;
    }
    m_work.notify_all();
    for (auto& t : m_threads)
      if (t.joinable()) t.join();
    m_threads.clear();
    for (auto& job : m_waiting) ::close(job->entry.folderFd);
    m_waiting.clear();
    m_order.clear();
    m_paths.clear();
  }

 private:
  void TakeFront(std::unique_lock<std::mutex>& lock, const std::function<void(Job&)>& finished) {
    m_doneCv.wait(lock, [&] { return m_order.front()->done; });
    std::shared_ptr<Job> job = m_order.front();
    m_order.pop_front();
    lock.unlock();
    m_paths.erase(m_paths.find(job->entry.target));
    finished(*job);
    lock.lock();
  }

  void Work() {
    z_stream zs {};
    bool zsReady = false;
    std::vector<unsigned char> in(1 << 17);
    std::vector<char> out(1 << 18);
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_work.wait(lock, [&] { return m_closing || !m_waiting.empty(); });
        if (m_closing) break;
        job = m_waiting.front();
        m_waiting.pop_front();
      }
      Run(*job, zs, zsReady, in, out);
      ::close(job->entry.folderFd);
      bool front = false;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        job->done = true;
        front = !m_order.empty() && m_order.front() == job;
      }
      // Only the first job in order is waited for.
      if (front) m_doneCv.notify_one();
    }
    if (zsReady) inflateEnd(&zs);
  }

  // Reads the packed bytes and inflates them here: the same
  // checks as libzip makes (every byte of the entry, its length and CRC),
  // without a libzip handle per thread.
  void Run(Job& job, z_stream& zs, bool& zsReady, std::vector<unsigned char>& in, std::vector<char>& out) {
    const EntryTarget& e = job.entry;
    Notes& notes = job.notes;
    TempFileAt file(e.folderFd, e.leaf, e.target);
    if (int err = file.Open()) {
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
    const auto readAt = [this](std::uint64_t o, void* p, size_t n) { return m_bytes.ReadAt(o, p, n); };
    if (deflated && deflatewhole::InflateEntry(readAt, at, left, e.zs.size, whole, wholeCrc)) {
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
    if (int err = file.Commit(e.mode, e.mtime, e.gid)) {
      writeFailed(notes, err, e.target);
      return;
    }
    job.written = true;
  }

  const ArchiveReader& m_bytes;
  const size_t m_limit;
  std::vector<std::thread> m_threads;
  std::mutex m_mutex;
  std::condition_variable m_work;
  std::condition_variable m_doneCv;
  std::deque<std::shared_ptr<Job>> m_order;    // handed over, not yet taken back
  std::deque<std::shared_ptr<Job>> m_waiting;  // not yet started
  std::multiset<std::string> m_paths;          // targets of m_order (calling thread only)
  std::atomic<bool> m_stop {false};
  bool m_closing = false;
};

class Run {
 public:
  Run(std::int32_t includeCount, const UnzipNameList& include, std::int32_t excludeCount,
      const UnzipNameList& exclude, const UnzipOptions& options, UnzipCallbacks& callbacks)
      : m_opt(options), m_cb(callbacks) {
    for (std::int32_t i = 0; i < includeCount; ++i) m_include.push_back(include.Names[static_cast<size_t>(i)]);
    for (std::int32_t i = 0; i < excludeCount; ++i) m_exclude.push_back(exclude.Names[static_cast<size_t>(i)]);
    m_includeMatched.assign(m_include.size(), false);
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  ~Run() {
    if (m_za) zip_discard(m_za);
    if (m_folderFd >= 0) ::close(m_folderFd);
    if (m_targetFd >= 0) ::close(m_targetFd);
  }

  std::int32_t Execute() {
    if (!openArchive()) return m_status;
    zip_int64_t count = zip_get_num_entries(m_za, 0);
    fillTotals(count);
    if (count == 0) {
      warn("warning: zipfile is empty: " + m_opt.ZipFile);
      note(uzstatus::Warning);
      return m_status;
    }
    if (m_opt.ListOnly) {
      list(count);
    } else if (m_opt.TestArchive) {
      test(count);
    } else {
      if (!prepareTarget()) return m_status;
      m_umask = fileops::CurrentUmask();
      extract(count);
    }
    reportUnmatchedIncludes();
    if (m_passwordSkipped > 0) note(m_extracted == 0 ? uzstatus::BadPassword : uzstatus::Warning);
    return m_status;
  }

 private:
  // ---- messages and status ----
  void print(const std::string& line) {
    if (!m_cb.Print) return;
    std::string text = Printable(line) + "\n";
    m_cb.Print(text.c_str(), static_cast<unsigned long>(text.size()));
  }
  void info(const std::string& line) {
    if (m_opt.Quiet == 0) print(line);
  }
  void warn(const std::string& line) {
    if (m_opt.Quiet < 2) print(line);
    if (!m_entry.empty() && m_cb.EntryMessage) m_cb.EntryMessage(m_entry, Printable(line));
  }
  void note(std::int32_t status) {
    if (severity(status) > severity(m_status)) m_status = status;
  }

  // ---- opening ----
  bool openArchive() {
    if (m_opt.Reader) return openReader(*m_opt.Reader);
    const std::string& path = m_opt.ZipFile;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      warn("error: cannot find or open " + path);
      note(uzstatus::NotAZip);
      return false;
    }
    // libzip takes an empty file for an empty archive; it is no archive at all.
    if (st.st_size == 0) {
      warn("error: zero-length file is not a zipfile: " + path);
      note(uzstatus::NotAZip);
      return false;
    }
    // No whole-archive consistency check: an archive written with data
    // descriptors carries zeroes in its local headers and is sound all the
    // same. Each entry is judged by its own data when it is read.
    int err = 0;
    m_za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!m_za) {
      OpenVerdict verdict = openVerdict(err);
      warn("error: " + path + ": " + verdict.text);
      note(verdict.status);
      return false;
    }
    m_file = std::make_unique<FileReader>(path);
    m_headers.Read(m_file->IsOpen() ? m_file.get() : nullptr);
    return true;
  }

  bool openReader(const ArchiveReader& reader) {
    const std::string& path = m_opt.ZipFile;
    if (reader.Size() == 0) {
      warn("error: zero-length file is not a zipfile: " + path);
      note(uzstatus::NotAZip);
      return false;
    }
    m_source = std::make_unique<ReaderSource>(reader);
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_function_create(&ReaderSource::Callback, m_source.get(), &err);
    if (src) {
      m_za = zip_open_from_source(src, ZIP_RDONLY, &err);
      if (!m_za) zip_source_free(src);
    }
    const int code = zip_error_code_zip(&err);
    zip_error_fini(&err);
    if (!m_za) {
      OpenVerdict verdict = openVerdict(code);
      warn("error: " + path + ": " + verdict.text);
      note(verdict.status);
      return false;
    }
    m_headers.Read(&reader);
    return true;
  }

  void fillTotals(zip_int64_t count) {
    m_cb.NumMembers = static_cast<std::int32_t>(count < INT32_MAX ? count : INT32_MAX);
    m_cb.TotalSize = 0;
    m_cb.TotalSizeComp = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t zs;
      if (zip_stat_index(m_za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &zs) != 0) continue;
      if (zs.valid & ZIP_STAT_SIZE) m_cb.TotalSize += zs.size;
      if (zs.valid & ZIP_STAT_COMP_SIZE) m_cb.TotalSizeComp += zs.comp_size;
    }
    m_cb.CompFactor = percentSaved(m_cb.TotalSize, m_cb.TotalSizeComp);
    int len = 0;
    zip_get_archive_comment(m_za, &len, ZIP_FL_ENC_RAW);
    m_cb.CommentLength = static_cast<std::uint16_t>(len);
  }

  // ---- selection ----
  bool selected(const std::string& name) {
    bool caseSensitive = m_opt.CaseSensitive != 0;
    if (!m_include.empty()) {
      bool hit = false;
      for (size_t k = 0; k < m_include.size(); ++k) {
        if (equalNames(m_include[k], name, caseSensitive)) {
          m_includeMatched[k] = true;
          hit = true;
        }
      }
      if (!hit) return false;
    }
    for (const auto& x : m_exclude)
      if (equalNames(x, name, caseSensitive)) return false;
    return true;
  }

  void reportUnmatchedIncludes() {
    if (m_cancelled) return;
    for (size_t k = 0; k < m_include.size(); ++k) {
      if (m_includeMatched[k]) continue;
      warn("caution: filename not matched: " + m_include[k]);
      note(uzstatus::NoMatch);
    }
  }

  // False (and the status set) when the caller asked to stop.
  bool starting(const std::string& name) {
    if (!m_cb.Service) return true;
    if (m_cb.Service(name.c_str(), static_cast<unsigned long>(name.size())) == 0) return true;
    warn("cancelled at " + name);
    note(uzstatus::Cancelled);
    m_cancelled = true;
    return false;
  }

  // ---- listing ----
  void list(zip_int64_t count) {
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t zs;
      if (zip_stat_index(m_za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &zs) != 0 || !zs.name) continue;
      std::string name = zs.name;
      if (!selected(name) || !m_cb.ListEntry) continue;
      struct tm tmv {};
      time_t t = timeOf(static_cast<zip_uint64_t>(i), zs).value_or(0);
      localtime_r(&t, &tmv);
      char encryption = (zs.encryption_method != ZIP_EM_NONE) ? 64 : 0;
      m_cb.ListEntry(zs.size, zs.comp_size, percentSaved(zs.size, zs.comp_size), tmv.tm_mon + 1, tmv.tm_mday,
                     tmv.tm_year + 1900, tmv.tm_hour, tmv.tm_min, 0, name.c_str(), methodName(zs.comp_method),
                     zs.crc, encryption);
    }
  }

  // ---- opening one entry, asking for passwords ----
  bool methodsSupported(const zip_stat_t& zs, const std::string& name) {
    if (!zip_compression_method_supported(zs.comp_method, 0)) {
      warn("skipping: " + name + "  (unsupported compression method " + std::to_string(zs.comp_method) + ")");
      note(uzstatus::Unsupported);
      return false;
    }
    if (zs.encryption_method != ZIP_EM_NONE && !zip_encryption_method_supported(zs.encryption_method, 0)) {
      warn("skipping: " + name + "  (unsupported encryption)");
      note(uzstatus::Unsupported);
      return false;
    }
    return true;
  }

  void openFailed(const std::string& name) {
    int code = zip_error_code_zip(zip_get_error(m_za));
    warn("error: " + name + ": " + zip_strerror(m_za));
    if (code == ZIP_ER_COMPNOTSUPP || code == ZIP_ER_ENCRNOTSUPP) note(uzstatus::Unsupported);
    else if (code == ZIP_ER_INCONS) note(uzstatus::Inconsistent);
    else note(uzstatus::DamagedEntry);
    zip_error_clear(m_za);
  }

  // An open entry, or nullptr with the status noted.
  zip_file_t* openEntry(zip_uint64_t index, const zip_stat_t& zs, const std::string& name) {
    if (zs.encryption_method == ZIP_EM_NONE) {
      zip_file_t* zf = zip_fopen_index(m_za, index, 0);
      if (!zf) openFailed(name);
      return zf;
    }
    auto tryPassword = [&](const std::string& pw, bool& wrong) -> zip_file_t* {
      zip_file_t* zf = zip_fopen_index_encrypted(m_za, index, 0, pw.c_str());
      wrong = false;
      if (zf) return zf;
      int code = zip_error_code_zip(zip_get_error(m_za));
      if (code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_NOPASSWD) {
        wrong = true;
        zip_error_clear(m_za);
      } else {
        openFailed(name);
      }
      return nullptr;
    };
    bool wrong = false;
    if (m_havePassword) {
      if (zip_file_t* zf = tryPassword(m_password, wrong)) return zf;
      if (!wrong) return nullptr;
    }
    // A few tries per entry, as a person mistyping would get.
    for (int asks = 0; asks < 3; ++asks) {
      if (!m_cb.Password) break;
      char buffer[256] = {};
      if (m_cb.Password(buffer, static_cast<int>(sizeof buffer), "Enter password for: ", name.c_str()) != 0) break;
      std::string pw(buffer, ::strnlen(buffer, sizeof buffer - 1));
      if (zip_file_t* zf = tryPassword(pw, wrong)) {
        m_password = pw;
        m_havePassword = true;
        return zf;
      }
      if (!wrong) return nullptr;
    }
    warn("skipping: " + name + "  (incorrect or no password)");
    ++m_passwordSkipped;
    return nullptr;
  }

  // Prints what reading or writing an entry had to say.
  void replay(const Notes& notes) {
    for (const auto& line : notes.warnings) warn(line);
    note(notes.status);
  }

  // ---- testing ----
  void test(zip_int64_t count) {
    for (zip_int64_t i = 0; i < count && !m_cancelled; ++i) {
      auto index = static_cast<zip_uint64_t>(i);
      zip_stat_t zs;
      if (zip_stat_index(m_za, index, ZIP_FL_ENC_RAW, &zs) != 0 || !zs.name) continue;
      std::string name = zs.name;
      if (!selected(name)) continue;
      m_entry = name;
      if (!starting(name)) break;
      if (!name.empty() && name.back() == '/') continue;
      if (auto why = m_headers.Mismatch(index, name)) {
        warn("skipping: " + name + "  (refused: " + *why + ")");
        note(uzstatus::Warning);
        continue;
      }
      if (!methodsSupported(zs, name)) continue;
      zip_file_t* zf = openEntry(index, zs, name);
      if (!zf) continue;
      Notes notes;
      const bool ok = drain(zf, zs, name, notes, [](const char*, size_t) { return true; });
      replay(notes);
      if (ok) {
        ++m_extracted;
        info("    testing: " + name + "   OK");
      }
    }
    m_entry.clear();
  }

  // ---- extracting ----
  bool prepareTarget() {
    std::string folder = m_opt.ExtractFolder.empty() ? std::string(".") : m_opt.ExtractFolder;
    int err = makeFolders(folder);
    char resolved[PATH_MAX];
    if (err != 0 || !::realpath(folder.c_str(), resolved)) {
      if (err == 0) err = errno;
      warn("error: cannot create extraction folder " + folder + ": " + std::strerror(err));
      note(isDiskFull(err) ? uzstatus::DiskFull : uzstatus::BadParams);
      return false;
    }
    m_targetFd = ::open(resolved, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_targetFd < 0) {
      err = errno;
      warn("error: cannot open extraction folder " + folder + ": " + std::strerror(err));
      note(uzstatus::BadParams);
      return false;
    }
    m_target = resolved;
    if (m_target == "/") m_target.clear();  // so that m_target + "/" + part stays one slash
    return true;
  }

  // The extraction folder itself may lie below links the user chose; only
  // what lies below it is checked for links.
  static int makeFolders(const std::string& folder) {
    std::string cur;
    size_t i = 0;
    while (i <= folder.size()) {
      size_t j = folder.find('/', i);
      if (j == std::string::npos) j = folder.size();
      cur = folder.substr(0, j);
      i = j + 1;
      if (cur.empty()) continue;
      struct stat st {};
      if (::stat(cur.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return ENOTDIR;
        continue;
      }
      if (int e = fileops::MakeFolder(cur); e != 0 && e != EEXIST) return e;
    }
    return 0;
  }

  // Why an entry name is refused, or nullopt when it is safe to unpack. In
  // the program's own archives a name is a path of file names, each of any
  // bytes but "/" (and NUL, which no entry name holds).
  std::optional<std::string> refusal(const std::string& name, zip_uint64_t index) {
    const bool own = m_opt.OwnArchive != 0;
    if (name.empty()) return "empty name";
    if (name[0] == '/' || (!own && name[0] == '\\')) return "absolute path";
    if (!own && name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
      return "drive name";
    for (const auto& part : splitParts(name, !own))
      if (part == "..") return "\"..\" in the name";
    if (!own)
      for (char c : name)
        if (IsControlByte(c)) return "a control character in the name";
    if ((unixModeOf(m_za, index) & S_IFMT) == S_IFLNK) return "a link";
    if (auto why = m_headers.Mismatch(index, name)) return *why;
    return std::nullopt;
  }

  // Opens the folder parts[0 .. count) below the target, one part at a time
  // relative to the one before and never through a link; missing folders
  // are made when asked. Returns an owned descriptor, or -1 with err and
  // at (the path that failed) set.
  int openBelowTarget(const std::vector<std::string>& parts, size_t count, bool create, int& err,
                      std::string& at) {
    int cur = ::fcntl(m_targetFd, F_DUPFD_CLOEXEC, 0);
    if (cur < 0) {
      err = errno;
      at = m_target;
      return -1;
    }
    std::string path = m_target;
    for (size_t k = 0; k < count; ++k) {
      path += "/";
      path += parts[k];
      const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      int next = ::openat(cur, parts[k].c_str(), flags);
      err = errno;
      if (next < 0 && err == ENOENT && create) {
        err = fileops::InjectedFault("mkdir", path);
        if (err == 0 && ::mkdirat(cur, parts[k].c_str(), 0777) != 0 && errno != EEXIST) err = errno;
        if (err == 0) {
          next = ::openat(cur, parts[k].c_str(), flags);
          err = errno;
        }
      }
      ::close(cur);
      if (next < 0) {
        at = path;
        return -1;
      }
      cur = next;
    }
    return cur;
  }

  struct Folder {
    int fd;  // borrowed: the run keeps it open
    std::string path;
  };

  // Creates or enters the folders of an entry below the target. Entries of
  // one folder usually follow each other, so the last folder stays open.
  std::optional<Folder> enterFolders(const std::vector<std::string>& parts, size_t count,
                                     const std::string& name) {
    std::string path = m_target;
    for (size_t k = 0; k < count; ++k) path += "/" + parts[k];
    if (m_folderFd >= 0 && path == m_folderPath) return Folder{m_folderFd, path};
    int err = 0;
    std::string at;
    int fd = openBelowTarget(parts, count, true, err, at);
    if (fd < 0) {
      if (err == ELOOP || err == ENOTDIR) {
        warn("skipping: " + name + "  (refused: a link or file is in the way: " + at + ")");
        note(uzstatus::Warning);
      } else {
        warn("error: cannot create folder " + at + ": " + std::strerror(err));
        note(isDiskFull(err) ? uzstatus::DiskFull : uzstatus::DamagedEntry);
      }
      return std::nullopt;
    }
    if (m_folderFd >= 0) ::close(m_folderFd);
    m_folderFd = fd;
    m_folderPath = path;
    return Folder{fd, path};
  }

  // The parts of the written path: empty and "." parts dropped, only the
  // last part in junk mode, blanks turned into "_" when asked.
  std::vector<std::string> writtenParts(const std::string& name) {
    std::vector<std::string> parts;
    for (auto& p : splitParts(name, false)) {
      if (p.empty() || p == ".") continue;
      if (m_opt.SpaceToUnderscore)
        for (char& c : p)
          if (c == ' ') c = '_';
      parts.push_back(std::move(p));
    }
    if (!m_opt.UseFolderNames && parts.size() > 1) parts.erase(parts.begin(), parts.end() - 1);
    return parts;
  }

  // Whether an existing file may be replaced, by the options or by asking.
  bool mayReplace(const std::string& path) {
    if (m_opt.OverwriteExisting || m_replaceAll) return true;
    if (!m_opt.PromptToOverwrite || m_replaceNone || !m_cb.Replace) return false;
    switch (m_cb.Replace(path.c_str())) {
      case UZ_REPLACE_YES: return true;
      case UZ_REPLACE_ALL: m_replaceAll = true; return true;
      case UZ_REPLACE_NONE: m_replaceNone = true; return false;
      default: return false;
    }
  }

  void extract(zip_int64_t count) {
    if (const int threads = ZipThreads(); threads > 1 && count > 1 && m_headers.Bytes())
      m_inflaters = std::make_unique<Inflaters>(*m_headers.Bytes(), threads);
    for (zip_int64_t i = 0; i < count && !m_cancelled; ++i) {
      auto index = static_cast<zip_uint64_t>(i);
      zip_stat_t zs;
      if (zip_stat_index(m_za, index, ZIP_FL_ENC_RAW, &zs) != 0 || !zs.name) continue;
      std::string name = zs.name;
      if (!selected(name)) continue;
      m_entry = name;
      if (!starting(name)) break;
      extractOne(index, zs, name);
    }
    m_entry.clear();
    if (m_inflaters) {
      // Files handed over before a cancel are finished, as they would have
      // been one after the other before the cancel was asked.
      m_inflaters->Finish([this](Inflaters::Job& job) { taken(job); });
      m_inflaters.reset();
    }
    setFolderTimes();
  }

  void taken(Inflaters::Job& job) {
    const std::string current = std::exchange(m_entry, job.entry.name);
    replay(job.notes);
    m_entry = current;
    if (job.written) ++m_extracted;
  }

  // The entry's time: its extended time field's, else its DOS fields'.
  std::optional<time_t> timeOf(zip_uint64_t index, const zip_stat_t& zs) {
    if (!(zs.valid & ZIP_STAT_MTIME)) return std::nullopt;
    if (auto exact = zipextra::ModificationTime(m_za, index, zs.mtime)) return exact;
    return zs.mtime;
  }

  // An entry whose path, or one of whose folders, is a file still being
  // written waits for the files in work: it must see them as they end up,
  // as it would one after the other.
  void waitForWritesOn(const std::vector<std::string>& parts) {
    if (!m_inflaters) return;
    std::string path = m_target;
    for (const auto& part : parts) {
      path += "/" + part;
      if (m_inflaters->Writing(path)) {
        m_inflaters->Finish([this](Inflaters::Job& job) { taken(job); });
        return;
      }
    }
  }

  void extractOne(zip_uint64_t index, const zip_stat_t& zs, const std::string& name) {
    if (auto why = refusal(name, index)) {
      warn("skipping: " + name + "  (refused: " + *why + ")");
      note(uzstatus::Warning);
      return;
    }
    bool isFolder = name.back() == '/';
    std::vector<std::string> parts = writtenParts(name);
    waitForWritesOn(parts);
    if (isFolder) {
      if (!m_opt.UseFolderNames || parts.empty()) return;
      if (auto folder = enterFolders(parts, parts.size(), name)) {
        if (auto t = timeOf(index, zs)) m_folderTimes.emplace_back(parts, *t);
      }
      return;
    }
    if (parts.empty()) {
      warn("skipping: " + name + "  (refused: empty name)");
      note(uzstatus::Warning);
      return;
    }
    auto folder = enterFolders(parts, parts.size() - 1, name);
    if (!folder) return;
    const std::string& leaf = parts.back();
    std::string target = folder->path + "/" + leaf;

    struct stat st {};
    if (::fstatat(folder->fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) {
        warn("skipping: " + name + "  (a folder of that name exists)");
        note(uzstatus::Warning);
        return;
      }
      if (m_opt.ExtractOnlyNewer)
        if (auto t = timeOf(index, zs); t && st.st_mtime >= *t) return;
      if (!mayReplace(target)) return;
    }
    if (!methodsSupported(zs, name)) return;
    // The mode as stored; the umask only where the archive stored none.
    const std::uint32_t stored = unixModeOf(m_za, index);
    const bool hasMode = (stored & S_IFMT) == S_IFREG || ((stored & S_IFMT) == 0 && (stored & 07777) != 0);
    auto fileMode = static_cast<mode_t>(hasMode ? (stored & 07777) : (0666 & ~m_umask));
    // setuid and setgid give the owner's rights to whoever runs the file:
    // they come back only where the stored owner is the one restoring.
    std::optional<gid_t> gid;
    if (fileMode & (S_ISUID | S_ISGID)) {
      auto owner = m_opt.OwnArchive ? zipextra::StoredOwner(m_za, index) : std::nullopt;
      if (owner && owner->uid == ::geteuid())
        gid = owner->gid;
      else
        fileMode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    }
    EntryTarget entry {index, zs, name, folder->fd, leaf, target, fileMode, gid, timeOf(index, zs)};
    const auto dataOffset = m_inflaters && Inflaters::Takes(zs) ? m_headers.DataOffset(index) : std::nullopt;
    if (dataOffset) {
      entry.dataOffset = *dataOffset;
      entry.folderFd = ::fcntl(folder->fd, F_DUPFD_CLOEXEC, 0);
      if (entry.folderFd < 0) {
        Notes notes;
        writeFailed(notes, errno, target);
        replay(notes);
        return;
      }
      info((zs.comp_method == ZIP_CM_STORE ? " extracting: " : "  inflating: ") + target.substr(m_target.size() + 1));
      m_inflaters->Submit(std::move(entry), [this](Inflaters::Job& job) { taken(job); });
      return;
    }
    // Enciphered entries, which may ask for a password, other packing
    // methods, and every entry when one thread unpacks, are written here.
    zip_file_t* zf = openEntry(index, zs, name);
    if (!zf) return;
    info((zs.comp_method == ZIP_CM_STORE ? " extracting: " : "  inflating: ") + target.substr(m_target.size() + 1));
    Notes notes;
    const bool written = writeEntry(zf, entry, notes);
    replay(notes);
    if (written) ++m_extracted;
  }

  // Folder times last: writing files into a folder changes its time.
  void setFolderTimes() {
    for (auto it = m_folderTimes.rbegin(); it != m_folderTimes.rend(); ++it) {
      const auto& parts = it->first;
      int err = 0;
      std::string at;
      int parent = openBelowTarget(parts, parts.size() - 1, false, err, at);
      if (parent < 0) continue;
      struct timespec times[2];
      times[0].tv_sec = times[1].tv_sec = it->second;
      times[0].tv_nsec = times[1].tv_nsec = 0;
      ::utimensat(parent, parts.back().c_str(), times, AT_SYMLINK_NOFOLLOW);
      ::close(parent);
    }
  }

  const UnzipOptions& m_opt;
  UnzipCallbacks& m_cb;
  std::vector<std::string> m_include;
  std::vector<bool> m_includeMatched;
  std::vector<std::string> m_exclude;
  zip_t* m_za = nullptr;
  std::unique_ptr<FileReader> m_file;      // the archive file's bytes, or
  std::unique_ptr<ReaderSource> m_source;  // libzip's way to the caller's reader
  LocalHeaders m_headers;
  std::int32_t m_status = uzstatus::Ok;
  std::string m_target;
  int m_targetFd = -1;
  int m_folderFd = -1;  // the folder last entered, and its path
  std::string m_folderPath;
  std::vector<std::pair<std::vector<std::string>, time_t>> m_folderTimes;
  std::string m_password;
  bool m_havePassword = false;
  bool m_replaceAll = false;
  bool m_replaceNone = false;
  bool m_cancelled = false;
  mode_t m_umask = 022;
  std::unique_ptr<Inflaters> m_inflaters;  // when files are unpacked on worker threads
  int m_extracted = 0;
  int m_passwordSkipped = 0;
  std::string m_entry;  // the entry messages are about, or ""
};

bool countUsable(std::int32_t count, const UnzipNameList& names) {
  return count >= 0 && count <= UnzipNameList::kMaxNames && static_cast<size_t>(count) <= names.Names.size();
}

}  // namespace

std::int32_t Wiz_SingleEntryUnzip(std::int32_t includeCount, const UnzipNameList& include,
                                  std::int32_t excludeCount, const UnzipNameList& exclude,
                                  const UnzipOptions& options, UnzipCallbacks& callbacks) {
  if (!countUsable(includeCount, include) || !countUsable(excludeCount, exclude)) {
    if (callbacks.Print && options.Quiet < 2) {
      std::string text = "error: too many include or exclude names\n";
      callbacks.Print(text.c_str(), static_cast<unsigned long>(text.size()));
    }
    return uzstatus::BadParams;
  }
  try {
    Run run(includeCount, include, excludeCount, exclude, options, callbacks);
    return run.Execute();
  } catch (...) {
    // Out of memory, or a callback that threw: the temporary of the entry
    // being written is gone with its writer.
    return uzstatus::Memory;
  }
}

void UzpVersion2(UzpVersion2Record& version) {
  version = UzpVersion2Record {};
  version.StructLength = 64;
  int numbers[3] = {0, 0, 0};
  const char* text = zip_libzip_version();
  for (int k = 0; k < 3 && text && *text; ++k) {
    char* end = nullptr;
    numbers[k] = static_cast<int>(std::strtol(text, &end, 10));
    text = (end && *end == '.') ? end + 1 : "";
  }
  UzpVersionNumber n;
  n.Major = static_cast<std::uint8_t>(numbers[0]);
  n.Minor = static_cast<std::uint8_t>(numbers[1]);
  n.PatchLevel = static_cast<std::uint8_t>(numbers[2]);
  version.Unzip = n;
  version.WinDll = n;
  version.DllApiMin = n;
}

}  // namespace platform
