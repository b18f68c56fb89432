/*
 * Decides, for each entry of an archive being unpacked, whether it is taken, whether its name or
 * kind is refused, which path parts it is written under, and what mode it gets. It also decides
 * whether an existing file is replaced. The checks read the entry's stored Unix mode from the high
 * 16 bits of its external attributes, and the overwrite policy keeps the "all" and "none" answers
 * between calls.
 */
#include "archive/UnpackPolicy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <utility>

#include "archive/ZipExtra.h"
#include "platform/TextUtil.h"

namespace archive {
namespace {

// Empty parts are kept, so "a//b" gives "a", "", "b" and a trailing separator gives an empty last
// part; refusedEntry only compares parts with "..".
std::vector<std::string> splitParts(const std::string& name, bool backslashToo) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : name) {
    if (c == '/' || (backslashToo && c == '\\')) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  return parts;
}

bool equalNames(const std::string& a, const std::string& b, bool caseSensitive) {
  if (caseSensitive) return a == b;
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The Unix mode stored with an entry, or 0 when the archive holds none.
std::uint32_t unixModeOf(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  // The operating system byte is not checked, and a failed read counts as no mode.
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attr) != 0) return 0;
  return attr >> 16;
}

}  // namespace

EntrySelection::EntrySelection(std::vector<std::string> include, std::vector<std::string> exclude, bool caseSensitive)
    : m_include(std::move(include)),
      m_includeMatched(m_include.size(), false),
      m_exclude(std::move(exclude)),
      m_caseSensitive(caseSensitive) {}

bool EntrySelection::Selected(const std::string& name) {
  if (!m_include.empty()) {
    bool hit = false;
    // Every include name that matches is marked, so duplicates all count as used; an exclude match
    // still drops the entry afterwards.
    for (size_t k = 0; k < m_include.size(); ++k) {
      if (equalNames(m_include[k], name, m_caseSensitive)) {
        m_includeMatched[k] = true;
        hit = true;
      }
    }
    if (!hit) return false;
  }
  for (const auto& x : m_exclude)
    if (equalNames(x, name, m_caseSensitive)) return false;
  return true;
}

std::vector<std::string> EntrySelection::Unmatched() const {
  std::vector<std::string> names;
  for (size_t k = 0; k < m_include.size(); ++k)
    if (!m_includeMatched[k]) names.push_back(m_include[k]);
  return names;
}

std::optional<std::string> refusedEntry(const std::string& name, bool own, zip_t* za, zip_uint64_t index) {
  if (name.empty()) return "empty name";
  // In the program's own archives a backslash is an ordinary name byte, so only "/" counts as
  // absolute or as a separator for the ".." check.
  if (name[0] == '/' || (!own && name[0] == '\\')) return "absolute path";
  if (!own && name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
    return "drive name";
  for (const auto& part : splitParts(name, !own))
    if (part == "..") return "\"..\" in the name";
  if (!own)
    for (char c : name)
      if (platform::IsControlByte(c)) return "a control character in the name";
  if ((unixModeOf(za, index) & S_IFMT) == S_IFLNK) return "a link";
  return std::nullopt;
}

std::vector<std::string> writtenParts(const std::string& name, bool spaceToUnderscore, bool useFolderNames) {
  std::vector<std::string> parts;
  for (auto& p : platform::SplitFields(name, '/')) {
    if (p.empty() || p == ".") continue;
    if (spaceToUnderscore)
      for (char& c : p)
        if (c == ' ') c = '_';
    parts.push_back(std::move(p));
  }
  // "a/./b c/" gives "a", "b_c" with blanks turned, and then only "b_c" without folder names.
  if (!useFolderNames && parts.size() > 1) parts.erase(parts.begin(), parts.end() - 1);
  return parts;
}

UnpackedMode unpackedMode(zip_t* za, zip_uint64_t index, bool ownArchive, const std::function<mode_t()>& umask) {
  const std::uint32_t stored = unixModeOf(za, index);
  // A regular file type, or no type with some permission bit, keeps its bits: 0100755 gives 0755,
  // while a stored 0 or a folder type gets 0666 less the umask, 0644 for umask 022.
  const bool hasMode = (stored & S_IFMT) == S_IFREG || ((stored & S_IFMT) == 0 && (stored & 07777) != 0);
  UnpackedMode out;
  out.mode = static_cast<mode_t>(hasMode ? (stored & 07777) : (0666 & ~umask()));
  // The bits stay only for the program's own archives whose stored owner uid equals the effective
  // uid; then the stored group is returned, otherwise both bits are cleared.
  if (out.mode & (S_ISUID | S_ISGID)) {
    auto owner = ownArchive ? zipextra::StoredOwner(za, index) : std::nullopt;
    if (owner && owner->uid == ::geteuid()) out.gid = owner->gid;
    else out.mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  }
  return out;
}

std::optional<mode_t> folderMode(zip_t* za, zip_uint64_t index) {
  const std::uint32_t stored = unixModeOf(za, index);
  if ((stored & S_IFMT) != S_IFDIR) return std::nullopt;
  return static_cast<mode_t>(stored & 01777);
}

bool OverwritePolicy::MayReplace(const std::string& path) {
  // An empty callback or an earlier "none" refuses without asking; an unknown answer refuses only
  // this file.
  if (m_opt.OverwriteExisting || m_all) return true;
  if (!m_opt.PromptToOverwrite || m_none || !m_replace) return false;
  switch (m_replace(path.c_str())) {
    case UZ_REPLACE_YES: return true;
    case UZ_REPLACE_ALL: m_all = true; return true;
    case UZ_REPLACE_NONE: m_none = true; return false;
    default: return false;
  }
}

}  // namespace archive
