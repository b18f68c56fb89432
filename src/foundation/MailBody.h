#pragma once

#include <string>

// How a set file keeps an e-mail body on one line. A line break is stored as
// a pilcrow (U+00B6, as every version has stored it); a pilcrow the user
// typed is stored behind the byte 0xFF, and a 0xFF byte as two of them.
// Earlier versions wrote the body from the editor's text, always valid UTF-8,
// which never holds 0xFF: their files read as they always did.
namespace modGeneral {

inline constexpr const char* kStoredBodyBreak = "\xC2\xB6";
inline constexpr char kStoredBodyEscape = '\xFF';

// The stored form of a body whose line breaks are CR LF, CR or LF.
std::string StoredBody(const std::string& text);
// The body of a stored form, with LF line breaks.
std::string BodyText(const std::string& stored);

}  // namespace modGeneral
