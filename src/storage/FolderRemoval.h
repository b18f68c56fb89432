#pragma once

#include <string>
#include <utility>
#include <vector>

#include "storage/Storage.h"

// Removing folder versions for the rotation, by the folder's proof. A
// line's folder is removed only when it is exactly one name below a folder
// destination of the set, its archive path lies inside it, no line that
// stays names the same folder, it is not a link, and it holds nothing but
// what the version wrote, at the lengths it stored (storage/VersionProof.h).
// A folder that goes is first renamed aside (".quillon-removed-", the
// program folder's mark, "-" and six letters, in the same folder; a failed
// rename keeps the version), and deleted only once the set is saved
// without its line (Commit); when it cannot be, the folder gets its name
// back (GiveBack). The removal name is recorded with the line before the
// rename (modGeneral::WriteRemovalRecord), and the record goes with the
// line or the name given back: the picker offers no version it names. What cannot be deleted is logged and left for the
// next pass, which deletes it first (ClearLeftOvers).
namespace storage {

class FolderVersionRemover final : public VersionRemover {
 public:
  // `destinations`: the set's folder destinations (LocalFolders).
  explicit FolderVersionRemover(std::vector<std::string> destinations) : m_destinations(std::move(destinations)) {}

  void ClearLeftOvers() override;
  Removal Remove(const std::vector<std::string>& lines, std::size_t index) override;
  std::string VersionName(const modGeneral::VersionLine& line) const override { return line.folder; }
  bool Pending() const override { return !m_aside.empty() || !m_gone.empty(); }
  void Commit() override;
  std::vector<std::pair<std::string, std::string>> GiveBack() override;

 private:
  // A version folder on its way out: renamed aside, deleted once the set no
  // longer lists its line.
  struct SetAside {
    std::string folder;   // the version's own name
    std::string removal;  // the removal name it has now
    std::string line;
  };
  platform::Failure refusal(const std::vector<std::string>& lines, std::size_t index, const std::string& folder);

  std::vector<std::string> m_destinations;
  std::vector<SetAside> m_aside;
  std::vector<std::string> m_gone;  // lines whose folder was gone already
};

}  // namespace storage
