#include "cipher/BfReader.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cipher/modEncrypt.h"
#include "foundation/ErrorIn.h"
#include "platform/FileOps.h"

namespace bfimage {
namespace {

constexpr std::uint64_t kHeader = 12;
// Deciphered per step of a read: bounded, whatever the caller asks for.
constexpr std::size_t kStep = 256 * 1024;

}  // namespace

BfReader::BfReader(std::span<const blowfish::Tables* const> candidates, const std::string& sourceFile,
                   const MissingSource& missing, const std::string& source)
    : m_source(source) {
  if (!modEncrypt::FileIsPresent(sourceFile)) Raise(missing.number, missing.description, source);
  if (int e = platform::fileops::InjectedFault("read", sourceFile)) RaiseFileError(e, source);
  m_fd = ::open(sourceFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (m_fd < 0) RaiseFileError(errno, source);
  try {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) RaiseFileError(errno, source);
    if (S_ISDIR(st.st_mode)) RaiseFileError(EISDIR, source);
    const auto total = static_cast<std::uint64_t>(st.st_size);
    std::uint8_t first[16];
    if (total % 8 != 0 || total < sizeof first) Raise(kObjectError, kSizeDescriptorText, source);
    readImage(0, first, sizeof first);
    const auto chosen = ChooseTables(candidates, first, total);
    if (!chosen) Raise(kObjectError, kSizeDescriptorText, source);
    m_tables = candidates[*chosen];
    blowfish::Chain chain;
    blowfish::DecipherChained(*m_tables, first, sizeof first, chain);
    std::uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | first[8 + i];
    m_size = n;
  } catch (...) {
    ::close(m_fd);
    throw;
  }
}

BfReader::~BfReader() { ::close(m_fd); }

void BfReader::readImage(std::uint64_t at, std::uint8_t* buf, std::size_t size) const {
  while (size > 0) {
    const ssize_t r = ::pread(m_fd, buf, size, static_cast<off_t>(at));
    if (r < 0) {
      if (errno == EINTR) continue;
      RaiseFileError(errno, m_source);
    }
    if (r == 0) Raise(62, "Input past end of file", m_source);
    buf += r;
    at += static_cast<std::uint64_t>(r);
    size -= static_cast<std::size_t>(r);
  }
}

std::size_t BfReader::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t size) const {
  if (offset >= m_size) return 0;
  size = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_size - offset));
  std::vector<std::uint8_t> buf(std::min(size, kStep) + 24);  // room for the blocks around it
  std::size_t done = 0;
  while (done < size) {
    // The image blocks that hold the wanted bytes, and the enciphered block
    // before them, which the first of them is chained to.
    const std::uint64_t from = kHeader + offset + done;
    const std::size_t want = std::min(size - done, kStep);
    const std::uint64_t first = from / 8 * 8;
    const std::uint64_t end = (from + want + 7) / 8 * 8;
    const std::uint64_t readFrom = first > 0 ? first - 8 : 0;
    readImage(readFrom, buf.data(), static_cast<std::size_t>(end - readFrom));
    std::uint8_t* blocks = buf.data() + (first - readFrom);
    blowfish::Chain chain;
    if (first > 0) chain = {blowfish::LoadBigEndian(buf.data()), blowfish::LoadBigEndian(buf.data() + 4)};
    blowfish::DecipherChained(*m_tables, blocks, static_cast<std::size_t>(end - first), chain);
    std::copy_n(blocks + (from - first), want, out + done);
    done += want;
  }
  return size;
}

std::int64_t BfArchiveReader::ReadAt(std::uint64_t offset, void* out, std::size_t size) const {
  try {
    return static_cast<std::int64_t>(m_reader.ReadAt(offset, static_cast<std::uint8_t*>(out), size));
  } catch (const std::exception&) {
    // A read the file refused (an AppError with its errno) or no memory:
    // the reader's -1 ("cannot be read"), which the unzip reports for the
    // entry it was reading.
    return -1;
  }
}

}  // namespace bfimage
