/*
 * Reads FTP control-connection replies without keeping any state: the standard wording for a reply
 * code, the server's own words joined and cut to a bounded length, a file size from a SIZE or 150
 * reply, and the data port of a PASV reply. Input that does not fit the expected shape gives an
 * empty string, -1, or a port of -1 with an error number and a reason.
 */
#include "ftp/FtpReplies.h"

#include <cctype>
#include <vector>

#include "platform/TextUtil.h"

namespace ftp {

// Only the listed codes have a text; any other code, such as 200 or 227, gives empty.
std::string FtpReplyText(int code) {
  switch (code) {
    case 120: return "Service ready in nnn minutes.";
    case 332: return "Need account for login.";
    case 350: return "Requested file action pending further information.";
    case 421: return "Service not available, closing control connection.";
    case 425: return "Can 't open data connection.";
    case 426: return "Connection closed; transfer aborted.";
    case 450: return "Requested file action not taken.";
    case 451: return "Requested action aborted: local error in processing.";
    case 452: return "Requested action not taken.";
    case 500: return "Syntax error, command unrecognized.";
    case 501: return "Syntax error in parameters or arguments.";
    case 502: return "Command not implemented.";
    case 503: return "Bad sequence of commands.";
    case 504: return "Command not implemented for that parameter.";
    case 530: return "Not logged in.";
    case 532: return "Need account for storing files.";
    case 550: return "Requested action not taken.";
    case 551: return "Requested action aborted: page type unknown.";
    case 552: return "Requested file action aborted.";
    case 553: return "Requested action not taken.";
    default: return "";
  }
}

// Drops each line's code and joins what is left, e.g. "211-Features:\r\n MDTM\r\n211 End" gives
// "Features: MDTM End". A line is still taken while the text is exactly at the limit, so the text
// may overrun it, and the cut below trims the excess.
std::string ReplyWords(const std::string& reply) {
  std::string words;
  size_t at = 0;
  while (at < reply.size() && words.size() <= kMaxReplyWords) {
    size_t end = reply.find('\n', at);
    if (end == std::string::npos) end = reply.size();
    std::string line = reply.substr(at, end - at);
    at = end + 1;
    // "ddd " or "ddd-" opens a line of the reply; other lines are its text.
    if (line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
        std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2])) &&
        (line[3] == ' ' || line[3] == '-'))
      line.erase(0, 4);
    else if (line.size() == 3 && std::isdigit(static_cast<unsigned char>(line[0]))) line.clear();
    // The \r of a CRLF ending and every other control byte become blanks, so the trim removes them
    // and no line break reaches the shown text.
    for (char& c : line)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    line = platform::TrimBlanks(line);
    if (line.empty()) continue;
    words += (words.empty() ? "" : " ") + line;
  }
  // Steps back over UTF-8 continuation bytes: if byte 300 continues a character that began at 299,
  // the cut falls at 299 and the whole character goes.
  if (words.size() > kMaxReplyWords) {
    // Cut where a character begins, never inside one.
    size_t cut = kMaxReplyWords;
    while (cut > 0 && (static_cast<unsigned char>(words[cut]) & 0xC0) == 0x80) --cut;
    words.resize(cut);
  }
  return words;
}

std::int64_t SizeInReply(const std::string& text, bool inParentheses) {
  if (!inParentheses) {
    // "213 <n>", maybe followed by blanks.
    if (text.size() < 5 || text.compare(0, 4, "213 ") != 0) return -1;
    size_t end = text.find_first_of(" \r\n", 4);
    return platform::DecimalCount(text.substr(4, end == std::string::npos ? std::string::npos : end - 4));
  }
  // Takes the last " bytes)" and the nearest "(" before it, so "(1234 bytes)" gives 1234 even when
  // the file name holds parentheses of its own.
  const size_t close = text.rfind(" bytes)");
  if (close == std::string::npos) return -1;
  const size_t open = text.rfind('(', close);
  if (open == std::string::npos) return -1;
  return platform::DecimalCount(text.substr(open + 1, close - open - 1));
}

PasvPort PasvPortInReply(const std::string& text) {
  auto refused = [](std::int32_t number, const std::string& why) {
    return PasvPort {-1, number, "The FTP server's reply to PASV gives no data port to connect to: " + why};
  };
  const size_t a = text.find('(');
  const size_t b = text.find(')', a == std::string::npos ? 0 : a);
  if (a == std::string::npos || b == std::string::npos) return refused(5, "it holds no address in parentheses");
  std::vector<int> fields;
  for (const std::string& raw : platform::SplitFields(text.substr(a + 1, b - a - 1), ',')) {
    // Blanks may stand around a number, never inside it.
    const size_t first = raw.find_first_not_of(' ');
    const size_t last = raw.find_last_not_of(' ');
    const std::string field = first == std::string::npos ? std::string() : raw.substr(first, last - first + 1);
    if (field.empty() || field.size() > 3 || field.find_first_not_of("0123456789") != std::string::npos)
      return refused(13, "\"" + raw.substr(0, 16) + "\" is not a number");
    // stoi cannot fail here: the field is one to three digits.
    fields.push_back(std::stoi(field));
  }
  if (fields.size() != 6) return refused(5, "it does not hold six numbers");
  for (int f : fields)
    if (f > 255) return refused(6, std::to_string(f) + " is above 255");
  // Only p1 and p2 make the port, e.g. (10,0,0,5,19,137) gives 19*256+137 = 4999; the four address
  // fields are checked but not returned.
  const int port = fields[4] * 256 + fields[5];
  if (port == 0) return refused(5, "it names port 0");
  return {port, 0, {}};
}

}  // namespace ftp
