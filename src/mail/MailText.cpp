/*
 * Text helpers for composing and checking mail, with no shared state: Latin-1 and UTF-8
 * conversion, base64 and a line-by-line UU encoding, encoded or folded headers, address and domain
 * checks, the SMTP greeting name, body lines and the date header. The header encoders build on
 * Base64EncodeString and strip the CRLF it appends. The address checks share SplitAt and
 * AllDigits.
 */
#include "mail/MailText.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <QList>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "foundation/Paths.h"
#include "platform/TextUtil.h"

namespace mailtext {
namespace {

// The 64 base64 digits, then '=' at index 64, which DecodeBase64String reads as the end of a
// group.
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

unsigned U(char c) { return static_cast<unsigned char>(c); }

bool AllDigits(const std::string& s) {
  // The nine-digit cap keeps the later std::stol calls in range; empty parts fail.
  return !s.empty() && s.size() <= 9 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Always gives at least one part: "" gives one empty part, and "a..b" split at '.' gives "a", "",
// "b".
std::vector<std::string> SplitAt(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// Strips spaces only, not tabs or line breaks.
std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

std::string ToLatin1(const std::string& utf8) {
  // Code points up to 0xFF become single bytes and any other becomes '?', so "é" gives byte 0xE9
  // and "€" gives '?'.
  const QList<uint> codes = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toUcs4();
  std::string out;
  out.reserve(static_cast<std::size_t>(codes.size()));
  for (uint c : codes) out += c <= 0xFF ? static_cast<char>(c) : '?';
  return out;
}

std::string FromLatin1(const std::string& latin1) {
  return QString::fromLatin1(latin1.data(), static_cast<qsizetype>(latin1.size())).toStdString();
}

// The caller's buffer is padded with NULs to a multiple of three only after encoding, so 5 bytes
// grow to 6 and the returned text does not include the padding.
std::string Base64EncodeBytes(std::string& bytes) {
  std::string out = modGeneral::Base64Encode(bytes, 76) + "\r\n";
  bytes.append((3 - bytes.size() % 3) % 3, '\0');
  return out;
}

std::string Base64EncodeString(const std::string& bytes) {
  // Empty input gives no text, not a bare CRLF. A copy is encoded so the caller's string is not
  // padded.
  if (bytes.empty()) return {};
  std::string copy = bytes;
  return Base64EncodeBytes(copy);
}

std::string DecodeBase64String(const std::string& text) {
  const std::string alphabet(kBase64);
  std::string out;
  // Any byte outside the alphabet, a line break included, makes the whole result empty.
  for (std::size_t i = 0; i < text.size(); i += 4) {
    unsigned v[4] = {0, 0, 0, 0};
    int count = 4;
    for (int k = 0; k < 4; ++k) {
      if (i + k >= text.size()) continue;  // past the end: value 0
      const auto at = alphabet.find(text[i + k]);
      if (at == std::string::npos) return {};
      // At '=' the group stops, and k characters give k-1 bytes: "QUI=" stops at k=3 and gives
      // "AB". A final group cut short without '=' keeps count 4 and gives three bytes.
      if (at == 64) {
        count = k;
        break;
      }
      v[k] = static_cast<unsigned>(at);
    }
    const char b[3] = {static_cast<char>(((v[0] << 2) | ((v[1] >> 4) & 3)) & 0xFF),
                       static_cast<char>((((v[1] & 15) << 4) | ((v[2] >> 2) & 15)) & 0xFF),
                       static_cast<char>((((v[2] & 3) << 6) + v[3]) & 0xFF)};
    for (int k = 0; k < count - 1; ++k) out += b[k];
  }
  return out;
}

std::string UUEncodeLine(const std::string& bytes) {
  // Input longer than 63 bytes gives an empty string.
  if (bytes.size() > 63) return {};
  std::string out(1, UUChar(static_cast<unsigned>(bytes.size())));
  std::size_t last = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    char group[4];
    UUGroup(U(bytes[i]), n > 1 ? U(bytes[i + 1]) : 0, n > 2 ? U(bytes[i + 2]) : 0, group);
    // A full group takes four characters and a final group of n bytes takes n+1. The '=' below
    // brings it to four, so 5 bytes give 1+4+3+1 = 9 characters.
    out.append(group, n == 3 ? 4 : n + 1);
    last = n;
  }
  if (last == 1) out += "==";
  if (last == 2) out += "=";
  return out;
}

std::string EncodeHeaderText(const std::string& latin1, bool quote) {
  // Control bytes still count as plain; only bytes above 126 force encoding.
  const bool plain = std::none_of(latin1.begin(), latin1.end(), [](char c) { return U(c) > 126; });
  if (plain) {
    if (!quote) return latin1;
    std::string out = "\"";
    for (char c : latin1) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    return out + "\"";
  }
  std::string out;
  // Each 42-byte slice becomes one 56-character base64 word, 73 characters with its frame. Later
  // words go on tab-begun continuation lines, so 100 bytes give words of 42, 42 and 16 bytes.
  // Quoting does not apply here.
  for (std::size_t i = 0; i < latin1.size(); i += 42) {
    std::string word = Base64EncodeString(latin1.substr(i, 42));
    word.resize(word.size() - 2);
    out += "=?ISO-8859-1?B?" + word + "?=";
    if (i + 42 < latin1.size()) out += "\r\n\t";
  }
  return out;
}

std::string ValidUtf8(const std::string& text) {
  const QByteArray bytes = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string FoldedHeader(const std::string& name, const std::string& utf8) {
  constexpr std::size_t kLine = 78;
  const std::string value = ValidUtf8(utf8);
  const std::string head = name + ":";
  const bool printable = std::all_of(value.begin(), value.end(), [](char c) { return U(c) >= 32 && U(c) <= 126; });
  // Splitting at single spaces and rejoining must give the value back, hence no doubled, leading
  // or trailing spaces. Text holding "=?" could be read as an encoded word.
  const bool foldable = printable && value.find("=?") == std::string::npos && value.find("  ") == std::string::npos &&
                        (value.empty() || (value.front() != ' ' && value.back() != ' '));
  if (foldable) {
    const auto words = SplitAt(value, ' ');
    std::string out = head;
    std::size_t lineLength = out.size();
    bool fits = true;
    for (const std::string& word : words) {
      // A break never comes before the first word after the name. If one word alone makes a line
      // longer than 78, fits is cleared and the value is encoded instead.
      if (lineLength + 1 + word.size() > kLine && lineLength > head.size()) {
        out += "\r\n";
        lineLength = 0;
      }
      out += " " + word;
      lineLength += 1 + word.size();
      if (lineLength > kLine) fits = false;
    }
    if (fits) return out;
  }
  // Encoded words: 39 bytes give 52 base64 characters, 64 with the frame,
  // so even the first line with its name stays within 76.
  constexpr std::size_t kChunk = 39;
  std::string out = head;
  std::size_t start = 0;
  while (start < value.size()) {
    std::size_t end = std::min(value.size(), start + kChunk);
    // Back off to the start of a character: continuation bytes are 10xxxxxx.
    while (end < value.size() && end > start + 1 && (U(value[end]) & 0xC0) == 0x80) --end;
    // Because of the guard end > start + 1, each word takes at least one byte, so the loop always
    // advances.
    std::string word = Base64EncodeString(value.substr(start, end - start));
    word.resize(word.size() - 2);
    if (start > 0) out += "\r\n";
    out += " =?utf-8?B?" + word + "?=";
    start = end;
  }
  if (value.empty()) out += " ";
  return out;
}

bool IsIPAddress(const std::string& text) {
  const auto parts = SplitAt(text, '.');
  if (parts.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!AllDigits(parts[i])) return false;
    if (std::stol(parts[i]) > (i == 0 ? 239 : 255)) return false;
  }
  return true;
}

void CleanAddressList(std::vector<std::string>& list) {
  // Blanks are trimmed first, then every CRLF pair and tab is removed. A lone CR or LF stays.
  for (auto& item : list)
    item = platform::ReplaceAll(platform::ReplaceAll(platform::TrimBlanks(item), "\r\n", ""), "\t", "");
}

std::uint32_t IPToLong(const std::string& text) {
  const auto parts = SplitAt(text, '.');
  if (parts.size() != 4) return 0;
  std::uint8_t bytes[4];
  for (std::size_t i = 0; i < 4; ++i) {
    if (!AllDigits(parts[i])) return 0;
    const long part = std::stol(parts[i]);
    if (part > 255) return 0;
    bytes[i] = static_cast<std::uint8_t>(part);
  }
  std::uint32_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

bool IsValidDomain(const std::string& text) {
  std::string name = Trim(text);
  if (name.empty()) return false;
  if (IsIPAddress(name)) return true;
  // Any domain of the right shape: the list of top-level domains grows every
  // year, so none is fixed here.
  if (name.back() == '.') name.pop_back();
  if (name.size() > 253) return false;
  const auto labels = SplitAt(name, '.');
  // At least two labels are needed, so "localhost" fails.
  if (labels.size() < 2) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (const std::string& label : labels) {
    // Each label is 1–63 ASCII letters, digits or hyphens, with no hyphen at either end;
    // "host..com" fails on its empty label.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(), [&](char c) { return letter(c) || digit(c) || c == '-'; }))
      return false;
  }
  const std::string& top = labels.back();
  // The top label passes either as an xn-- label longer than four characters or as two or more
  // letters, so "example.c0m" fails.
  const bool idn = top.size() > 4 && (top.compare(0, 4, "xn--") == 0 || top.compare(0, 4, "XN--") == 0);
  return idn || (top.size() >= 2 && std::all_of(top.begin(), top.end(), letter));
}

bool BreaksOutOfBrackets(const std::string& address) {
  return std::any_of(address.begin(), address.end(),
                     [](char c) { return c == ' ' || platform::IsControlByte(c) || c == '<' || c == '>'; });
}

std::string GreetingName(const std::string& hostName, const sockaddr* local, socklen_t length) {
  // A dotted host name is used as it is. Otherwise the local address becomes a bracketed literal,
  // with an "IPv6:" tag for IPv6.
  if (hostName.find('.') != std::string::npos) return hostName;
  char text[INET6_ADDRSTRLEN] = {};
  // The length is checked before each cast, so a short sockaddr is never read as a longer one.
  if (local && local->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(local);
    if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) return "[" + std::string(text) + "]";
  } else if (local && local->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(local);
    // An IPv4 peer reached through an IPv6 socket is greeted as IPv4.
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      if (::inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text)) return "[" + std::string(text) + "]";
    } else if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text)) {
      return "[IPv6:" + std::string(text) + "]";
    }
  }
  // An unknown family, a null address or a failed conversion gives back the bare host name.
  return hostName;
}

bool BeyondAscii(const std::string& address) {
  return std::any_of(address.begin(), address.end(), [](char c) { return static_cast<unsigned char>(c) > 127; });
}

bool IsValidEmailAddress(const std::string& address) {
  if (BreaksOutOfBrackets(address)) return false;
  const auto parts = SplitAt(address, '@');
  // Exactly one '@' is needed, and only the part after it is checked as a domain.
  return parts.size() == 2 && IsValidDomain(parts[1]);
}

std::vector<std::string> BodyLines(const std::string& text) {
  // The list starts with one empty line, so a trailing break leaves a final empty line: "a\r\nb\n"
  // gives "a", "b", "".
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

std::string NormalizeBody(const std::string& latin1) {
  if (latin1.empty()) return {};
  const std::vector<std::string> lines = BodyLines(latin1);
  // A line starting with '.' gets a second one, so no body line can end the DATA section.
  auto stuffed = [](std::string s) { return (!s.empty() && s[0] == '.') ? "." + s : s; };
  std::string out;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    if (n > 0) out += "\r\n";
    std::string rest = stuffed(lines[n]);
    // A line of 999 bytes or more is cut after the last space at index 997 or before, else at 998,
    // so each line stays within 998 bytes. For example, 1200 bytes without a space become 998 and
    // 202.
    while (rest.size() >= 999) {
      const auto blank = rest.rfind(' ', 997);
      const std::size_t cut = blank == std::string::npos ? 998 : blank + 1;
      out += rest.substr(0, cut) + "\r\n";
      // A wrapped piece that begins with "." is a line of its own on the wire.
      rest = stuffed(rest.substr(cut));
    }
    out += rest;
  }
  return out;
}

std::string TimeZoneText(int biasMinutes) {
  // The bias is negated: -60 gives "+0100", 300 gives "-0500" and 0 gives "+0000".
  const int offset = -biasMinutes;
  const int magnitude = std::abs(offset);
  char text[16];
  std::snprintf(text, sizeof text, "%c%02d%02d", offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

std::string MailDate(const platform::DateTime& local, const std::string& zone) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  // A Weekday result of 1 selects "Sun" and 7 selects "Sat"; month 1–12 selects Jan–Dec. The day
  // has no leading zero, and a space comes before the zone.
  std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d ", days[(platform::Weekday(local) + 6) % 7],
                local.day, months[(local.month + 11) % 12], local.year, local.hour, local.minute, local.second);
  return text + zone;
}

}  // namespace mailtext
