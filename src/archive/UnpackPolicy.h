#pragma once

#include <sys/types.h>
#include <zip.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/UnzipLib.h"

// What an unpacking takes and how: which entries, which names are refused,
// where and with what mode a file is written, and whether an existing file
// is replaced.
namespace archive {

// Include names limit the entries taken, exclude names drop entries; both
// are whole entry names, compared in any letter case unless asked.
class EntrySelection {
 public:
  EntrySelection(std::vector<std::string> include, std::vector<std::string> exclude, bool caseSensitive);
  // Whether the entry is taken; an include name it matches counts as used.
  bool Selected(const std::string& name);
  // The include names no entry has matched, in the order given.
  std::vector<std::string> Unmatched() const;

 private:
  std::vector<std::string> m_include;
  std::vector<bool> m_includeMatched;
  std::vector<std::string> m_exclude;
  bool m_caseSensitive;
};

// Why an entry is refused by its name or kind, or nullopt when it is safe to
// unpack. In the program's own archives a name is a path of file names, each
// of any bytes but "/" (and NUL, which no entry name holds); other archives
// may hold neither control characters, "\" as a separator nor drive names.
// Links are refused in any archive.
std::optional<std::string> refusedEntry(const std::string& name, bool ownArchive, zip_t* za, zip_uint64_t index);

// The parts of the written path: empty and "." parts dropped, only the last
// part unless folder names are kept, blanks turned into "_" when asked.
std::vector<std::string> writtenParts(const std::string& name, bool spaceToUnderscore, bool useFolderNames);

// The mode an unpacked file gets, and the group setgid is kept for.
struct UnpackedMode {
  mode_t mode = 0666;
  std::optional<gid_t> gid;
};

// The mode as stored, the umask (asked for only then) applied where the
// archive stored none.
// setuid and setgid give the owner's rights to whoever runs the file: they
// come back only from the program's own archives, where the stored owner is
// the one restoring.
UnpackedMode unpackedMode(zip_t* za, zip_uint64_t index, bool ownArchive, const std::function<mode_t()>& umask);

// The mode an unpacked folder gets: its stored permission bits and sticky
// bit where the archive stores a Unix folder mode, else nothing (the folder
// keeps what the umask gave it).
std::optional<mode_t> folderMode(zip_t* za, zip_uint64_t index);

// Whether an existing file may be replaced: by the options, or by asking the
// replace callback, whose "all" and "none" answers hold for the rest of the
// call.
class OverwritePolicy {
 public:
  // Both are borrowed for the policy's life.
  OverwritePolicy(const UnzipOptions& options, const UzReplaceFn& replace) : m_opt(options), m_replace(replace) {}
  bool MayReplace(const std::string& path);

 private:
  const UnzipOptions& m_opt;
  const UzReplaceFn& m_replace;
  bool m_all = false;
  bool m_none = false;
};

}  // namespace archive
