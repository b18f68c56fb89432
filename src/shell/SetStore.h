#pragma once

#include <string>

// The shell's one door to the set-file store of the foundation: reading and
// saving set texts, key look-up and the password scrambler.
namespace shell {

// The value of key `item` in a section text, up to the line end; empty when
// the key is missing.
std::string ExtractItem(const std::string& fromText, const std::string& item);

// The whole text of data/<name>.sbd after DecryptText, with LF-only files
// given CR LF line ends; empty when the file is missing, empty, unreadable
// or the name is not a valid set name.
std::string ReadSet(const std::string& name);

// Saves a set text to data/<name>.sbd (keeping a .bak copy); failures go to
// the error report.
void SaveSet(const std::string& name, std::string& text);

// The password as stored <-> in clear.
std::string Unscramble(const std::string& stored);

// data/ in the program folder, without a trailing "/".
std::string DataFolder();

}  // namespace shell
