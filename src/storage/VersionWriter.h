#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/BackupItem.h"
#include "platform/Failure.h"
#include "storage/VersionReader.h"
#include "storage/WorkingNames.h"

// How the backup writes a version: one writer for one delivery, made by its
// kind's Storage (Storage::Writer), or by the FTP delivery itself, which
// uses calls only the FtpVersionWriter has. It opens the version's working place
// (a working folder this program folder's mark proves its own), puts each
// file there under a working name that takes the file's name only once it
// landed whole, commits (the working place takes the version's name) or
// abandons what it made. The delivery walks, packs and enciphers; the
// writer never asks how a file was made.
namespace storage {

// A file a destination did not receive, as the log and the outcome name it.
struct FailedFile {
  std::int32_t number = 0;
  std::string description;
  std::string path;
  std::string cause = {};  // the system's word for a failure at the destination
  // Why the file itself cannot be stored, whatever the destination: its
  // source gone, no regular file or refused, or its name too long once
  // packed; "" for a failure of the destination or of the run.
  std::string unreadable = {};
  // The working file (in the program's own folder) a failure met before the
  // destination was writing, where the failure was the writing's: the
  // outcome names its folder, where the disk is full or refused; "" for any
  // other failure.
  std::string written = {};
  // The failure as it was met, whole (its path, errno and side), where the
  // file's failure came from one.
  platform::Failure met = {};

  // The file `shown` (the user's path, never a working copy's) as the
  // failure met while storing it tells: its number and reason, and the
  // system's word for a failure met at the destination. Whether the file
  // itself cannot be stored is left for the caller to say.
  static FailedFile From(const platform::Failure& f, std::string shown);
  // The failure whole, told by `reason`: as it was met where it was met,
  // else this file's number and the user's path.
  platform::Failure Whole(std::string reason) const;
};

// The failure `f` whole (its number, path, errno and side), told in `what`.
platform::Failure Told(platform::Failure f, std::string what);

// A failure met writing `path` (errno `err`), told in the words of the
// step that wrote: its number, path, errno and side stay with it.
platform::Failure WrittenFailure(int err, const std::string& path, std::string what);

// Why a destination fails where a folder has the version's name already
// and this program folder did not make it (a user's, another program
// folder's): the same words for every kind of destination. `translated` is
// the loaded language's text for kStandingFolderKey (its <name> and
// <destination> filled in here); "" gives the English.
constexpr const char* kStandingFolderKey = "MSG_FOLDER_NOT_MADE_HERE";
std::string StandingFolderText(const std::string& name, const std::string& destination,
                               const std::string& translated = {});

// Why a destination fails where the folder of the version's name is this
// set's own version (a line of the set names it) and holds what that
// version did not write (`what`: a user's file, a file changed since): the
// version is neither written into, moved nor replaced. The same words for
// every kind of destination; `translated` as above, with <what> as well.
constexpr const char* kOwnVersionHoldsKey = "MSG_OWN_VERSION_HOLDS_MORE";
std::string OwnVersionHoldsText(const std::string& name, const std::string& destination, const std::string& what,
                                const std::string& translated = {});

// How long a run's FTP deliveries wait, the run's own from when it is made
// (tests shorten them).
struct FtpDeadlines {
  // A connection attempt is given up after `watchdogTicks` ticks of
  // `watchdogTick` without a log-in.
  int watchdogTicks = 31;
  std::chrono::milliseconds watchdogTick {1000};
  // How long one command may go without an answer.
  std::chrono::seconds answerLimit {60};
  std::chrono::milliseconds answerSecond {1000};  // the length of its second
};

// What the delivery lends its writer: besides the run's reports, the set
// it delivers and the set's bookkeeping a version's name changes.
class WritingRun : public RunReports {
 public:
  // Throws the run's cancel exit.
  virtual void Stop() = 0;
  // Adds a line to the run's list of copy errors.
  virtual void NoteCopyError(const std::string& text) = 0;
  // What the user must know of a delivery that still succeeds (a version
  // or a record left on a server): said in the set's status beside
  // "Success".
  virtual void NoteInStatus(const std::string& /*text*/) {}
  // The text the run's window shows for a language key; "" where the
  // loaded language has none.
  virtual std::string Translation(const std::string& /*key*/) const { return {}; }
  // When the run started: older working folders are left overs.
  virtual std::chrono::system_clock::time_point StartedAt() const = 0;
  // The set delivered and its version lines as they stand.
  virtual const BackupItem& Item() const = 0;
  virtual const std::vector<std::string>& VersionLines() const = 0;

  // A folder's: whether `name` is named like the set's versions; records
  // the line of a version a kill cut off (false when the set could not be
  // saved with it); takes the lines describing `folder` out of the saved
  // set before its copies are replaced (the save's failure, and nothing
  // taken, when it cannot be saved), and gives them back where nothing was
  // replaced.
  virtual bool IsVersionName(const std::string& /*name*/) const { return false; }
  virtual bool RecordVersion(const std::string& /*line*/) { return false; }
  virtual platform::Failure DropLinesOf(const std::string& /*folder*/) { return {}; }
  virtual void RestoreDroppedLines() {}
  // Any kind's: takes `line` (the set's own version that a new one of the
  // same name replaces) out of the saved set, its list kept, before the new
  // one takes the name; RecordVersion gives it back. The save's failure,
  // and nothing taken, when the set cannot be saved.
  virtual platform::Failure DropLine(const std::string& /*line*/) { return {}; }

  // A server's: how long it is waited for, its refusals and notices shown
  // as the run shows them, the log-in's wait, the run's Pause (held between
  // an upload's blocks), and an upload's progress (`total` its length).
  virtual const FtpDeadlines& Deadlines() const = 0;
  virtual void ServerError(std::int32_t /*code*/, const std::string& /*text*/) {}
  virtual void ServerNotice(const std::string& /*text*/) {}
  virtual void Connecting(bool /*on*/) {}
  virtual bool Paused() { return false; }
  virtual void UploadBegins(std::int64_t /*total*/) {}
  virtual void Uploaded(std::int64_t /*bytes*/, std::int64_t /*total*/) {}
};

// A file to put: where it lies here, the folders below the version it goes
// into, its name there, and the path a failure names (the user's file, or
// the archive as the destination holds it).
struct PutFile {
  std::string local;
  std::vector<std::string> folders;
  std::string name;
  std::string shown;
};

class VersionWriter {
 public:
  VersionWriter() = default;
  virtual ~VersionWriter() = default;
  VersionWriter(const VersionWriter&) = delete;
  VersionWriter& operator=(const VersionWriter&) = delete;

  // Removes what earlier deliveries of this program folder left unfinished
  // there, refuses a folder of the version's name this set did not write,
  // and makes the version's working place, marked as this program
  // folder's. Nothing is written until it answers no failure.
  virtual platform::Failure Open() = 0;
  // Stores one file below the working place under a working name, and gives
  // it its name only once it landed whole (the length sent); `stored` is
  // its length there. The failure names `file.shown`.
  virtual platform::Failure Put(const PutFile& file, std::int64_t& stored) = 0;
  // Makes the folders below the working place (an empty folder of the
  // version); the failure names `shown`.
  virtual platform::Failure PutFolder(const std::vector<std::string>& folders, const std::string& shown) = 0;
  // Every file put: the working place takes the version's name (or, for a
  // version that replaces the set's own of the same name, its copies take
  // their places).
  virtual platform::Failure Commit() = 0;
  // Removes what this writer made, and nothing else, where the place still
  // answers.
  virtual void Abandon() = 0;
  // Where the files put lie until Commit: the working folder on this
  // machine (which a delivery may also copy into itself), or its path on
  // the server; "" before Open, once committed, and where there is none.
  virtual std::string WorkingPlace() const = 0;
  // After a Commit: the version's file list as the commit proved and
  // recorded it, with what tells when the destination wrote each file
  // where it can tell; "" where the writer keeps no list of its own.
  virtual std::string WrittenList() const { return {}; }
  // Before Open: what the delivery may write below its working place. The
  // writer keeps it beside its record before the place is made, and a
  // working place that goes takes only that (and the writer's own
  // temporaries) with it.
  virtual void WillWrite(WorkingNames names) { (void)names; }
};

}  // namespace storage
