#pragma once

#include <string>
#include <string_view>
#include <vector>

// Line-level helpers over a set text. Only CR LF ends a line (a scrambled
// password may hold a lone CR or LF byte). Markers and keys are matched as
// whole lines or line starts, never inside a value.
namespace modGeneral {

// Whether an empty piece after the last CR LF (or an empty text) counts as
// a line: a section's lines as stored keep it, a list of lines read drops it.
enum class EmptyEnd { Drop, Keep };

// The text split at CR LF; the piece after the last CR LF (the whole text
// when it holds none) is kept when not empty, or always with EmptyEnd::Keep.
std::vector<std::string> SplitLines(const std::string& text, EmptyEnd emptyEnd = EmptyEnd::Drop);

// True when line is exactly marker, letter case ignored.
bool LineIsMarker(std::string_view line, std::string_view marker);

// Position of the first line that starts with key + "=". The first line of
// the text counts only when atTextStart is true. npos when none.
size_t FindKeyLine(const std::string& text, const std::string& key, bool atTextStart);

// Position of the first line at or after `from` that is exactly marker
// (letter case ignored). npos when none.
size_t FindMarkerLine(const std::string& text, std::string_view marker, size_t from = 0);

// End of the line starting at pos: the position of its CR LF, npos when the
// line has none.
size_t LineEnd(const std::string& text, size_t pos);

}  // namespace modGeneral
