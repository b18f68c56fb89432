#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Module routines of the message table and the translation file.
namespace modLanguages {

// Fills App().Languages with the default English messages: 56 keys, then the
// 41 keys from MSG_SURE1 to MSG_SUNDAY a second time (97 slots), then the
// messages the program adds (the run windows' pause, titles, progress and
// outcome lines, the cancel questions, the editor's refusals, the refusal of a
// mail address beyond ASCII, the other boxes and status lines the windows
// add), each once.
void LoadDefaultMessages();

// The English text LoadDefaultMessages stores for a key (the key exactly as
// stored), or of a message beyond the table; "" for a key it does not know.
std::string BuiltInMessage(std::string_view key);

// The messages the table has no slot for, each with the loaded language's
// text or the built-in one: the template lists them after the table.
std::vector<std::pair<std::string, std::string>> MessagesBeyondTheTable();

// The text with each "<part>" of `values` replaced by its value, in one pass:
// a value that holds a part's name stays as it is.
std::string FillIn(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string>> values);

// The message of a key in the loaded language, or its built-in English while
// the table lacks it (before the main window has filled it), with its
// "<part>"s filled in.
std::string Message(const std::string& key,
                    std::initializer_list<std::pair<std::string_view, std::string>> values = {});

// The translation file and its template, in the program folder.
std::string TranslationFile();  // .../Localization.xml
std::string TemplateFile();     // .../Localization.txt

// The windows the template lists after the loaded ones, in this order.
const std::vector<std::string>& TemplateWindowNames();

// The translation file's bytes without a leading UTF-8 byte-order mark;
// nullopt when it is not a regular file or cannot be read.
std::optional<std::string> ReadTranslationFile();

// One language group of a translation file: its name as written (not
// trimmed) and its whole text from "<LANGUAGE_GROUP" up to its closing tag.
struct LanguageGroup {
  std::string name;
  std::string_view text;
};

// Walks the language groups of a translation file's text in file order,
// calling visit for each until it returns false. Tags are found without
// regard to ASCII letter case. Returns false when the walk ended at a group
// whose closing tag or name tags are missing or out of order; the groups
// before it were visited.
bool WalkLanguageGroups(std::string_view text, const std::function<bool(const LanguageGroup&)>& visit);

// Language names compared without regard to letter case (Unicode).
bool SameLanguageName(const std::string& a, const std::string& b);

// Text helpers on UTF-8 bytes.

// Finds needle from position `from`, folding ASCII letters only, so that the
// position indexes the original bytes. npos when absent.
size_t FindNoCase(std::string_view haystack, std::string_view needle, size_t from = 0);
// Replaces every occurrence of what (ASCII letter case ignored) by with.
std::string ReplaceNoCase(std::string_view text, std::string_view what, std::string_view with);
// The text with its first code point upper-cased ("über" -> "Über"; "ßx",
// " x" and "" unchanged).
std::string UpperFirst(std::string text);
// The text upper-cased code point by code point (Unicode simple mapping).
std::string UpperText(const std::string& text);

}  // namespace modLanguages
