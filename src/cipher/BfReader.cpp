/*
 * Serves the plaintext of a .bf image file at any offset without writing a plain copy. Open checks
 * that the file is present and readable, reads its first 16 bytes, chooses the first table set
 * whose length field fits and takes N from the deciphered length block. ReadAt then reads, in
 * steps of at most 256 KiB, the image blocks that hold the wanted bytes together with the
 * enciphered block before them, and deciphers them using that block as the chain start.
 * BfArchiveReader forwards reads to it and reports a failed allocation as -1.
 */
#include "cipher/BfReader.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <new>
#include <vector>

#include "cipher/modEncrypt.h"
#include "platform/FileOps.h"

namespace bfimage {
namespace {

constexpr std::uint64_t kHeader = 12;
// Deciphered per step of a read: bounded, whatever the caller asks for.
constexpr std::size_t kStep = 256 * 1024;

}  // namespace

std::unique_ptr<BfReader> BfReader::Open(std::span<const blowfish::Tables* const> candidates,
                                         const std::string& sourceFile, const MissingSource& missing,
                                         platform::Failure& failure) {
  namespace fo = platform::fileops;
  failure = {};
  if (!modEncrypt::FileIsPresent(sourceFile)) {
    // A missing image gets the caller's own number and text, with ENOENT.
    failure = {missing.number, missing.description, sourceFile, ENOENT};
    return nullptr;
  }
  if (int e = fo::InjectedFault("read", sourceFile)) {
    failure = fo::SourceError(e, sourceFile);
    return nullptr;
  }
  std::unique_ptr<BfReader> reader(new BfReader);
  reader->m_path = sourceFile;
  reader->m_fd = ::open(sourceFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (reader->m_fd < 0) {
    failure = fo::SourceError(errno, sourceFile);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(reader->m_fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // fstat succeeded for a directory, so errno says nothing there and EISDIR is reported instead.
    failure = fo::SourceError(S_ISDIR(st.st_mode) ? EISDIR : errno, sourceFile);
    return nullptr;
  }
  const auto total = static_cast<std::uint64_t>(st.st_size);
  const platform::Failure misfit {kObjectError, kSizeDescriptorText, sourceFile};
  std::uint8_t first[16];
  // Checked before any read: whole blocks only, and at least the header and length block (16
  // bytes).
  if (total % 8 != 0 || total < sizeof first) {
    failure = misfit;
    return nullptr;
  }
  if (platform::Failure f = reader->readImage(0, first, sizeof first); f.failed()) {
    failure = std::move(f);
    return nullptr;
  }
  const auto chosen = ChooseTables(candidates, first, total);
  if (!chosen) {
    failure = misfit;
    return nullptr;
  }
  // Only the pointer is kept, which is why the candidate tables must outlive the reader.
  reader->m_tables = candidates[*chosen];
  blowfish::Chain chain;
  blowfish::DecipherChained(*reader->m_tables, first, sizeof first, chain);
  std::uint32_t n = 0;
  // Bytes 8 to 11 of the deciphered start are N, little-endian: 10 00 00 00 gives 16.
  for (int i = 3; i >= 0; --i) n = (n << 8) | first[8 + i];
  reader->m_size = n;
  return reader;
}

BfReader::~BfReader() {
  if (m_fd >= 0) ::close(m_fd);
}

platform::Failure BfReader::readImage(std::uint64_t at, std::uint8_t* buf, std::size_t size) const {
  while (size > 0) {
    const ssize_t r = ::pread(m_fd, buf, size, static_cast<off_t>(at));
    if (r < 0) {
      if (errno == EINTR) continue;
      return platform::fileops::SourceError(errno, m_path);
    }
    // End of file before the range was filled: the image was cut short after it was opened.
    if (r == 0) return {62, "Input past end of file", m_path};
    buf += r;
    at += static_cast<std::uint64_t>(r);
    size -= static_cast<std::size_t>(r);
  }
  return {};
}

std::int64_t BfReader::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t size) const {
  if (offset >= m_size) return 0;
  // The clamp keeps the zero padding after N from ever being returned.
  size = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_size - offset));
  // The 24 extra bytes cover up to 7 alignment bytes on each side plus the 8-byte chain block
  // before.
  std::vector<std::uint8_t> buf(std::min(size, kStep) + 24);  // room for the blocks around it
  std::size_t done = 0;
  while (done < size) {
    // The image blocks that hold the wanted bytes, and the enciphered block
    // before them, which the first of them is chained to.
    const std::uint64_t from = kHeader + offset + done;
    const std::size_t want = std::min(size - done, kStep);
    // Example: offset 5, size 10 gives from 17, first 16, end 32 and readFrom 8. That is 24 bytes
    // read, 16 deciphered, and 10 copied starting 1 byte into the blocks.
    const std::uint64_t first = from / 8 * 8;
    const std::uint64_t end = (from + want + 7) / 8 * 8;
    const std::uint64_t readFrom = first > 0 ? first - 8 : 0;
    if (readImage(readFrom, buf.data(), static_cast<std::size_t>(end - readFrom)).failed()) return -1;
    std::uint8_t* blocks = buf.data() + (first - readFrom);
    blowfish::Chain chain;
    if (first > 0) chain = {blowfish::LoadBigEndian(buf.data()), blowfish::LoadBigEndian(buf.data() + 4)};
    blowfish::DecipherChained(*m_tables, blocks, static_cast<std::size_t>(end - first), chain);
    std::copy_n(blocks + (from - first), want, out + done);
    done += want;
  }
  return static_cast<std::int64_t>(size);
}

std::int64_t BfArchiveReader::ReadAt(std::uint64_t offset, void* out, std::size_t size) const {
  try {
    return m_reader.ReadAt(offset, static_cast<std::uint8_t*>(out), size);
  } catch (const std::bad_alloc&) {
    // No memory for the step's buffer: like a read the file refused, the
    // reader's -1 ("cannot be read"), which the unzip reports for the entry
    // it was reading.
    return -1;
  }
}

}  // namespace bfimage
