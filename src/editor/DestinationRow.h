#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/BackupItem.h"

// One row of a destinations list while an editor window is open. The row
// keeps its fields apart, as bytes, with the FTP password in clear: it is
// scrambled only where the set file stores it.
namespace editor {

inline constexpr const char* kFolderWord = "LAN/Local Folder";
inline constexpr const char* kFtpWord = "FTP";
inline constexpr const char* kEmailWord = "EMAIL";

struct DestinationRow {
  std::string typeWord;  // the row text: exactly one of the three words, else a row of no known kind
  std::string details;   // the "Details" column: folder, host or recipient
  // Folder: {path}. FTP: {host, port, user, password (clear), folder,
  // passive "1"/"0"/"True"/"False"}. E-mail: {recipient, subject, body with
  // real line breaks}.
  std::vector<std::string> fields;

  std::string field(size_t i) const { return i < fields.size() ? fields[i] : std::string(); }
  friend bool operator==(const DestinationRow&, const DestinationRow&) = default;
};

// 1, 2 or 3 for the three type words (exact case), 0 for any other text.
int GetDestinationType(const std::string& typeWord);
// The type of the selected row of a list: -1 when none is selected.
int GetDestinationType(const std::vector<DestinationRow>& rows, int selected);

// A passive switch as rows hold it: "1"/"True" passive, "0"/"False" active
// (letter case of the words ignored); nullopt for anything else.
std::optional<bool> ReadPassive(const std::string& text);

DestinationRow FolderRow(const std::string& folder);

// The row of destination record d; nullopt for a record of no known type.
std::optional<DestinationRow> RowFromRecord(const DestinationInfo& d);

// Writes the row's fields into slot, leaving the fields its type does not
// set as they were. A row of no known type leaves the slot untouched.
void RecordFromRow(const DestinationRow& row, DestinationInfo& slot);

// A stored body (foundation/MailBody.h) and a body with real line breaks (CR LF,
// CR or LF), each turned into the other.
std::string BodyFromStored(const std::string& stored);
std::string BodyToStored(const std::string& body);

}  // namespace editor
