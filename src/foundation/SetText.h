#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/BackupItem.h"
#include "platform/Clock.h"

// Editing the loaded set's text value by value, and the version records each
// delivery leaves. Every routine returns its input unchanged when it fails,
// so a failure can never save an empty set.
namespace modGeneral {

std::string ReplaceValue(const std::string& sText, const std::string& sTag, const std::string& sValue);

// Replaces the FILES line whose path (the text before its first TAB) is
// exactly sFile by sFile TAB date TAB size.
std::string ReplaceFileValue(const std::string& sText, const std::string& sFile, double lDate, double lSize);

// Inserts sVersion as the newest version line, first removing at most one
// line of arrVersions that records the very same stored archive.
std::string AddVersion(const std::string& sText, const std::string& sVersion,
                       const std::vector<std::string>& arrVersions);

// Removes the version line sVersion and blanks its first copy in
// globalVersions.
std::string DeleteVersion(const std::string& sText, const std::string& sVersion);
// The same on a set copy: out of s.ProjectData, blanked in s.globalVersions.
void DeleteVersionOf(SetState& s, const std::string& sVersion);

// The version line of a delivery to a folder (Type 1) or FTP server (Type 2),
// from the set's active destination. fileSize is the size of the archive or
// file the delivery stored.
std::string LanVersionLine(const BackupItem& item, const platform::DateTime& when, std::int64_t fileSize);
std::string FtpVersionLine(const BackupItem& item, const platform::DateTime& when, std::int64_t fileSize);

// A status text counts as successful when it ends in "success", any case.
bool StatusIsSuccess(const std::string& status);

// The end-of-delivery update of ProjectData: of the loaded set, or of the
// copy a run works on.
void ReplaceProjectValues(const std::string& sStatus, const std::string& duration, std::int64_t lngFileSize);
void ReplaceProjectValues(SetState& s, const std::string& sStatus, const std::string& duration,
                          std::int64_t lngFileSize);

// The main window's row of the selected set and its file view.
class SetRowView {
 public:
  virtual ~SetRowView() = default;
  virtual bool HasSelectedRow() const = 0;
  virtual void SetColumn(int column, const std::string& text) = 0;  // 1-based columns
  virtual void ClearFileView() = 0;
  virtual void AddFileLine(const std::string& line) = 0;
  virtual void RedrawFileView() = 0;
};

// Refreshes the selected row and the file view after a delivery. False when
// no row is selected (nothing changes then).
bool UpdateBackupSetRow(SetRowView& view, const std::string& status, const std::string& duration);
// The same for the given set (a run's own copy).
bool UpdateBackupSetRow(SetRowView& view, const SetState& s, const std::string& status, const std::string& duration);

}  // namespace modGeneral
