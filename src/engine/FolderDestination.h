#pragma once

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/DeliveryWriting.h"
#include "engine/Destination.h"
#include "platform/FileCopy.h"
#include "platform/PathParts.h"
#include "storage/FolderVersionWriter.h"
#include "storage/Storage.h"

namespace engine {

class CopyCrew;

// A folder destination, local or on the network: the version's working
// folder, its name and the clean-up are its writer's
// (storage/FolderVersionWriter.h). A source file that cannot be read is
// the run's to record, not a failure here.
//
// The copies file by file go into the working folder unflushed, plain ones
// several at a time on the run's workers (CopyCrew); once all are made, one
// flush of the destination's file system puts them on disk, and only then
// are they renamed into place, after which the folders renamed into are
// flushed. So a copy has its final name only when whole and on disk.
class FolderDestination : public Destination {
 public:
  using Destination::Destination;

  Delivery Deliver() override;
  std::string VersionLine(const BackupItem& item, const platform::DateTime& runStart) const override;
  std::string MadeLine() const override { return m_line; }
  std::string CommittedList() const override { return m_writer && !m_line.empty() ? m_writer->WrittenList() : std::string(); }
  void VersionRecorded() override;

 private:
  // What the writer is lent: the run's, and the set's lines of a folder
  // whose copies are replaced.
  struct Writing final : DeliveryWriting {
    Writing(DeliveryRun& run, FolderDestination& delivery) : DeliveryWriting(run), delivery(delivery) {}
    platform::Failure DropLinesOf(const std::string& folder) override { return delivery.dropLinesOf(folder); }
    void RestoreDroppedLines() override { delivery.restoreDroppedLines(); }
    bool RecordVersion(const std::string& line) override;
    FolderDestination& delivery;
  };

  platform::Failure commit();
  platform::Failure dropLinesOf(const std::string& folder);
  void restoreDroppedLines();
  platform::Failure flushCopies(platform::fileops::FileSystemFlush& flush, const std::string& destination);
  void deliverFileByFile(const std::string& targetRoot);
  // An empty folder of the list: made below targetRoot for plain copies,
  // packed alone and copied like a file with one archive per file.
  void deliverFolder(const std::string& source, const std::string& targetRoot, const std::string& work);
  // Gives the folders made for plain copies their mode and time in the
  // version (`version` below the destination `dest`; "" the destination
  // itself), once nothing more is written or moved into them; through the
  // folders held open, never through a link.
  void stampFolders(const std::string& dest, const std::string& version);
  Stored copyOne(const PreparedFile& f, const std::string& folder, FailedFile& failure);
  // Hands a source stored as it is to the crew's workers.
  Stored postCopy(CopyCrew& crew, const PreparedFile& f, const std::string& folder);
  std::optional<std::string> mirrorOf(const std::string& source, const std::string& root);
  void endCopies(CopyCrew& crew, std::chrono::milliseconds wait);
  // Puts the archive into the working folder; a failure names it under
  // shownRoot, where it would lie once the delivery is whole.
  bool deliverSingleArchive(const std::string& shownRoot);

  Writing m_writing {m_run, *this};
  // The version's writer: its working folder, which the copies fill.
  std::unique_ptr<storage::VersionWriter> m_writer;
  storage::FolderVersionWriter* m_folderWriter = nullptr;  // m_writer, as the folder's
  // The version's line, made once when its copies are whole: the same bytes
  // go into the record, the list's name and the set.
  std::string m_line;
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
  int m_mirrorError = 0;  // why the folder mirrorOf gave last is not there (0: it is)
  std::vector<std::pair<std::string, std::string>> m_droppedLists;  // line, its file list's text
};

using storage::PlainFolder;

using platform::JoinPath;

}  // namespace engine
