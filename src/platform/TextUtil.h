#pragma once

#include <string>
#include <string_view>
#include <vector>

// Small text helpers shared by every layer. Texts are bytes (UTF-8 or not);
// letter case is folded for ASCII letters only.
namespace platform {

inline char LowerAsciiChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAsciiChar(c);
  return out;
}

inline bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAsciiChar(a[i]) != LowerAsciiChar(b[i])) return false;
  return true;
}

// The value of a hexadecimal digit of either case; -1 for any other byte.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The lines of a text whose lines end in LF or CR LF, as files written by
// hand or by other programs may have them: each without its line end, and
// nothing after a final line end ("a\r\n" is one line, "" none); a CR that
// ends the text ends its line too. The views point into `text`, which must
// outlive them. Set texts, where only CR LF ends a line, go through
// modGeneral::SplitLines instead.
inline std::vector<std::string_view> TextLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

// The rules for what a text may hold. They differ on purpose: a protocol
// line refuses what would end it early (CR, LF, NUL), a line of a file list
// only CR and LF, a name, a stored key or a command line every C0 byte and
// DEL, and a destination field the user types also the C1 controls.

// True for a C0 control byte (NUL to 0x1F) or DEL.
inline bool IsControlByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

// True when the text holds a CR or an LF.
inline bool HoldsLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// True when the text holds a CR, an LF or a NUL.
inline bool HoldsLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// True when the text holds a C0 control byte or DEL.
inline bool HoldsControlByte(std::string_view s) {
  for (char c : s)
    if (IsControlByte(c)) return true;
  return false;
}

// True when the UTF-8 text holds a C0 or C1 control character (U+0000 to
// U+001F, U+007F to U+009F).
inline bool HoldsControlCodePoint(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsControlByte(s[i])) return true;
    // U+0080-U+009F are C2 80 to C2 9F in UTF-8.
    if (static_cast<unsigned char>(s[i]) == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// The text with each control byte (NUL, 0x01 to 0x1F, DEL) shown as \xNN,
// so that a file name, which may hold any of them, can neither break a line
// nor send terminal codes. CR and LF stay where the text's own line breaks
// are kept.
inline std::string ShownText(std::string_view s, bool keepLineBreaks = false) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (IsControlByte(c) && !(keepLineBreaks && (c == '\r' || c == '\n'))) {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// A byte count written in decimal digits only (at most 18 of them, so it
// fits); -1 for anything else.
inline long long DecimalCount(std::string_view digits) {
  if (digits.empty() || digits.size() > 18) return -1;
  long long n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Leading and trailing blanks removed (blanks only, not tabs).
inline std::string TrimBlanks(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}

// Every occurrence of `from`, left to right and not overlapping, replaced.
// Built piece by piece rather than replaced in place: one pass, and no
// overlapping copy for the optimiser to doubt.
inline std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  std::string out;
  size_t start = 0;
  for (size_t pos; (pos = s.find(from, start)) != std::string::npos; start = pos + from.size()) {
    out.append(s, start, pos - start);
    out.append(to);
  }
  out.append(s, start, std::string::npos);
  return out;
}

// The text split at every `sep`; an empty text gives one empty field.
inline std::vector<std::string> SplitFields(std::string_view line, char sep) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t at = line.find(sep, start);
    fields.emplace_back(line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return fields;
}

}  // namespace platform
