#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class RotationRequests;
struct BackupItem;

// One row of the set list: the set's name and its seven columns.
struct BackupSetRow {
  std::string text;                // "Item name": the file name without ".sbd"
  std::array<std::string, 8> sub;  // sub[1] .. sub[7]; sub[0] is not used
  bool red = false;                // a file that is empty, has no STATS or does not fit, or a failed last run
  std::optional<std::int64_t> nextRunMinute;  // the minute sub[3] names
};

enum SetColumn : int {
  kItemType = 1,
  kLastRunTime = 2,
  kNextRunTime = 3,
  kNextLocation = 4,
  kStatus = 5,
  kCreationTime = 6,
  kDuration = 7,
};

// What the catalogue needs of the main window: the list it draws the rows
// in, the file view and the set commands' buttons.
class CatalogueHost {
 public:
  virtual ~CatalogueHost() = default;
  virtual void RowsReset() = 0;            // every row replaced
  virtual void RowChanged(int index) = 0;  // 1-based
  virtual void SelectionChanged() = 0;
  virtual void ClearFileRows() = 0;
  // Empties the file view, its combo ("(All files)" only) and its images.
  virtual void ClearFileView() = 0;
  virtual void StickIconOntoListView(std::string& line, bool fromCache) = 0;
  virtual void RefreshFileView() = 0;
  virtual std::vector<std::string> FileViewTexts() const = 0;
  virtual void ShowFileView(bool visible) = 0;
  // The toolbar's "go", "restore" and "settings" (and "delete" when given),
  // then SyncButtons.
  virtual void SetSetButtons(bool go, bool restore, bool settings, std::optional<bool> del) = 0;
  // A line in the status bar.
  virtual void ShowStatusNote(const std::string& /*text*/) {}
};

// The set catalogue: one row per set file in data/, and the loading of one
// set into CurrentItem, ProjectData, CurrentDestination, globalfiles and
// globalVersions. Window-free; the main window draws the rows.
class SetCatalogue {
 public:
  SetCatalogue(CatalogueHost& host, RotationRequests& rotations);

  int RowCount() const { return static_cast<int>(m_rows.size()); }
  const BackupSetRow& Row(int index) const { return m_rows.at(static_cast<size_t>(index - 1)); }
  // The first row whose text is exactly name; 0 when none.
  int FindRow(const std::string& name) const;
  void SetSubItem(int index, int column, const std::string& text);
  void SetRed(int index, bool red);

  // The selected row, 0 when none.
  int Selected() const { return m_selected; }
  void Select(int index);

  // Rebuilds the rows from data/*.sbd (sorted by name); Id -1 keeps the
  // first row selected, 1..count selects that row; then loads the selected
  // set. A set file that cannot be read or does not fit gets an invalid row
  // and a report; later files are still listed.
  void LoadBackupSets(int Id);
  // As LoadBackupSets(-1), but the named set stays (or becomes) the selected
  // and loaded one while a row of that name is listed, so a command after a
  // save or a refresh acts on the set the user chose.
  void ReloadSelecting(const std::string& name);

  // Loads one set (empty BackupName: the selected row's, written back into
  // BackupName); a set that keeps more versions than it asks for has its
  // rotation queued, and the load returns at once. False when the file is empty, missing or does not fit: the
  // row turns invalid, FileInvalid is set and everything else loaded before
  // stays as it was.
  bool LoadBackup(bool fromCache, std::string& BackupName);

  void SelectBackupSet(const std::string& name);

  // Queues the named set's rotation when its file keeps more versions than
  // it asks for, without loading it.
  void CheckRotation(const std::string& name);

  // Writes data/<selected set>.sfl from the file view.
  void SaveFileList();

  // Computes the row's next run afresh from its set file.
  void RefreshNextRun(int index);

  // The user's pick of row index: it becomes the selected row, its set is
  // loaded, and it is the selected set from now on.
  void PickRow(int index);
  // After a pick that failed: the selected set's index falls back to index,
  // its name stays.
  void FallBackToIndex(int index) { m_selectedSetIndex = static_cast<std::int16_t>(index); }

  // The set chosen last, by name and by row.
  const std::string& SelectedSetName() const { return m_selectedSetName; }
  std::int16_t SelectedSetIndex() const { return m_selectedSetIndex; }

  // The row of a set file's text: throws when a value does not fit.
  static BackupSetRow BuildSetRow(const std::string& name, const std::string& text, bool thisMinuteTaken = false);
  // The next run of a set text ("" when it runs on no schedule); throws when
  // its Scheduler value does not fit. thisMinuteTaken: see CalculateDate.
  static std::string NextRunOfSet(const std::string& text, bool thisMinuteTaken = false);

  // Whether the scheduler queued the named set in the current minute
  // already (the run queue answers); none: no set was.
  std::function<bool(const std::string& name)> TakenThisMinute;

 private:
  void fillFileView(bool fromCache, const std::string& name);
  void markInvalid(const std::string& name);
  void requestRotationIfDue(const BackupItem& item, const std::vector<std::string>& versions, const std::string& text);
  bool loadInto(bool fromCache, const std::string& name);
  void reload(int Id, const std::string& keep);
  bool taken(const std::string& name) const { return TakenThisMinute && TakenThisMinute(name); }

  CatalogueHost& m_host;
  RotationRequests& m_rotations;
  std::vector<BackupSetRow> m_rows;
  int m_selected = 0;
  std::string m_selectedSetName;
  std::int16_t m_selectedSetIndex = 0;
};
