#include "ftp/FtpReplies.h"

#include <vector>

#include "platform/TextUtil.h"

namespace ftp {

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

bool StartsWithCode(const std::string& s, size_t at, size_t end) {
  return end - at >= 3 && Digit(s[at]) && Digit(s[at + 1]) && Digit(s[at + 2]);
}

// The end of the line at `at` (just past its LF), or npos when it has none yet.
size_t LineEnd(const std::string& s, size_t at) {
  size_t lf = s.find('\n', at);
  return lf == std::string::npos ? lf : lf + 1;
}

// The line's content end: before its LF and an optional CR.
size_t ContentEnd(const std::string& s, size_t at, size_t next) {
  size_t e = next - 1;  // the LF
  if (e > at && s[e - 1] == '\r') --e;
  return e;
}

}  // namespace

bool TakeFtpReply(std::string& buffer, FtpReply& reply) {
  // Skip what cannot begin a reply.
  size_t start = 0;
  for (;;) {
    size_t next = LineEnd(buffer, start);
    if (next == std::string::npos) break;
    size_t end = ContentEnd(buffer, start, next);
    bool opens = StartsWithCode(buffer, start, end) &&
                 (end - start == 3 || buffer[start + 3] == ' ' || buffer[start + 3] == '-');
    if (opens) break;
    start = next;
  }
  if (start > 0) buffer.erase(0, start);

  size_t next = LineEnd(buffer, 0);
  if (next == std::string::npos) return false;
  size_t end = ContentEnd(buffer, 0, next);
  const int code = (buffer[0] - '0') * 100 + (buffer[1] - '0') * 10 + (buffer[2] - '0');
  std::string continuation;
  if (end > 3 && buffer[3] == '-') {
    const std::string closing = buffer.substr(0, 3) + ' ';
    size_t at = 0;
    for (;;) {
      if (at + 4 <= end && buffer[at + 3] == '-' && StartsWithCode(buffer, at, end))
        continuation.append(buffer, at + 4, end - at - 4).append("\r\n");
      at = next;
      next = LineEnd(buffer, at);
      if (next == std::string::npos) return false;  // the closing line has not come yet
      end = ContentEnd(buffer, at, next);
      if (end - at >= 4 && buffer.compare(at, 4, closing) == 0) break;
    }
  }
  reply.code = code;
  reply.text.assign(buffer, 0, end);
  reply.continuation = std::move(continuation);
  buffer.erase(0, next);
  return true;
}

std::string PartialContinuation(const std::string& buffer) {
  std::string rest = buffer;
  FtpReply whole;
  if (TakeFtpReply(rest, whole)) return {};  // skips what cannot begin a reply
  std::string continuation;
  for (size_t at = 0;;) {
    const size_t next = LineEnd(rest, at);
    if (next == std::string::npos) break;
    const size_t end = ContentEnd(rest, at, next);
    if (end - at >= 4 && rest[at + 3] == '-' && StartsWithCode(rest, at, end))
      continuation.append(rest, at + 4, end - at - 4).append("\r\n");
    at = next;
  }
  return continuation;
}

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

std::int64_t SizeInReply(const std::string& text, bool inParentheses) {
  if (!inParentheses) {
    // "213 <n>", maybe followed by blanks.
    if (text.size() < 5 || text.compare(0, 4, "213 ") != 0) return -1;
    size_t end = text.find_first_of(" \r\n", 4);
    return platform::DecimalCount(text.substr(4, end == std::string::npos ? std::string::npos : end - 4));
  }
  const size_t close = text.rfind(" bytes)");
  if (close == std::string::npos) return -1;
  const size_t open = text.rfind('(', close);
  if (open == std::string::npos) return -1;
  return platform::DecimalCount(text.substr(open + 1, close - open - 1));
}

PasvPort PasvPortInReply(const std::string& text) {
  auto refused = [](std::int32_t number, const char* description) { return PasvPort {-1, number, description}; };
  const size_t a = text.find('(');
  const size_t b = text.find(')', a == std::string::npos ? 0 : a);
  if (a == std::string::npos || b == std::string::npos) return refused(5, "Invalid procedure call or argument");
  std::vector<int> fields;
  std::string field;
  for (char c : text.substr(a + 1, b - a - 1) + ",") {
    if (c == ',') {
      if (field.empty() || field.size() > 3) return refused(13, "Type mismatch");
      fields.push_back(std::stoi(field));
      field.clear();
    } else if (c >= '0' && c <= '9') {
      field += c;
    } else if (c != ' ') {
      return refused(13, "Type mismatch");
    }
  }
  if (fields.size() != 6) return refused(5, "Invalid procedure call or argument");
  for (int f : fields)
    if (f > 255) return refused(6, "Overflow");
  return {fields[4] * 256 + fields[5], 0, {}};
}

}  // namespace ftp
