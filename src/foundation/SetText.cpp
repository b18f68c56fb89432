/*
 * Edits set texts in memory and records a finished run in them. ReplaceValue, ReplaceFileValue,
 * DeleteVersion and AddVersion each return a changed copy of the text and find their lines with
 * the SetLines helpers. Each runs inside guarded or guardedOrDeferred, whose first lambda builds
 * the argument list with texts and passwords as Hidden(). ReplaceProjectValues applies a run's
 * results to a SetState's ProjectData and builds a LAN or FTP version line when none is given.
 * MergeRunRecords replays the change between a before text and an after text onto the disk text;
 * SaveRunRecords does this as one job on the set writer, and UpdateBackupSetRow refreshes the
 * selected row and the file view from the file.
 */
#include "foundation/SetText.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "foundation/CFileInfo.h"
#include "foundation/DeferredFailures.h"
#include "foundation/ErrorIn.h"
#include "foundation/Paths.h"
#include "foundation/SetFile.h"
#include "foundation/SetLines.h"
#include "foundation/VersionLines.h"
#include "foundation/modRegistry.h"
#include "platform/TextUtil.h"

namespace modGeneral {
namespace {

constexpr const char* kCrLf = "\r\n";

// Set texts and version lines hold the archive password in clear, so error
// reports never carry them.
ArgValue Hidden() { return ArgValue::Hidden(); }

// Two version lines record the same stored archive: same kind, and the same
// folder and archive (LAN) or host, folder and archive (FTP).
bool sameArchive(const VersionLine& a, const VersionLine& b) {
  // Lines of different kinds never match, and a kind that is neither folder nor FTP never matches
  // even itself.
  if (a.kind != b.kind) return false;
  if (a.IsFolder()) return a.folder == b.folder && a.archive == b.archive;
  if (a.IsFtp()) return a.host == b.host && a.folder == b.folder && a.archive == b.archive;
  return false;
}

// The VERSIONS section's opening marker: the first whole line "<VERSIONS>"
// after the FILES section (or anywhere when the text has none).
size_t versionsMarker(const std::string& text) {
  // Searching from </FILES> keeps a "<VERSIONS>" line stored inside the FILES section from being
  // taken for the marker.
  size_t from = FindMarkerLine(text, "</FILES>");
  return FindMarkerLine(text, "<VERSIONS>", from == std::string::npos ? 0 : from);
}

std::string shortDateLongTime(const platform::DateTime& t) {
  return platform::FormatDate(t) + " " + platform::FormatTime(t);
}

// Date (as a day number) and size recorded for a source path.
void sourceDateAndSize(const std::string& path, double& date, double& size) {
  std::error_code ec;
  CFileInfo info;  // a fresh one per path: a miss records 0 and 0
  info.FullPathName(path);
  // A directory records its folder date and size, and a plain file records its modify time as a
  // day number and its byte size. A path that is neither leaves date and size as the caller set
  // them.
  if (std::filesystem::is_directory(path, ec)) {
    date = GetFolderDate(info.FullPathName());
    size = GetFolderSize(info.FullPathName());
  } else if (info.fileExists()) {
    date = platform::ToVbDate(info.ModifyTime());
    size = static_cast<double>(info.FullFileSize());
  }
}

}  // namespace

std::string ReplaceValue(const std::string& sText, const std::string& sTag, const std::string& sValue) {
  // result is assigned only after the edit is done, so an early return or a raised error leaves it
  // equal to sText.
  std::string result = sText;
  guardedOrDeferred(
      "modGeneral.ReplaceValue(sText,sTag,sValue)",
      [&] {
        // The whole text is always hidden, and the value is hidden too when the key is BFPassword.
        return Args {Hidden(), sTag, sTag == "BFPassword" ? Hidden() : ArgValue(sValue)};
      },
      [&] {
        const std::string newLine = sTag + "=" + StoredValue(sValue);
        size_t at = FindKeyLine(sText, sTag, /*atTextStart=*/false);
        if (at == std::string::npos) {
          // Of the missing keys, only Duration is added: it goes in as a new line right before
          // </STATS>. For example, "Status=OK\r\n</STATS>" becomes
          // "Status=OK\r\nDuration=00:05\r\n</STATS>". Any other missing key leaves the text
          // unchanged.
          if (sTag != "Duration") return;
          size_t stats = FindMarkerLine(sText, "</STATS>");
          if (stats == std::string::npos) return;
          std::string t = sText;
          t.insert(stats, newLine + kCrLf);
          result = std::move(t);
          return;
        }
        size_t end = LineEnd(sText, at);
        // A key line with no CR LF after it, the text's last line, fails with 5.
        if (end == std::string::npos) Raise(5, "Invalid procedure call or argument");
        std::string t = sText;
        // Only that one line is replaced. StoredValue has turned CR and LF into blanks, so the new
        // value cannot add a line.
        t.replace(at, end - at, newLine);
        result = std::move(t);
      });
  return result;
}

std::string ReplaceFileValue(const std::string& sText, const std::string& sFile, double lDate, double lSize) {
  std::string result = sText;
  guarded(
      "modGeneral.ReplaceFileValue(sText,sFile,lDate,lSize)",
      [&] {
        return Args {Hidden(), sFile, lDate, lSize};
      },
      [&] {
        // A text without FILES is returned unchanged, but a FILES section that never closes fails
        // with 5.
        size_t open = FindMarkerLine(sText, "<FILES>");
        if (open == std::string::npos) return;
        size_t close = FindMarkerLine(sText, "</FILES>", open);
        if (close == std::string::npos) Raise(5, "Invalid procedure call or argument");
        size_t pos = LineEnd(sText, open) + 2;
        while (pos < close) {
          size_t end = LineEnd(sText, pos);
          std::string l = sText.substr(pos, end - pos);
          // The path is the part of the line before its first tab. Only the first line with an
          // equal path is rewritten, as path, date and size joined by tabs.
          if (l.substr(0, l.find('\t')) == sFile) {
            std::string t = sText;
            t.replace(pos, end - pos,
                      sFile + "\t" + platform::FormatNumber(lDate) + "\t" + platform::FormatNumber(lSize));
            result = std::move(t);
            return;
          }
          pos = end + 2;
        }
      });
  return result;
}

namespace {

// DeleteVersion, blanking the line's first copy in `versions`.
std::string deleteVersionIn(const std::string& sText, const std::string& sVersion, std::vector<std::string>& versions) {
  std::string result = sText;
  guardedOrDeferred(
      "modGeneral.DeleteVersion(sText,sVersion)",
      [&] {
        return Args {Hidden(), Hidden()};
      },
      [&] {
        // An empty sVersion changes neither the list nor the text.
        if (sVersion.empty()) return;
        for (std::string& v : versions) {
          if (v == sVersion) {
            // Only the first equal element is emptied, and it is not removed, so the list keeps
            // its length.
            v.clear();
            break;
          }
        }
        size_t open = versionsMarker(sText);
        if (open == std::string::npos) return;
        size_t close = FindMarkerLine(sText, "</VERSIONS>", open);
        if (close == std::string::npos) Raise(5, "Invalid procedure call or argument");
        // t keeps everything up to and including the marker line. Each line before </VERSIONS> is
        // then copied with its CR LF unless it equals sVersion, so every copy of the line leaves
        // the text, while only the first one is blanked in the list.
        std::string t = sText.substr(0, LineEnd(sText, open) + 2);
        size_t pos = t.size();
        while (pos < close) {
          size_t end = LineEnd(sText, pos);
          if (sText.compare(pos, end - pos, sVersion) != 0) t.append(sText, pos, end + 2 - pos);
          pos = end + 2;
        }
        t.append(sText, close, std::string::npos);
        result = std::move(t);
      });
  return result;
}

// AddVersion, blanking a replaced line in `versions`.
std::string addVersionIn(const std::string& sText, const std::string& sVersion,
                         const std::vector<std::string>& arrVersions, std::vector<std::string>& versions);

}  // namespace

std::string DeleteVersion(const std::string& sText, const std::string& sVersion) {
  std::vector<std::string> none;
  // With an empty list, only the text changes.
  return deleteVersionIn(sText, sVersion, none);
}

void DeleteVersionOf(SetState& s, const std::string& sVersion) {
  // Besides the text, the line's first copy in globalVersions is blanked as well.
  s.ProjectData = deleteVersionIn(s.ProjectData, sVersion, s.globalVersions);
}

std::string AddVersion(const std::string& sText, const std::string& sVersion,
                       const std::vector<std::string>& arrVersions) {
  std::vector<std::string> none;
  return addVersionIn(sText, sVersion, arrVersions, none);
}

namespace {

std::string addVersionIn(const std::string& sText, const std::string& sVersion,
                         const std::vector<std::string>& arrVersions, std::vector<std::string>& versions) {
  std::string result = sText;
  guardedOrDeferred(
      "modGeneral.AddVersion(sText,sVersion,arrVersions)",
      [&] {
        return Args {Hidden(), Hidden(), Hidden()};
      },
      [&] {
        // A version holding CR LF would become two lines of the section.
        if (sVersion.find(kCrLf) != std::string::npos) Raise(5, "Invalid procedure call or argument");
        std::string t = sText;
        const VersionLine added = ParseVersionLine(sVersion);
        // A copy: DeleteVersion blanks the element in globalVersions, which
        // may be the very list passed here.
        const std::vector<std::string> stored = arrVersions;
        for (const std::string& v : stored) {
          // Entries without '|', such as ones blanked by an earlier deletion, are not parsed.
          if (v.find('|') == std::string::npos) continue;
          if (sameArchive(ParseVersionLine(v), added)) {
            // Only the first earlier line for the same archive is removed, and the new line then
            // takes its place at the top.
            t = deleteVersionIn(t, v, versions);
            break;
          }
        }
        size_t open = versionsMarker(t);
        // A missing marker, or a marker line with no CR LF after it, fails with 5 and leaves the
        // result equal to sText.
        if (open == std::string::npos) Raise(5, "Invalid procedure call or argument");
        size_t end = LineEnd(t, open);
        if (end == std::string::npos) Raise(5, "Invalid procedure call or argument");
        // The new line goes right after the marker line. For example,
        // "<VERSIONS>\r\nold\r\n</VERSIONS>" becomes "<VERSIONS>\r\nnew\r\nold\r\n</VERSIONS>".
        t.insert(end + 2, sVersion + kCrLf);
        result = std::move(t);
      });
  return result;
}

// What every kind's version line records alike: when it was made, its size
// in KB, and how its files were packed and enciphered.
std::string finishedVersionLine(VersionLine& line, const BackupItem& item, const platform::DateTime& when,
                                std::int64_t fileSize) {
  line.created = platform::FormatGeneralDate(when);
  line.sizeKb = SizeKbText(fileSize);
  line.compression = std::to_string(item.Compression);
  line.cipher = std::to_string(item.ProtectData);
  // The archive password goes through StoredValue, so its CR and LF bytes become blanks as well.
  line.archivePassword = StoredValue(item.BFPassword);
  return FormatVersionLine(line);
}

}  // namespace

std::string LanVersionLine(const BackupItem& item, const platform::DateTime& when, std::int64_t fileSize) {
  // For example, folder "/mnt/b/" and ZIPName "my set.zip" give the archive "/mnt/b//my_set.zip",
  // which is folded to "/mnt/b/my_set.zip"; ".bf" is appended only under Blowfish.
  const std::string folder = StoredValue(item.ActiveDestination.LocalFolder);
  // The archive as it was stored: blanks in its name become "_".
  std::string archive = folder + "/" + StoredValue(platform::ReplaceAll(item.ZIPName, " ", "_"));
  if (item.ProtectData == cipherBlowfish) archive += ".bf";
  VersionLine line;
  line.kind = "LAN";
  line.folder = platform::ReplaceAll(folder, "//", "/");
  line.archive = platform::ReplaceAll(archive, "//", "/");
  return finishedVersionLine(line, item, when, fileSize);
}

std::string FtpVersionLine(const BackupItem& item, const platform::DateTime& when, std::int64_t fileSize) {
  const ActiveDestination& a = item.ActiveDestination;
  std::string clear = a.FTPPass;
  // The password is stored scrambled. A scrambled form holding CR LF would end the line early, so
  // it fails with 5 instead.
  std::string scrambled = modRegistry::ToggleCharHighBit(clear);
  if (scrambled.find(kCrLf) != std::string::npos) Raise(5, "The FTP password cannot be stored in a set file");
  VersionLine line;
  line.kind = "FTP";
  line.user = StoredValue(a.FTPUser);
  line.password = scrambled;
  line.host = StoredValue(a.FTPHost);
  line.port = StoredValue(a.FTPPort);
  line.folder = StoredValue(a.FTPFolder);
  // Unlike the LAN line, the FTP archive keeps the blanks in ZIPName, and no "//" is folded.
  line.archive = line.folder + "/" + StoredValue(item.ZIPName);
  if (item.ProtectData == cipherBlowfish) line.archive += ".bf";
  return finishedVersionLine(line, item, when, fileSize);
}

void ReplaceProjectValues(SetState& s, const std::string& sStatus, const std::string& duration, bool versionMade,
                          std::int64_t storedSize, const std::string& madeLine) {
  guarded(
      "modGeneral.ReplaceProjectValues(sStatus)", [&] { return Args {sStatus}; },
      [&] {
        // Ran, LastRunTime and Status are always written and Duration only when given; everything
        // below only when a version was made. A key missing from ProjectData is skipped by
        // ReplaceValue.
        const platform::DateTime now = platform::Now();
        s.ProjectData = ReplaceValue(s.ProjectData, "Ran", "-1");
        s.ProjectData = ReplaceValue(s.ProjectData, "LastRunTime", shortDateLongTime(now));
        s.ProjectData = ReplaceValue(s.ProjectData, "Status", sStatus);
        if (!duration.empty()) s.ProjectData = ReplaceValue(s.ProjectData, "Duration", duration);
        if (!versionMade) return;
        const BackupItem& item = s.CurrentItem;
        s.ProjectData = ReplaceValue(s.ProjectData, "LastFolder", item.LastFolder);
        s.ProjectData = ReplaceValue(s.ProjectData, "CurrentDestination", std::to_string(s.CurrentDestination));
        // Each listed source is measured again now, and its FILES line gets the new date and size.
        // A path that is gone is recorded as 0 and 0.
        for (const std::string& entry : s.globalfiles) {
          if (entry.empty()) continue;
          const std::string path = entry.substr(0, entry.find('\t'));
          double date = 0;
          double size = 0;
          sourceDateAndSize(path, date, size);
          s.ProjectData = ReplaceFileValue(s.ProjectData, path, date, size);
        }
        // A given madeLine wins; otherwise a line is built for a folder or FTP destination, and
        // for any other kind no version is added.
        std::string version = madeLine;
        if (version.empty() && item.ActiveDestination.Type == destFolder)
          version = LanVersionLine(item, now, storedSize);
        if (version.empty() && item.ActiveDestination.Type == destFtp) version = FtpVersionLine(item, now, storedSize);
        // globalVersions is both the list searched and the list blanked, which is why addVersionIn
        // works on a copy.
        if (!version.empty()) s.ProjectData = addVersionIn(s.ProjectData, version, s.globalVersions, s.globalVersions);
      });
}

namespace {

// The lines between a section's opening marker and its closing one; for
// VERSIONS the marker after the FILES section, as the records use it.
std::vector<std::string> sectionLines(const std::string& text, const char* open, const char* close) {
  std::vector<std::string> out;
  // No lines are returned when either marker is missing. Reading stops at a line whose CR LF would
  // lie past the closing marker.
  const size_t at = std::string_view(open) == "<VERSIONS>" ? versionsMarker(text) : FindMarkerLine(text, open);
  if (at == std::string::npos) return out;
  const size_t end = FindMarkerLine(text, close, at);
  if (end == std::string::npos) return out;
  size_t pos = LineEnd(text, at);
  if (pos == std::string::npos) return out;
  for (pos += 2; pos < end;) {
    const size_t e = LineEnd(text, pos);
    if (e == std::string::npos || e > end) break;
    out.push_back(text.substr(pos, e - pos));
    pos = e + 2;
  }
  return out;
}

std::string pathOfFileLine(const std::string& line) { return line.substr(0, line.find('\t')); }

// Puts `line` over the FILES line of the same path; the text unchanged when
// the path is not listed (the user took the source out meanwhile).
std::string replaceFileLine(const std::string& text, const std::string& line) {
  // Unlike ReplaceFileValue, a missing or unclosed FILES section here just returns the text
  // unchanged and never raises.
  const size_t open = FindMarkerLine(text, "<FILES>");
  if (open == std::string::npos) return text;
  const size_t close = FindMarkerLine(text, "</FILES>", open);
  if (close == std::string::npos) return text;
  const std::string path = pathOfFileLine(line);
  for (size_t pos = LineEnd(text, open) + 2; pos < close;) {
    const size_t end = LineEnd(text, pos);
    if (end == std::string::npos) break;
    if (pathOfFileLine(text.substr(pos, end - pos)) == path) {
      std::string t = text;
      t.replace(pos, end - pos, line);
      return t;
    }
    pos = end + 2;
  }
  return text;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

std::string MergeRunRecords(const std::string& disk, const std::string& before, const std::string& after) {
  std::string t = disk;
  // A key is rewritten only when its value differs between before and after, so changes saved to
  // other keys on disk meanwhile survive. For example, Status "OK" before and "Failed" after sets
  // the disk's Status to "Failed", while an unchanged LastFolder keeps the disk's value.
  for (const char* key : {"Ran", "LastRunTime", "Status", "Duration", "LastFolder", "CurrentDestination"}) {
    const std::string was = ExtractItem(before, key);
    const std::string now = ExtractItem(after, key);
    if (now != was) t = ReplaceValue(t, key, now);
  }
  const std::vector<std::string> filesBefore = sectionLines(before, "<FILES>", "</FILES>");
  // FILES lines that are new in after replace the disk's line for the same path.
  for (const std::string& line : sectionLines(after, "<FILES>", "</FILES>"))
    if (!line.empty() && !contains(filesBefore, line)) t = replaceFileLine(t, line);
  const std::vector<std::string> versionsBefore = sectionLines(before, "<VERSIONS>", "</VERSIONS>");
  const std::vector<std::string> versionsAfter = sectionLines(after, "<VERSIONS>", "</VERSIONS>");
  // Version lines that the run removed are deleted from the disk text as well.
  for (const std::string& line : versionsBefore)
    if (!line.empty() && !contains(versionsAfter, line)) t = DeleteVersion(t, line);
  // Oldest first, so the newest ends on top as the run put it.
  for (auto it = versionsAfter.rbegin(); it != versionsAfter.rend(); ++it) {
    if (it->empty() || contains(versionsBefore, *it)) continue;
    // The list is rebuilt from t for each line, so AddVersion sees earlier additions and can drop
    // a disk line for the same archive. The leading empty element has no '|' and is skipped.
    std::vector<std::string> onDisk {std::string()};
    for (const std::string& l : sectionLines(t, "<VERSIONS>", "</VERSIONS>")) onDisk.push_back(l);
    t = AddVersion(t, *it, onDisk);
  }
  return t;
}

// before and after are captured by value because the lambda runs later, on the writer's thread.
platform::Failure SaveRunRecords(const std::string& name, const std::string& before, const std::string& after) {
  // One job on the set writer: a second merge reads the file only once this
  // one is written.
  return SaveMerged(name,
                    [before, after](const std::string& disk) { return MergeRunRecords(disk, before, after); });
}

bool UpdateBackupSetRow(SetRowView& view, const SetState& s, const std::string& status, const std::string& duration) {
  // false only when no row is selected; from here on the result is true, even when the file cannot
  // be read.
  if (!view.HasSelectedRow()) return false;
  view.SetColumn(2, shortDateLongTime(platform::Now()));
  view.SetColumn(5, status);
  // Each kind is named once, in the order first met. For example, destinations FTP, LAN, FTP give
  // "All (FTP, LAN)".
  if (s.CurrentItem.RotationType == rotateEveryDestination) {
    // Every run goes to all destinations: the column names them all, as the
    // list shows it when it is built.
    std::vector<std::string> kinds;
    // The min keeps a DestCount above the slots from indexing past them.
    for (int i = 1; i <= std::min<int>(s.CurrentItem.DestCount, kMaxDestinations); ++i) {
      const int type = s.CurrentItem.Destinations[static_cast<size_t>(i)].Type;
      const char* kind = type == destFolder ? "LAN" : type == destFtp ? "FTP" : type == destEmail ? "Email" : nullptr;
      if (kind && std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.emplace_back(kind);
    }
    std::string all;
    for (const std::string& k : kinds) all += (all.empty() ? "" : ", ") + k;
    view.SetColumn(4, "All (" + all + ")");
  } else if (s.CurrentDestination >= 1 && s.CurrentDestination <= kMaxDestinations) {
    switch (s.CurrentItem.Destinations[static_cast<size_t>(s.CurrentDestination)].Type) {
      case destFolder: view.SetColumn(4, "Local/LAN"); break;
      case destFtp: view.SetColumn(4, "FTP"); break;
      case destEmail: view.SetColumn(4, "Email"); break;
      default: break;
    }
  }
  if (!duration.empty()) view.SetColumn(7, duration);
  // The file view is reloaded from the file after any save queued for it, not from the state held
  // in memory.
  std::string text = ReadSetText(s.CurrentItem.ItemName);
  if (text.empty()) return true;
  text = DecryptText(text);
  size_t open = FindMarkerLine(text, "<FILES>");
  if (open == std::string::npos) return true;
  size_t begin = LineEnd(text, open);
  begin = begin == std::string::npos ? text.size() : begin + 2;
  size_t close = std::string::npos;
  // The last "</FILES>" line after the opening marker closes the section, so any earlier one
  // counts as a file line.
  for (size_t p = FindMarkerLine(text, "</FILES>", open); p != std::string::npos;
       p = FindMarkerLine(text, "</FILES>", p + 1))
    close = p;
  // The view is cleared before it is filled, so a FILES section with no closing marker leaves it
  // empty after the redraw.
  view.ClearFileView();
  if (close != std::string::npos && close > begin) {
    for (const std::string& l : SplitLines(text.substr(begin, close - begin)))
      if (!l.empty()) view.AddFileLine(l);
  }
  view.RedrawFileView();
  return true;
}

}  // namespace modGeneral
