#include "foundation/SetValues.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "foundation/ErrorIn.h"

namespace modGeneral {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Length of the decimal number at the start of s (sign, digits, one ".",
// digits); 0 when s does not start with one.
size_t numberLength(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  return digits ? i : 0;
}

double parse(std::string_view s) { return std::strtod(std::string(s).c_str(), nullptr); }

}  // namespace

std::int16_t ToNumber(std::string_view text) {
  text = trimBlanks(text);
  size_t n = numberLength(text);
  if (!n) return 0;
  double v = std::nearbyint(parse(text.substr(0, n)));
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<std::int16_t>(v);
}

std::int16_t ToFlag(std::string_view text) {
  text = trimBlanks(text);
  size_t n = numberLength(text);
  return (n && parse(text.substr(0, n)) != 0) ? -1 : 0;
}

std::int16_t ToStrictNumber(std::string_view text) {
  text = trimBlanks(text);
  if (text.empty() || numberLength(text) != text.size()) Raise(13, "Type mismatch");
  double v = std::nearbyint(parse(text));
  if (v > 32767 || v < -32768) Raise(6, "Overflow");
  return static_cast<std::int16_t>(v);
}

std::optional<bool> ReadTruth(std::string_view text) {
  text = trimBlanks(text);
  auto same = [&](std::string_view word) {
    if (text.size() != word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
    return true;
  };
  if (same("true")) return true;
  if (same("false")) return false;
  if (text.empty() || numberLength(text) != text.size()) return std::nullopt;
  return parse(text) != 0;
}

bool ToTruth(std::string_view text) {
  auto v = ReadTruth(text);
  if (!v) Raise(13, "Type mismatch");
  return *v;
}

std::int16_t ToTruthFlag(std::string_view text) { return ToTruth(text) ? -1 : 0; }

namespace {

// True when text holds the marker as a whole line at pos.
bool wholeLineAt(const std::string& text, size_t pos, size_t length) {
  const bool startsLine = pos == 0 || text[pos - 1] == '\n';
  const size_t after = pos + length;
  const bool endsLine = after == text.size() || text[after] == '\r' || text[after] == '\n';
  return startsLine && endsLine;
}

// The first (or last) place of a marker that stands as a whole line, so a
// value that holds "<FILES>" cannot move a section; a text without any such
// line falls back to the first (or last) place anywhere.
size_t findMarker(const std::string& text, const std::string& marker, bool last) {
  const size_t any = last ? text.rfind(marker) : text.find(marker);
  for (size_t at = any; at != std::string::npos;) {
    if (wholeLineAt(text, at, marker.size())) return at;
    if (last) at = at == 0 ? std::string::npos : text.rfind(marker, at - 1);
    else at = text.find(marker, at + 1);
  }
  return any;
}

std::string cut(const std::string& text, const std::string& open, const std::string& close, bool* closed) {
  if (closed) *closed = false;
  size_t start = findMarker(text, open, false);
  if (start == std::string::npos) return {};
  start += open.size();
  size_t end = findMarker(text, close, true);
  if (end == std::string::npos || end < start) return {};
  if (closed) *closed = true;
  return text.substr(start, end - start);
}

}  // namespace

std::string CutSection(const std::string& text, std::string_view tag, bool* closed) {
  std::string t(tag);
  return cut(text, "<" + t + ">", "</" + t + ">", closed);
}

std::string CutDestBlock(const std::string& text, int n, bool* closed) {
  return CutSection(text, "DEST" + std::to_string(n), closed);
}

}  // namespace modGeneral
