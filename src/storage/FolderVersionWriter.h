#pragma once

#include <set>
#include <string>
#include <vector>

#include "storage/VersionWriter.h"

namespace storage {

// A folder's writer, local or on the network. The version fills a working
// folder in the destination (".quillon-partial-", the program folder's
// mark, "-" and six letters or digits); only when it is whole does it take
// the version folder's name, or, for the destination itself (no time
// stamps) or the set's own version of the same name, are its copies moved
// over the old ones after the set's lines that describe that folder were
// saved away. A folder of the version's name that is not the set's own (a
// user's, another program folder's) fails the delivery, and nothing is
// written into it. The writer removes a working folder it leaves behind.
class FolderVersionWriter final : public VersionWriter {
 public:
  // `destination`: the destination's folder, in one spelling; `version`:
  // the version folder's name in it ("" the destination itself). `run` is
  // borrowed.
  FolderVersionWriter(std::string destination, std::string version, WritingRun& run);
  ~FolderVersionWriter() override;

  platform::Failure Open() override;
  // Copies the file into the working folder (by the copy's own temporary
  // file, named only when whole): the failure as it was met.
  platform::Failure Put(const PutFile& file, std::int64_t& stored) override;
  platform::Failure PutFolder(const std::vector<std::string>& folders, const std::string& shown) override;
  platform::Failure Commit() override;
  void Abandon() override;

  std::string WorkingPlace() const override { return m_delivery; }

 private:
  void removeStaleDeliveries(const std::string& destination);
  void settleUnrecordedVersions(const std::string& destination);
  // 0, or the errno of the working folder that could not be made.
  int makeDeliveryFolder(const std::string& destination);
  platform::Failure completeDelivery(const std::string& root, bool fresh);
  // `into` gains each folder something was renamed into.
  static int moveInto(const std::string& from, const std::string& to, std::size_t& moved, std::string& at,
                      std::set<std::string>& into);
  void flushFolders(const std::set<std::string>& folders);
  void removeDeliveryFolder();

  WritingRun& m_run;
  std::string m_destination;
  std::string m_version;
  std::string m_root;  // the version's folder, or the destination itself
  bool m_fresh = false;    // no folder has the version's name yet
  std::string m_delivery;  // the working folder the delivery fills
};

}  // namespace storage
