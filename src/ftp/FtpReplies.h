#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ReplyReader.h"

// Server replies on an FTP control connection, read by the reader the mail
// shares (platform/ReplyReader.h) by FTP's rule: a reply is one line
// "ddd text", or a first line "ddd-" and every line up to the one that
// begins with the same code and a blank.
namespace ftp {

using FtpReply = platform::Reply;

class FtpReplyReader : public platform::ReplyReader {
 public:
  FtpReplyReader() : ReplyReader(platform::ReplyLines::SameCode) {}
};

// The description of error 16000 + code: the standard text of the code, or
// empty for codes without one.
std::string FtpReplyText(int code);

// The server's own words in a reply: each line's text after its code, the
// lines joined by blanks, control characters made blanks, at most
// kMaxReplyWords bytes (a peer's text is shown, never trusted).
inline constexpr std::size_t kMaxReplyWords = 300;
std::string ReplyWords(const std::string& reply);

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
