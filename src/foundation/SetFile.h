#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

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
// failure leaves no file or the old one. False on failure, with the reason
// in *reason when given.
bool WriteProject(const BackupItem& item, const SourceNodesView& tvBackupList, std::string* reason = nullptr);

// The text WriteProject writes for a record (without the file's last CR LF);
// throws AppError when the record cannot be stored.
std::string NewSetText(const BackupItem& item, const SourceNodesView& tvBackupList);

// Writes strData as the set ProjectName, keeping the previous file as
// .sbd.bak; cuts one trailing CR LF off strData (the caller sees it). False
// on failure, with the reason in *reason when given.
bool SaveProject(const std::string& ProjectName, std::string& strData, std::string* reason = nullptr);

// A read, change and write of the set file `name` as one job on the set
// writer (platform/SerialWriter.h): `merge` is handed the file's text as it
// is when the job runs, after every save queued before it, and what it
// answers is written as SaveProject writes. `merge` runs on the writer's
// thread: it may use the set text's edit routines (their failures are
// reported here afterwards) and nothing else program-wide. False, with the
// reason, when the file is gone or cannot be read or written.
bool SaveMerged(const std::string& name, std::function<std::string(const std::string& disk)> merge,
                std::string* reason = nullptr);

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
