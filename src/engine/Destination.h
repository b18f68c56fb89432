#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/RunState.h"
#include "engine/RunStatusSink.h"
#include "engine/modZip.h"
#include "foundation/BackupItem.h"
#include "platform/Clock.h"
#include "platform/Failure.h"
#include "platform/RunControl.h"
#include "storage/VersionWriter.h"

// The destinations of a backup run: a folder (local or on the network), an
// FTP server or an e-mail address, each an object behind `Destination`.
// `BackupRun` walks the set's destinations, makes the object for each, asks
// it to deliver and records what it answers; the destination knows how its
// files get there and why they did not.
namespace engine {

class MailDispatch;

// A file's failure, a failure told, the FTP deadlines: the storage
// writer's, which the delivery shares.
using storage::FailedFile;
using storage::FtpDeadlines;
using storage::StandingFolderText;
using storage::Told;
using storage::WrittenFailure;

// What the run has made ready for every destination before the first one.
struct RunFiles {
  std::string runFolder;        // the run's own working folder
  std::string list;             // the final file list, one path a line
  std::string archivePath;      // the one archive (packed, maybe enciphered); "" otherwise
  std::string timeStampFolder;  // the version folder's name; "" without time stamps
  std::size_t listCount = 0;
  std::int64_t listBytes = 0;
  std::chrono::system_clock::time_point startedAt;  // wall time, for leftovers older than the run
};

// The run a destination delivers for: its copy of the set, its files, and
// its ways to show, log, pump and stop. `BackupRun` implements it; tests
// give a destination their own.
class DeliveryRun {
 public:
  virtual ~DeliveryRun() = default;
  virtual SetState& Set() = 0;
  virtual RunStatusSink& Sink() = 0;
  // Where the destination's counts and upload go.
  virtual RunState& State() = 0;
  virtual const RunFiles& Files() const = 0;
  virtual MailDispatch& Mail() = 0;
  // The file just prepared for an upload or a mail: the whole its upload
  // progress is counted against.
  virtual void SetUploadWhole(std::int64_t bytes) = 0;
  // What the delivery stored, in bytes; the version line records it.
  virtual std::int64_t StoredSize() const = 0;
  virtual void SetStoredSize(std::int64_t bytes) = 0;
  virtual void Log(const std::string& text) = 0;
  virtual void Status(const std::string& text) = 0;
  virtual void Pump() = 0;
  // The run's Cancel and Pause: what a destination waits on polls it.
  virtual platform::RunControl& Control() = 0;
  // What the run hands each archive it packs: its gate, its point and its
  // packing threads (none when the run holds none).
  virtual modZip::ZipRun Packing() = 0;
  virtual const FtpDeadlines& Deadlines() const = 0;
  // Ends the run through its cancel exit when Cancel was asked for.
  virtual void CheckCancel() = 0;
  // Ends the run through its cancel exit with the failure whole (none for a
  // Cancel).
  [[noreturn]] virtual void Stop(const platform::Failure& failure) = 0;
  // Adds a file's failure to the run's list of copy errors.
  virtual void NoteCopyError(const std::string& text) = 0;
  // Writes what the run changed in Set().ProjectData since its last save into
  // the set's file (merged into the file as it is now). A failure (the
  // reason, the set file's path) when the file cannot be written.
  virtual platform::Failure SaveRecords() = 0;
  // A listed file that vanished, could not be read or has no room for the
  // packed name's suffix while it was being delivered: it is left out of the
  // version, which the run records as incomplete, as it does for what it
  // could not read while packing.
  virtual void NoteUnreadable(const std::string& path, const std::string& reason) = 0;
  // The text of the file list the version the destination in use is
  // delivering will be recorded with, as far as it is stored now; "" where
  // it cannot be told.
  virtual std::string PendingVersionList() { return {}; }
  // What the user must know of a delivery that still succeeds: said in the
  // set's status beside "Success".
  virtual void NoteInStatus(const std::string& /*text*/) {}
};

// How one delivery ended: done, or not with its failure whole: the reason a
// user reads (`what`; "" when it has none of its own, and the run then
// names the destination) and, where it was met, the number, path, errno and
// side.
struct Delivery {
  bool ok = false;
  platform::Failure failure = {};

  static Delivery Done() { return {true}; }
  static Delivery Failed(platform::Failure f) { return {false, std::move(f)}; }
  const std::string& Reason() const { return failure.what; }
};

class Destination {
 public:
  // `number` is the destination's slot in the run's set (1-based).
  Destination(DeliveryRun& run, int number) : m_run(run), m_number(number) {}
  virtual ~Destination() = default;
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;

  // Delivers the run's files here. Leaves through the run's cancel exit
  // (Stop) on a Cancel or a failure that ends the whole run.
  virtual Delivery Deliver() = 0;
  // The version line a completed delivery adds to the set (size 0); "" for
  // a destination that keeps no versions.
  virtual std::string VersionLine(const BackupItem& item, const platform::DateTime& runStart) const;
  // The line a delivery made once when it named its version, which the set
  // gets byte for byte; "" where the run makes it.
  virtual std::string MadeLine() const { return {}; }
  // The set file now holds the version line of this delivery: what the
  // destination kept against a failure that would leave its files with no
  // line can go.
  virtual void VersionRecorded() {}
  // The file list the delivery's commit proved and recorded with the line
  // it made (storage::VersionWriter::WrittenList), which the set's list of
  // the version is then; "" where the run makes the list.
  virtual std::string CommittedList() const { return {}; }
  // Of each listed file stored on its own: its length as stored here.
  const std::map<std::string, std::int64_t>& StoredSizes() const { return m_storedSizes; }
  // Where the stored copy keeps no mode and time of its own (a server): the
  // source's permission bits and modification time as it was stored.
  struct SourceMode {
    int mode = 0;
    std::int64_t mtime = 0;
  };
  const std::map<std::string, SourceMode>& StoredModes() const { return m_storedModes; }

 protected:
  const DestinationInfo& info() const;
  void recordFailure(FailedFile f);
  std::string failureSummary(std::size_t failed, std::size_t total, const std::string& where = "") const;
  // The failure of a delivery some of whose files failed: the first file's
  // failure whole, told by `summary`.
  platform::Failure filesFailure(std::string summary) const;
  // The counts of what this destination delivers: each listed file of the
  // list's bytes, or the one archive of its size.
  void startCounts(std::size_t files, std::int64_t bytes);
  // One more file handled, with the bytes it counts for.
  void countFile(std::int64_t bytes);
  void countFile(const std::string& source);
  void removePrepared(const std::string& workFolder);
  // What a delivery of the run's list may write below its working folder,
  // stored as the set says (the one archive's name, or each file's and
  // folder's): the writer keeps it so that only that goes with the folder.
  storage::WorkingNames deliveryNames() const;
  // A file that cannot be stored anywhere (`unreadable` set) is the run's:
  // it is left out of the version and the rest goes on. Any other failure
  // is this destination's.
  void noteFailure(const FailedFile& f);

  // One listed file made ready for this destination: `delivered` is the
  // path to store (the source itself when it is neither packed nor
  // enciphered) under `name`.
  struct PreparedFile {
    const std::string& source;
    const std::string& delivered;
    const std::string& name;
    // Its length when a worker has already put it where EachFile::placeAhead
    // said, under `name`; -1 when it is still at `delivered`.
    std::int64_t placedLength = -1;
  };
  enum class Stored { Yes, No, EndWalk, Later };
  // Stores one prepared file here. `No` fills `failure`; `EndWalk` ends the
  // walk with no count for the file (the destination failed as a whole);
  // `Later`: the file is being stored elsewhere (a source stored as it is,
  // nothing prepared for it), and the destination ends it with fileEnded
  // once it knows how that went.
  using StoreFile = std::function<Stored(const PreparedFile& file, FailedFile& failure)>;
  struct EachFile {
    std::string workFolder;     // where a file is packed and enciphered
    bool forUpload = false;     // an upload or a mail: its size goes to SetUploadWhole()
    bool keepPrepared = false;  // each file in a folder of its own below workFolder, left for the caller
    // Takes an empty folder's line (ending in "/"); false ends the walk (the
    // destination failed as a whole). Without it such lines are passed over.
    std::function<bool(const std::string& source)> folder;
    // Where a worker that packed a file ahead may move it itself, under its
    // delivered name (the run's thread still counts and logs it in list
    // order); nullopt, or no function, leaves the storing to `store`.
    std::function<std::optional<std::string>(const std::string& source)> placeAhead;
  };
  // The one walk of the run's file list that every file-by-file delivery
  // takes: each file is prepared, handed to `store` and counted. A file that
  // vanished, cannot be read or has no room for its packed name's suffix is
  // the run's (DeliveryRun::NoteUnreadable) and the walk goes on; other
  // failures are recorded here. "" when the list was walked, else why it
  // could not be read.
  //
  // With one archive per file the files ahead of the one being stored are
  // packed (and enciphered) side by side on the run's workers, each in a
  // working folder of its own, a bounded number and size of them at a time
  // (PrepareAhead); they are still counted and logged one by one in list
  // order on the run's thread, and stored there too unless the destination
  // lets the worker move the packed file into place itself (placeAhead: a
  // folder delivery's working folder, which only becomes a version once
  // whole). A file larger than a worker packs
  // alone is prepared on the run's thread when its turn comes. Whatever
  // ends the walk, what was prepared and not stored is removed.
  // No failure when the walk went through the list (each file's own
  // failure is noted as it ends); else the list that could not be read.
  platform::Failure deliverEachFile(const EachFile& how, const StoreFile& store);
  // The end of one listed file: a failure is noted (when the file was to
  // be stored as it is and can no longer be read, as the run's), and the
  // file counted, with `length` when the walk looked at it already (-1:
  // looked at now).
  void fileEnded(const std::string& source, bool storedAsIs, Stored stored, FailedFile failure,
                 std::int64_t length = -1);

  DeliveryRun& m_run;
  const int m_number;
  std::vector<FailedFile> m_failures;
  std::map<std::string, std::int64_t> m_storedSizes;
  std::map<std::string, SourceMode> m_storedModes;
  // Notes the source's mode and time just after it was stored, from `from`
  // (the source, or its enciphered copy, which carries what the cipher
  // read): taken later, a file changed since would give its stored bytes a
  // time they never had.
  void noteSourceMode(const std::string& source, const std::string& from = {});

  // Part of the file in progress: `bytes` of it done so far.
  void countPart(std::int64_t bytes);
  // Packs and enciphers one source for delivery; returns the path to
  // deliver (the source itself when nothing is done to it) and sets `name`
  // to the delivered name. Fills `failure` and returns "" when it fails;
  // `failure.unreadable` tells a file that cannot be stored anywhere. With
  // the cipher only the enciphered file ever has a name: a file's archive
  // is packed into an unnamed file and enciphered from there.
  std::string prepareFile(const std::string& source, const std::string& workFolder, std::string& name,
                          FailedFile& failure, bool forUpload);
  // Removes what prepareFile made for one file, keeping its working folder
  // for the next (the run's folder goes at the run's end).
  void dropPrepared();
  std::vector<std::string> m_prepared;  // files prepareFile made, not yet dropped
  std::string m_workFolder;             // the working folder made last

  class PrepareAhead;
  class ListAhead;
  std::unique_ptr<PrepareAhead> prepareAhead(const EachFile& how);

 private:
  std::size_t m_filesDone = 0;
  std::size_t m_files = 0;
  std::int64_t m_bytesDone = 0;
  std::int64_t m_bytes = 0;
};

// The destination in slot `number` of the run's set; null for a slot of no
// known type.
std::unique_ptr<Destination> MakeDestination(DeliveryRun& run, int number);

// The upload progress text for a byte count: the percentage of `fileSize`,
// or the byte count when there is no size to compare with.
std::string UploadProgressText(std::int64_t bytesTransferred, std::int64_t fileSize);

}  // namespace engine
