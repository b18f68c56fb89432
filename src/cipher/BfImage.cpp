#include "cipher/BfImage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cipher/DecipherCrew.h"
#include "cipher/PieceRelay.h"
#include "cipher/modEncrypt.h"
#include "foundation/ErrorIn.h"
#include "platform/FileOps.h"

namespace bfimage {
namespace {

std::optional<HeaderValues>& fixedHeader() {
  static std::optional<HeaderValues> values;
  return values;
}

void putLittleEndian(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::int32_t getLittleEndian(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<std::int32_t>(v);
}

void writeHeader(std::uint8_t* p, HeaderValues h, std::uint32_t n) {
  putLittleEndian(p, h.first);
  putLittleEndian(p + 4, h.second);
  putLittleEndian(p + 8, n);
}

[[noreturn]] void raiseSizeDescriptor(const std::string& source) { Raise(kObjectError, kSizeDescriptorText, source); }

// Transforms data that starts at image offset `at`, cut so that every slice
// ends on a 64 KiB boundary of the image; the pump runs at each boundary.
template <class Transform>
void transformInSlices(std::uint8_t* data, std::size_t size, std::uint64_t at, std::uint64_t total, const Hooks& hooks,
                       Transform&& transform) {
  std::size_t done = 0;
  while (done < size) {
    const std::uint64_t begin = at + done;
    const std::size_t step = std::min<std::size_t>(size - done, kPumpStep - begin % kPumpStep);
    transform(data + done, step);
    done += step;
    if (hooks.blocksDone) hooks.blocksDone(begin, begin + step, total);
    if (hooks.pump && (begin + step) % kPumpStep == 0) hooks.pump();
  }
}

// Deciphering runs on every processor in pieces of this size; each piece
// holds whole 64 KiB steps, so the hooks see the same ranges as one thread's.
constexpr std::size_t kDecipherPiece = 4 * 1024 * 1024;
// Less than this per thread is not worth a thread's start.
constexpr std::uint64_t kThreadShare = 256 * 1024;

unsigned helpersFor(std::uint64_t total) {
  const std::uint64_t shares = std::max<std::uint64_t>(1, total / kThreadShare);
  const std::uint64_t threads = std::min<std::uint64_t>(CipherThreads(), shares);
  return static_cast<unsigned>(threads - 1);
}

// Deciphers a piece on the crew, then runs the hooks for each 64 KiB step of
// it in order, on the caller's thread.
void decipherPiece(DecipherCrew& crew, const blowfish::Tables& t, std::uint8_t* data, std::size_t size,
                   std::uint64_t at, std::uint64_t total, const Hooks& hooks, blowfish::Chain& chain) {
  crew.Decipher(t, data, size, chain);
  transformInSlices(data, size, at, total, hooks, [](std::uint8_t*, std::size_t) {});
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// Opens the source of a file transform and returns its size at open.
int openSource(const std::string& path, const MissingSource& missing, const std::string& source, std::uint64_t& size) {
  if (!modEncrypt::FileIsPresent(path)) Raise(missing.number, missing.description, source);
  if (int e = platform::fileops::InjectedFault("read", path)) RaiseFileError(e, source);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) RaiseFileError(errno, source);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    RaiseFileError(e, source);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    RaiseFileError(EISDIR, source);
  }
  size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

// Reads exactly `size` bytes; a source that ends sooner is an error.
void readExactly(int fd, std::uint8_t* buf, std::size_t size, const std::string& source) {
  while (size > 0) {
    ssize_t r = ::read(fd, buf, size);
    if (r < 0) {
      if (errno == EINTR) continue;
      RaiseFileError(errno, source);
    }
    if (r == 0) Raise(62, "Input past end of file", source);
    buf += r;
    size -= static_cast<std::size_t>(r);
  }
}

void openDestination(platform::fileops::AtomicWriter& writer, const std::string& path, const std::string& source) {
  if (int e = writer.Open(path, 0666)) RaiseFileError(e, source);
}

void writeOut(platform::fileops::AtomicWriter& writer, const std::uint8_t* data, std::size_t size,
              const std::string& source) {
  if (size == 0) return;
  if (int e = writer.Write(data, size)) RaiseFileError(e, source);
}

void commit(platform::fileops::AtomicWriter& writer, const std::string& source) {
  if (int e = writer.Commit()) RaiseFileError(e, source);
}

// The .bf layout has no room for a file's mode and time, and files written
// before must stay readable: the .bf file itself carries them, as copies of
// it do. Enciphering gives the .bf its source's; deciphering gives them back.
void carryAttributes(platform::fileops::AtomicWriter& writer, int from, const std::string& source) {
  struct stat st {};
  if (::fstat(from, &st) != 0) RaiseFileError(errno, source);
  writer.SetAttributes(st.st_mode & 0777, st.st_mtim);
}

}  // namespace

HeaderValues FreshHeaderValues(const std::string& source) {
  if (fixedHeader()) return *fixedHeader();
  std::uint32_t v[2];
  auto* p = reinterpret_cast<char*>(v);
  std::size_t got = 0;
  while (got < sizeof v) {
    ssize_t r = ::getrandom(p + got, sizeof v - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      Raise(kObjectError, "No random values for the enciphering header", source, errno);
    }
    got += static_cast<std::size_t>(r);
  }
  return {v[0] & 0x7FFFFFFFu, v[1] & 0x7FFFFFFFu};
}

void FixHeaderValuesForTest(std::optional<HeaderValues> values) { fixedHeader() = values; }

void EncipherBytes(const blowfish::Tables& t, std::vector<std::uint8_t>& bytes, const Hooks& hooks,
                   const std::string& source) {
  const std::uint64_t n = bytes.size();
  if (n >= kLimit) Raise(kObjectError, kTooLargeText, source);
  const HeaderValues header = FreshHeaderValues(source);
  const std::uint64_t total = ImageSize(n);
  // The grown tail is zero, and the moved bytes end before it: the padding
  // stays zero.
  bytes.resize(total);
  std::memmove(bytes.data() + 12, bytes.data(), n);
  writeHeader(bytes.data(), header, static_cast<std::uint32_t>(n));
  blowfish::Chain chain;
  transformInSlices(bytes.data(), total, 0, total, hooks,
                    [&](std::uint8_t* p, std::size_t size) { blowfish::EncipherChained(t, p, size, chain); });
}

std::optional<std::size_t> ChooseTables(std::span<const blowfish::Tables* const> candidates,
                                        const std::uint8_t* first16, std::uint64_t total) {
  if (total % 8 != 0 || total < 16) return std::nullopt;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    std::uint8_t probe[16];
    std::memcpy(probe, first16, sizeof probe);
    blowfish::Chain chain;
    blowfish::DecipherChained(*candidates[i], probe, sizeof probe, chain);
    if (SizeDescriptorFits(total, getLittleEndian(probe + 8))) return i;
  }
  return std::nullopt;
}

void DecipherBytes(std::span<const blowfish::Tables* const> candidates, std::vector<std::uint8_t>& bytes,
                   const Hooks& hooks, const std::string& source) {
  const std::uint64_t total = bytes.size();
  if (total < 16) raiseSizeDescriptor(source);
  const auto chosen = ChooseTables(candidates, bytes.data(), total);
  if (!chosen) raiseSizeDescriptor(source);
  const blowfish::Tables& t = *candidates[*chosen];
  blowfish::Chain chain;
  DecipherCrew crew(helpersFor(total));
  for (std::uint64_t at = 0; at < total; at += kDecipherPiece) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kDecipherPiece, total - at));
    decipherPiece(crew, t, bytes.data() + at, size, at, total, hooks, chain);
  }
  const auto n = static_cast<std::size_t>(getLittleEndian(bytes.data() + 8));
  std::memmove(bytes.data(), bytes.data() + 12, n);
  bytes.resize(n);
}

// The chain runs one block after the other and cannot be shared out; the
// file's reading and writing can: a relay reads the next piece and writes
// the last one while this thread enciphers the current one.
namespace {

// Enciphers the n bytes read from `in` into destFile; carryFrom, when set,
// gives the destination its permission bits and time.
void encipherFrom(const blowfish::Tables& t, int in, std::uint64_t n, bool carry, const std::string& destFile,
                  const Hooks& hooks, const std::string& source, bool durable) {
  if (n >= kLimit) Raise(kObjectError, kTooLargeText, source);
  const HeaderValues header = FreshHeaderValues(source);
  const std::uint64_t total = ImageSize(n);

  platform::fileops::AtomicWriter out;
  out.SetDurable(durable);
  openDestination(out, destFile, source);
  if (carry) carryAttributes(out, in, source);
  std::uint64_t taken = 0;  // source bytes read so far, by the reader alone
  // Fills a buffer with the image piece that starts at `at`.
  auto fill = [&](std::uint8_t* buffer, std::size_t size, std::uint64_t at) {
    std::size_t filled = 0;
    if (at == 0) {
      writeHeader(buffer, header, static_cast<std::uint32_t>(n));
      filled = 12;
    }
    const auto data = static_cast<std::size_t>(std::min<std::uint64_t>(n - taken, size - filled));
    readExactly(in, buffer + filled, data, source);
    taken += data;
    filled += data;
    std::memset(buffer + filled, 0, size - filled);
  };
  PieceRelay relay(total, kFileChunk, fill,
                   [&](const std::uint8_t* data, std::size_t size) { writeOut(out, data, size, source); });
  blowfish::Chain chain;
  while (const auto piece = relay.Take()) {
    transformInSlices(piece->data, piece->size, piece->at, total, hooks,
                      [&](std::uint8_t* p, std::size_t len) { blowfish::EncipherChained(t, p, len, chain); });
    relay.Pass(piece->data, piece->size);
  }
  relay.Finish();
  commit(out, source);
}

}  // namespace

void EncipherFile(const blowfish::Tables& t, const std::string& sourceFile, const std::string& destFile,
                  const Hooks& hooks, const MissingSource& missing, const std::string& source, bool durable) {
  std::uint64_t n = 0;
  Descriptor in(openSource(sourceFile, missing, source, n));
  encipherFrom(t, in.get(), n, true, destFile, hooks, source, durable);
}

void EncipherDescriptor(const blowfish::Tables& t, int sourceFd, const std::string& destFile, const Hooks& hooks,
                        const std::string& source, bool durable) {
  struct stat st {};
  if (::fstat(sourceFd, &st) != 0) RaiseFileError(errno, source);
  if (!S_ISREG(st.st_mode)) RaiseFileError(EINVAL, source);
  if (::lseek(sourceFd, 0, SEEK_SET) != 0) RaiseFileError(errno, source);
  encipherFrom(t, sourceFd, static_cast<std::uint64_t>(st.st_size), false, destFile, hooks, source, durable);
}

void DecipherFile(std::span<const blowfish::Tables* const> candidates, const std::string& sourceFile,
                  const std::string& destFile, const Hooks& hooks, const MissingSource& missing,
                  const std::string& source) {
  std::uint64_t total = 0;
  Descriptor in(openSource(sourceFile, missing, source, total));
  if (total % 8 != 0 || total < 16) raiseSizeDescriptor(source);

  // A relay reads the next piece and writes the last one while the crew
  // deciphers the current one. The destination opens only once the first
  // piece has chosen the table set.
  platform::fileops::AtomicWriter out;
  PieceRelay relay(
      total, kDecipherPiece,
      [&](std::uint8_t* buffer, std::size_t size, std::uint64_t) { readExactly(in.get(), buffer, size, source); },
      [&](const std::uint8_t* data, std::size_t size) { writeOut(out, data, size, source); });
  std::optional<PieceRelay::Piece> piece = relay.Take();
  const auto chosen = ChooseTables(candidates, piece->data, total);
  if (!chosen) raiseSizeDescriptor(source);
  const blowfish::Tables& t = *candidates[*chosen];

  openDestination(out, destFile, source);
  carryAttributes(out, in.get(), source);
  DecipherCrew crew(helpersFor(total));
  blowfish::Chain chain;
  std::uint64_t plainEnd = 0;  // image offset where the plaintext ends, known after the first block pair
  for (; piece; piece = relay.Take()) {
    const std::uint64_t at = piece->at;
    decipherPiece(crew, t, piece->data, piece->size, at, total, hooks, chain);
    if (at == 0) plainEnd = 12 + static_cast<std::uint64_t>(getLittleEndian(piece->data + 8));
    // The plaintext is the image range [12, plainEnd).
    const std::uint64_t from = std::max<std::uint64_t>(at, 12);
    const std::uint64_t to = std::min<std::uint64_t>(at + piece->size, plainEnd);
    if (from < to) relay.Pass(piece->data + (from - at), static_cast<std::size_t>(to - from));
    else relay.Pass(nullptr, 0);
  }
  relay.Finish();
  commit(out, source);
}

}  // namespace bfimage
