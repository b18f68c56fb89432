/*
 * Collects the relative names a delivery writes below its working folder as two sorted sets, and
 * turns them into, and back from, the list text kept beside its record. AddFile and AddFolder also
 * add every parent folder of a name, so the sets are closed over parents. AddSource first maps a
 * run's source line to its stored name through StoredPathOf. Text writes folder rows, then file
 * rows; Read strips the same slashes Text put around each name, so the two formats must change
 * together.
 */
#include "storage/WorkingNames.h"

#include <cerrno>
#include <cstring>

#include "platform/PathParts.h"
#include "storage/Journal.h"
#include "storage/VersionProof.h"

namespace storage {

void WorkingNames::AddFolder(const std::string& rel) {
  // An empty name adds nothing, not even a root entry.
  if (rel.empty()) return;
  // Its own folders were made before it.
  for (std::size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
    folders.insert(rel.substr(0, slash));
  folders.insert(rel);
}

void WorkingNames::AddFile(const std::string& rel) {
  if (rel.empty()) return;
  // "a/b/f.txt" adds the folders "a/b" and "a" before the file.
  if (const std::size_t slash = rel.rfind('/'); slash != std::string::npos) AddFolder(rel.substr(0, slash));
  files.insert(rel);
}

void WorkingNames::AddSource(const modGeneral::VersionLine& how, const std::string& source) {
  // A source shorter than two characters is skipped.
  if (source.size() < 2) return;
  const modGeneral::ListedFile row {source};
  // A non-empty stored name is the file the delivery writes; a folder line yields nothing here.
  if (const std::string stored = StoredPathOf(how, row); !stored.empty()) {
    AddFile(stored);
    return;
  }
  // An empty folder copied as it is: a folder of the same path.
  if (!row.IsFolder() || how.compression != "0") return;
  // The trailing "/" is dropped, and the cipher is set to "0" so the folder's name is worked out
  // as for a copy without a cipher.
  modGeneral::ListedFile file {source.substr(0, source.size() - 1)};
  modGeneral::VersionLine plain = how;
  plain.cipher = "0";
  AddFolder(StoredPathOf(plain, file));
}

std::string WorkingNames::Text() const {
  std::vector<modGeneral::ListedFile> rows;
  // Folder "a" becomes the row "/a/" and file "a/x.txt" becomes "/a/x.txt".
  for (const std::string& f : folders) rows.push_back({"/" + f + "/"});
  for (const std::string& f : files) rows.push_back({"/" + f});
  return modGeneral::VersionListText(rows);
}

bool WorkingNames::Read(const Journal& journal, WorkingNames& out, std::string& why) {
  // Cleared first, so a failed or absent read leaves no names behind.
  out = {};
  const modGeneral::CheckedList list = journal.ReadNames();
  // No names were kept for this record: success with empty sets.
  if (list.err == ENOENT) return true;
  // Any other error, or a refused entry, fails; the refusal text is preferred over the errno text.
  if (list.err != 0 || !list.refused.empty()) {
    why = "what its delivery wrote cannot be read (" +
          (list.refused.empty() ? std::string(std::strerror(list.err)) : list.refused) + ")";
    return false;
  }
  for (const modGeneral::ListedFile& row : list.files) {
    // "/a/b/" gives "a/b" and "/a/x.txt" gives "a/x.txt"; going through Add* restores any parent
    // folder the list lacks.
    if (row.IsFolder()) out.AddFolder(row.path.substr(1, row.path.size() - 2));
    else out.AddFile(row.path.substr(1));
  }
  return true;
}

std::string NamedFew(const std::vector<std::string>& names) {
  std::string out;
  // Names the first five, comma-separated; an empty vector gives "".
  for (std::size_t i = 0; i < names.size() && i < 5; ++i) out += (i ? ", " : "") + names[i];
  // With 7 names this gives "a, b, c, d, e and 2 more".
  if (names.size() > 5) out += " and " + std::to_string(names.size() - 5) + " more";
  return out;
}

}  // namespace storage
