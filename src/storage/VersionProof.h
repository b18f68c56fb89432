#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/VersionLines.h"

// What the program may remove of a version: only what it can prove it made.
// A version's proof is its line (one archive: the archive at the length the
// line records) or its file list (a file per upload: each file at the
// length the list records, the folders they lie in). Anything else found
// where the version lies keeps the version whole.
//
// The proof is told once per destination kind: `FolderHoldsOnlyTheVersion`
// here for a folder destination, `FtpVersionRemover`'s survey for an FTP
// server (storage/FtpVersionRemoval.h).
namespace storage {

// Paths relative to the version folder.
struct VersionWrote {
  std::map<std::string, std::int64_t> files;  // each with the length it was stored at
  std::set<std::string> folders;
};

// The bytes a line's size field records (kilobytes with their fraction),
// read only in a form the line's writer gives it; -1 for any other text
// (modGeneral::SizeKbBytes).
std::int64_t RecordedBytes(const std::string& sizeKb);

// Fills `out` with what the version of `line` wrote below `folder` (the
// line's folder, "/" runs collapsed) and answers "", or why that cannot be
// told, in which case nothing of the version may be removed.
std::string WhatVersionWrote(const std::string& line, const std::string& folder, VersionWrote& out);
// The same from the rows of a list at hand (`files`) in place of the one
// kept for the line.
std::string WhatListedVersionWrote(const std::string& line, const std::string& folder,
                                   const std::vector<modGeneral::ListedFile>& files, VersionWrote& out);

// Folder destination: the folder a folder's version line names, in one
// spelling; nullopt for a line of another kind, one cut short before its
// folder, or one whose folder is no plain absolute path.
std::optional<std::string> FolderOfLine(const modGeneral::VersionLine& line);

// Folder destination: "" when `folder` holds nothing but what the version
// wrote, each file a regular file of its recorded length and each folder a
// folder (links never are); otherwise what else it holds.
std::string FolderHoldsOnlyTheVersion(const std::string& folder, const VersionWrote& wrote);

// A file the version wrote, found at another length (relative to the
// version folder).
struct OtherLength {
  std::string file;
  std::int64_t found = 0;
  std::int64_t written = 0;
};
// Why a version stays whose place holds its own files at another length
// (`lengths`) or what it did not write (`foreign`, the names as a list
// gives them, "" for none), in the words of every kind's refusal: each
// file with the length found and the length written, then
// "it holds what the version did not write: ...". "" when neither.
std::string NotOnlyTheVersion(const std::string& foreign, const std::vector<OtherLength>& lengths);
// Folder destination: the same of `folder`: "" when it holds nothing but
// what the version wrote, at the lengths it wrote.
std::string FolderRefusal(const std::string& folder, const VersionWrote& wrote);

// Folder destination: "" when `folder` (in one spelling) is a version of
// the set: one of `lines` (the set's version lines; others are passed by)
// names it, and it is a folder, no link, holding nothing but what that
// line's version wrote. Otherwise why it is not, and then nothing may be
// written into it or removed from it.
// `holds`, when given, is set to what else it holds where a line names it
// and only that keeps it from being the set's version.
std::string FolderIsOwnVersion(const std::vector<std::string>& lines, const std::string& folder,
                               std::string* holds = nullptr);

}  // namespace storage
