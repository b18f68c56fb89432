#pragma once

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/Destination.h"
#include "platform/FileCopy.h"
#include "platform/PathParts.h"
#include "storage/Storage.h"

namespace engine {

class CopyCrew;

// A folder destination, local or on the network. Every delivery fills a
// working folder in the destination (".quillon-partial-", the program
// folder's mark, "-" and six letters or digits); only when it is whole does it take the version folder's name, or,
// for the destination itself (no time stamps) or the set's own version of
// the same name, are its copies moved over the old ones after the set's
// lines that describe that folder were saved away. A folder of the
// version's name that is not the set's own (a user's, another program
// folder's) fails the delivery, and nothing is written into it. A source
// file that cannot be read is the run's to record, not a failure here. The
// object removes a working folder it leaves behind.
//
// The copies file by file go into the working folder unflushed, plain ones
// several at a time on the run's workers (CopyCrew); once all are made, one
// flush of the destination's file system puts them on disk, and only then
// are they renamed into place, after which the folders renamed into are
// flushed. So a copy has its final name only when whole and on disk.
class FolderDestination : public Destination {
 public:
  using Destination::Destination;
  ~FolderDestination() override;

  Delivery Deliver() override;
  std::string VersionLine(const BackupItem& item, const platform::DateTime& runStart) const override;

 private:
  void removeStaleDeliveries(const std::string& destination);
  void settleUnrecordedVersions(const std::string& destination);
  // 0, or the errno of the working folder that could not be made.
  int makeDeliveryFolder(const std::string& destination);
  platform::Failure dropLinesOf(const std::string& folder);
  void restoreDroppedLines();
  platform::Failure completeDelivery(const std::string& root, bool fresh);
  platform::Failure flushCopies(platform::fileops::FileSystemFlush& flush, const std::string& destination);
  // `into` gains each folder something was renamed into.
  static int moveInto(const std::string& from, const std::string& to, std::size_t& moved, std::string& at,
                      std::set<std::string>& into);
  void flushFolders(const std::set<std::string>& folders);
  void removeDeliveryFolder();
  void deliverFileByFile(const std::string& targetRoot);
  // An empty folder of the list: made below targetRoot for plain copies,
  // packed alone and copied like a file with one archive per file.
  void deliverFolder(const std::string& source, const std::string& targetRoot, const std::string& work);
  // Gives the folders made for plain copies their mode and time in the
  // version, once nothing more is written or moved into them.
  void stampFolders(const std::string& root);
  Stored copyOne(const PreparedFile& f, const std::string& folder, FailedFile& failure);
  // Hands a source stored as it is to the crew's workers.
  Stored postCopy(CopyCrew& crew, const PreparedFile& f, const std::string& folder);
  std::optional<std::string> mirrorOf(const std::string& source, const std::string& root);
  void endCopies(CopyCrew& crew, std::chrono::milliseconds wait);
  // Copies the archive into the working folder; a failure names it under
  // shownRoot, where it would lie once the delivery is whole.
  bool deliverSingleArchive(const std::string& root, const std::string& shownRoot);

  std::string m_delivery;    // the working folder the delivery fills
  std::string m_beforeDrop;  // the set text before lines of a reused folder were dropped
  std::vector<std::string> m_versionsBeforeDrop;
  struct FolderStamp {
    std::string relative;  // below the version's root
    mode_t mode;
    struct timespec mtime;
  };
  std::vector<FolderStamp> m_folderStamps;
  // Of this delivery: a source folder -> its mirror below the delivery,
  // once its folders stand (mirrorOf).
  std::map<std::string, std::string> m_mirrors;
  std::vector<std::pair<std::string, std::string>> m_droppedLists;  // line, its file list's text
};

using storage::PlainFolder;

using platform::JoinPath;

}  // namespace engine
