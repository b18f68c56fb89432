#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/BackupItem.h"

// Reading a whole set text into a record. The catalogue loads a set through
// it and the editor opens one through it, so both see the same set.
namespace modGeneral {

struct ParsedSet {
  BackupItem item;                      // every field not in the text is as a fresh record has it
  std::int16_t currentDestination = 1;  // STATS' CurrentDestination, as stored
  std::vector<std::string> files;       // the FILES section split at CR LF
  std::vector<std::string> versions;    // the VERSIONS section split at CR LF
};

struct SetParseResult {
  bool ok = false;
  ParsedSet set;
  // Why the text does not fit, when !ok, with the error number that stands for it.
  std::int32_t errorNumber = 0;
  std::string reason;
};

// Parses the text of the set stored as data/<name>.sbd into a fresh record
// (ItemName is name, whatever the text calls it). The text does not fit when
// a value the reading needs is no number, a section that must close does not,
// DestCount is above the slots there are, the block of a destination up to
// DestCount is missing or its Type is not 1, 2 or 3.
SetParseResult ParseSetText(const std::string& name, const std::string& text);

}  // namespace modGeneral
