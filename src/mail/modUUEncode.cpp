#include "mail/modUUEncode.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/ErrorIn.h"
#include "platform/DoEvents.h"

namespace modUUEncode {
namespace {

constexpr std::size_t kLineBytes = 45;
constexpr char kGrave = 96;

// Keeps a file descriptor for the length of one encoding.
class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// Pumps events when 10 ms have passed since the last pump: often enough for
// the windows and the Cancel button, rare enough not to slow the encoding.
class Pacer {
 public:
  void tick() {
    if (++m_count % 64 != 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_last < std::chrono::milliseconds(10)) return;
    platform::DoEvents();
    m_last = std::chrono::steady_clock::now();
  }

 private:
  unsigned m_count = 0;
  std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
};

char enc(unsigned v) {
  const char c = static_cast<char>((v & 0x3F) + 32);
  return c == ' ' ? kGrave : c;
}

// Reads exactly n bytes unless the file ends first; throws on a read error.
std::size_t readFull(int fd, unsigned char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      RaiseFileError(errno, "modUUEncode.UUEncodeFile");
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

}  // namespace

std::string AttachmentName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string UUEncodeFile(const std::string& path, const StatusFn& status) {
  std::string block = "begin 664 " + AttachmentName(path) + "\r\n";
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) RaiseFileError(errno, "modUUEncode.UUEncodeFile");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) RaiseFileError(errno, "modUUEncode.UUEncodeFile");
  if (!S_ISREG(st.st_mode)) RaiseFileError(EISDIR, "modUUEncode.UUEncodeFile");
  const std::size_t length = static_cast<std::size_t>(st.st_size);

  if (status) status("Encoding Attachments... please wait");
  platform::DoEvents();

  // Every line is one length character, 60 data characters at most and CR LF;
  // reserving it all at once keeps the block from being copied as it grows.
  const std::size_t lines = length / kLineBytes + 1;
  block.reserve(block.size() + lines * (1 + 60 + 2) + 8);

  // Read in large pieces; each piece is a whole number of lines.
  constexpr std::size_t kChunkLines = 1456;
  std::string chunk(kChunkLines * kLineBytes, '\0');
  auto* buf = reinterpret_cast<unsigned char*>(chunk.data());
  Pacer pacer;
  std::size_t remaining = length;
  std::size_t lineIndex = 0;
  while (lineIndex < lines) {
    const std::size_t want = std::min(remaining, chunk.size());
    const std::size_t got = readFull(fd.get(), buf, want);
    if (got != want) RaiseFileError(EIO, "modUUEncode.UUEncodeFile");  // the file shrank meanwhile
    remaining -= got;
    std::size_t pos = 0;
    // Full lines of this piece; the short last line of the file (0 to 44
    // bytes) is written once the whole file is read.
    while (got - pos >= kLineBytes && lineIndex < lines - 1) {
      const unsigned char* p = buf + pos;
      block += enc(kLineBytes);
      for (std::size_t i = 0; i < kLineBytes; i += 3) {
        const unsigned b1 = p[i], b2 = p[i + 1], b3 = p[i + 2];
        block += enc(b1 >> 2);
        block += enc(((b1 & 3) << 4) | (b2 >> 4));
        block += enc(((b2 & 15) << 2) | (b3 >> 6));
        block += enc(b3);
      }
      block += "\r\n";
      pos += kLineBytes;
      ++lineIndex;
      pacer.tick();
    }
    if (lineIndex == lines - 1 && remaining == 0) {
      // The last data line: the real byte count, then the bytes padded with
      // blanks (value 32) up to a multiple of three.
      const std::size_t n = got - pos;
      unsigned char last[kLineBytes + 2];
      for (std::size_t i = 0; i < n; ++i) last[i] = buf[pos + i];
      std::size_t padded = n;
      while (padded % 3 != 0) last[padded++] = ' ';
      block += enc(static_cast<unsigned>(n));
      for (std::size_t i = 0; i < padded; i += 3) {
        const unsigned b1 = last[i], b2 = last[i + 1], b3 = last[i + 2];
        block += enc(b1 >> 2);
        block += enc(((b1 & 3) << 4) | (b2 >> 4));
        block += enc(((b2 & 15) << 2) | (b3 >> 6));
        block += enc(b3);
      }
      block += "\r\n";
      ++lineIndex;
    }
  }
  block += "`\r\nend\r\n";
  return block;
}

}  // namespace modUUEncode
