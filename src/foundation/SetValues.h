#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How the values of a set text are read, by the catalogue and the editor
// alike. The lenient forms never fail; the strict forms raise a type mismatch
// (13) or an overflow (6), which marks the whole file as one that does not fit.
namespace modGeneral {

// The numeric value of the text's leading number, to the nearest 16-bit
// integer (halves to even, held to the 16-bit range); 0 when there is none.
std::int16_t ToNumber(std::string_view text);

// -1 when the leading number is not 0, else 0.
std::int16_t ToFlag(std::string_view text);

// The whole text (blanks around it allowed) read as a number, to the nearest
// 16-bit integer. Raises for an empty or non-numeric text or one out of range.
std::int16_t ToStrictNumber(std::string_view text);

// "True"/"False" in any letter case, or a number (0 false, any other true).
std::optional<bool> ReadTruth(std::string_view text);
// As ReadTruth, raising when the text is neither.
bool ToTruth(std::string_view text);
// As a 16-bit Boolean (-1 / 0).
std::int16_t ToTruthFlag(std::string_view text);

// The text of a section: from right after the first line "<TAG>" to right
// before the last line "</TAG>" (a marker inside a value does not count
// while the marker also stands as a whole line); empty when the closing tag is missing or stands before
// the opening tag's end. `closed` tells whether a closing tag was found after
// the opening one.
std::string CutSection(const std::string& text, std::string_view tag, bool* closed = nullptr);

// The block of destination n ("<DESTn>" ... "</DESTn>"), cut the same way.
std::string CutDestBlock(const std::string& text, int n, bool* closed = nullptr);

}  // namespace modGeneral
