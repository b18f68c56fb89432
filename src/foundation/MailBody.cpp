/*
 * Converts an e-mail body between its multi-line text and the one-line form a set file stores, and
 * back. StoredBody writes each CR LF, CR or LF as the pilcrow mark, puts the escape byte before a
 * pilcrow already in the text and doubles each escape byte. BodyText checks for the same three
 * cases and undoes them, giving LF breaks.
 */
#include "foundation/MailBody.h"

#include <string_view>

namespace modGeneral {

std::string StoredBody(const std::string& text) {
  const std::string_view mark = kStoredBodyBreak;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // CR LF counts as one break: the LF is skipped so it does not add a second mark, so "a\r\nb"
      // gives "a", mark, "b".
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += mark;
    } else if (text.compare(i, mark.size(), mark) == 0) {
      out += kStoredBodyEscape;
      out += mark;
      i += mark.size() - 1;
    } else {
      if (c == kStoredBodyEscape) out += kStoredBodyEscape;
      out += c;
    }
  }
  return out;
}

std::string BodyText(const std::string& stored) {
  const std::string_view mark = kStoredBodyBreak;
  std::string out;
  out.reserve(stored.size());
  for (size_t i = 0; i < stored.size();) {
    // An escape byte is read together with the byte or mark after it. A lone escape at the very
    // end falls through and is copied as it is.
    if (stored[i] == kStoredBodyEscape && i + 1 < stored.size()) {
      if (stored[i + 1] == kStoredBodyEscape) {
        out += kStoredBodyEscape;
        i += 2;
        continue;
      }
      if (stored.compare(i + 1, mark.size(), mark) == 0) {
        out += mark;
        i += 1 + mark.size();
        continue;
      }
    }
    // An unescaped mark is a stored line break.
    if (stored.compare(i, mark.size(), mark) == 0) {
      out += '\n';
      i += mark.size();
    } else {
      out += stored[i++];
    }
  }
  return out;
}

}  // namespace modGeneral
