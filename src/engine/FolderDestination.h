#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/Destination.h"

namespace engine {

// A folder destination, local or on the network. A new version folder is
// filled under a working name (".quillon-partial-" and six letters or
// digits) and takes its name only when complete; a folder that exists
// already is written in place after the set's lines that describe it were
// saved away. The object removes a working folder it leaves behind.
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
  bool completeDelivery(const std::string& root, std::string& reason);
  void removeDeliveryFolder();
  void deliverFileByFile(const std::string& targetRoot);
  // Copies the archive into root; a failure names it under shownRoot, where
  // it would lie once the delivery takes its name.
  bool deliverSingleArchive(const std::string& root, const std::string& shownRoot);

  std::string m_delivery;    // the working folder a fresh version is delivered into
  std::string m_beforeDrop;  // the set text before lines of a reused folder were dropped
  std::vector<std::string> m_versionsBeforeDrop;
};

// A path in one spelling without a trailing "/" ("/" stays "/"); nullopt for
// a relative path or one with a ".." part.
std::optional<std::string> PlainFolder(const std::string& path);

// A local path: the name below the folder, with one "/" between them.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace engine
