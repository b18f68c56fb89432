/*
 * Small parsers over set text: one takes a section out by its marker lines, one reads a bounded
 * whole number, and one normalises line ends, which the rebuild applies before it searches for
 * markers.
 */
#include "editor/SetSections.h"

#include "foundation/SetLines.h"
#include "platform/TextUtil.h"

namespace editor {

std::string SectionLines(const std::string& text, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const size_t at = modGeneral::FindMarkerLine(text, open);
  if (at == std::string::npos) return {};
  // The body starts after the opening marker's line end; a marker on a last line without CR LF
  // gives "".
  const size_t bodyStart = text.find("\r\n", at);
  if (bodyStart == std::string::npos) return {};
  // The search for the close starts at the body, so a close marker before the open one is ignored.
  const size_t end = modGeneral::FindMarkerLine(text, close, bodyStart + 2);
  if (end == std::string::npos) return {};
  return text.substr(bodyStart + 2, end - bodyStart - 2);
}

std::optional<long long> WholeNumber(std::string_view text) {
  const std::string t = platform::TrimBlanks(text);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  // A bare sign, empty text or more than nine digits give nullopt, and nine digits stay well
  // inside long long. Example: " -42 " gives -42.
  if (i == t.size() || t.size() - i > 9) return std::nullopt;
  long long v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    v = v * 10 + (t[i] - '0');
  }
  return negative ? -v : v;
}

std::string WithCrLf(std::string text) {
  // Text that already holds any CR LF comes back untouched, even if some of its lines end in a
  // lone LF; so does text with no LF.
  if (text.find("\r\n") != std::string::npos || text.find('\n') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace editor
