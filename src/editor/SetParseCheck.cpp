/*
 * Turns a failed parse of a set text into a refusal that carries the parser's reason; a successful
 * parse gives none.
 */
#include "editor/SetSave.h"
#include "foundation/SetParse.h"

namespace editor {

std::optional<std::string> SetTextRefusal(const std::string& name, const std::string& text) {
  const modGeneral::SetParseResult parsed = modGeneral::ParseSetText(name, text);
  if (!parsed.ok) return "the set could not be read back (" + parsed.reason + ").";
  return std::nullopt;
}

}  // namespace editor
