#include "platform/ReplyReader.h"

namespace platform {

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

bool StartsWithCode(const std::string& s, std::size_t at, std::size_t end) {
  return end - at >= 3 && Digit(s[at]) && Digit(s[at + 1]) && Digit(s[at + 2]);
}

int CodeAt(const std::string& s, std::size_t at) {
  return (s[at] - '0') * 100 + (s[at + 1] - '0') * 10 + (s[at + 2] - '0');
}

// The line's content end: before its LF and an optional CR.
std::size_t ContentEnd(const std::string& s, std::size_t at, std::size_t next) {
  std::size_t e = next - 1;  // the LF
  if (e > at && s[e - 1] == '\r') --e;
  return e;
}

}  // namespace

std::string ReplyReader::MaxReplyText() { return std::to_string(kMaxReplyBytes >> 20) + " MiB"; }

bool ReplyReader::Take(Reply& reply) {
  for (;;) {
    const std::size_t lf = m_buffer.find('\n', m_scan);
    m_scanned += (lf == std::string::npos ? m_buffer.size() : lf + 1) - m_scan;
    if (lf == std::string::npos) {
      m_scan = m_buffer.size();
      Compact();
      return false;
    }
    const std::size_t at = m_lineStart;
    const std::size_t next = lf + 1;
    const std::size_t end = ContentEnd(m_buffer, at, next);
    m_lineStart = m_scan = next;
    if (m_lines != ReplyLines::SameCode) {
      // SMTP and POP3: the reply is every line from its first, whatever they
      // begin with.
      if (m_lines == ReplyLines::DashGoesOn && end - at >= 4 && m_buffer[at + 3] == '-') continue;
      m_code = StartsWithCode(m_buffer, m_begin, end) ? CodeAt(m_buffer, m_begin) : 0;
    } else if (!m_open) {
      const bool opens =
          StartsWithCode(m_buffer, at, end) && (end - at == 3 || m_buffer[at + 3] == ' ' || m_buffer[at + 3] == '-');
      if (!opens) {  // what cannot begin a reply is skipped
        m_begin = next;
        continue;
      }
      m_code = CodeAt(m_buffer, at);
      if (end - at > 3 && m_buffer[at + 3] == '-') {
        m_open = true;
        m_continuation.assign(m_buffer, at + 4, end - at - 4).append("\r\n");
        continue;
      }
    } else if (end - at >= 4 && m_buffer.compare(at, 3, m_buffer, m_begin, 3) == 0 && m_buffer[at + 3] == ' ') {
      m_open = false;
    } else {
      if (end - at >= 4 && m_buffer[at + 3] == '-' && StartsWithCode(m_buffer, at, end))
        m_continuation.append(m_buffer, at + 4, end - at - 4).append("\r\n");
      continue;
    }
    reply.code = m_code;
    reply.text.assign(m_buffer, m_begin, end - m_begin);
    reply.ending.assign(m_buffer, end, next - end);
    reply.continuation.swap(m_continuation);
    m_continuation.clear();
    m_begin = next;
    return true;
  }
}

// Drops what has been read whole once it is most of the buffer, so that
// keeping the front costs no more than reading it did.
void ReplyReader::Compact() {
  if (m_begin == 0 || m_begin < m_buffer.size() / 2) return;
  m_buffer.erase(0, m_begin);
  m_lineStart -= m_begin;
  m_scan -= m_begin;
  m_begin = 0;
}

void ReplyReader::Clear() {
  m_buffer.clear();
  m_begin = m_lineStart = m_scan = 0;
  m_open = false;
  m_code = 0;
  m_continuation.clear();
}

}  // namespace platform
