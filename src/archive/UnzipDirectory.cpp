/*
 * Serves an archive file to libzip as a seekable source and, separately, walks its end record and
 * central directory by hand to find each entry's local header. FileReader owns the descriptor and
 * does positioned reads. ReaderSource turns libzip's commands into those reads through a small
 * read-ahead buffer. LocalHeaders reads the central directory once in Read, then answers Mismatch
 * per entry index from the offsets it gathered.
 */
#include "archive/UnzipDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace archive {
namespace {

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

}  // namespace

FileReader::FileReader(const std::string& path) {
  // When open or fstat fails the size is not set here, and ReadAt returns pread's failure.
  m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (m_fd >= 0 && ::fstat(m_fd, &st) == 0) m_size = static_cast<std::uint64_t>(st.st_size);
}

FileReader::~FileReader() {
  if (m_fd >= 0) ::close(m_fd);
}

std::int64_t FileReader::ReadAt(std::uint64_t offset, void* out, std::size_t size) const {
  for (;;) {
    const ssize_t n = ::pread(m_fd, out, size, static_cast<off_t>(offset));
    // Only a signal interruption is retried; a short count is not topped up.
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

zip_int64_t ReaderSource::command(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  switch (cmd) {
    case ZIP_SOURCE_OPEN: m_pos = 0; return 0;
    case ZIP_SOURCE_READ: {
      if (m_pos >= m_r.Size() || len == 0) return 0;
      const auto want = static_cast<std::size_t>(std::min<zip_uint64_t>(len, m_r.Size() - m_pos));
      constexpr std::size_t kAhead = 64 * 1024;
      // Reads under 64 KiB are served from a buffer refilled at the current position when the
      // request is not wholly inside it: a 30-byte read at 1000 fills bytes 1000 to 66535, and a
      // following read at 1030 is copied from memory.
      if (want < kAhead) {
        if (m_pos < m_aheadAt || m_pos + want > m_aheadAt + m_ahead.size()) {
          m_ahead.resize(static_cast<std::size_t>(std::min<zip_uint64_t>(kAhead, m_r.Size() - m_pos)));
          const std::int64_t got = m_r.ReadAt(m_pos, m_ahead.data(), m_ahead.size());
          m_ahead.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
          m_aheadAt = m_pos;
          if (got < 0) {
            zip_error_set(&m_error, ZIP_ER_READ, EIO);
            return -1;
          }
        }
        // After a short refill this may be less than asked, or 0 when nothing came back, which
        // libzip takes as the end.
        const std::size_t n = std::min<std::size_t>(want, static_cast<std::size_t>(m_aheadAt + m_ahead.size() - m_pos));
        std::memcpy(data, m_ahead.data() + (m_pos - m_aheadAt), n);
        m_pos += n;
        return static_cast<zip_int64_t>(n);
      }
      const std::int64_t n = m_r.ReadAt(m_pos, data, want);
      if (n < 0) {
        zip_error_set(&m_error, ZIP_ER_READ, EIO);
        return -1;
      }
      m_pos += static_cast<zip_uint64_t>(n);
      return n;
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &m_error);
      if (!st) return -1;
      zip_stat_init(st);
      st->size = m_r.Size();
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&m_error, data, len);
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t at = zip_source_seek_compute_offset(m_pos, m_r.Size(), data, len, &m_error);
      if (at < 0) return -1;
      m_pos = static_cast<zip_uint64_t>(at);
      return 0;
    }
    case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(m_pos);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default: zip_error_set(&m_error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

void LocalHeaders::Read(const ArchiveReader* bytes) {
  m_bytes = bytes;
  // With no reader the offsets stay empty, so every Mismatch reports the header as not found.
  if (!m_bytes) return;
  m_size = m_bytes->Size();
  readCentral();
}

std::optional<std::string> LocalHeaders::Mismatch(zip_uint64_t index, const std::string& centralName,
                                                  std::optional<std::uint64_t>* dataOffset) const {
  if (index >= m_offsets.size()) return "its local header cannot be found";
  const std::uint64_t at = m_offsets[index];
  // The header with the name it should hold, in one read; the header alone
  // where that runs past the end.
  std::vector<unsigned char> h(30 + centralName.size());
  // For a 7-byte name this reads 37 bytes at once; past the end only the fixed 30 are read.
  const bool whole = readAt(at, h.data(), h.size());
  if ((!whole && !readAt(at, h.data(), 30)) || le32(h.data()) != 0x04034b50u) return "its local header is damaged";
  const size_t nameLength = le16(&h[26]);
  // The local name is read on its own to report what it says.
  if (!whole || nameLength != centralName.size()) {
    std::string local(nameLength, '\0');
    if (!local.empty() && !readAt(at + 30, reinterpret_cast<unsigned char*>(local.data()), local.size()))
      return "its local header is damaged";
    if (local != centralName) return "the local header names it " + local;
  } else if (nameLength > 0 && std::memcmp(&h[30], centralName.data(), nameLength) != 0) {
    return "the local header names it " + std::string(reinterpret_cast<const char*>(&h[30]), nameLength);
  }
  if (dataOffset) {
    // The extra field's length sits at offset 28; the data offset is given only within the file.
    const std::uint64_t data = at + 30 + nameLength + le16(&h[28]);
    if (data <= m_size) *dataOffset = data;
  }
  return std::nullopt;
}

bool LocalHeaders::readAt(std::uint64_t offset, unsigned char* buffer, size_t size) const {
  if (!m_bytes || offset > m_size || size > m_size - offset) return false;
  return readExactly(*m_bytes, offset, buffer, size);
}

void LocalHeaders::readCentral() {
  // The end record sits in the last 22 + 65535 bytes (its comment).
  std::uint64_t span = std::min<std::uint64_t>(m_size, 22 + 65535);
  std::vector<unsigned char> tail(span);
  if (span < 22 || !readAt(m_size - span, tail.data(), span)) return;
  std::optional<size_t> at;
  // Scans backwards from the last place a 22-byte record fits. The last signature is the fallback,
  // but one whose comment reaches exactly the end wins: with span 100, a record at 78 with no
  // comment gives 78 + 22 + 0 = 100.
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
  // A ZIP64 locator just before the end record, pointing at a ZIP64 end record, replaces the
  // count, size and offset with 64-bit ones.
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
    // A damaged record stops the walk; the offsets gathered stay, and later indexes are reported
    // as not found.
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

std::uint64_t LocalHeaders::zip64Offset(const unsigned char* h, const unsigned char* extra, size_t len) {
  size_t k = 0;
  while (k + 4 <= len) {
    std::uint16_t id = le16(extra + k), size = le16(extra + k + 2);
    if (k + 4 + size > len) break;
    if (id == 0x0001) {
      // The uncompressed and compressed sizes come first, each present only when saturated in the
      // central record, so their 8 bytes are skipped.
      size_t skip = (le32(h + 24) == 0xFFFFFFFFu ? 8 : 0) + (le32(h + 20) == 0xFFFFFFFFu ? 8 : 0);
      if (skip + 8 <= size) return le64(extra + k + 4 + skip);
      break;
    }
    k += 4 + size;
  }
  // No file reaches this offset, so readAt fails and Mismatch reports the header damaged.
  return UINT64_MAX;
}

}  // namespace archive
