#pragma once

#include <string>
#include <vector>

// The version rotation the catalogue starts when a loaded set keeps more
// versions than it asks for. Implementations delete only a version folder
// exactly one name below a destination of the set (a folder, or the remote
// folder of an FTP destination), never the destination itself, never the
// newest version and never a path with "..".
class VersionSync {
 public:
  virtual ~VersionSync() = default;
  // Deletes the oldest versions until iKeep remain; a version it may not
  // delete keeps its files and line, is logged and is passed over. Each
  // deleted version's line leaves prjData and is blanked in the loaded set's
  // version list (arrVersions is that list).
  virtual void SyncVersions(std::vector<std::string>& arrVersions, int iKeep, int iQuantity, std::string& prjData) = 0;
};
