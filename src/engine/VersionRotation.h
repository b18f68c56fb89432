#pragma once

#include <string>
#include <vector>

// Removing versions beyond the kept count, from the destination folders and
// from the set text. FTP lines are removed on their servers by the rules of
// engine/FtpVersionRemoval.h.
namespace engine {

// The rotation of the loaded set (Sets().CurrentItem), as LoadBackup calls
// it after reading a set whose time stamps and version deletion are on.
//   arrVersions: the VERSIONS section split at CR LF: element 0 empty, then
//                the lines newest first; read only (copied before use).
//   iKeep:       versions to keep; below 1 counts as 1.
//   iQuantity:   the number of version lines; lowered per removed line.
//   prjData:     the set text; each removed line is taken out of it.
//
// A LAN line's folder is deleted only when it is exactly one name below a
// folder destination of the set, its archive path lies inside it, no line
// that stays names the same folder, and it is not a link. The newest line
// never goes. A line failing a check keeps its files and its line, is
// logged as "Version not removed: " with the folder and why, and no longer
// counts toward iKeep; the pass goes on with the next line. Rotation mode 1 removes the very line whose files went. Mode 2
// keeps iKeep versions in each destination (the folder, or the server and
// remote folder, above a line's version folder), removes from the oldest,
// drops FTP lines that name no server, and with no folder or FTP
// destination removes nothing.
void SyncVersions(const std::vector<std::string>& arrVersions, int iKeep, int& iQuantity, std::string& prjData);

}  // namespace engine
