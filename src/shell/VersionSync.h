#pragma once

#include <string>
#include <vector>

// The version rotation the catalogue starts when a loaded set keeps more
// versions than it asks for. Implementations delete only inside the set's own
// destination folders, never the destination folder itself, never the newest
// version and never a path with "..".
class VersionSync {
 public:
  virtual ~VersionSync() = default;
  // Deletes the oldest versions until iKeep remain, removes each deleted
  // version's line from prjData and blanks it in arrVersions.
  virtual void SyncVersions(std::vector<std::string>& arrVersions, int iKeep, int iQuantity,
                            std::string& prjData) = 0;
};
