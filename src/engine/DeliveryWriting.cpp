/*
 * Adds and removes version lines in the run's own copy of the set, saving each change through
 * SaveRecords and restoring the set's text and version list when the save fails; also tests names
 * against the item's time-stamp folder format.
 */
#include "engine/DeliveryWriting.h"

#include "engine/TimeStampName.h"
#include "foundation/SetText.h"
#include "foundation/VersionLines.h"

#include <algorithm>

namespace engine {

bool DeliveryWriting::IsVersionName(const std::string& name) const {
  const BackupItem& item = m_run.Set().CurrentItem;
  return IsTimeStampFolderName(item.TimeStampInfo.TimeStampFormat, item.TimeStampInfo.Accurancy, item.ItemName, name);
}

// The line goes into the set, which is saved with it; where the set cannot
// be saved, it stays as it was.
bool DeliveryWriting::RecordVersion(const std::string& line) {
  SetState& s = m_run.Set();
  const std::string before = s.ProjectData;
  s.ProjectData = modGeneral::AddVersion(s.ProjectData, line, s.globalVersions);
  // An unchanged text means the line was not added, so nothing is saved; a failed save puts the
  // old text back.
  if (s.ProjectData == before || m_run.SaveRecords().failed()) {
    s.ProjectData = before;
    return false;
  }
  // Runs only after a successful save: the new line goes second, after the existing first entry,
  // or first into an empty list.
  s.globalVersions.insert(s.globalVersions.begin() + (s.globalVersions.empty() ? 0 : 1), line);
  return true;
}

platform::Failure DeliveryWriting::DropLine(const std::string& line) {
  SetState& s = m_run.Set();
  // An empty line, or one not in the list, is no failure and saves nothing.
  if (line.empty() || std::find(s.globalVersions.begin(), s.globalVersions.end(), line) == s.globalVersions.end())
    return {};
  const std::string before = s.ProjectData;
  // Both copies are kept so that a failed save restores the text and the list together.
  const std::vector<std::string> versionsBefore = s.globalVersions;
  modGeneral::DeleteVersionOf(s, line);
  s.globalVersions.erase(std::remove(s.globalVersions.begin(), s.globalVersions.end(), line), s.globalVersions.end());
  if (platform::Failure saved = m_run.SaveRecords(); saved.failed()) {
    s.ProjectData = before;
    s.globalVersions = versionsBefore;
    return saved;
  }
  return {};
}

}  // namespace engine
