#pragma once

#include <optional>
#include <string>
#include <string_view>

// Small readers of a set text the editor shares.
namespace editor {

// The lines between the whole line "<TAG>" and the next whole line "</TAG>"
// (letter case of the markers ignored), each with its CR LF; "" when either
// marker is missing.
std::string SectionLines(const std::string& text, std::string_view tag);

// The text as a whole decimal number (blanks around it and a sign allowed);
// nullopt when it is anything else or beyond nine digits.
std::optional<long long> WholeNumber(std::string_view text);

// A text with LF line ends turned into CR LF when it holds no CR LF at all,
// as set files are read.
std::string WithCrLf(std::string text);

}  // namespace editor
