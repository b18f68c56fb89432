#pragma once

#include <string>
#include <vector>

// Version lines and the file list kept for each version.
//
// A version line is "|"-separated fields. A line none of whose values holds
// "|" or "%" is written as it always was; otherwise every field is escaped
// ("%" as "%25", "|" as "%7C") and one field "%" is appended, which no
// escaped value can be. Lines without that last field are read as they
// stand, so lines written earlier read exactly as before.
//
// Each version's file list lives in data/versions/, named by a hash of what
// identifies its stored archive (kind, host, folder, archive path: the same
// things that make a new line replace an old one), so the name never exceeds
// the file name limits whatever the folder and set names.
namespace modGeneral {

std::vector<std::string> VersionFields(const std::string& line);
std::string JoinVersionFields(const std::vector<std::string>& fields);

// data/versions/<16 hex digits>.lst for a LAN or FTP line; "" otherwise.
std::string VersionListPath(const std::string& line);

// Replaces the version's list whole with `text` (one path per line, CR LF).
// 0 or the errno; on failure no list of that version is left.
int WriteVersionList(const std::string& line, const std::string& text);

// Removes the version's list, if any.
void RemoveVersionList(const std::string& line);

}  // namespace modGeneral
