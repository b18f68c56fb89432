#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "storage/FtpVersionRemoval.h"
#include "foundation/BackupItem.h"

// Removing versions beyond the kept count, from the destination folders and
// from the set text, each by the proof of the kind of destination it was
// stored at (storage/Storage.h).
namespace engine {

// The rotation of set `s` (its record and current destination; its name
// names the set file the removals are saved to).
//   arrVersions: the VERSIONS section split at CR LF: element 0 empty, then
//                the lines newest first; read only (copied before use).
//   iKeep:       versions to keep; below 1 counts as 1.
//   iQuantity:   the number of version lines; lowered per removed line.
//   prjData:     the set text; each removed line is taken out of it.
//
// What an earlier pass of the set left under way at each folder destination
// (a removal's record in the journal) is settled first, by the set's lines
// as saved (storage/FolderRemoval.h). A LAN line's
// folder is removed only when it is exactly one name below a folder
// destination of the set, its archive path lies inside it, no line that
// stays names the same folder, it is not a link, and it holds nothing but
// what the version wrote, at the lengths it stored (storage/VersionProof.h).
// The newest line never goes. A line failing a check keeps its files and
// its line, is logged as "Version not removed: " with the folder and why,
// and no longer counts toward iKeep; the pass goes on with the next line. A
// folder that goes is recorded, then renamed aside (".quillon-removed-", the
// program folder's mark, "-" and six letters, in the same folder; a failed
// rename keeps the version and its line), the set is saved without its
// line, and only then is it deleted by its proof, proved again; what cannot
// be deleted keeps its record, is logged and said in `left`, and the next
// rotation or delivery takes it up. When the set cannot be saved, the
// folders get their names and lines back. Rotation mode 1 removes
// the very line whose files went. Mode 2 keeps iKeep versions in each
// destination (the folder, or the server and remote folder, above a line's
// version folder), removes from the oldest, drops FTP lines that name no
// server, and with no folder or FTP destination removes nothing.
// `ftpAnswerLimit`: how long one command of an FTP removal may go without
// an answer.
// `left`, when given, gains each version the pass meant to remove and left
// in place, with why (each storage::Removal that stayed).
struct VersionLeft {
  std::string version;  // its folder, or its server and folder
  std::string why;
  bool operator==(const VersionLeft&) const = default;
};
void SyncVersions(const SetState& s, const std::vector<std::string>& arrVersions, int iKeep, int& iQuantity,
                  std::string& prjData, std::chrono::milliseconds ftpAnswerLimit = storage::kRemovalAnswerLimit,
                  std::vector<VersionLeft>* left = nullptr);

// The set's status with the versions a rotation left said after it
// ("Success. Versions not removed: <version> (<why>); ..."), in place of what
// an earlier rotation said there; the status alone when none was left.
std::string StatusWithVersionsLeft(const std::string& status, const std::vector<VersionLeft>& left);

// Whether a set keeps more version lines than it asks for: time stamps on,
// "keep the last versions" chosen, and more lines than kept.
bool RotationDue(const SetState& s);

// The rotation as a job of its own: reads the named set from its file when
// it starts and, when the rotation is due, removes the oldest versions and
// writes what it removed into the set file by name (merged into the file as
// it is then, so an edit saved meanwhile stays). Answers false, with the
// reason logged, when the set cannot be read. The versions it leaves are
// said in the set's status (StatusWithVersionsLeft).
bool RotateSetVersions(const std::string& name,
                       std::chrono::milliseconds ftpAnswerLimit = storage::kRemovalAnswerLimit);

}  // namespace engine
