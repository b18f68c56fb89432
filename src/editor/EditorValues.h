#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "editor/DestinationRow.h"
#include "editor/TimeStampLabels.h"
#include "foundation/BackupItem.h"
#include "platform/Clock.h"

// Everything the pages of the two editor windows show, apart from the
// widgets: the windows read their controls into this record and fill them
// from it, and every rule below works on it alone.
namespace editor {

struct SourceNode {
  std::string text;
  bool checked = true;
  friend bool operator==(const SourceNode&, const SourceNode&) = default;
};

struct ScheduleValues {
  bool scheduler = false;
  platform::DateTime date;               // the date picker (its date part)
  int hour = 0, minute = 0, second = 0;  // the time picker
  bool repeat = false;
  int repeatKind = 0;             // 0 daily, 1 weekly, 2 monthly, -1 none selected
  std::array<bool, 7> week {};    // mon .. sun
  std::array<bool, 31> month {};  // day 1 .. 31

  friend bool operator==(const ScheduleValues&, const ScheduleValues&) = default;
};

struct EditorValues {
  std::string itemName = "New Item";
  std::vector<SourceNode> sources;
  std::string excludeMasks;
  std::string includeMasks = "*.*";
  bool includeSubfolders = true;
  std::vector<DestinationRow> rows;
  int rotation = 0;    // option index: 0 rotate, 1 all destinations
  int itemType = 0;    // option index: 0 backup, 1 restore; -1 none selected
  int backupType = 0;  // 0 full, 1 incremental; -1 none selected
  bool useTimeStamp = false;
  TimeStampLabels ts;
  int compression = 0;  // 0 none, 1 one archive, 2 one archive per file
  int protection = 0;   // 0 none, 1 Blowfish, -1 none chosen
  std::string password;
  std::string confirmation;
  std::string zipName;
  ScheduleValues schedule;
  friend bool operator==(const EditorValues&, const EditorValues&) = default;
};

inline constexpr const char* kWeekKeys[7] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

// The schedule's period: the keys (weekly) or day numbers (monthly) of the
// ticked days joined by ","; "" for daily or no kind.
std::string PeriodText(const ScheduleValues& s);

// The start the editor proposes: the next whole hour, as a date and a time
// (after 23:00, tomorrow at 00:00).
platform::DateTime NextWholeHour(const platform::DateTime& now);

// A start the scheduler would still reach: `start` when its minute is now's
// or lies ahead, else the next time its time of day comes round (today or
// tomorrow). The scheduler passes over a one-time start whose minute has
// passed, so such a set would never run.
platform::DateTime StartAhead(const platform::DateTime& start, const platform::DateTime& now);
// A schedule with a one-time start moved ahead as StartAhead does; a
// repeating schedule finds its next run by itself and is returned as it is.
ScheduleValues ScheduleAhead(const ScheduleValues& s, const platform::DateTime& now);

// The stored forms of the pickers: yyyy-mm-dd and hh:mm:ss.
std::string StartDateText(const ScheduleValues& s);
std::string StartTimeText(const ScheduleValues& s);

// The time-stamp labels a set keeps: those chosen, with the first trio of
// accuracy, pattern and index when time stamps are on and no pattern was
// chosen.
TimeStampLabels StoredLabels(const EditorValues& v);

// The wizard's copy of the page left (1 to 6) into the set record.
void CopyPageToItem(int pageLeft, const EditorValues& v, BackupItem& w);

// The summary of the last wizard page, each line ended by CR LF.
std::string SummaryText(const BackupItem& w);

// The name proposed for a new set, from the names of the set files that
// begin with "New Item" and end with ".sbd".
std::string ProposeSetName(const std::vector<std::string>& fileNames);
// The same over the data folder.
std::string ProposeSetName();

// True when the text can name a new set: the name rules and no set file of
// that name yet.
bool ValidateFileName(const std::string& strText);

// The first path of `listed` that overlaps `path`: the same path, or one
// lying inside the other by whole components (a trailing "/" ignored, case
// counts, "/" overlaps everything).
bool PathsOverlap(const std::string& a, const std::string& b);

enum class SourceVerdict { Ok, Overlaps, Relative, DotDot, ControlChar };
SourceVerdict CheckNewSource(const std::vector<std::string>& listed, const std::string& path);
// The message of a refused source.
std::string SourceMessage(SourceVerdict verdict, const std::string& path);

// The refusal of a set that keeps its last versions but fewer than one.
std::string KeepRuleMessage();

// The check of one page. Steps are the wizard's (1 name, 2 sources,
// 3 destinations, 4 time stamps, 5 compression, 6 schedule); the wizard
// looks its older messages up in the message table, the properties window
// shows them in English. nullopt when the page passes.
std::optional<std::string> CheckPage(int step, const EditorValues& v, bool wizard);

// The properties window's values of a loaded set. Values outside what the
// window can show take the window's design values and their keys are added
// to `replaced` (time-stamp values take their first values silently). Sources are left empty: the window adds the
// stored paths through its own overlap rule (`StoredSourcePaths`).
EditorValues ValuesFromSet(const BackupItem& item, const std::string& setText, const platform::DateTime& now,
                           std::vector<std::string>* replaced);

// The paths of stored FILES lines: blank lines skipped, the text before the
// first TAB.
std::vector<std::string> StoredSourcePaths(const std::vector<std::string>& globalfiles);

}  // namespace editor
