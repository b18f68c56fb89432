#pragma once

#include <string>

// The shell's door to the set-file store of the foundation.
namespace shell {

// The value of key `item` in a section text; empty when the key is missing.
std::string ExtractItem(const std::string& fromText, const std::string& item);

// The whole text of data/<name>.sbd after DecryptText; empty when the file
// is missing, empty, unreadable or the name is not a valid set name.
std::string ReadSet(const std::string& name);

// ReadSet for the catalogue build: a set file that is there but cannot be
// read raises its file error instead of passing for an empty file.
std::string ReadSetOrRaise(const std::string& name);

// Saves a set text to data/<name>.sbd (keeping a .bak copy).
void SaveSet(const std::string& name, std::string& text);

// data/ in the program folder, without a trailing "/".
std::string DataFolder();

}  // namespace shell
