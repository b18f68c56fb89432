#pragma once
// A translation file of one language for the window tests: each key of a
// window or the message table with the text that language gives it.
#include <string>
#include <utility>
#include <vector>

#include "common/testenv.h"
#include "foundation/modLanguages.h"
#include "platform/ProgramFolder.h"

namespace testenv {

// Writes the program folder's translation file with the one language
// `name`; a text's "&", "<", ">" and line breaks are written as XML references.
inline void WriteTranslationFile(const std::string& name,
                                 const std::vector<std::pair<std::string, std::string>>& items) {
  std::string file =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<XML_DIZ_INFO>\r\n<LANGUAGE_GROUP>\r\n\t<LANGUAGE_NAME>" + name +
      "</LANGUAGE_NAME>\r\n\t<TRANSLATION_ITEMS>\r\n";
  for (const auto& [key, text] : items) {
    std::string coded;
    for (char c : text) {
      if (c == '&') coded += "&amp;";
      else if (c == '<') coded += "&lt;";
      else if (c == '>') coded += "&gt;";
      else if (c == '\r') coded += "&#13;";  // a line break stays on its item's line
      else if (c == '\n') coded += "&#10;";
      else coded += c;
    }
    file += "\t\t<" + key + ">" + coded + "</" + key + ">\r\n";
  }
  file += "\t</TRANSLATION_ITEMS>\r\n</LANGUAGE_GROUP>\r\n</XML_DIZ_INFO>\r\n";
  WriteFile(modLanguages::TranslationFile(), file);
}

// The same with each message key's text its built-in English behind a
// marker, so a test can tell each shown text came from the file.
inline std::vector<std::pair<std::string, std::string>> MarkedMessages(const std::vector<std::string>& keys,
                                                                       const std::string& marker) {
  std::vector<std::pair<std::string, std::string>> items;
  for (const std::string& key : keys) items.emplace_back(key, marker + modLanguages::BuiltInMessage(key));
  return items;
}

}  // namespace testenv
