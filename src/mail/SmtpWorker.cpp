#include "mail/SmtpWorker.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mail/MailText.h"
#include "mail/modUUEncode.h"
#include "platform/Checkpoint.h"
#include "platform/FileOps.h"
#include "platform/SourceStamp.h"

// An event names only the fields it carries; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace mail {
namespace {

constexpr const char* kCrLf = "\r\n";
// What is sent at a time once a block is encoded.
constexpr std::size_t kSendBytes = 256 * 1024;

// The bytes an encoding gives, counted instead of kept: what the message
// will be is measured by the very code that makes it.
struct ByteCount {
  std::uint64_t bytes = 0;
  ByteCount& operator+=(char) {
    ++bytes;
    return *this;
  }
  ByteCount& operator+=(const char* text) {
    bytes += std::strlen(text);
    return *this;
  }
};

// The lines of `in` (each ended by CR LF) as quoted-printable: bytes other
// than printable ASCII, "=" and a blank ending a line as "=XX", no line over
// 76 characters (a soft break "=" ends the longer ones), so a line of any
// length decodes whole. `Out` is a std::string or a ByteCount.
template <class Out>
void appendQuotedPrintable(std::string_view in, Out& out) {
  static const char* hex = "0123456789ABCDEF";
  std::size_t pos = 0;
  while (pos < in.size()) {
    std::size_t eol = in.find(kCrLf, pos);
    const bool ended = eol != std::string_view::npos;
    if (!ended) eol = in.size();
    std::size_t column = 0;
    for (std::size_t i = pos; i < eol; ++i) {
      const auto c = static_cast<unsigned char>(in[i]);
      const bool plain = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && i + 1 < eol);
      const std::size_t width = plain ? 1 : 3;
      if (column + width > 75) {
        out += "=\r\n";
        column = 0;
      }
      if (plain) {
        out += static_cast<char>(c);
      } else {
        out += '=';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
      column += width;
    }
    if (ended) out += kCrLf;
    pos = ended ? eol + 2 : eol;
  }
}

// The size of `lines` in the message: as they are, or quoted-printable.
std::uint64_t encodedSize(std::string_view lines, bool quotedPrintable) {
  if (!quotedPrintable) return lines.size();
  ByteCount count;
  appendQuotedPrintable(lines, count);
  return count.bytes;
}

// Whether a line of the CR LF lines is longer than a mail line may be sent
// as it is (998 bytes without its CR LF).
bool hasOverlongLine(std::string_view text) {
  constexpr std::size_t kMostLineBytes = 998;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t eol = text.find(kCrLf, pos);
    if (eol == std::string_view::npos) eol = text.size();
    if (eol - pos > kMostLineBytes) return true;
    pos = eol + 2;
  }
  return false;
}

// What ends an attachment's block: its closing lines and a blank line.
std::string closingLines() { return std::string(modUUEncode::kEndLines) + kCrLf; }

enum class ReadEnd { Whole, Short, Stopped };

// Reads the open file `fd` of `length` bytes a block at a time and hands the
// UU lines of each block to `take`, which returns false to stop. `read` says
// how many bytes came; Short where a read failed or the file ended early.
template <class Take>
ReadEnd readUULines(int fd, std::uint64_t length, std::uint64_t& read, Take&& take) {
  std::vector<unsigned char> buf(SmtpWorker::kBlockBytes);
  std::string lines;
  read = 0;
  while (read < length) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - read, buf.size()));
    std::size_t got = 0;
    if (platform::fileops::ReadFull(fd, buf.data(), want, got) != 0 || got != want) return ReadEnd::Short;
    read += got;
    lines.clear();
    modUUEncode::AppendLines(buf.data(), got, read == length, lines);
    if (!take(std::string_view(lines))) return ReadEnd::Stopped;
  }
  return ReadEnd::Whole;
}

// Appends `in` with a "." before every line that begins with one, so the
// server's end of the data cannot cut the message; `lineStart` carries
// whether the next byte begins a line from one piece to the next.
void appendDotStuffed(std::string_view in, std::string& out, bool& lineStart) {
  for (char c : in) {
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = c == '\n';
  }
}

}  // namespace

int ReplyCode(const std::string& reply) {
  auto digit = [&](size_t i) { return reply[i] >= '0' && reply[i] <= '9'; };
  if (reply.size() < 3 || !digit(0) || !digit(1) || !digit(2)) return 0;
  if (reply.size() > 3 && std::string_view(" -\r\n").find(reply[3]) == std::string_view::npos) return 0;
  return (reply[0] - '0') * 100 + (reply[1] - '0') * 10 + (reply[2] - '0');
}

SmtpWorker::SmtpWorker(SmtpJob job, Post post) : m_job(std::move(job)), m_post(std::move(post)) {
  m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_stopFd < 0) throw std::system_error(errno, std::generic_category(), "the mail's stop signal");
  m_thread = std::thread([this] { run(); });
}

SmtpWorker::~SmtpWorker() {
  Stop();
  if (m_thread.joinable()) m_thread.join();
  closeSocket();
  ::close(m_stopFd);
}

void SmtpWorker::Stop() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(m_stopFd, &one, sizeof one);
}

// The user's hold of the mail, asked before each command and each block of
// the message. The server is not listened to meanwhile: one that drops the
// idle connection is found out at the next send, as any dropped connection.
bool SmtpWorker::holdPoint() {
  if (m_job.hold && m_job.hold->Held()) {
    tell({.kind = SmtpEvent::Kind::Held});
    m_job.hold->Pass([this] { return stopAsked(); });
    if (stopAsked()) return false;
    tell({.kind = SmtpEvent::Kind::Resumed});
  }
  return !stopAsked();
}

bool SmtpWorker::measure(const std::string& transferHeader, bool quotedPrintable, std::uint64_t& size) {
  namespace fo = platform::fileops;
  size = m_job.head.size() + transferHeader.size() + 2 + encodedSize(m_job.text, quotedPrintable);
  m_measured.clear();
  for (std::size_t i = 0; i < m_job.attachments.size(); ++i) {
    if (m_skipped.count(i)) continue;
    const std::string& path = m_job.attachments[i];
    // One that cannot be read now is left out when it is sent, or, read
    // then after all, makes the mail start again.
    fo::OwnedFd fd(fo::InjectedFault("read", path) ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const platform::SourceStamp stamp = platform::SourceStamp::Of(st);
    const std::string name = modUUEncode::AttachmentName(path);
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (!quotedPrintable) {
      size += modUUEncode::BlockSize(name, length) + 2;  // and the blank line after it
    } else {
      // Quoted-printable grows with the bytes it meets, so the lines are
      // made and counted as they will be sent, a block at a time.
      std::uint64_t read = 0;
      size += encodedSize(modUUEncode::BeginLine(name), true) +
              encodedSize(closingLines(), true);
      const ReadEnd end = readUULines(fd.get(), length, read, [&](std::string_view lines) {
        size += encodedSize(lines, true);
        return !stopAsked();
      });
      if (end == ReadEnd::Stopped) return false;
    }
    m_measured.emplace(i, stamp);
  }
  return true;
}

void SmtpWorker::tell(SmtpEvent e) { m_post(std::move(e)); }

void SmtpWorker::status(const std::string& text, bool copied) {
  tell({.kind = SmtpEvent::Kind::Status, .text = text, .copied = copied});
}

void SmtpWorker::run() {
  for (;;) {
    const End end = session();
    closeSocket();
    if (end != End::Again || stopAsked()) break;
    tell({.kind = SmtpEvent::Kind::RunStatus,
          .text = "An attachment changed while it was read: sending the mail again"});
  }
  tell({.kind = SmtpEvent::Kind::Ended});
}

bool SmtpWorker::stopAsked() const {
  pollfd fd {m_stopFd, POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0;
}

void SmtpWorker::closeSocket() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

std::string SmtpWorker::closedReason() const {
  std::string reason = m_messageOut ? m_job.server + " closed the connection after the message was sent"
                                    : m_job.server + " closed the connection before its reply to " +
                                          (m_step.empty() ? std::string("the greeting") : m_step);
  if (m_socketError != 0) reason += std::string(": ") + std::strerror(m_socketError);
  return reason;
}

SmtpWorker::End SmtpWorker::failed(const std::string& reason, bool copied) {
  tell({.kind = SmtpEvent::Kind::Failed, .text = reason, .copied = copied});
  return End::Failed;
}

SmtpWorker::End SmtpWorker::refused(const std::string& step, const std::string& reply, bool copied) {
  tell({.kind = SmtpEvent::Kind::Refused, .copied = copied, .step = step, .reply = reply});
  quit();
  return End::Failed;
}

// Ends the session as the server expects, also after a refusal: QUIT, and
// its reply waited for a bounded time (a server that keeps silent or talks
// on is left when the time is up).
void SmtpWorker::quit() {
  if (m_fd < 0) return;
  // Held, it waits to say QUIT too; a stop then drops the connection.
  if (m_job.hold && m_job.hold->Held() && !holdPoint()) return closeSocket();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_job.quitWaitMs);
  auto left = [&] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, ms.count()));
  };
  std::string line = std::string("QUIT") + kCrLf;
  std::size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = ::send(m_fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return closeSocket();
    pollfd fds[2] = {{m_fd, POLLOUT, 0}, {m_stopFd, POLLIN, 0}};
    if (::poll(fds, 2, left()) <= 0 || fds[1].revents) return closeSocket();
  }
  // The reply is taken only to know the server has ended: whatever it says.
  // What came before it answered an earlier command.
  m_in.Clear();
  char buf[4096];
  while (m_in.PendingBytes().find('\n') == std::string_view::npos && m_in.Pending() < 4096) {
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    if (::poll(fds, 2, left()) <= 0 || fds[1].revents) break;
    const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    if (n > 0) m_in.Append(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  closeSocket();
}

SmtpWorker::End SmtpWorker::connect() {
  addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(m_job.port);
  if (const int rc = ::getaddrinfo(m_job.server.c_str(), port.c_str(), &hints, &found); rc != 0) {
    const std::string why = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    return failed("Could not connect to " + m_job.server + ": " + why, false);
  }
  int err = 0;
  for (addrinfo* a = found; a && m_fd < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        err = errno;
        ::close(fd);
        continue;
      }
      pollfd fds[2] = {{fd, POLLOUT, 0}, {m_stopFd, POLLIN, 0}};
      while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
      }
      if (fds[1].revents) {
        ::close(fd);
        ::freeaddrinfo(found);
        return End::Stopped;
      }
      socklen_t len = sizeof err;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      if (err != 0) {
        ::close(fd);
        continue;
      }
    }
    m_fd = fd;
  }
  ::freeaddrinfo(found);
  if (m_fd < 0)
    return failed("Could not connect to " + m_job.server + ": " + std::strerror(err ? err : ECONNREFUSED), false);
  return End::Sent;
}

bool SmtpWorker::sendAll(const char* data, std::size_t n) {
  auto lastTold = std::chrono::steady_clock::now();
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::send(m_fd, data + done, n - done, MSG_NOSIGNAL);
    if (r > 0) {
      done += static_cast<std::size_t>(r);
      // A server that takes the data slowly is still alive.
      const auto now = std::chrono::steady_clock::now();
      if (now - lastTold > std::chrono::milliseconds(20)) {
        tell({.kind = SmtpEvent::Kind::Taken});
        lastTold = now;
      }
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      m_socketError = errno;
      // A server that refuses the message midway says why before it closes.
      std::string reply;
      if (!m_messageOut) {
        char buf[4096];
        const ssize_t got = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (got > 0) m_in.Append(std::string_view(buf, static_cast<std::size_t>(got)));
        const std::string_view held = m_in.PendingBytes();
        if (held.find('\n') != std::string_view::npos && ReplyCode(std::string(held.substr(0, 4))) >= 400) {
          tell({.kind = SmtpEvent::Kind::Refused,
                .copied = true,
                .step = m_step,
                .reply = std::string(held.substr(0, 1024))});
          return false;
        }
      }
      failed(closedReason(), true);
      return false;
    }
    pollfd fds[2] = {{m_fd, POLLOUT, 0}, {m_stopFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      failed(closedReason(), true);
      return false;
    }
    if (fds[1].revents) return false;
  }
  tell({.kind = SmtpEvent::Kind::Taken});
  return true;
}

bool SmtpWorker::readReply(std::string& reply) {
  char buf[64 * 1024];
  for (;;) {
    // "250-..." goes on; "250 ...", "250" and anything else ends the reply.
    // Only the lines that came since the last look are scanned.
    platform::Reply whole;
    if (m_in.Take(whole)) {
      reply = whole.text + whole.ending;
      tell({.kind = SmtpEvent::Kind::Replied});
      return true;
    }
    const std::string step = m_step.empty() ? std::string("the greeting") : m_step;
    if (m_in.TooLong()) {
      failed(
          "The reply of " + m_job.server + " to " + step + " is longer than " + platform::ReplyReader::MaxReplyText(),
          !m_step.empty());
      return false;
    }
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      failed(closedReason(), !m_step.empty());
      return false;
    }
    if (fds[1].revents) return false;
    const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
    if (n > 0) {
      m_in.Append(std::string_view(buf, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n < 0) m_socketError = errno;
    failed(closedReason(), !m_step.empty());
    return false;
  }
}

bool SmtpWorker::command(const std::string& step, const std::string& line, SmtpEvent::WaitKind wait,
                         std::string& reply) {
  if (!holdPoint()) return false;
  m_step = step;
  tell({.kind = SmtpEvent::Kind::Wait, .step = step, .wait = wait});
  return sendAll(line) && readReply(reply);
}

SmtpWorker::End SmtpWorker::session() {
  using W = SmtpEvent::WaitKind;
  m_in.Clear();
  m_messageOut = false;
  m_socketError = 0;
  m_step.clear();
  m_sent = 0;
  // A stop asked for ends every wait below; each failure has been told.
  auto ended = [this] { return stopAsked() ? End::Stopped : End::Failed; };
  tell({.kind = SmtpEvent::Kind::Wait, .step = "", .wait = W::Connect});
  if (const End e = connect(); e != End::Sent) return e;
  tell({.kind = SmtpEvent::Kind::Connected});
  status("Connected", true);
  tell({.kind = SmtpEvent::Kind::Wait, .step = "", .wait = W::Greeting});
  std::string reply;
  if (!readReply(reply)) return ended();
  if (ReplyCode(reply) != 220) return refused("Session", reply, false);

  // EHLO first; a server that does not know it is greeted with HELO, unless
  // the mail must log in, which only EHLO offers.
  status("Receiving Welcome Message", true);
  Extensions ext;
  sockaddr_storage local {};
  socklen_t localLength = sizeof local;
  if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) localLength = 0;
  const std::string hello = mailtext::GreetingName(
      m_job.helloName, localLength ? reinterpret_cast<const sockaddr*>(&local) : nullptr, localLength);
  if (!command("EHLO", "EHLO " + hello + kCrLf, W::Shown, reply)) return ended();
  const int helloCode = ReplyCode(reply);
  if (helloCode == 250) {
    ext.offered = true;
    std::size_t pos = 0;
    while (pos < reply.size()) {
      std::size_t nl = reply.find('\n', pos);
      if (nl == std::string::npos) nl = reply.size();
      std::string line = reply.substr(pos, nl - pos);
      pos = nl + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() < 4) continue;
      std::string word = line.substr(4);
      std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::toupper(c); });
      if (word == "8BITMIME") ext.eightBitMime = true;
      if (word == "SIZE" || word.rfind("SIZE ", 0) == 0) {
        ext.sizeOffered = true;
        std::uint64_t n = 0;
        for (std::size_t i = 5; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i)
          n = std::min<std::uint64_t>(n * 10 + static_cast<std::uint64_t>(word[i] - '0'), UINT64_MAX / 20);
        ext.size = n;
      }
    }
  } else if (helloCode >= 500 && helloCode < 600 && !m_job.auth) {
    if (!command("HELO", "HELO " + hello + kCrLf, W::Shown, reply)) return ended();
    if (ReplyCode(reply) != 250) return refused("HELO", reply, true);
  } else {
    return refused("EHLO", reply, true);
  }
  if (m_job.auth) {
    struct {
      const char* step;
      const char* text;
      std::string line;
      int expected;
    } steps[] = {{"AUTH LOGIN", "Requesting Authentication", std::string("AUTH LOGIN") + kCrLf, 334},
                 {"The user name", "Sending Encoded Username", m_job.userLine + kCrLf, 334},
                 {"The password", "Sending Encoded Username", m_job.passwordLine + kCrLf, 235}};
    for (const auto& s : steps) {
      status(s.text, true);
      if (!command(s.step, s.line, W::Shown, reply)) return ended();
      if (ReplyCode(reply) != s.expected) return refused(s.step, reply, true);
    }
    status("AUTH OK", true);
  }

  // 8-bit text goes as it is only to a server that takes it; to any other
  // it is quoted-printable, which keeps the UU lines readable. A line of the
  // text too long to go as it is goes quoted-printable too, where soft line
  // breaks keep it one line.
  const bool quoted = (m_job.eightBit && !ext.eightBitMime) || hasOverlongLine(m_job.text);
  const std::string transfer = std::string("Content-Transfer-Encoding: ") +
                               (quoted            ? "quoted-printable"
                                : m_job.eightBit ? "8bit"
                                                  : "7bit") +
                               kCrLf;
  std::uint64_t size = 0;
  if (!measure(transfer, quoted, size)) return ended();
  m_total = static_cast<std::int64_t>(size);
  if (ext.sizeOffered && ext.size > 0 && size > ext.size) {
    failed("Mail not sent: the message of " + std::to_string(size) + " bytes is larger than the " +
               std::to_string(ext.size) + " bytes " + m_job.server + " accepts",
           true);
    quit();
    return End::Failed;
  }
  std::string mailFrom = "MAIL FROM:<" + m_job.from + ">";
  if (ext.sizeOffered) mailFrom += " SIZE=" + std::to_string(size);
  if (m_job.eightBit && !quoted) mailFrom += " BODY=8BITMIME";
  status("Sending Mail FROM", false);
  if (!command("MAIL FROM", mailFrom + kCrLf, W::Hidden, reply)) return ended();
  if (ReplyCode(reply) != 250) return refused("MAIL FROM", reply, true);
  status("Sending Mail TO", true);
  if (!command("RCPT TO", "RCPT TO:<" + m_job.to + ">" + kCrLf, W::Hidden, reply)) return ended();
  if (const int code = ReplyCode(reply); code != 250 && code != 251) return refused("RCPT TO", reply, true);
  status("Sending Email Data", false);
  if (!command("DATA", std::string("DATA") + kCrLf, W::Hidden, reply)) return ended();
  if (ReplyCode(reply) != 354) return refused("DATA", reply, true);
  status("Sending Mail . . .", true);
  status("Sending Attachment", true);

  if (const End e = streamMessage(transfer, quoted); e != End::Sent) return e == End::Stopped ? ended() : e;
  if (!readReply(reply)) return ended();
  if (ReplyCode(reply) != 250) return refused("The message", reply, true);
  tell({.kind = SmtpEvent::Kind::Accepted});
  quit();
  return End::Sent;
}

bool SmtpWorker::flush(std::string& out, bool force) {
  if (out.empty() || (!force && out.size() < kSendBytes)) return true;
  if (!holdPoint() || !sendAll(out)) return false;
  m_sent += static_cast<std::int64_t>(out.size());
  tell({.kind = SmtpEvent::Kind::Progress, .done = m_sent, .total = std::max(m_sent, m_total)});
  out.clear();
  return true;
}

SmtpWorker::End SmtpWorker::streamMessage(const std::string& transferHeader, bool quotedPrintable) {
  m_step = "the message";
  tell({.kind = SmtpEvent::Kind::Wait, .step = m_step, .wait = SmtpEvent::WaitKind::Streaming});
  std::string out;
  out.reserve(kSendBytes * 2);
  bool lineStart = true;
  appendDotStuffed(m_job.head + transferHeader + kCrLf, out, lineStart);
  std::string text;
  if (quotedPrintable) appendQuotedPrintable(m_job.text, text);
  appendDotStuffed(quotedPrintable ? text : m_job.text, out, lineStart);
  for (std::size_t i = 0; i < m_job.attachments.size(); ++i) {
    if (m_skipped.count(i)) continue;
    if (const End e = streamAttachment(i, quotedPrintable, out, lineStart); e != End::Sent) return e;
  }
  // A mail that was to carry files and can carry none of them is no
  // delivery: the connection goes without the end of the data.
  if (!m_job.attachments.empty() && m_skipped.size() == m_job.attachments.size()) {
    platform::Failure f = m_lastLeftOut;
    f.what = "Could not read the attachment: " + f.path + " (" + f.Numbered() + ")";
    tell({.kind = SmtpEvent::Kind::Failed, .text = f.what, .copied = true, .failure = f});
    return End::Failed;
  }
  // The end of the data: the CR LF that ends the last line belongs to it.
  out += lineStart ? std::string(".") + kCrLf : std::string(kCrLf) + "." + kCrLf;
  if (!flush(out, true)) return End::Stopped;
  m_messageOut = true;
  tell({.kind = SmtpEvent::Kind::MessageSent});
  m_step = "The message";
  tell({.kind = SmtpEvent::Kind::Wait, .step = m_step, .wait = SmtpEvent::WaitKind::FinalReply});
  return End::Sent;
}

SmtpWorker::End SmtpWorker::streamAttachment(std::size_t index, bool quotedPrintable, std::string& out,
                                             bool& lineStart) {
  namespace fo = platform::fileops;
  const std::string& path = m_job.attachments[index];
  const auto measured = m_measured.find(index);
  // One that cannot be read is left out: the message is then smaller than
  // SIZE= told, which no server refuses.
  const auto leaveOut = [&](platform::Failure f) {
    m_skipped.insert(index);
    m_lastLeftOut = f;
    tell({.kind = SmtpEvent::Kind::LeftOut, .failure = std::move(f)});
    return End::Sent;
  };
  // What was sent of a file that changed meanwhile is no state the file
  // ever had: the connection goes without the end of the data, so the
  // server drops the message, and the mail starts again, the file read
  // (and measured) once more; a file that changes again is left out.
  const auto changed = [&] {
    if (m_readAgain.count(index)) {
      m_skipped.insert(index);
      m_lastLeftOut = platform::fileops::ChangedWhileRead(path);
      tell({.kind = SmtpEvent::Kind::LeftOut, .failure = m_lastLeftOut});
    } else {
      m_readAgain.insert(index);
    }
    return End::Again;
  };
  if (const int injected = fo::InjectedFault("read", path)) return leaveOut(fo::SourceError(injected, path));
  fo::OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return leaveOut(fo::SourceError(errno, path));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return leaveOut(fo::SourceError(errno, path));
  if (!S_ISREG(st.st_mode)) return leaveOut(fo::SourceError(EISDIR, path));
  const platform::SourceStamp stamp = platform::SourceStamp::Of(st);
  // SIZE= told the file as it was measured: a file not measured, another
  // one, or this one changed since, would make the message larger.
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (measured == m_measured.end() || !measured->second.Unchanged(st, length)) return changed();
  tell({.kind = SmtpEvent::Kind::RunStatus, .text = "Encoding Attachments... please wait"});

  const auto put = [&](std::string_view lines) {
    if (!quotedPrintable) return appendDotStuffed(lines, out, lineStart);
    std::string quoted;
    appendQuotedPrintable(lines, quoted);
    appendDotStuffed(quoted, out, lineStart);
  };
  put(modUUEncode::BeginLine(modUUEncode::AttachmentName(path)));
  std::uint64_t read = 0;
  const ReadEnd end = readUULines(fd.get(), length, read, [&](std::string_view lines) {
    put(lines);
    platform::Checkpoint("mail-read");
    return flush(out, false);
  });
  if (end == ReadEnd::Stopped) return End::Stopped;
  if (end == ReadEnd::Short || !stamp.UnchangedAt(fd.get(), read)) return changed();
  put(closingLines());
  return End::Sent;
}

}  // namespace mail
