#pragma once

#include <cstdint>
#include <string>

// Server replies on an FTP control connection, taken whole from the front of
// a receive buffer. A reply is one line "ddd text", or a first line "ddd-"
// and every line up to the one that begins with the same code and a blank.
// Lines end at LF, with an optional CR before it. Lines outside a reply that
// do not begin with a code (and lone line ends) are skipped.
namespace ftp {

struct FtpReply {
  int code = 0;
  std::string text;          // the whole reply without its final line end
  std::string continuation;  // text after "ddd-" of each continuation line, each + CR LF
};

// Removes the first whole reply from the front of buffer into reply; false
// (buffer unchanged but for skipped lines) while none is complete.
bool TakeFtpReply(std::string& buffer, FtpReply& reply);

// The continuation text (as in FtpReply) of a multi-line reply at the front
// of buffer whose closing line has not arrived yet; empty when the buffer
// holds no such reply.
std::string PartialContinuation(const std::string& buffer);

// The description of error 16000 + code: the standard text of the code, or
// empty for codes without one.
std::string FtpReplyText(int code);

// A size a reply gives: the number of a "213 <n>" reply to SIZE, or with
// `inParentheses` the "(<n> bytes)" of a 150 reply. -1 when it holds none.
std::int64_t SizeInReply(const std::string& text, bool inParentheses);

// The data port of a 227 reply to PASV, from "(h1,h2,h3,h4,p1,p2)": six
// fields of one to three digits, blanks between them allowed, none above
// 255. A reply it cannot read gives port -1 and the error it raises:
// 5 "Invalid procedure call or argument" (no parentheses, not six fields),
// 13 "Type mismatch" (a field empty, too long or not digits) or 6 "Overflow".
struct PasvPort {
  int port = -1;
  std::int32_t errorNumber = 0;
  std::string errorText;
};
PasvPort PasvPortInReply(const std::string& text);

}  // namespace ftp
