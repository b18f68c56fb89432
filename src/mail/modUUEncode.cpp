#include "mail/modUUEncode.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/ErrorIn.h"
#include "mail/MailText.h"
#include "platform/DoEvents.h"
#include "platform/FileOps.h"

namespace modUUEncode {
namespace {

constexpr std::size_t kLineBytes = 45;

// Pumps events when 10 ms have passed since the last pump: often enough for
// the windows and the Cancel button, rare enough not to slow the encoding.
class Pacer {
 public:
  void tick() {
    const auto now = std::chrono::steady_clock::now();
    if (now - m_last < std::chrono::milliseconds(10)) return;
    platform::DoEvents();
    m_last = std::chrono::steady_clock::now();
  }

 private:
  std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
};

// A block of many megabytes is written once from start to end: large pages
// spare the system most of its page faults, which otherwise cost more than
// the encoding itself.
void adviseLargePages(std::string& block) {
  constexpr std::uintptr_t kLarge = 2u << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(block.data());
  const std::uintptr_t end = begin + block.capacity();
  const std::uintptr_t first = (begin + kLarge - 1) & ~(kLarge - 1);
  if (end > first + kLarge) ::madvise(reinterpret_cast<void*>(first), (end - first) & ~(kLarge - 1), MADV_HUGEPAGE);
}

}  // namespace

std::string AttachmentName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string BeginLine(const std::string& name) { return "begin 664 " + name + "\r\n"; }

void AppendLines(const unsigned char* data, std::size_t n, bool last, std::string& out) {
  using mailtext::UUChar;
  using mailtext::UUGroup;
  char line[1 + 60 + 2];
  std::size_t pos = 0;
  for (; n - pos >= kLineBytes; pos += kLineBytes) {
    const unsigned char* p = data + pos;
    char* o = line;
    *o++ = UUChar(kLineBytes);
    for (std::size_t i = 0; i < kLineBytes; i += 3, o += 4) UUGroup(p[i], p[i + 1], p[i + 2], o);
    *o++ = '\r';
    *o++ = '\n';
    out.append(line, sizeof line);
  }
  // The last data line, when bytes are left: the real byte count, then the
  // bytes padded with zero bytes up to a multiple of three, as strict
  // decoders want the unused bits zero. No line at all when the file ends on
  // a whole line (or is empty): a line counting 0 bytes is the closing one,
  // and a second would be an error to GNU uudecode.
  const std::size_t rest = n - pos;
  if (!last || rest == 0) return;
  unsigned char tail[kLineBytes + 2] = {};
  std::copy(data + pos, data + n, tail);
  std::size_t padded = rest;
  while (padded % 3 != 0) tail[padded++] = 0;
  char* o = line;
  *o++ = UUChar(static_cast<unsigned>(rest));
  for (std::size_t i = 0; i < padded; i += 3, o += 4) UUGroup(tail[i], tail[i + 1], tail[i + 2], o);
  *o++ = '\r';
  *o++ = '\n';
  out.append(line, static_cast<std::size_t>(o - line));
}

std::uint64_t BlockSize(const std::string& name, std::uint64_t length) {
  const std::uint64_t lastBytes = length % kLineBytes;
  const std::uint64_t lastLine = lastBytes == 0 ? 0 : 1 + (lastBytes + 2) / 3 * 4 + 2;
  return BeginLine(name).size() + length / kLineBytes * (1 + 60 + 2) + lastLine + std::string(kEndLines).size();
}

std::string UUEncodeFile(const std::string& path, const StatusFn& status) {
  std::string block;
  if (platform::Failure f = EncodeFile(path, block, status); f.failed()) RaiseFailure(f, "modUUEncode.UUEncodeFile");
  return block;
}

platform::Failure EncodeFile(const std::string& path, std::string& block, const StatusFn& status) {
  namespace fo = platform::fileops;
  block.clear();
  const std::string header = BeginLine(AttachmentName(path));
  if (const int injected = fo::InjectedFault("read", path)) return fo::SourceError(injected, path);
  fo::OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fo::SourceError(errno, path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fo::SourceError(errno, path);
  if (!S_ISREG(st.st_mode)) return fo::SourceError(EISDIR, path);
  const std::size_t length = static_cast<std::size_t>(st.st_size);

  if (status) status("Encoding Attachments... please wait");
  platform::DoEvents();

  // The block's exact size: full lines of a length character, 60 data
  // characters and CR LF; the last data line (0 to 44 bytes, padded to a
  // multiple of three); the closing lines. Sized once, written in place.
  const std::size_t fullLines = length / kLineBytes;
  const std::size_t lastBytes = length % kLineBytes;
  const std::size_t lastLine = 1 + (lastBytes + 2) / 3 * 4 + 2;
  block.reserve(header.size() + fullLines * (1 + 60 + 2) + lastLine + 8);
  block += header;
  adviseLargePages(block);
  // Read in large pieces; each piece is a whole number of lines.
  constexpr std::size_t kChunkLines = 1456;
  std::string chunk(kChunkLines * kLineBytes, '\0');
  auto* buf = reinterpret_cast<unsigned char*>(chunk.data());
  Pacer pacer;
  std::size_t remaining = length;
  for (;;) {
    const std::size_t want = std::min(remaining, chunk.size());
    std::size_t got = 0;
    int err = fo::ReadFull(fd.get(), buf, want, got);
    if (err == 0 && got != want) err = EIO;  // the file shrank meanwhile
    if (err != 0) {
      std::string().swap(block);
      return fo::SourceError(err, path);
    }
    remaining -= got;
    AppendLines(buf, got, remaining == 0, block);
    pacer.tick();
    if (remaining == 0) break;
  }
  block += "`\r\nend\r\n";
  return {};
}

}  // namespace modUUEncode
