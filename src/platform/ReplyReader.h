#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Replies of a line protocol's server (FTP, SMTP, POP3), taken whole as they
// arrive, by the one reader both the FTP client and the mail read with.
// Lines end at LF, with an optional CR before it.
namespace platform {

struct Reply {
  int code = 0;              // the three digits it begins with; 0 when it does not
  std::string text;          // the whole reply without its final line end
  std::string ending;        // that final line end ("\r\n" or "\n")
  std::string continuation;  // text after "ddd-" of each continuation line, each + CR LF
};

// How a reply of several lines closes.
enum class ReplyLines {
  // FTP: a first line "ddd-" opens it, and it closes at the line that
  // begins with the same code and a blank. Lines outside a reply that do not
  // begin with a code (and lone line ends) are skipped.
  SameCode,
  // SMTP: a line with "-" after its code goes on; any other line closes it.
  DashGoesOn,
  // POP3: each line is a reply.
  EachLine,
};

// Reads the replies of one connection as its bytes arrive. Each byte is
// looked at once, however the server cuts its replies into blocks: the
// reader remembers how far it has scanned and what the unfinished reply has
// said so far, so a reply that never closes costs work linear in its size.
// The reader holds what it is given; its owner ends the connection when
// TooLong says the unfinished reply has passed the bound.
class ReplyReader {
 public:
  // The longest unfinished reply a reader's owner lets it collect.
  static constexpr std::size_t kMaxReplyBytes = std::size_t {1} << 20;
  // The bound as a user reads it ("1 MiB").
  static std::string MaxReplyText();

  explicit ReplyReader(ReplyLines lines) : m_lines(lines) {}

  // The rule for the lines not yet scanned.
  void SetLines(ReplyLines lines) { m_lines = lines; }
  void Append(std::string_view block) { m_buffer.append(block); }
  // Takes the next whole reply; false while none is complete.
  bool Take(Reply& reply);
  // The continuation text (as in Reply) of the multi-line reply begun and
  // not yet closed (SameCode only); empty when none is open. Valid after
  // Take said false.
  const std::string& PartialContinuation() const { return m_continuation; }
  // The bytes held of what has not made a whole reply yet.
  std::size_t Pending() const { return m_buffer.size() - m_begin; }
  std::string_view PendingBytes() const { return std::string_view(m_buffer).substr(m_begin); }
  bool TooLong() const { return Pending() > kMaxReplyBytes; }
  // Every byte the reader has looked at, for those who check that it stays
  // linear.
  std::uint64_t BytesScanned() const { return m_scanned; }
  void Clear();

 private:
  void Compact();

  ReplyLines m_lines;
  std::string m_buffer;
  std::size_t m_begin = 0;      // where the unfinished reply (or skipped text) begins
  std::size_t m_lineStart = 0;  // where the line being scanned begins
  std::size_t m_scan = 0;       // how far the search for its LF has come
  bool m_open = false;          // a "ddd-" line began a reply that has not closed
  int m_code = 0;
  std::string m_continuation;
  std::uint64_t m_scanned = 0;
};

}  // namespace platform
