/*
 * Moves the editor windows' page values between EditorValues and a BackupItem record, checks each
 * page before it can be left, and proposes set names and schedule times. CopyPageToItem writes
 * only the record fields of one page. CheckPage returns the refusal message for one step, or
 * nullopt. ValuesFromSet builds the values from a loaded set and adds to replaced the names of
 * fields whose stored value could not be used. Messages come from the loaded language through msg.
 */
#include "editor/EditorValues.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "editor/SetSections.h"
#include "foundation/AppState.h"
#include "foundation/SetFile.h"
#include "foundation/modLanguages.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "platform/TextUtil.h"

namespace editor {
using platform::HoldsControlByte;
namespace {

constexpr const char* kProposal = "New Item";

std::string two(int v) {
  std::string s = std::to_string(v);
  // Pads to two digits: 7 becomes "07" and 12 stays "12".
  return s.size() < 2 ? "0" + s : s;
}

std::string msg(const char* key) { return App().Languages.getMessages(key); }

// A 16-bit field from a label; a text that is no number leaves it.
void setFromLabel(std::int16_t& field, const std::string& label) {
  // A value outside the 16-bit range, for example 40000, also leaves the field unchanged.
  if (auto n = WholeNumber(label); n && *n >= -32768 && *n <= 32767) field = static_cast<std::int16_t>(*n);
}

size_t utf8Length(const std::string& s) {
  size_t n = 0;
  // Counts code points by skipping UTF-8 continuation bytes, so "é" (two bytes) counts as one.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The middle of a "New Item<middle>.sbd" name as a number, as typed by hand:
// blanks around it, a sign and a decimal part allowed.
std::optional<double> middleNumber(const std::string& middle) {
  const std::string t = platform::TrimBlanks(middle);
  // Anything longer than 12 characters after trimming is not taken as a number.
  if (t.empty() || t.size() > 12) return std::nullopt;
  size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  bool digits = false, dot = false;
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9') digits = true;
    else if (t[i] == '.' && !dot) dot = true;
    else return std::nullopt;
  }
  // A lone sign or dot has no digits: "-" and "." give nullopt, while " 3 " gives 3 and "2.5"
  // gives 2.5.
  if (!digits) return std::nullopt;
  return std::stod(t);
}

std::string stripTrailingSlash(const std::string& p) {
  std::string s = p;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

std::string fieldMessage(const std::string& field) {
  return modLanguages::FillIn(msg("MSG_CONTROL_CHARACTERS"), {{"<field>", field}});
}

}  // namespace

// Joins the chosen weekday keys (kind 1) or day numbers (kind 2) with commas, for example days 1
// and 15 give "1,15"; any other kind gives an empty text.
std::string PeriodText(const ScheduleValues& s) {
  std::string out;
  if (s.repeatKind == 1) {
    for (int i = 0; i < 7; ++i)
      if (s.week[static_cast<size_t>(i)]) out += std::string(kWeekKeys[i]) + ",";
  } else if (s.repeatKind == 2) {
    for (int i = 0; i < 31; ++i)
      if (s.month[static_cast<size_t>(i)]) out += std::to_string(i + 1) + ",";
  }
  // Drops the comma left after the last entry.
  if (!out.empty()) out.pop_back();
  return out;
}

platform::DateTime NextWholeHour(const platform::DateTime& now) {
  platform::DateTime hour = now;
  hour.minute = 0;
  hour.second = 0;
  // Clears minutes and seconds, then adds one hour: 14:25:10 becomes 15:00:00.
  return platform::AddSeconds(hour, 3600);
}

platform::DateTime StartAhead(const platform::DateTime& start, const platform::DateTime& now) {
  const auto minute = [](const platform::DateTime& t) {
    // Times are compared in whole minutes, so seconds are ignored.
    return platform::DaysFromCivil(t.year, t.month, t.day) * 1440 + t.hour * 60 + t.minute;
  };
  // The scheduler runs a start in the current minute: it stays.
  if (minute(start) >= minute(now)) return start;
  // A start that has passed keeps its time of day, moved to today, or to tomorrow if that time has
  // also passed today: start yesterday 09:30 and now 10:00 give tomorrow 09:30.
  platform::DateTime next {now.year, now.month, now.day, start.hour, start.minute, start.second};
  if (minute(next) < minute(now)) next = platform::AddDays(next, 1);
  return next;
}

ScheduleValues ScheduleAhead(const ScheduleValues& s, const platform::DateTime& now) {
  // Only a scheduled one-off run is moved; repeating or unscheduled values come back as they are.
  if (!s.scheduler || s.repeat) return s;
  ScheduleValues out = s;
  const platform::DateTime next = StartAhead({s.date.year, s.date.month, s.date.day, s.hour, s.minute, s.second}, now);
  // The date keeps no time of day; the time lives in hour, minute and second.
  out.date = {next.year, next.month, next.day, 0, 0, 0};
  out.hour = next.hour;
  out.minute = next.minute;
  out.second = next.second;
  return out;
}

std::string StartDateText(const ScheduleValues& s) { return platform::FormatDate(s.date); }
std::string StartTimeText(const ScheduleValues& s) { return two(s.hour) + ":" + two(s.minute) + ":" + two(s.second); }

TimeStampLabels StoredLabels(const EditorValues& v) {
  TimeStampLabels ts = v.ts;
  // A time stamp in use with no format gets the accuracy, format and index of a default
  // TimeStampLabels; the deletion labels are kept.
  if (v.useTimeStamp && ts.lblTSFormat.empty()) {
    const TimeStampLabels first;
    ts.lblTSAccurancy = first.lblTSAccurancy;
    ts.lblTSFormat = first.lblTSFormat;
    ts.lblTSFormatIndex = first.lblTSFormatIndex;
  }
  return ts;
}

void CopyPageToItem(int pageLeft, const EditorValues& v, BackupItem& w) {
  // pageLeft is the page being left, 1 to 6; any other number writes nothing.
  switch (pageLeft) {
    case 1:
      w.ItemName = v.itemName;
      // With no option selected the record keeps what it holds.
      if (v.itemType >= 0) w.ItemType = static_cast<std::int16_t>(v.itemType);
      break;
    case 2:
      w.Exclude = v.excludeMasks;
      w.ExcludeFolders = v.includeSubfolders ? -1 : 0;
      w.Include = v.includeMasks;
      break;
    case 3: {
      // Rows beyond kMaxDestinations are not stored; the record's destination slots start at index
      // 1.
      const size_t count = std::min<size_t>(v.rows.size(), kMaxDestinations);
      w.DestCount = static_cast<std::int16_t>(count);
      for (size_t i = 0; i < count; ++i) RecordFromRow(v.rows[i], w.Destinations[i + 1]);
      // Rotation option 0 stores rotate-one-per-run, and any other value stores every-destination.
      w.RotationType = v.rotation == 0 ? rotateOnePerRun : rotateEveryDestination;
      break;
    }
    case 4: {
      // A backup type of -1, meaning no option selected, keeps the record's value.
      if (v.backupType >= 0) w.BackupType = static_cast<std::int16_t>(v.backupType);
      w.UseTimeStamp = v.useTimeStamp ? -1 : 0;
      const TimeStampLabels ts = StoredLabels(v);
      TimeStampInfo& t = w.TimeStampInfo;
      setFromLabel(t.Accurancy, ts.lblTSAccurancy);
      t.TimeStampFormat = ts.lblTSFormat;
      setFromLabel(t.FormatIndex, ts.lblTSFormatIndex);
      setFromLabel(t.DeleteBackups, ts.lblTSDelete);
      setFromLabel(t.KeepVersions, ts.lblTSDeleteParam0);
      setFromLabel(t.KeepQuantity, ts.lblTSDeleteParam1);
      setFromLabel(t.KeepPeriodAccurancy, ts.lblTSDeleteParam2);
      break;
    }
    case 5:
      w.Compression = static_cast<std::int16_t>(v.compression);
      w.ProtectData = static_cast<std::int16_t>(v.protection);
      w.BFPassword = v.password;
      w.ZIPName = v.zipName;
      // Quality is always stored as "5".
      w.Quality = "5";
      break;
    case 6: {
      SchedulerInfo& s = w.SchedulerInfo;
      const ScheduleValues& in = v.schedule;
      // Run-on-start and run-on-end are always cleared, and with the scheduler off the start date,
      // time and period are stored empty.
      s.Scheduler = in.scheduler ? -1 : 0;
      s.RunOnEnd = 0;
      s.RunOnStart = 0;
      s.StartDate = in.scheduler ? StartDateText(in) : std::string();
      s.StartTime = in.scheduler ? StartTimeText(in) : std::string();
      s.Repeat = (in.scheduler && in.repeat) ? -1 : 0;
      const bool repeating = in.scheduler && in.repeat;
      // SAccurancy is 0 unless the set repeats with a repeat kind of 0 or more.
      s.SAccurancy = static_cast<std::int16_t>(repeating && in.repeatKind >= 0 ? in.repeatKind : 0);
      s.Period = repeating ? PeriodText(in) : std::string();
      break;
    }
    default: break;
  }
}

std::string SummaryText(const BackupItem& w) {
  std::string block;
  // A negative DestCount lists nothing, and a count above the limit is cut to kMaxDestinations.
  for (int i = 1; i <= std::min<int>(w.DestCount, kMaxDestinations); ++i) {
    const DestinationInfo& d = w.Destinations[static_cast<size_t>(i)];
    std::string added;
    if (d.Type == destFolder) added = "Local/LAN (" + d.LocalFolder + ")";
    else if (d.Type == destFtp) added = "FTP (" + d.FTPHost + ")";
    else if (d.Type == destEmail) added = "Email (" + d.EmailID + ")";
    else continue;
    // The 15 spaces match the width of "  Location:    ", so each following entry lines up under
    // the first.
    block += added + "\r\n" + std::string(15, ' ');
  }
  block = platform::TrimBlanks(block);
  std::string t = "Properties of the new item:\r\n";
  t += "  Item Name:   " + w.ItemName + "\r\n";
  t += "  Item Type:   Backup\r\n";
  t += "  Location:    " + block;
  // Item type and backup type are fixed texts, whatever the record holds.
  t += "  Backup Type: Full backup\r\n";
  const char* compression = w.Compression == compressNone             ? "None"
                            : w.Compression == compressOneArchive     ? "Single ZIP Archive"
                            : w.Compression == compressArchivePerFile ? "Many ZIP Archives"
                                                                      : "";
  t += std::string("  Compression: ") + compression + "\r\n";
  // The encryption line appears only for a protected set.
  if (w.ProtectData != cipherNone) t += "  Encryption:  Blowfish\r\n";
  return t;
}

std::string ProposeSetName(const std::vector<std::string>& fileNames) {
  std::vector<std::string> names = fileNames;
  // Sorting puts "New Item 2.sbd" before "New Item.sbd", because a blank sorts before ".".
  std::sort(names.begin(), names.end());
  long long n = 0;
  const std::string head = kProposal;
  for (const std::string& f : names) {
    if (f.size() < head.size() + 4 || !startsWith(f, head) || f.compare(f.size() - 4, 4, ".sbd") != 0) continue;
    // "New Item.sbd" counts as 1 only while no number has been found yet; otherwise its empty
    // middle is skipped below.
    if (f == head + ".sbd" && n == 0) {
      n = 1;
      continue;
    }
    const auto value = middleNumber(f.substr(head.size(), f.size() - head.size() - 4));
    // The counter is the set format's 16-bit number; larger ones are passed over.
    if (!value || *value > 32766) continue;
    // Numbers are rounded to the nearest whole number, so "New Item 2.6.sbd" counts as 3; with
    // "New Item 7.sbd" the proposal is "New Item 8", and with only "New Item.sbd" it is "New Item
    // 2".
    const long long rounded = static_cast<long long>(std::nearbyint(*value));
    if (*value > static_cast<double>(n)) n = std::max(n, rounded);
  }
  return n > 0 ? head + " " + std::to_string(n + 1) : head;
}

std::string ProposeSetName() {
  std::vector<platform::fileops::Entry> entries;
  std::vector<std::string> names;
  const std::string folder = modGeneral::DataFolder();
  // If the data folder cannot be listed, the proposal is plain "New Item"; only regular files are
  // counted.
  if (platform::fileops::ListFolder(folder, entries) == 0) {
    for (const auto& e : entries) {
      struct stat st {};
      if (platform::fileops::Stat(folder + "/" + e.name, st) == 0 && S_ISREG(st.st_mode)) names.push_back(e.name);
    }
  }
  return ProposeSetName(names);
}

bool ValidateFileName(const std::string& strText) {
  if (platform::TrimBlanks(strText).empty()) return false;
  for (char c : strText)
    if (std::string_view("<>\\/:\"*?|").find(c) != std::string_view::npos) return false;
  // A leading dot would make the set file hidden, so it is refused along with names that
  // ValidSetName rejects.
  if (!modGeneral::ValidSetName(strText) || strText[0] == '.') return false;
  // "<name>.sbd.bak" and "<name>RESTORE.lst" must still fit a file name.
  if (utf8Length(strText) > 250 || strText.size() > 240) return false;
  struct stat st {};
  // The name is free only when lstat fails on the set file path, so an existing file, directory or
  // link refuses it.
  return ::lstat(modGeneral::SetFilePath(strText).c_str(), &st) != 0;
}

bool PathsOverlap(const std::string& a, const std::string& b) {
  const std::string x = stripTrailingSlash(a), y = stripTrailingSlash(b);
  if (x == y || x == "/" || y == "/") return true;
  // The "/" appended to the shorter path keeps "/data" and "/database" apart, while "/data" and
  // "/data/sub/" overlap.
  return startsWith(y, x + "/") || startsWith(x, y + "/");
}

SourceVerdict CheckNewSource(const std::vector<std::string>& listed, const std::string& path) {
  // Checks run in this order, so a path that is both relative and overlapping reports Relative.
  if (HoldsControlByte(path)) return SourceVerdict::ControlChar;
  if (path.empty() || path[0] != '/') return SourceVerdict::Relative;
  if (platform::HasDotDot(path)) return SourceVerdict::DotDot;
  for (const std::string& t : listed)
    if (PathsOverlap(t, path)) return SourceVerdict::Overlaps;
  return SourceVerdict::Ok;
}

std::string SourceMessage(SourceVerdict verdict, const std::string& path) {
  switch (verdict) {
    case SourceVerdict::Overlaps:
      // The three duplicate-source messages are joined with blank lines between them.
      return msg("MSG_DUPE1") + "\r\n\r\n" + msg("MSG_DUPE2") + "\r\n\r\n" + msg("MSG_DUPE3");
    case SourceVerdict::Relative: return modLanguages::FillIn(msg("MSG_SOURCE_RELATIVE"), {{"<path>", path}});
    case SourceVerdict::DotDot: return modLanguages::FillIn(msg("MSG_SOURCE_DOTDOT"), {{"<path>", path}});
    case SourceVerdict::ControlChar: return msg("MSG_SOURCE_CONTROL");
    case SourceVerdict::Ok: break;
  }
  return {};
}

std::string KeepRuleMessage() { return modLanguages::Message("MSG_KEEP_AT_LEAST_ONE"); }

std::optional<std::string> CheckPage(int step, const EditorValues& v, bool wizard) {
  // The wizard takes these texts from the loaded language; the properties window uses the English
  // given here.
  auto text = [&](const char* key, const char* english) { return wizard ? msg(key) : std::string(english); };
  switch (step) {
    case 1:
      if (v.itemName.empty() || !ValidateFileName(v.itemName)) return msg("MSG_INVALID_NAME");
      return std::nullopt;
    case 2:
      if (v.sources.empty()) return text("MSG_SPECIFY_FILES", "Please specify the files to be processed.");
      for (const SourceNode& n : v.sources)
        if (HoldsControlByte(n.text)) return SourceMessage(SourceVerdict::ControlChar, n.text);
      if (HoldsControlByte(v.excludeMasks)) return fieldMessage(msg("MSG_FIELD_EXCLUDE_MASKS"));
      if (HoldsControlByte(v.includeMasks)) return fieldMessage(msg("MSG_FIELD_INCLUDE_MASKS"));
      return std::nullopt;
    case 3:
      // An empty list and one longer than kMaxDestinations are both refused before any row is
      // read.
      if (v.rows.empty()) return text("MSG_DESTINATIONS_NOT_DEFINED", "Please add at least one destination.");
      if (v.rows.size() > static_cast<size_t>(kMaxDestinations)) return msg("MSG_AT_MOST_DESTINATIONS");
      for (const DestinationRow& r : v.rows) {
        // Only folder rows are checked on this page.
        if (GetDestinationType(r.typeWord) != destFolder) continue;
        const std::string folder = r.field(0);
        if (HoldsControlByte(folder))
          return fieldMessage(modLanguages::FillIn(msg("MSG_FIELD_DESTINATION_FOLDER"), {{"<folder>", folder}}));
        // A folder must be an absolute path with no ".." part, and an empty folder is refused the
        // same way.
        if (folder.empty() || folder[0] != '/' || platform::HasDotDot(folder))
          return modLanguages::FillIn(msg("MSG_FOLDER_FULL_PATH"), {{"<folder>", folder}});
      }
      return std::nullopt;
    case 5:
      if (v.zipName.empty()) return text("MSG_INVALID_ZIP_FILE", "Please specify compressed archive name.");
      if (HoldsControlByte(v.zipName)) return fieldMessage(msg("MSG_FIELD_ZIP_NAME"));
      // The archive name must be a bare name: no "/" and neither "." nor "..".
      if (v.zipName.find('/') != std::string::npos || v.zipName == "." || v.zipName == "..")
        return msg("MSG_ZIP_NAME_FORM");
      // Password checks apply only when protection is 1.
      if (v.protection == 1) {
        if (HoldsControlByte(v.password) || HoldsControlByte(v.confirmation)) return fieldMessage(msg("MSG_FIELD_PASSWORD"));
        if (v.password.empty()) return msg("MSG_PASSWORD_EMPTY");
        if (v.password != v.confirmation) return msg("MSG_PASSWORD_TWICE");
      }
      return std::nullopt;
    case 4: {
      // A set that keeps its last versions keeps at least one: the rotation
      // never removes the newest.
      const TimeStampLabels ts = StoredLabels(v);
      const auto keep = WholeNumber(ts.lblTSDeleteParam0);
      // With deletion on, a missing, non-numeric or below-1 count of versions to keep is refused.
      if (v.useTimeStamp && ts.lblTSDelete == "1" && (!keep || *keep < 1)) return KeepRuleMessage();
      return std::nullopt;
    }
    case 6: return std::nullopt;
    // An unknown step returns an empty message rather than nullopt, so it is still refused.
    default: return std::string();
  }
}

std::vector<std::string> StoredSourcePaths(const std::vector<std::string>& globalfiles) {
  std::vector<std::string> out;
  for (const std::string& line : globalfiles) {
    if (line.empty()) continue;
    // Keeps the text before the first tab, or the whole line when there is none; empty lines are
    // skipped.
    out.push_back(line.substr(0, line.find('\t')));
  }
  return out;
}

EditorValues ValuesFromSet(const BackupItem& item, const std::string& setText, const platform::DateTime& now,
                           std::vector<std::string>* replaced) {
  auto note = [&](const char* key) {
    if (replaced) replaced->emplace_back(key);
  };
  EditorValues v;
  v.itemName = item.ItemName;
  v.excludeMasks = item.Exclude;
  v.includeMasks = item.Include;
  v.includeSubfolders = item.ExcludeFolders != 0;
  // An out-of-range count yields no rows and is noted; records of unknown type are skipped without
  // a note.
  if (item.DestCount >= 0 && item.DestCount <= kMaxDestinations) {
    for (int i = 1; i <= item.DestCount; ++i)
      if (auto row = RowFromRecord(item.Destinations[static_cast<size_t>(i)])) v.rows.push_back(*row);
  } else {
    note("DestCount");
  }
  // Only the two known rotation types are taken; any other keeps the default option and is noted.
  if (item.RotationType == rotateOnePerRun || item.RotationType == rotateEveryDestination)
    v.rotation = item.RotationType - 1;
  else note("RotationType");
  // BackupType is only checked here; the option shown comes from Incremental.
  if (item.BackupType != 0 && item.BackupType != 1) note("BackupType");
  v.backupType = item.Incremental != 0 ? 1 : 0;
  v.useTimeStamp = item.UseTimeStamp != 0;
  // Time-stamp values that do not fit take their first values without a word.
  v.ts = LabelsFromSetText(WithCrLf(setText), nullptr);
  // A compression value outside the known range keeps the default and is noted.
  if (item.Compression >= compressNone && item.Compression <= compressArchivePerFile) v.compression = item.Compression;
  else note("Compression");
  if (item.ProtectData == cipherNone || item.ProtectData == cipherBlowfish) v.protection = item.ProtectData;
  else note("ProtectData");
  v.password = item.BFPassword;
  v.confirmation = item.BFPassword;
  v.zipName = item.ZIPName;

  const SchedulerInfo& s = item.SchedulerInfo;
  ScheduleValues& out = v.schedule;
  // A set without a schedule proposes what the wizard proposes: the next full hour.
  const platform::DateTime proposed = NextWholeHour(now);
  out.date = platform::DateTime {proposed.year, proposed.month, proposed.day, 0, 0, 0};
  out.hour = proposed.hour;
  if (s.Scheduler != 0) {
    out.scheduler = true;
    // An unreadable start date keeps the proposed date and is noted.
    if (auto d = platform::ParseDate(s.StartDate)) out.date = *d;
    else note("StartDate");
    // An empty start time shows the current time; a date and time show the time.
    std::optional<platform::DateTime> t;
    if (s.StartTime.empty()) t = now;
    else if (auto only = platform::ParseTime(s.StartTime)) t = only;
    else t = platform::ParseGeneralDate(s.StartTime);
    if (t) {
      out.hour = t->hour;
      out.minute = t->minute;
      out.second = t->second;
    } else {
      note("StartTime");
    }
    if (s.Repeat != 0) {
      out.repeat = true;
      // A repeat kind outside 0 to 2 keeps the default and is noted.
      if (s.SAccurancy >= 0 && s.SAccurancy <= 2) out.repeatKind = s.SAccurancy;
      else note("SAccurancy");
      bool badDay = false;
      // Week keys must match exactly and unknown ones are dropped without a note; month days
      // outside 1 to 31 or non-numeric are noted once as "Period", and empty parts are skipped.
      for (const std::string& part : platform::SplitFields(s.Period, ',')) {
        if (out.repeatKind == 1) {
          for (int i = 0; i < 7; ++i)
            if (part == kWeekKeys[i]) out.week[static_cast<size_t>(i)] = true;
        } else if (out.repeatKind == 2 && !part.empty()) {
          const auto day = WholeNumber(part);
          if (day && *day >= 1 && *day <= 31) out.month[static_cast<size_t>(*day - 1)] = true;
          else badDay = true;
        }
      }
      if (badDay) note("Period");
    }
  }
  return v;
}

}  // namespace editor
