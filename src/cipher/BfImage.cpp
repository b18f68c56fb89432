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
#include "platform/Checkpoint.h"
#include "platform/FileOps.h"
#include "platform/SourceStamp.h"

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

using platform::Failure;
namespace fo = platform::fileops;

// The cipher's own refusal of the file at `path`.
Failure refusal(const char* what, const std::string& path) { return {kObjectError, what, path}; }

// Two fresh values of 31 random bits, or the errno of getrandom(2).
int drawHeader(HeaderValues& out) {
  if (fixedHeader()) {
    out = *fixedHeader();
    return 0;
  }
  std::uint32_t v[2];
  auto* p = reinterpret_cast<char*>(v);
  std::size_t got = 0;
  while (got < sizeof v) {
    ssize_t r = ::getrandom(p + got, sizeof v - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    got += static_cast<std::size_t>(r);
  }
  out = {v[0] & 0x7FFFFFFFu, v[1] & 0x7FFFFFFFu};
  return 0;
}

constexpr const char* kNoRandomText = "No random values for the enciphering header";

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
  Descriptor() = default;
  ~Descriptor() { reset(-1); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }
  void reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd = -1;
};

// Opens the source of a file transform into `in` and gives its size at open.
Failure openSource(const std::string& path, const MissingSource& missing, Descriptor& in, std::uint64_t& size) {
  if (!modEncrypt::FileIsPresent(path)) return {missing.number, missing.description, path, ENOENT};
  if (int e = fo::InjectedFault("read", path)) return fo::SourceError(e, path);
  in.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fo::SourceError(errno, path);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return fo::SourceError(errno, path);
  if (S_ISDIR(st.st_mode)) return fo::SourceError(EISDIR, path);
  size = static_cast<std::uint64_t>(st.st_size);
  return {};
}

// Reads exactly `size` bytes of the file at `path`; a source that ends
// sooner is a failure.
Failure readExactly(int fd, std::uint8_t* buf, std::size_t size, const std::string& path) {
  while (size > 0) {
    ssize_t r = ::read(fd, buf, size);
    if (r < 0) {
      if (errno == EINTR) continue;
      return fo::SourceError(errno, path);
    }
    if (r == 0) return {62, "Input past end of file", path};
    buf += r;
    size -= static_cast<std::size_t>(r);
  }
  return {};
}

Failure openDestination(fo::AtomicWriter& writer, const std::string& path) {
  return fo::TargetError(writer.Open(path, 0666), path);
}

Failure writeOut(fo::AtomicWriter& writer, const std::uint8_t* data, std::size_t size, const std::string& path) {
  if (size == 0) return {};
  return fo::TargetError(writer.Write(data, size), path);
}

// The .bf layout has no room for a file's mode and time, and files written
// before must stay readable: the .bf file itself carries them, as copies of
// it do. Enciphering gives the .bf its source's; deciphering gives them back.
Failure carryAttributes(fo::AtomicWriter& writer, int from, const std::string& fromPath) {
  struct stat st {};
  if (::fstat(from, &st) != 0) return fo::SourceError(errno, fromPath);
  writer.SetAttributes(st.st_mode & 0777, st.st_mtim);
  return {};
}

}  // namespace

Failure FreshHeaderValues(HeaderValues& out) {
  if (int e = drawHeader(out)) return {kObjectError, kNoRandomText, {}, e};
  return {};
}

void FixHeaderValuesForTest(std::optional<HeaderValues> values) { fixedHeader() = values; }

Failure EncipherBytes(const blowfish::Tables& t, std::vector<std::uint8_t>& bytes, const Hooks& hooks) {
  const std::uint64_t n = bytes.size();
  if (n >= kLimit) return refusal(kTooLargeText, {});
  HeaderValues header;
  if (Failure f = FreshHeaderValues(header); f.failed()) return f;
  const std::uint64_t total = ImageSize(n);
  // The grown tail is zero, and the moved bytes end before it: the padding
  // stays zero.
  bytes.resize(total);
  std::memmove(bytes.data() + 12, bytes.data(), n);
  writeHeader(bytes.data(), header, static_cast<std::uint32_t>(n));
  blowfish::Chain chain;
  transformInSlices(bytes.data(), total, 0, total, hooks,
                    [&](std::uint8_t* p, std::size_t size) { blowfish::EncipherChained(t, p, size, chain); });
  return {};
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

Failure DecipherBytes(std::span<const blowfish::Tables* const> candidates, std::vector<std::uint8_t>& bytes,
                      const Hooks& hooks) {
  const std::uint64_t total = bytes.size();
  if (total < 16) return refusal(kSizeDescriptorText, {});
  const auto chosen = ChooseTables(candidates, bytes.data(), total);
  if (!chosen) return refusal(kSizeDescriptorText, {});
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
  return {};
}

// The chain runs one block after the other and cannot be shared out; the
// file's reading and writing can: a relay reads the next piece and writes
// the last one while this thread enciphers the current one.
namespace {

// Enciphers the n bytes read from `in` (the file at `inPath`, "" when it has
// no name) into destFile; `carry` gives the destination the source's
// permission bits and time.
Failure encipherFrom(const blowfish::Tables& t, int in, const std::string& inPath, std::uint64_t n, bool carry,
                     const std::string& destFile, const Hooks& hooks, bool durable,
                     const platform::SourceStamp* stamp = nullptr) {
  if (n >= kLimit) return refusal(kTooLargeText, inPath);
  HeaderValues header;
  if (int e = drawHeader(header)) return {kObjectError, kNoRandomText, destFile, e};
  const std::uint64_t total = ImageSize(n);

  fo::AtomicWriter out;
  out.SetDurable(durable);
  if (Failure f = openDestination(out, destFile); f.failed()) return f;
  if (carry) {
    if (Failure f = carryAttributes(out, in, inPath); f.failed()) return f;
  }
  std::uint64_t taken = 0;  // source bytes read so far, by the reader alone
  // Fills a buffer with the image piece that starts at `at`.
  auto fill = [&](std::uint8_t* buffer, std::size_t size, std::uint64_t at) {
    std::size_t filled = 0;
    if (at == 0) {
      writeHeader(buffer, header, static_cast<std::uint32_t>(n));
      filled = 12;
    }
    const auto data = static_cast<std::size_t>(std::min<std::uint64_t>(n - taken, size - filled));
    if (Failure f = readExactly(in, buffer + filled, data, inPath); f.failed()) {
      // Shorter than at open: it was cut while it was read.
      if (stamp && f.code == 62) return platform::fileops::ChangedWhileRead(inPath);
      return f;
    }
    if (stamp && data > 0) platform::Checkpoint("source-block");
    taken += data;
    filled += data;
    std::memset(buffer + filled, 0, size - filled);
    return Failure {};
  };
  PieceRelay relay(
      total, kFileChunk, fill,
      [&](const std::uint8_t* data, std::size_t size) { return writeOut(out, data, size, destFile); }, hooks.pause);
  blowfish::Chain chain;
  while (const auto piece = relay.Take()) {
    transformInSlices(piece->data, piece->size, piece->at, total, hooks,
                      [&](std::uint8_t* p, std::size_t len) { blowfish::EncipherChained(t, p, len, chain); });
    relay.Pass(piece->data, piece->size);
  }
  if (Failure f = relay.Finish(); f.failed()) return f;
  // Only a source that held still is given the name.
  if (stamp && !stamp->UnchangedAt(in, n)) return platform::fileops::ChangedWhileRead(inPath);
  return fo::TargetError(out.Commit(), destFile);
}

}  // namespace

Failure EncipherFile(const blowfish::Tables& t, const std::string& sourceFile, const std::string& destFile,
                     const Hooks& hooks, const MissingSource& missing, bool durable) {
  // A source that changes while it is read is read once more; a second
  // change fails it, and nothing is written under destFile.
  for (int reading = 1;; ++reading) {
    std::uint64_t n = 0;
    Descriptor in;
    if (Failure f = openSource(sourceFile, missing, in, n); f.failed()) return f;
    platform::SourceStamp stamp;
    if (!platform::SourceStamp::OfDescriptor(in.get(), stamp)) return fo::SourceError(errno, sourceFile);
    const Failure f = encipherFrom(t, in.get(), sourceFile, n, true, destFile, hooks, durable, &stamp);
    if (!platform::fileops::IsChangedWhileRead(f) || reading == 2) return f;
  }
}

Failure EncipherDescriptor(const blowfish::Tables& t, int sourceFd, const std::string& destFile, const Hooks& hooks,
                           bool durable) {
  struct stat st {};
  if (::fstat(sourceFd, &st) != 0) return fo::SourceError(errno);
  if (!S_ISREG(st.st_mode)) return fo::SourceError(EINVAL);
  if (::lseek(sourceFd, 0, SEEK_SET) != 0) return fo::SourceError(errno);
  return encipherFrom(t, sourceFd, {}, static_cast<std::uint64_t>(st.st_size), false, destFile, hooks, durable);
}

Failure DecipherFile(std::span<const blowfish::Tables* const> candidates, const std::string& sourceFile,
                     const std::string& destFile, const Hooks& hooks, const MissingSource& missing) {
  std::uint64_t total = 0;
  Descriptor in;
  if (Failure f = openSource(sourceFile, missing, in, total); f.failed()) return f;
  if (total % 8 != 0 || total < 16) return refusal(kSizeDescriptorText, sourceFile);

  // A relay reads the next piece and writes the last one while the crew
  // deciphers the current one. The destination opens only once the first
  // piece has chosen the table set.
  fo::AtomicWriter out;
  PieceRelay relay(
      total, kDecipherPiece,
      [&](std::uint8_t* buffer, std::size_t size, std::uint64_t) {
        return readExactly(in.get(), buffer, size, sourceFile);
      },
      [&](const std::uint8_t* data, std::size_t size) { return writeOut(out, data, size, destFile); }, hooks.pause);
  std::optional<PieceRelay::Piece> piece = relay.Take();
  if (!piece) return relay.Finish();
  const auto chosen = ChooseTables(candidates, piece->data, total);
  if (!chosen) return refusal(kSizeDescriptorText, sourceFile);
  const blowfish::Tables& t = *candidates[*chosen];

  if (Failure f = openDestination(out, destFile); f.failed()) return f;
  if (Failure f = carryAttributes(out, in.get(), sourceFile); f.failed()) return f;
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
  if (Failure f = relay.Finish(); f.failed()) return f;
  return fo::TargetError(out.Commit(), destFile);
}

}  // namespace bfimage
