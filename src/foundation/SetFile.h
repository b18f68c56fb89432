#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Failure.h"

struct BackupItem;

// The backup-set file data/<name>.sbd: written whole from a new set, saved
// back whole after edits (keeping a .sbd.bak copy), and read byte for byte.
namespace modGeneral {

// The wizard's tree of source paths, as WriteProject reads it.
class SourceNodesView {
 public:
  virtual ~SourceNodesView() = default;
  virtual int Count() const = 0;
  virtual bool Checked(int index) const = 0;  // 1-based, like the tree's nodes
  virtual std::string Text(int index) const = 0;
};

// A set name that can be a file name in data/: not empty, no "/", no control
// character, not "." or "..", and short enough that every file named after
// it ("<name>.sbd.bak", "<name>RESTORE.lst") fits in 255 bytes.
constexpr std::size_t kMaxSetNameBytes = 255 - 11;
bool ValidSetName(std::string_view name);

// <program folder>/data, created 0700 when missing.
std::string DataFolder();
// <program folder>/data/<name>.sbd (the name is not checked here).
std::string SetFilePath(const std::string& name);

// Writes a new set file from the wizard's record and the ticked nodes of the
// source tree. The text is built first and written by temp file and rename, so a
// failure leaves no file or the old one. The failure, when there is one, reads
// as the reason the user is shown.
platform::Failure WriteProject(const BackupItem& item, const SourceNodesView& tvBackupList);

// The text WriteProject writes for a record (without the file's last CR LF);
// throws AppError when the record cannot be stored.
std::string NewSetText(const BackupItem& item, const SourceNodesView& tvBackupList);

// Writes strData as the set ProjectName, keeping the previous file as
// .sbd.bak; cuts one trailing CR LF off strData (the caller sees it).
platform::Failure SaveProject(const std::string& ProjectName, std::string& strData);

// A read, change and write of the set file `name` as one job on the set
// writer (platform/SerialWriter.h): `merge` is handed the file's text as it
// is when the job runs, after every save queued before it, and what it
// answers is written as SaveProject writes. `merge` runs on the writer's
// thread: it may use the set text's edit routines (their failures are
// reported here afterwards) and nothing else program-wide. A failure when
// the file is gone or cannot be read or written.
platform::Failure SaveMerged(const std::string& name, std::function<std::string(const std::string& disk)> merge);

// One destination as a set file stores it: the values as they are written,
// the FTP password in the clear (it is scrambled on the way out).
struct StoredDestination {
  int Type = 0;  // a DestinationType; any other writes an empty block
  std::string LocalFolder;
  std::string FTPHost, FTPPort, FTPUser, FTPPass, FTPFolder;
  std::string FTPPassive;  // "True" or "False" as the wizard writes it
  std::string EmailID, Subject, Body;
};

// The one writer of what follows a set's "</SCHEDULER>" line and its CR LF:
// the FILES section (each line a stored value), the VERSIONS section (lines
// as given) and one <DESTi> block per destination, every line ended by CR LF.
// The text is appended to `text`. Fails with 5 "The FTP password cannot be
// stored in a set file" when a scrambled password holds CR LF (it would end
// its line early); *failedDestination then names the destination (1-based)
// and `text` is left part-written.
platform::Failure AppendSetTail(std::string& text, const std::vector<std::string>& files,
                                const std::vector<std::string>& versions,
                                const std::vector<StoredDestination>& destinations, int* failedDestination = nullptr);

// Every save of a set file runs on the set writer, one after the other in the
// order asked; the calls above wait for theirs with the window answering.
// The readers below first wait for any save queued for the file.

// The whole set file of a valid set name, "" when it cannot be read. A file
// without any CR LF has its LF line ends turned into CR LF.
std::string ReadSetText(const std::string& name);
// The same for a full file name.
std::string ReadSetTextAt(const std::string& path);

// The value of key Item: the key must start a line (or the text); the value
// runs to the next CR LF, "" when none follows or the key is missing.
std::string ExtractItem(const std::string& FromText, const std::string& Item);

// The VERSIONS section of the set file at path, with its marker lines; ""
// for a missing file.
std::string ReadVersions(const std::string& path);

// Hooks every set text passes to and from the disk; both return their input.
std::string EncryptText(const std::string& text);
std::string DecryptText(const std::string& text);

// A value as it may be stored: CR and LF become blanks, so no value can start
// a line of its own.
std::string StoredValue(std::string value);

}  // namespace modGeneral
