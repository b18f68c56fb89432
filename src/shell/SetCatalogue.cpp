/*
 * Keeps one row per set file in the data folder and loads a chosen set into the shared set state.
 * reload lists the files and builds each row with BuildSetRow inside its own guarded call, then
 * picks a row and calls LoadBackup. loadInto parses the set into a fresh result and moves it into
 * Sets() only after every check passes; it then fills the file view and may queue a rotation. Row
 * indexes are 1-based, with 0 meaning none, and each row change is reported to the CatalogueHost
 * so the window redraws. The .sfl file-list cache goes out through the queued set writer and is
 * read back only when no write to it is pending.
 */
#include "shell/SetCatalogue.h"

#include <sys/stat.h>

#include <algorithm>

#include "foundation/BackupItem.h"
#include "foundation/ErrorIn.h"
#include "foundation/SetLines.h"
#include "foundation/SetParse.h"
#include "foundation/SetValues.h"
#include "foundation/StatusLog.h"
#include "platform/FileOps.h"
#include "platform/SerialWriter.h"
#include "shell/Schedule.h"
#include "shell/SetStore.h"
#include "shell/ShellRules.h"
#include "shell/LoadedSet.h"
#include "shell/VersionSync.h"

namespace {

using modGeneral::CutDestBlock;
using modGeneral::CutSection;
using modGeneral::ToStrictNumber;
using shell::ExtractItem;

// The name passed to guarded both for the whole reload and for each file's row build, with the Id
// as its argument.
constexpr const char* kLoadSetsName = "frmMain.LoadBackupSets(Id)";

// Maps a destination Type number to its column text; any other number gives "", so the Next
// location column stays blank.
std::string kindOf(int type) {
  switch (type) {
    case 1: return "Local/LAN";
    case 2: return "FTP";
    case 3: return "Email";
    default: return {};
  }
}

// A set whose last run failed stands out in the list, from its stored
// status, so a reload or a restart does not make it look like a good one.
bool failedStatus(const std::string& status) { return status.rfind("FAILURE", 0) == 0; }

// Either mark means the row stands for a file that could not be listed; SetSubItem then keeps such
// a row red whatever status arrives.
bool invalidRow(const BackupSetRow& row) {
  return row.sub[kItemType] == "Invalid file" || row.sub[kNextLocation] == "Invalid file";
}

// True for the empty string too, so a missing destination block counts as blank and leaves Next
// location unset.
bool isBlankText(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; });
}

// "LAN", "FTP", "Email" as the Type fields of the set's own blocks name
// them, each once, in order of first appearance; the scan stops at a block
// without its end tag. Only the field counts: a subject or a folder may hold
// "Type=2" too.
std::string allKinds(const std::string& text, int destCount) {
  std::vector<std::string> kinds;
  for (int i = 1; i <= destCount; ++i) {
    bool closed = false;
    const std::string block = CutDestBlock(text, i, &closed);
    // An unclosed block ends the scan, so no block after it is counted, even a closed one.
    if (!closed) break;
    std::string kind;
    switch (ToStrictNumber(ExtractItem(block, "Type"))) {
      case 1: kind = "LAN"; break;
      case 2: kind = "FTP"; break;
      case 3: kind = "Email"; break;
      // An unknown Type adds nothing and the scan goes on with the next block.
      default: continue;
    }
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
  }
  std::string out;
  // Blocks of Type 2, 1, 2 give "All (FTP, LAN)"; with no known kind the result is "All ()".
  for (const auto& k : kinds) out += (out.empty() ? "" : ", ") + k;
  return "All (" + out + ")";
}

// A rotation or a time-stamp accuracy no run can follow: the set is not
// loaded rather than run with a guess (a repeated destination, a folder
// named by the whole pattern). "" when both are usable.
std::string unusableMode(int rotation, bool useTimeStamp, int accuracy) {
  // Any other rotation, for example 0, is refused with a message naming it.
  if (rotation != rotateOnePerRun && rotation != rotateEveryDestination)
    return "RotationType " + std::to_string(rotation) + " is neither 1 nor 2";
  if (useTimeStamp && (accuracy < 0 || accuracy > 3))
    return "Accurancy " + std::to_string(accuracy) + " is not one of 0 to 3";
  return {};
}

// Accuracy is read from the TIMESTAMP section only when time stamps are on; otherwise 0 is passed,
// and unusableMode does not check it.
std::string unusableModeOf(const std::string& text, const std::string& general) {
  const bool stamped = modGeneral::ToFlag(ExtractItem(general, "UseTimeStamp")) != 0;
  return unusableMode(ToStrictNumber(ExtractItem(general, "RotationType")), stamped,
                      stamped ? ToStrictNumber(ExtractItem(CutSection(text, "TIMESTAMP"), "Accurancy")) : 0);
}

// A count below 0 or above kMaxDestinations raises instead of returning, so BuildSetRow throws and
// the file is listed as invalid.
std::int16_t strictDestCount(const std::string& general) {
  const std::int16_t n = ToStrictNumber(ExtractItem(general, "DestCount"));
  if (n < 0 || n > kMaxDestinations) Raise(9, "Subscript out of range");
  return n;
}

// Keeps entries that end in ".sbd", are longer than that suffix, do not start with a dot, and are
// regular files by Stat, and strips the suffix ("a.sbd" gives "a"; ".sbd" alone is skipped). A
// failed folder listing raises.
std::vector<std::string> listSetNames() {
  std::vector<platform::fileops::Entry> entries;
  const std::string folder = shell::DataFolder();
  if (int e = platform::fileops::ListFolder(folder, entries)) RaiseFileError(e, "frmMain");
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    const std::string& n = entry.name;
    if (n.size() <= 4 || n[0] == '.' || n.compare(n.size() - 4, 4, ".sbd") != 0) continue;
    struct stat st {};
    if (platform::fileops::Stat(folder + "/" + n, st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(n.substr(0, n.size() - 4));
  }
  return names;
}

}  // namespace

SetCatalogue::SetCatalogue(CatalogueHost& host, RotationRequests& rotations) : m_host(host), m_rotations(rotations) {}

// Linear scan that returns the 1-based index of the first exact match, so with duplicate names the
// first row wins.
int SetCatalogue::FindRow(const std::string& name) const {
  for (size_t i = 0; i < m_rows.size(); ++i)
    if (m_rows[i].text == name) return static_cast<int>(i) + 1;
  return 0;
}

// An index or column outside its range is ignored. Unchanged text returns before RowChanged, so no
// redraw is asked for. A Next run text also refreshes the minute derived from it. A Status text
// recomputes red only on rows not marked invalid.
void SetCatalogue::SetSubItem(int index, int column, const std::string& text) {
  if (index < 1 || index > RowCount() || column < 1 || column > 7) return;
  BackupSetRow& row = m_rows[static_cast<size_t>(index - 1)];
  if (row.sub[static_cast<size_t>(column)] == text) return;
  row.sub[static_cast<size_t>(column)] = text;
  if (column == kNextRunTime) row.nextRunMinute = shell::NextRunMinute(text);
  if (column == kStatus && !invalidRow(row)) row.red = failedStatus(text);
  m_host.RowChanged(index);
}

// Notifies the host even when red is already at the given value.
void SetCatalogue::SetRed(int index, bool red) {
  if (index < 1 || index > RowCount()) return;
  m_rows[static_cast<size_t>(index - 1)].red = red;
  m_host.RowChanged(index);
}

// An index out of range becomes 0, clearing the selection; SelectionChanged fires only on a real
// change.
void SetCatalogue::Select(int index) {
  if (index < 0 || index > RowCount()) index = 0;
  if (m_selected == index) return;
  m_selected = index;
  m_host.SelectionChanged();
}

// An empty Scheduler value returns "" without reaching ToTruth; otherwise ToTruth decides, and
// CalculateDate works from the SCHEDULER section with thisMinuteTaken passed on.
std::string SetCatalogue::NextRunOfSet(const std::string& text, bool thisMinuteTaken) {
  const std::string flag = ExtractItem(CutSection(text, "GENERAL"), "Scheduler");
  if (flag.empty() || !modGeneral::ToTruth(flag)) return {};  // no value: not scheduled
  return shell::CalculateDate(CutSection(text, "SCHEDULER"), thisMinuteTaken);
}

// With a STATS section the columns are filled from it. Without one the row reads Unknown / Invalid
// file and is red. The next run is computed in both cases.
BackupSetRow SetCatalogue::BuildSetRow(const std::string& name, const std::string& text, bool thisMinuteTaken) {
  BackupSetRow row;
  row.text = name;
  const std::string stats = CutSection(text, "STATS");
  const std::string general = CutSection(text, "GENERAL");
  if (!stats.empty()) {
    row.sub[kItemType] = ExtractItem(stats, "ItemType") == "1" ? "Restore" : "Backup";
    row.sub[kLastRunTime] = ExtractItem(stats, "LastRunTime");
    row.sub[kDuration] = ExtractItem(stats, "Duration");
    // CurrentDestination is looked up in the whole text rather than in a section; its block's Type
    // names the next location unless rotation type 2 later replaces it with every kind.
    const std::int16_t current = ToStrictNumber(ExtractItem(text, "CurrentDestination"));
    const std::string block = CutDestBlock(text, current);
    if (!isBlankText(block)) row.sub[kNextLocation] = kindOf(ToStrictNumber(ExtractItem(block, "Type")));
    // Both checks may throw. Because they come before Status and Creation time are set, a row with
    // a bad count or mode is never returned.
    const std::int16_t destCount = strictDestCount(general);
    if (const std::string why = unusableModeOf(text, general); !why.empty()) Raise(5, why);
    if (ExtractItem(general, "RotationType") == "2") row.sub[kNextLocation] = allKinds(text, destCount);
    const std::string status = ExtractItem(stats, "Status");
    const std::string created = ExtractItem(stats, "CreationTime");
    row.sub[kStatus] = status.empty() ? "Unknown" : status;
    row.red = failedStatus(status);
    row.sub[kCreationTime] = created.empty() ? "Unknown" : created;
  } else {
    row.sub[kItemType] = "Unknown";
    row.sub[kNextLocation] = "Invalid file";
    row.red = true;
  }
  row.sub[kNextRunTime] = NextRunOfSet(text, thisMinuteTaken);
  row.nextRunMinute = shell::NextRunMinute(row.sub[kNextRunTime]);
  return row;
}

void SetCatalogue::LoadBackupSets(int Id) { reload(Id, std::string()); }

void SetCatalogue::ReloadSelecting(const std::string& name) { reload(-1, name); }

// The whole rebuild runs inside one guarded call. Rows, selection and the file rows are cleared
// first, so the lists never mix old and new sets.
void SetCatalogue::reload(int Id, const std::string& keep) {
  guarded(
      kLoadSetsName, [&] { return Args {Id}; },
      [&] {
        m_rows.clear();
        m_selected = 0;
        m_host.ClearFileRows();
        for (const std::string& name : listSetNames()) {
          BackupSetRow row;
          // One file that does not fit shows as invalid and hides no later set.
          const bool fits = guarded(
              kLoadSetsName, [&] { return Args {Id}; },
              [&] { row = BuildSetRow(name, shell::ReadSetOrRaise(name), taken(name)); });
          // The partly built row is replaced by a fresh one, so no half-filled column survives on
          // an invalid file.
          if (!fits) {
            row = BackupSetRow {};
            row.text = name;
            row.sub[kItemType] = "Unknown";
            row.sub[kNextLocation] = "Invalid file";
            row.red = true;
            modGeneral::LogEvent("Set file " + name + ".sbd cannot be read or does not fit and is listed as invalid");
          }
          m_rows.push_back(std::move(row));
        }
        // The first row is selected by default, and a kept name that is listed overrides it;
        // RowsReset then fires with the selection already set.
        if (!m_rows.empty()) m_selected = 1;
        if (const int kept = keep.empty() ? 0 : FindRow(keep)) m_selected = kept;
        m_host.RowsReset();
        // A negative Id skips explicit selection. With 3 rows, Id 2 selects row 2, while Id 5
        // clears the selection and raises, which ends this call before any set is loaded.
        if (Id >= 0) {
          if (Id < 1 || Id > RowCount()) {
            // No row stands selected for a set that was not loaded.
            Select(0);
            Raise(380, "Invalid property value");
          }
          Select(Id);
        }
        // An empty name makes LoadBackup load the selected row's set; that row's name and index
        // then become the chosen set.
        if (!m_rows.empty()) {
          std::string name;
          LoadBackup(false, name);
          m_selectedSetName = m_selected ? Row(m_selected).text : std::string();
          m_selectedSetIndex = static_cast<std::int16_t>(m_selected);
        } else {
          m_host.ShowFileView(false);
        }
      });
}

// An unlisted name changes nothing. This only selects and records the row; it does not load the
// set.
void SetCatalogue::SelectBackupSet(const std::string& name) {
  const int index = FindRow(name);
  if (!index) return;
  Select(index);
  m_selectedSetName = Row(index).text;
  m_selectedSetIndex = static_cast<std::int16_t>(index);
}

// Select comes first so the empty-name LoadBackup loads this row. Name and index are recorded
// whatever LoadBackup returns.
void SetCatalogue::PickRow(int index) {
  Select(index);
  std::string name;
  LoadBackup(false, name);
  m_selectedSetName = Row(index).text;
  m_selectedSetIndex = static_cast<std::int16_t>(index);
}

// A given name selects its row if listed; an empty name takes the selected row's name and writes
// it back; with neither, it returns false and touches nothing.
bool SetCatalogue::LoadBackup(bool fromCache, std::string& BackupName) {
  if (!BackupName.empty()) SelectBackupSet(BackupName);
  else if (m_selected) BackupName = Row(m_selected).text;
  else return false;
  const std::string name = BackupName;
  bool loaded = false;
  const bool ok = guarded(
      "frmMain.LoadBackup(fromCache,BackupName)",
      [&] {
        return Args {fromCache, name};
      },
      [&] { loaded = loadInto(fromCache, name); });
  // A throw caught by guarded and a false from loadInto both end here. markInvalid also runs for a
  // name that has no row, and then changes only the buttons and FileInvalid.
  if (!ok || !loaded) {
    markInvalid(name);
    return false;
  }
  return true;
}

// The selection at entry is restored at the end when there was one.
bool SetCatalogue::loadInto(bool fromCache, const std::string& name) {
  const int remembered = m_selected;
  // The view is cleared before the read, so a failed load leaves it empty rather than showing the
  // previous set's files.
  m_host.ClearFileView();
  const std::string text = shell::ReadSet(name);
  if (text.empty()) return false;

  // The set is parsed into a fresh record first, so a file that does not fit
  // leaves the set loaded before whole, and no value of that set (a
  // destination, a password) can pass into this one.
  modGeneral::SetParseResult parsed = modGeneral::ParseSetText(name, text);
  // A parse that succeeded still fails here when its rotation or accuracy is unusable. It takes
  // error 5 and the mode's reason, then is logged and raised like any other parse failure.
  if (parsed.ok) {
    const BackupItem& p = parsed.set.item;
    if (std::string why = unusableMode(p.RotationType, p.UseTimeStamp != 0, p.TimeStampInfo.Accurancy); !why.empty()) {
      parsed.ok = false;
      parsed.errorNumber = 5;
      parsed.reason = std::move(why);
    }
  }
  if (!parsed.ok) {
    modGeneral::LogEvent("Set file " + name + ".sbd cannot be loaded: " + parsed.reason);
    Raise(parsed.errorNumber, parsed.reason);
  }
  SetState& sets = Sets();
  BackupItem& item = parsed.set.item;
  // Computed before item is moved into Sets(), since the move would leave SchedulerInfo unusable.
  const std::string nextRun =
      item.SchedulerInfo.Scheduler ? shell::CalculateDate(CutSection(text, "SCHEDULER"), taken(name)) : std::string();

  item.FileInvalid = 0;
  sets.CurrentItem = std::move(item);
  sets.CurrentDestination = parsed.set.currentDestination;
  sets.ProjectData = text;
  sets.globalfiles = std::move(parsed.set.files);
  sets.globalVersions = std::move(parsed.set.versions);

  // When not reading from the cache, the view is filled from the globalfiles just moved into
  // Sets().
  fillFileView(fromCache, name);
  if (const int row = FindRow(name)) SetSubItem(row, kNextRunTime, nextRun);

  const BackupItem& cur = sets.CurrentItem;
  requestRotationIfDue(cur, sets.globalVersions, sets.ProjectData);

  // Restore is enabled only when at least one version line parses as a row.
  m_host.SetSetButtons(true, shell::HasVersionLine(sets.globalVersions), true, true);
  m_host.ShowFileView(true);
  // A view built from the set's own list is written back as the .sfl cache.
  if (!fromCache) SaveFileList();
  if (remembered) Select(remembered);
  return true;
}

void SetCatalogue::requestRotationIfDue(const BackupItem& item, const std::vector<std::string>& versions,
                                        const std::string& text) {
  // Only time-stamped sets that keep a set number of versions are checked. With 7 elements, count
  // is 5, so KeepVersions 3 queues a rotation from 5 down to 3.
  if (!item.UseTimeStamp || item.TimeStampInfo.DeleteBackups != retainLastVersions) return;
  const int keep = item.TimeStampInfo.KeepVersions;
  // The parse's list holds an empty element before the lines and after them.
  const int count = static_cast<int>(versions.size()) - 2;
  if (count > keep) m_rotations.QueueRotation(item.ItemName, keep, count, text);
}

// Parses without touching Sets() or the view; an empty read or a failed parse queues nothing.
void SetCatalogue::CheckRotation(const std::string& name) {
  const std::string text = shell::ReadSet(name);
  if (text.empty()) return;
  const modGeneral::SetParseResult parsed = modGeneral::ParseSetText(name, text);
  if (parsed.ok) requestRotationIfDue(parsed.set.item, parsed.set.versions, text);
}

void SetCatalogue::fillFileView(bool fromCache, const std::string& name) {
  std::string cache;
  // A cache still queued on the set writer holds what the set's list holds:
  // that list serves instead of a wait.
  const std::string cachePath = shell::DataFolder() + "/" + name + ".sfl";
  // The cache serves only when fromCache is asked, no write of it is pending and it reads back
  // whole; otherwise the set's own list is used.
  const bool useCache =
      fromCache && !platform::WritePending(cachePath) && platform::fileops::ReadWhole(cachePath, cache) == 0;
  if (useCache) {
    for (const std::string& line : modGeneral::SplitLines(cache)) {
      if (line.empty() || line == " " || line.find('|') == std::string::npos) continue;
      const size_t bar = line.find('|');
      // SaveFileList ends each text with five bars, so each line it wrote passes;
      // "docs/a.txt|||||" becomes "docs/a.txt" plus a tab.
      if (std::count(line.begin(), line.end(), '|') < 5) continue;
      std::string row = line.substr(0, bar) + "\t";
      m_host.StickIconOntoListView(row, true);
    }
  } else {
    for (const std::string& line : Sets().globalfiles) {
      if (line.empty()) continue;
      std::string copy = line;
      m_host.StickIconOntoListView(copy, false);
    }
  }
  m_host.RefreshFileView();
}

void SetCatalogue::markInvalid(const std::string& name) {
  if (const int row = FindRow(name)) {
    BackupSetRow& r = m_rows[static_cast<size_t>(row - 1)];
    r.sub[kItemType] = "Invalid file";
    // Clears columns 2 to 5 (Last run, Next run, Next location, Status) and keeps Creation time
    // and Duration; the reset minute makes NextRunMinuteOf report none.
    for (int c = kLastRunTime; c <= kStatus; ++c) r.sub[static_cast<size_t>(c)].clear();
    r.nextRunMinute.reset();
    r.red = true;
    m_host.RowChanged(row);
  }
  // Go, restore and settings are turned off, and delete is left as it is. FileInvalid is set on
  // the CurrentItem that is still held.
  m_host.SetSetButtons(false, false, false, std::nullopt);
  Sets().CurrentItem.FileInvalid = -1;
}

void SetCatalogue::SaveFileList() {
  // Every failure is passed over; the cache is only a convenience.
  try {
    if (!m_selected) return;
    std::string data;
    // Each view text gets five bars and CRLF, and one blank line closes the data; fillFileView's
    // filter relies on this shape.
    for (const std::string& text : m_host.FileViewTexts()) data += text + "|||||\r\n";
    data += "\r\n";
    // Written on the set writer, not waited for: the window goes on at once.
    const std::string path = shell::DataFolder() + "/" + Row(m_selected).text + ".sfl";
    // path and data are captured by value because the write runs later on the set writer.
    platform::QueueWrite(path, [path, data] {
      platform::PassWriterGate(path);
      platform::fileops::WriteWhole(path, data, 0600);
    });
  } catch (const std::exception&) {
    // Without the cache the file view is read from the set's list next time.
  }
}

void SetCatalogue::RefreshNextRun(int index) {
  if (index < 1 || index > RowCount()) return;
  std::string next;
  try {
    // The set is read afresh on each call. An AppError from the read or from the Scheduler value
    // leaves the column empty.
    next = NextRunOfSet(shell::ReadSet(Row(index).text), taken(Row(index).text));
  } catch (const AppError&) {
    // A set file that cannot be read shows no next run in its row.
    next.clear();
  }
  SetSubItem(index, kNextRunTime, next);
}
