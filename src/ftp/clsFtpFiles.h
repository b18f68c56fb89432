#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"

// One entry of a remote folder listing.
struct clsFtpFile {
  std::string Filename;
  platform::DateTime LastWriteTime;
  std::int64_t FileSize = 0;
  bool IsDirectory = false;
  std::string FilePath;  // target of a symbolic link
  std::string Permissions;
  std::string Owner;
  std::string Group;
  // MLSD's "modify" fact as the server gave it (UTC digits, perhaps a
  // fraction); "" where it gave none.
  std::string Modified;
};

// The entries of one listing, in the server's order; found by position only
// (two entries of the same name are both kept).
class clsFtpFiles {
 public:
  clsFtpFile& Add(clsFtpFile file) {
    m_items.push_back(std::move(file));
    return m_items.back();
  }
  // Position 1 to Count.
  const clsFtpFile& Item(size_t index) const { return m_items.at(index - 1); }
  size_t Count() const { return m_items.size(); }
  void Remove(size_t index) { m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index - 1)); }
  auto begin() const { return m_items.begin(); }
  auto end() const { return m_items.end(); }

 private:
  std::vector<clsFtpFile> m_items;
};

namespace ftp {

// Reads a LIST text of UNIX-style or MS-DOS-style lines, each by its
// columns (permissions, links, owner, optional group, size, month, day, time
// or year, name; or date, time, "<DIR>" or size, name). A first line
// "total ..." is skipped, and so is a blank line. Nothing when a line
// cannot be read (a size that is not a number, a date that cannot be read).
// A time of day without a year takes the year of platform::Now(), or the
// year before when that would put the date more than six months ahead; a
// day that year lacks (Feb 29) takes the latest earlier year that has it.
// An MS-DOS-style name starts after the one blank that ends its size column.
// Only a UNIX-style line can show a link (Permissions "l...", FilePath its
// target): an MS-DOS-style line, or a server set to hide links, lists a link
// as what it leads to, so no entry proves that a folder is not a link.
// `brief` keeps of each entry only what a clean-up needs: its name, kind
// (Permissions holds only its first letter), size, time and link target.
std::optional<clsFtpFiles> ParseDirectoryListing(std::string_view text, bool brief = false);

// Reads an MLSD text: lines "fact=value;...; name", each ended by CRLF (or
// LF). Every line must carry a "type" fact; fact names are letters, digits,
// ".", "-" or "_", each once, every fact closed by ";"; a size is decimal
// digits. The entries of type "cdir" and "pdir" (the folder itself and its
// parent) are checked like the others and then left out. An entry is a
// link (Permissions "l", FilePath its target or "?") when its type or any
// fact's name speaks of a link ("OS.unix=slink:<target>",
// "OS.unix=symlink"); else a plain file (Permissions "-"), a folder ("d",
// IsDirectory) or anything else ("?"). A file without a size fact has
// FileSize -1; a "modify" fact of digits (and a fraction) is kept as
// Modified, one of any other form is passed by. Nothing when any line breaks the form: a size fact that is
// no count (also an empty one), a name or type holding a control byte, or
// an entry named "", ".", ".." or a path with "/". Time and memory are
// linear in the text, however many facts a line holds.
std::optional<clsFtpFiles> ParseMlsdListing(std::string_view text);

// Whether `text` has the form of a time as MLSD's "modify" fact and MDTM's
// reply give it (RFC 3659): fourteen digits, YYYYMMDDHHMMSS, perhaps "."
// and more digits after; at most 32 bytes.
bool IsModifyStamp(std::string_view text);

}  // namespace ftp
