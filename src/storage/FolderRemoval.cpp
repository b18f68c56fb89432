#include "storage/FolderRemoval.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Paths.h"
#include "foundation/StatusLog.h"
#include "foundation/VersionLines.h"
#include "platform/Checkpoint.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "storage/VersionProof.h"

namespace storage {
namespace {

modGeneral::VersionLine lineOf(const std::string& text) { return modGeneral::ParseVersionLine(text); }

std::string parentOf(const std::string& normalisedPath) {
  size_t slash = normalisedPath.rfind('/');
  return slash == 0 ? std::string("/") : normalisedPath.substr(0, slash);
}

// The name a version folder takes before it is deleted: in the same folder,
// never a version's name, and carrying this program folder's mark, which
// proves the program made it.
constexpr const char* kRemovalPrefix = ".quillon-removed-";

bool isOwnRemovalName(const std::string& name) { return modGeneral::IsOwnWorkingName(name, kRemovalPrefix); }

// Renames the folder of `line` to a fresh removal name beside it (mkdtemp
// reserves the name; a folder renamed over an empty one replaces it),
// recorded first: a line whose removal a record names is no version to
// restore (restore::ParseVersionRows), whatever cut the removal short.
// 0 or the errno.
int renameAside(const std::string& line, const std::string& folder, std::string& removal) {
  std::string templ = parentOf(folder) + "/" + modGeneral::OwnWorkingPrefix(kRemovalPrefix) + "XXXXXX";
  if (!::mkdtemp(templ.data())) return errno;
  if (const platform::Failure f = modGeneral::WriteRemovalRecord(line, templ); f.failed()) {
    ::rmdir(templ.c_str());
    return f.err != 0 ? f.err : EIO;
  }
  if (int e = platform::fileops::Rename(folder, templ)) {
    ::rmdir(templ.c_str());
    modGeneral::RemoveRemovalRecord(line);
    return e;
  }
  removal = templ;
  return 0;
}

platform::Failure refused(std::string why, const std::string& folder, int err = 0) {
  return {.code = 0, .what = std::move(why), .path = folder, .err = err};
}

}  // namespace

// Only removal names this program folder gave (a folder is renamed aside
// only when it held nothing but its version), only folders of this user,
// never a link. A removal name without this program folder's mark is
// another's, and stays.
void FolderVersionRemover::ClearLeftOvers() {
  for (const std::string& d : m_destinations) {
    std::vector<platform::fileops::Entry> entries;
    if (platform::fileops::ListFolder(d, entries) != 0) continue;
    for (const auto& e : entries) {
      if (!isOwnRemovalName(e.name)) continue;
      const std::string path = d + "/" + e.name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
      if (modGeneral::DeleteFolderTree(path))
        modGeneral::LogEvent("Removed what was left of a removed version: " + path);
      else
        modGeneral::LogEvent("Could not remove what is left of a removed version, left for the next rotation: " + path);
    }
  }
}

// Renames the folder of lines[index] aside when every check passes; it is
// deleted only once the set no longer lists it. A check that fails, or a
// folder that cannot be renamed, keeps the version whole, logged.
Removal FolderVersionRemover::Remove(const std::vector<std::string>& lines, std::size_t index) {
  Removal r;
  r.version = lineOf(lines[index]).folder;
  r.failure = refusal(lines, index, r.version);
  if (r.failure.failed()) {
    r.said = r.failure.what;
    modGeneral::LogEvent("Version not removed: " + r.version + " (" + r.said + ")");
  }
  return r;
}

platform::Failure FolderVersionRemover::refusal(const std::vector<std::string>& lines, std::size_t index,
                                                const std::string& folder) {
  auto f = PlainFolder(folder);
  if (!f) return refused("not a plain absolute path", folder);
  bool belowDestination = false;
  for (const auto& d : m_destinations)
    if (*f != d && parentOf(*f) == d) belowDestination = true;
  if (!belowDestination) return refused("not one folder below a destination of the set", *f);
  auto archive = PlainFolder(lineOf(lines[index]).archive);
  if (!archive || (*archive != *f && !platform::IsStrictlyBelow(*archive, *f)))
    return refused("the archive path lies outside the version folder", *f);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == index || !lineOf(lines[i]).IsFolder()) continue;
    auto other = PlainFolder(lineOf(lines[i]).folder);
    if (other && *other == *f) return refused("a version that stays uses the folder", *f);
  }
  struct stat st {};
  if (platform::fileops::Stat(*f, st, false) != 0) {
    // Already gone: a record of its removal goes with its line.
    m_gone.push_back(lines[index]);
    return {};
  }
  if (S_ISLNK(st.st_mode)) return refused("the folder is a link", *f);
  if (!S_ISDIR(st.st_mode)) return refused("not a folder", *f);
  // Only a folder holding nothing but what the version wrote, each file
  // at the length it was stored at, goes.
  VersionWrote wrote;
  if (std::string why = WhatVersionWrote(lines[index], *f, wrote); !why.empty()) return refused(why, *f);
  if (const std::string other = FolderRefusal(*f, wrote); !other.empty()) return refused(other, *f);
  std::string removal;
  if (int e = renameAside(lines[index], *f, removal))
    return refused(std::string("the folder could not be renamed (") + std::strerror(e) + ")", *f, e);
  m_aside.push_back({*f, removal, lines[index]});
  platform::Checkpoint("rotate-renamed");
  return {};
}

// The set no longer lists the lines: what is left aside is deleted here or
// by the next pass (ClearLeftOvers), and no record is needed any more.
void FolderVersionRemover::Commit() {
  for (const SetAside& a : m_aside) {
    if (!modGeneral::DeleteFolderTree(a.removal))
      modGeneral::LogEvent("Could not delete the removed version " + a.folder + ", left for the next rotation as " +
                           a.removal);
    else modGeneral::LogEvent("Version removed: " + a.folder);
    modGeneral::RemoveRemovalRecord(a.line);
  }
  for (const std::string& line : m_gone) modGeneral::RemoveRemovalRecord(line);
  m_aside.clear();
  m_gone.clear();
}

std::vector<std::pair<std::string, std::string>> FolderVersionRemover::GiveBack() {
  std::vector<std::pair<std::string, std::string>> back;
  for (const SetAside& a : m_aside) {
    if (platform::fileops::Rename(a.removal, a.folder) == 0) {
      modGeneral::RemoveRemovalRecord(a.line);
      back.emplace_back(a.line, a.folder);
      modGeneral::LogEvent("Version not removed: " + a.folder + " (the set could not be saved)");
    } else {
      modGeneral::LogEvent("Could not give the removed version " + a.folder + " its name back; it is " + a.removal);
    }
  }
  m_aside.clear();
  m_gone.clear();
  return back;
}

}  // namespace storage
