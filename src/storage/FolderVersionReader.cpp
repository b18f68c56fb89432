// A version's files in a folder as the restore reads them: where they lie.
#include "storage/FolderVersionReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "foundation/VersionLines.h"
#include "platform/BelowFolder.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "storage/Storage.h"

namespace storage {
namespace fo = platform::fileops;

FolderVersionReader::FolderVersionReader(std::string folder, ReadingRun& run)
    : m_line(std::move(folder)), m_folder(PlainFolder(m_line)), m_run(run) {}

void FolderVersionReader::Announce() {
  m_run.Status("[Restoring from Local/Lan]");
  m_run.Pump();
  m_run.CheckCancel();
  m_run.Log("---------Restoring from Local/LAN---------");
}

ReadFailure FolderVersionReader::Reachable() const {
  if (!m_folder) return {"the version folder is not an absolute path"};
  return {};
}

std::string FolderVersionReader::PathOf(const std::string& name) const { return platform::JoinPath(Where(), name); }

// Read where it lies: a regular file there, at the length found. The
// version folder is taken as its line names it; every folder below it is
// entered part by part and a link anywhere below it, the file's own place
// included, is never followed: the file fails, named, and nothing outside
// the version is read. Its folder is held open, so the files of one folder
// cost one walk of their path.
ReadFailure FolderVersionReader::Fetch(const std::string& name, const Landing& /*landing*/, Fetched& got) {
  got = {};
  if (ReadFailure invalid = Reachable(); invalid.failed()) return invalid;
  Fetched at;
  if (const int err = locate(name, at); err != 0)
    return {"not found in the version (" + at.path + ")", fo::SourceError(err, at.path)};
  std::int64_t length = -1;
  if (ReadFailure missing = LookAtStored(at.path, at.folder.get(), length); missing.failed()) return missing;
  at.length = length;
  got = std::move(at);
  return {};
}

bool FolderVersionReader::Locate(const std::string& name, Fetched& got) {
  got = {};
  if (Reachable().failed()) return false;
  if (locate(name, got) != 0) {
    got = {};
    return false;
  }
  return true;
}

// The path of `name` in `got.path` and, where every folder on its way
// below the version folder is one (no link), that folder held open in
// `got.folder`. 0, or why the way is closed (ELOOP at a link).
int FolderVersionReader::locate(const std::string& name, Fetched& got) {
  got.path = PathOf(name);
  const size_t slash = name.rfind('/');
  const std::string below = slash == std::string::npos ? std::string() : name.substr(0, slash);
  const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
  if (leaf.empty() || leaf == "." || leaf == "..") return EINVAL;
  const std::string& root = *m_folder;
  fo::FolderRef folder;
  const int err = m_opened.Get(
      platform::JoinPath(root, below),
      [&](fo::FolderRef& opened) { return fo::OpenFolderBelow(root, below, opened); }, folder);
  if (err != 0) return err;
  // Named from the folder as it was opened, so that the copy is opened
  // through it.
  got.path = folder->PathOf(leaf);
  got.folder = std::move(folder);
  return 0;
}

ReadFailure LookAtStored(const std::string& source, const fo::OpenFolder* folder, std::int64_t& length) {
  length = -1;
  struct stat st {};
  // Where the folder could not be opened the whole path tells why. A link
  // in the file's place is never followed.
  const int err = folder ? fo::StatAt(*folder, source.substr(source.rfind('/') + 1), st, false)
                         : fo::Stat(source, st, false);
  if (err != 0 || !S_ISREG(st.st_mode))
    return {"not found in the version (" + source + ")",
            fo::SourceError(err != 0             ? err
                            : S_ISLNK(st.st_mode) ? ELOOP
                            : S_ISDIR(st.st_mode) ? EISDIR
                                                  : EINVAL,
                            source)};
  length = static_cast<std::int64_t>(st.st_size);
  return {};
}

// Every regular file below the version folder, links neither listed nor
// followed.
ReadFailure FolderVersionReader::List(std::vector<StoredEntry>& entries) {
  entries.clear();
  if (ReadFailure invalid = Reachable(); invalid.failed()) return invalid;
  const std::string& root = *m_folder;
  struct stat st {};
  if (const int err = fo::Stat(root, st, false); err != 0 || !S_ISDIR(st.st_mode))
    return {"the version folder " + root + " is missing", fo::SourceError(err ? err : ENOTDIR, root)};
  std::vector<std::pair<std::string, int>> pending {{"", 0}};
  while (!pending.empty()) {
    const auto [relative, depth] = pending.back();
    pending.pop_back();
    std::vector<fo::Entry> listed;
    const std::string folder = platform::JoinPath(root, relative);
    if (const int err = fo::ListFolder(folder, listed); err != 0)
      return {"the folder " + folder + " could not be read", fo::SourceError(err, folder)};
    for (const fo::Entry& e : listed) {
      const std::string rel = relative.empty() ? e.name : relative + "/" + e.name;
      if (e.isLink) continue;
      // A delivery in progress, or one a kill cut short, is no part of it.
      if (depth == 0 && e.isFolder && modGeneral::IsDeliveryFolderName(e.name)) continue;
      if (e.isFolder && depth < kMaxStoredDepth) pending.push_back({rel, depth + 1});
      if (!e.isRegular) continue;
      struct stat file {};
      const bool known = fo::Stat(platform::JoinPath(folder, e.name), file, false) == 0;
      entries.push_back({rel, known ? static_cast<std::int64_t>(file.st_size) : -1});
      if (entries.size() > kMaxStoredNames) return {"the version holds too many files"};
    }
    m_run.CheckCancel();
    m_run.Pump();
  }
  std::sort(entries.begin(), entries.end(), [](const StoredEntry& a, const StoredEntry& b) { return a.name < b.name; });
  return {};
}

}  // namespace storage
