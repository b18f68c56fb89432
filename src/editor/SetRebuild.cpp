/*
 * Builds the new text of a loaded set. The head runs up to the last </SCHEDULER> line before
 * <FILES>; it is kept, with its edited keys replaced one by one. Everything after it is rebuilt
 * from the window's checked sources, the non-blank version lines and the destination rows. The
 * text is turned to CR LF first, so the marker searches and the kept ending match the line ends
 * that are written.
 */
#include "editor/SetRebuild.h"

#include "editor/SetSections.h"
#include "foundation/SetFile.h"
#include "foundation/SetLines.h"
#include "foundation/SetText.h"
#include "foundation/modLanguages.h"

namespace editor {
namespace {

constexpr const char* kCrLf = "\r\n";

std::string flag(bool on) { return on ? "-1" : "0"; }

// The end of the head: the end of the last whole line "</SCHEDULER>" that
// stands before the first whole line "<FILES>"; npos when there is none.
size_t headEnd(const std::string& text) {
  // Without a <FILES> line there is no head to keep, and the rebuild is refused.
  const size_t files = modGeneral::FindMarkerLine(text, "<FILES>");
  if (files == std::string::npos) return std::string::npos;
  size_t found = std::string::npos;
  // Walks each </SCHEDULER> line that stands before <FILES> and keeps the last one, so an earlier
  // marker line does not cut the head short.
  for (size_t at = modGeneral::FindMarkerLine(text, "</SCHEDULER>"); at != std::string::npos && at < files;
       at = modGeneral::FindMarkerLine(text, "</SCHEDULER>", at + 1))
    found = at + std::string("</SCHEDULER>").size();
  return found;
}

// The FILES lines: a path the set already held keeps its stored date and size.
std::vector<std::string> sourceLines(const EditorValues& v, const std::vector<std::string>& files) {
  std::vector<std::string> lines;
  for (const SourceNode& node : v.sources) {
    // Unchecked sources are left out of the set.
    if (!node.checked) continue;
    std::string line = node.text;
    for (const std::string& stored : files) {
      // A stored line's path is its text before the first tab. The first stored line with the same
      // path is kept whole, with its date and size; a new path is written bare.
      if (!stored.empty() && stored.substr(0, stored.find('\t')) == node.text) {
        line = stored;
        break;
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> versionLines(const std::vector<std::string>& versions) {
  std::vector<std::string> lines;
  for (const std::string& l : versions)
    if (l.find_first_not_of(' ') != std::string::npos) lines.push_back(l);
  return lines;
}

// Fills the row's fields by position for its destination type; any other type keeps only its Type.
modGeneral::StoredDestination storedFrom(const DestinationRow& row) {
  modGeneral::StoredDestination d;
  d.Type = GetDestinationType(row.typeWord);
  switch (d.Type) {
    case destFolder: d.LocalFolder = row.field(0); break;
    case destFtp: {
      d.FTPHost = row.field(0);
      d.FTPPort = row.field(1);
      d.FTPUser = row.field(2);
      d.FTPPass = row.field(3);
      d.FTPFolder = row.field(4);
      const std::string passive = row.field(5);
      // A passive flag written as 0 or 1 is stored as False or True; any other text is stored as
      // it stands.
      d.FTPPassive = passive == "0" ? "False" : passive == "1" ? "True" : passive;
      break;
    }
    case destEmail:
      d.EmailID = row.field(0);
      d.Subject = row.field(1);
      d.Body = BodyToStored(row.field(2));
      break;
    default: break;
  }
  return d;
}

}  // namespace

RebuildResult rebuildSetText(const std::string& projectData, const EditorValues& v,
                             const std::vector<std::string>& files, const std::vector<std::string>& versions) {
  RebuildResult r;
  // More rows than kMaxDestinations are refused before any text is read.
  if (v.rows.size() > static_cast<size_t>(kMaxDestinations)) {
    r.reason = modLanguages::Message("MSG_AT_MOST_DESTINATIONS");
    return r;
  }
  // LF-only text is turned into CR LF first, so the marker search and the ending test below both
  // see CR LF.
  const std::string text = WithCrLf(projectData);
  const size_t end = headEnd(text);
  if (end == std::string::npos) {
    r.reason = modLanguages::Message("MSG_SET_TEXT_HEAD");
    return r;
  }
  // The old sources, versions and destinations after the head are dropped here and rebuilt below.
  std::string head = text.substr(0, end);

  using modGeneral::ReplaceValue;
  const ScheduleValues& s = v.schedule;
  const std::pair<const char*, std::string> keys[] = {
      {"Exclude", v.excludeMasks},
      {"Include", v.includeMasks},
      {"ExcludeFolders", flag(v.includeSubfolders)},
      {"DestCount", std::to_string(v.rows.size())},
      {"Compression", std::to_string(v.compression)},
      {"RotationType", std::to_string(v.rotation + 1)},
      {"UseTimeStamp", flag(v.useTimeStamp)},
  };
  for (const auto& [key, value] : keys) head = ReplaceValue(head, key, value);

  const TimeStampLabels ts = StoredLabels(v);
  const std::pair<const char*, std::string> more[] = {
      {"Accurancy", ts.lblTSAccurancy},
      {"TimeStampFormat", ts.lblTSFormat},
      {"FormatIndex", ts.lblTSFormatIndex},
      {"DeleteBackups", ts.lblTSDelete},
      {"KeepVersions", ts.lblTSDeleteParam0},
      {"KeepQuantity", ts.lblTSDeleteParam1},
      {"KeepPeriodAccurancy", ts.lblTSDeleteParam2},
      {"ProtectData", std::to_string(v.protection)},
      {"BFPassword", v.password},
      {"ZIPName", v.zipName},
      {"Quality", "5"},
      {"Scheduler", flag(s.scheduler)},
      {"StartDate", StartDateText(s)},
      {"StartTime", StartTimeText(s)},
      {"Repeat", flag(s.repeat)},
  };
  for (const auto& [key, value] : more) head = ReplaceValue(head, key, value);
  // A negative repeatKind leaves the stored SAccurancy as it was, while Period is rewritten every
  // time.
  if (s.repeatKind >= 0) head = ReplaceValue(head, "SAccurancy", std::to_string(s.repeatKind));
  head = ReplaceValue(head, "Period", PeriodText(s));
  // RunOnStart and RunOnEnd are written as 0 on every rebuild, whatever the set held before.
  head = ReplaceValue(head, "RunOnStart", "0");
  head = ReplaceValue(head, "RunOnEnd", "0");

  // The head ends just after the marker text, before its line end, so the tail opens with that CR
  // LF.
  std::string tail = "\r\n";
  std::vector<modGeneral::StoredDestination> destinations;
  for (const DestinationRow& row : v.rows) destinations.push_back(storedFrom(row));
  int refused = 0;
  // AppendSetTail counts the destinations it refused in refused; any failure drops the whole
  // rebuild, and that count goes into the message.
  if (modGeneral::AppendSetTail(tail, sourceLines(v, files), versionLines(versions), destinations, &refused).failed()) {
    r.reason = modLanguages::Message("MSG_FTP_PASSWORD_NOT_STORABLE", {{"<number>", std::to_string(refused)}});
    return r;
  }
  // Sets written by the wizard end with an empty line; a set keeps its ending.
  if (text.size() >= 4 && text.compare(text.size() - 4, 4, "\r\n\r\n") == 0) tail += kCrLf;
  r.text = head + tail;
  return r;
}

}  // namespace editor
