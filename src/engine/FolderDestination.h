#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/Destination.h"
#include "platform/PathParts.h"

namespace engine {

// A folder destination, local or on the network. Every delivery fills a
// working folder in the destination (".quillon-partial-" and six letters or
// digits); only when it is whole does it take the version folder's name, or,
// for a folder that exists already, are its copies moved over the old ones
// after the set's lines that describe that folder were saved away. A source
// file that cannot be read is the run's to record, not a failure here. The
// object removes a working folder it leaves behind.
class FolderDestination : public Destination {
 public:
  using Destination::Destination;
  ~FolderDestination() override;

  DestinationType Type() const override { return destFolder; }
  Delivery Deliver() override;
  std::string VersionLine(const BackupItem& item, const platform::DateTime& runStart) const override;

 private:
  void removeStaleDeliveries(const std::string& destination);
  bool makeDeliveryFolder(const std::string& destination);
  bool dropLinesOf(const std::string& folder);
  void restoreDroppedLines();
  bool completeDelivery(const std::string& root, bool fresh, std::string& reason);
  static int moveInto(const std::string& from, const std::string& to, std::size_t& moved, std::string& at);
  void removeDeliveryFolder();
  void noteFailure(const FailedFile& f);
  void deliverFileByFile(const std::string& targetRoot);
  // Copies the archive into the working folder; a failure names it under
  // shownRoot, where it would lie once the delivery is whole.
  bool deliverSingleArchive(const std::string& root, const std::string& shownRoot);

  std::string m_delivery;    // the working folder the delivery fills
  std::string m_beforeDrop;  // the set text before lines of a reused folder were dropped
  std::vector<std::string> m_versionsBeforeDrop;
};

// A path in one spelling without a trailing "/" ("/" stays "/"); nullopt for
// a relative path or one with a ".." part.
std::optional<std::string> PlainFolder(const std::string& path);

using platform::JoinPath;

}  // namespace engine
