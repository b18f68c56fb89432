#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Server replies on an FTP control connection, taken whole as they arrive. A reply is one line "ddd text", or a first line "ddd-"
// and every line up to the one that begins with the same code and a blank.
// Lines end at LF, with an optional CR before it. Lines outside a reply that
// do not begin with a code (and lone line ends) are skipped.
namespace ftp {

struct FtpReply {
  int code = 0;
  std::string text;          // the whole reply without its final line end
  std::string continuation;  // text after "ddd-" of each continuation line, each + CR LF
};

// Reads the replies of one control connection as its bytes arrive. Each
// byte is looked at once, however the server cuts its replies into blocks:
// the reader remembers how far it has scanned and what the unfinished reply
// has said so far, so a reply that never closes costs work linear in its
// size.
class FtpReplyReader {
 public:
  void Append(std::string_view block) { m_buffer.append(block); }
  // Takes the next whole reply; false while none is complete.
  bool Take(FtpReply& reply);
  // The continuation text (as in FtpReply) of the multi-line reply begun
  // and not yet closed; empty when none is open. Valid after Take said false.
  const std::string& PartialContinuation() const { return m_continuation; }
  // The bytes held of what has not made a whole reply yet.
  size_t Pending() const { return m_buffer.size() - m_begin; }
  // Every byte the reader has looked at, for those who check that it stays
  // linear.
  std::uint64_t BytesScanned() const { return m_scanned; }
  void Clear();

 private:
  void Compact();

  std::string m_buffer;
  size_t m_begin = 0;      // where the unfinished reply (or skipped text) begins
  size_t m_lineStart = 0;  // where the line being scanned begins
  size_t m_scan = 0;       // how far the search for its LF has come
  bool m_open = false;     // a "ddd-" line began a reply that has not closed
  int m_code = 0;
  std::string m_continuation;
  std::uint64_t m_scanned = 0;
};

// The description of error 16000 + code: the standard text of the code, or
// empty for codes without one.
std::string FtpReplyText(int code);

// A size a reply gives: the number of a "213 <n>" reply to SIZE, or with
// `inParentheses` the "(<n> bytes)" of a 150 reply. -1 when it holds none.
std::int64_t SizeInReply(const std::string& text, bool inParentheses);

// The data port of a 227 reply to PASV, from "(h1,h2,h3,h4,p1,p2)": six
// fields of one to three digits, blanks around them allowed but not inside,
// none above 255, and a port other than 0. A reply it cannot read gives port
// -1, an error number (5 no parentheses, not six fields or port 0; 13 a field
// empty, too long or not digits; 6 a field above 255) and a text in plain
// words that says why.
struct PasvPort {
  int port = -1;
  std::int32_t errorNumber = 0;
  std::string errorText;
};
PasvPort PasvPortInReply(const std::string& text);

}  // namespace ftp
