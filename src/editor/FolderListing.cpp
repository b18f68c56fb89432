/*
 * Lists one folder for the folder tree: it walks the entries with a directory iterator, skips
 * names starting with a dot, and sorts each entry by a stat of its joined path. It returns the
 * folders sorted by name, followed by the regular files sorted by name. Folders keep their device
 * and inode numbers so that a caller can recognise a link that leads back to an ancestor.
 */
#include "editor/FolderListing.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "platform/PathParts.h"

namespace editor {

std::vector<FolderEntry> ListFolder(const std::string& folder, std::error_code& ec) {
  namespace fs = std::filesystem;
  std::vector<FolderEntry> folders;
  std::vector<FolderEntry> files;
  ec.clear();
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be opened gives an empty list, with ec telling why.
  if (ec) return {};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    FolderEntry e;
    e.name = name;
    e.path = platform::JoinPath(folder, name);
    struct stat st {};
    // stat follows links: a dangling one fails and is left out.
    if (::stat(e.path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      e.folder = true;
      e.dev = st.st_dev;
      e.ino = st.st_ino;
      folders.push_back(std::move(e));
    } else if (S_ISREG(st.st_mode)) {
      files.push_back(std::move(e));
    }
  }
  // std::string compares byte values, so "Zeta" sorts before "alpha".
  const auto byName = [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; };
  std::sort(folders.begin(), folders.end(), byName);
  std::sort(files.begin(), files.end(), byName);
  folders.insert(folders.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
  return folders;
}

}  // namespace editor
