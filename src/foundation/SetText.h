#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/BackupItem.h"
#include "platform/Clock.h"
#include "platform/Failure.h"

// Editing a set's text value by value, and the version records each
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

// Removes the version line sVersion.
std::string DeleteVersion(const std::string& sText, const std::string& sVersion);
// The same on a set copy: out of s.ProjectData, blanked in s.globalVersions.
void DeleteVersionOf(SetState& s, const std::string& sVersion);

// The version line of a delivery to a folder (Type 1) or FTP server (Type 2),
// from the set's active destination. fileSize is the size of the archive or
// file the delivery stored.
std::string LanVersionLine(const BackupItem& item, const platform::DateTime& when, std::int64_t fileSize);
std::string FtpVersionLine(const BackupItem& item, const platform::DateTime& when, std::int64_t fileSize);

// The end-of-delivery update of ProjectData of the set a run works on: Ran,
// LastRunTime, Status and Duration (when given). When the delivery made a
// version (VersionExists, which the run asks), also LastFolder,
// CurrentDestination, the dates and sizes of the FILES lines, and the
// version's line for a folder or FTP destination (a mail keeps none):
// `madeLine` byte for byte where the delivery made it, else made here.
void ReplaceProjectValues(SetState& s, const std::string& sStatus, const std::string& duration, bool versionMade,
                          std::int64_t storedSize, const std::string& madeLine = {});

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

// What a run, a rotation or the properties window changed in its copy of a
// set (from `before` to `after`), put into the set's text as it is now on
// disk: the values Ran, LastRunTime, Status, Duration, LastFolder and
// CurrentDestination, the dates and sizes of FILES lines, and the version
// lines removed and added. Everything else in `disk` (an edit saved while the
// run worked) stays as it is.
std::string MergeRunRecords(const std::string& disk, const std::string& before, const std::string& after);

// Writes those records into the set file `name` by a read, merge and atomic
// write of the file, as one job on the set writer (SaveMerged): a merge
// queued after another reads what that one wrote. A failure when the file is
// gone (a set deleted while it ran is not made again) or cannot be read or
// written.
platform::Failure SaveRunRecords(const std::string& name, const std::string& before, const std::string& after);

// Refreshes the selected row and the file view after a delivery of the given
// set. False when no row is selected (nothing changes then).
bool UpdateBackupSetRow(SetRowView& view, const SetState& s, const std::string& status, const std::string& duration);

}  // namespace modGeneral
