#include "editor/SetRebuild.h"

#include "editor/SetSections.h"
#include "foundation/SetFile.h"
#include "foundation/SetLines.h"
#include "foundation/SetText.h"
#include "foundation/modRegistry.h"

namespace editor {
namespace {

constexpr const char* kCrLf = "\r\n";

std::string flag(bool on) { return on ? "-1" : "0"; }

// The end of the head: the end of the last whole line "</SCHEDULER>" that
// stands before the first whole line "<FILES>"; npos when there is none.
size_t headEnd(const std::string& text) {
  const size_t files = modGeneral::FindMarkerLine(text, "<FILES>");
  if (files == std::string::npos) return std::string::npos;
  size_t found = std::string::npos;
  for (size_t at = modGeneral::FindMarkerLine(text, "</SCHEDULER>"); at != std::string::npos && at < files;
       at = modGeneral::FindMarkerLine(text, "</SCHEDULER>", at + 1))
    found = at + std::string("</SCHEDULER>").size();
  return found;
}

std::string sourcesSection(const EditorValues& v, const std::vector<std::string>& files) {
  std::string s = "\r\n\r\n<FILES>\r\n";
  for (const SourceNode& node : v.sources) {
    if (!node.checked) continue;
    std::string line = node.text;
    // A path the set already held keeps its stored date and size.
    for (const std::string& stored : files) {
      if (!stored.empty() && stored.substr(0, stored.find('\t')) == node.text) {
        line = stored;
        break;
      }
    }
    s += modGeneral::StoredValue(line) + kCrLf;
  }
  return s + "</FILES>\r\n";
}

std::string versionsSection(const std::vector<std::string>& versions) {
  std::string s = "\r\n<VERSIONS>\r\n";
  for (const std::string& l : versions)
    if (l.find_first_not_of(' ') != std::string::npos) s += l + kCrLf;
  return s + "</VERSIONS>\r\n";
}

void keyLine(std::string& s, const char* key, const std::string& value) {
  s += kCrLf;
  s += key;
  s += '=';
  s += modGeneral::StoredValue(value);
}

// One destination block; false with a reason when the row cannot be stored.
bool destinationBlock(std::string& s, const DestinationRow& row, int i, std::string& reason) {
  s += "\r\n<DEST" + std::to_string(i) + ">";
  switch (GetDestinationType(row.typeWord)) {
    case destFolder:
      s += "\r\nType=1";
      keyLine(s, "LocalFolder", row.field(0));
      break;
    case destFtp: {
      s += "\r\nType=2";
      keyLine(s, "FTPHost", row.field(0));
      keyLine(s, "FTPPort", row.field(1));
      keyLine(s, "FTPUser", row.field(2));
      const std::string scrambled = modRegistry::ToggleCharHighBit(std::string(row.field(3)));
      if (scrambled.find(kCrLf) != std::string::npos) {
        reason = "The FTP password of destination " + std::to_string(i) + " cannot be stored in a set file.";
        return false;
      }
      s += "\r\nFTPPass=" + scrambled;
      const std::string passive = row.field(5);
      keyLine(s, "FTPFolder", row.field(4));
      keyLine(s, "FTPPassive", passive == "0" ? "False" : passive == "1" ? "True" : passive);
      break;
    }
    case destEmail:
      s += "\r\nType=3";
      keyLine(s, "EmailID", row.field(0));
      keyLine(s, "Subject", row.field(1));
      keyLine(s, "Body", BodyToStored(row.field(2)));
      break;
    default: break;
  }
  s += "\r\n</DEST" + std::to_string(i) + ">\r\n";
  return true;
}

}  // namespace

RebuildResult rebuildSetText(const std::string& projectData, const EditorValues& v,
                             const std::vector<std::string>& files, const std::vector<std::string>& versions) {
  RebuildResult r;
  if (v.rows.size() > static_cast<size_t>(kMaxDestinations)) {
    r.reason = "A set holds at most 30 destinations.";
    return r;
  }
  const std::string text = WithCrLf(projectData);
  const size_t end = headEnd(text);
  if (end == std::string::npos) {
    r.reason = "The set text has no \"</SCHEDULER>\" line before its \"<FILES>\" line.";
    return r;
  }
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
  if (s.repeatKind >= 0) head = ReplaceValue(head, "SAccurancy", std::to_string(s.repeatKind));
  head = ReplaceValue(head, "Period", PeriodText(s));
  head = ReplaceValue(head, "RunOnStart", "0");
  head = ReplaceValue(head, "RunOnEnd", "0");

  std::string tail = sourcesSection(v, files);
  tail += versionsSection(versions);
  for (size_t i = 0; i < v.rows.size(); ++i)
    if (!destinationBlock(tail, v.rows[i], static_cast<int>(i) + 1, r.reason)) return r;
  // Sets written by the wizard end with an empty line; a set keeps its ending.
  if (text.size() >= 4 && text.compare(text.size() - 4, 4, "\r\n\r\n") == 0) tail += kCrLf;
  r.text = head + tail;
  return r;
}

}  // namespace editor
