/*
 * Converts between an editor DestinationRow and a stored DestinationInfo record, and maps the
 * three type words to destination type numbers. RowFromRecord and RecordFromRow are the two
 * directions. The passive flag is "True"/"False" in a row and -1/0 in a record, and the mail body
 * goes through BodyFromStored and BodyToStored.
 */
#include "editor/DestinationRow.h"

#include "foundation/MailBody.h"
#include "platform/TextUtil.h"

namespace editor {

int GetDestinationType(const std::string& typeWord) {
  if (typeWord == kFolderWord) return destFolder;
  if (typeWord == kFtpWord) return destFtp;
  if (typeWord == kEmailWord) return destEmail;
  return destUnused;
}

int GetDestinationType(const std::vector<DestinationRow>& rows, int selected) {
  // Gives -1 for no selection or an index outside the list; this is distinct from destUnused.
  if (selected < 0 || selected >= static_cast<int>(rows.size())) return -1;
  return GetDestinationType(rows[static_cast<size_t>(selected)].typeWord);
}

std::optional<bool> ReadPassive(const std::string& text) {
  if (text == "1" || platform::EqualsNoCaseAscii(text, "True")) return true;
  if (text == "0" || platform::EqualsNoCaseAscii(text, "False")) return false;
  return std::nullopt;
}

DestinationRow FolderRow(const std::string& folder) { return {kFolderWord, folder, {folder}}; }

std::optional<DestinationRow> RowFromRecord(const DestinationInfo& d) {
  switch (d.Type) {
    case destFolder: return FolderRow(d.LocalFolder);
    case destFtp:
      return DestinationRow {
          kFtpWord,
          d.FTPHost,
          {d.FTPHost, d.FTPPort, d.FTPUser, d.FTPPass, d.FTPFolder, d.FTPPassive != 0 ? "True" : "False"}};
    case destEmail: return DestinationRow {kEmailWord, d.EmailID, {d.EmailID, d.Subject, BodyFromStored(d.Body)}};
    default: return std::nullopt;
  }
}

void RecordFromRow(const DestinationRow& row, DestinationInfo& slot) {
  switch (GetDestinationType(row.typeWord)) {
    case destFolder:
      slot.Type = destFolder;
      // field() returns an empty string for a missing index, so a short row writes empty values
      // rather than failing.
      slot.LocalFolder = row.field(0);
      break;
    case destFtp:
      slot.Type = destFtp;
      slot.FTPHost = row.field(0);
      slot.FTPPort = row.field(1);
      slot.FTPUser = row.field(2);
      slot.FTPPass = row.field(3);
      slot.FTPFolder = row.field(4);
      // Text that ReadPassive cannot read is stored as active (0); passive is stored as -1.
      slot.FTPPassive = ReadPassive(row.field(5)).value_or(false) ? -1 : 0;
      break;
    case destEmail:
      slot.Type = destEmail;
      slot.EmailID = row.field(0);
      slot.Subject = row.field(1);
      slot.Body = BodyToStored(row.field(2));
      break;
    default: break;
  }
}

std::string BodyFromStored(const std::string& stored) { return modGeneral::BodyText(stored); }

std::string BodyToStored(const std::string& body) { return modGeneral::StoredBody(body); }

}  // namespace editor
