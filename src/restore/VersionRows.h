#pragma once

#include <string>
#include <vector>

#include "restore/RestoreRequest.h"

// The rows of the version picker, read from a set's VERSIONS section: one per
// folder ("LAN") or FTP line, in file order. A line with too few fields, a
// port that is not 1 to 65535, a packing or cipher code the run does not
// know, or whose version a change under way names (VersionUnderChange) is
// skipped whole.
namespace restore {

struct VersionRow {
  std::string TypeText;         // "LAN/Local Folder" or "FTP"
  std::string Created;          // date and time
  std::string Details;          // folder, or host[:port]/folder
  std::string CompressionText;  // "None", "Zip Single", "Zip Multi"
  std::string EncryptionText;   // "None", "Blowfish"
  // Everything about the version; the set name, the passive switch and the
  // new folder are the caller's.
  RestoreRequest Request;
};

// Why the version of `line` may not be restored now: its folder is named by
// a record of the journal (storage/Journal.h), held or not, as set aside,
// being replaced by a new version, getting its name back, or being
// removed, or by a removal record an earlier build kept
// (modGeneral::ReadRemovalRecord); "" when none names it.
std::string VersionUnderChange(const modGeneral::VersionLine& line);

// skipped receives one line per skipped version line, without its password.
std::vector<VersionRow> ParseVersionRows(const std::string& versionsText, std::vector<std::string>* skipped = nullptr);

// The stored name of a single archive from its version line's archive path:
// its last part, ".bf" dropped for an enciphered one, blanks as "_".
std::string ArchiveNameOf(const std::string& archivePath, int encryption);

}  // namespace restore
