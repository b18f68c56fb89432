/*
 * Splits and searches set texts in which only CR LF ends a line. SplitLines cuts a text into
 * lines, while FindKeyLine and FindMarkerLine each return the position where a matching line
 * starts, and LineEnd turns such a position into that line's span.
 */
#include "foundation/SetLines.h"

#include "platform/TextUtil.h"

namespace modGeneral {

std::vector<std::string> SplitLines(const std::string& text, EmptyEnd emptyEnd) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      // The piece after the last CR LF is dropped only when it is empty under Drop. For example,
      // "a\r\nb\r\n" gives "a","b" under Drop and "a","b","" under Keep, and an empty text gives
      // no line or one "".
      if (start < text.size() || emptyEnd == EmptyEnd::Keep) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

bool LineIsMarker(std::string_view line, std::string_view marker) { return platform::EqualsNoCaseAscii(line, marker); }

size_t FindKeyLine(const std::string& text, const std::string& key, bool atTextStart) {
  const std::string probe = key + "=";
  // The first line has no CR LF in front of it, so it needs this separate test; with atTextStart
  // false a key on the first line is never found.
  if (atTextStart && text.compare(0, probe.size(), probe) == 0) return 0;
  size_t pos = text.find("\r\n" + probe);
  return pos == std::string::npos ? pos : pos + 2;
}

size_t LineEnd(const std::string& text, size_t pos) { return text.find("\r\n", pos); }

size_t FindMarkerLine(const std::string& text, std::string_view marker, size_t from) {
  size_t pos = from;
  while (pos <= text.size()) {
    // Only positions that start a line are tested; a `from` inside a line moves on to the next
    // line start through the find below.
    if (pos == 0 || (pos >= 2 && text[pos - 2] == '\r' && text[pos - 1] == '\n')) {
      size_t end = LineEnd(text, pos);
      std::string_view l(text.data() + pos, (end == std::string::npos ? text.size() : end) - pos);
      if (LineIsMarker(l, marker)) return pos;
    }
    size_t next = text.find("\r\n", pos);
    if (next == std::string::npos) break;
    pos = next + 2;
  }
  return std::string::npos;
}

}  // namespace modGeneral
