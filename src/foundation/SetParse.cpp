/*
 * Reads a set text into a ParsedSet. parse cuts the STATS, GENERAL, FILES, TIMESTAMP, SCHEDULER
 * and VERSIONS sections out of the text with CutSection and reads each key with ExtractItem and a
 * value converter, and readDestination fills one destination slot for each number up to DestCount.
 * Failures are raised as AppError by Raise and by the converters. ParseSetText turns these, and
 * any other std::exception under number 51, into a SetParseResult, so its callers never see an
 * exception.
 */
#include "foundation/SetParse.h"

#include <exception>

#include "foundation/ErrorIn.h"
#include "foundation/SetFile.h"
#include "foundation/SetLines.h"
#include "foundation/SetValues.h"
#include "foundation/modRegistry.h"

namespace modGeneral {
namespace {

// The block is cut from the whole text, not from a section, and it must close. Only the keys of
// the block's Type are read, and keys of other kinds in the same block are ignored. Because a
// block is tied to its number n, blocks beyond DestCount are never read.
void readDestination(const std::string& text, int n, DestinationInfo& slot) {
  bool closed = false;
  const std::string block = CutDestBlock(text, n, &closed);
  if (!closed) Raise(5, "Destination " + std::to_string(n) + " has no <DEST" + std::to_string(n) + "> block");
  const std::string type = ExtractItem(block, "Type");
  if (type == "1") {
    slot.Type = destFolder;
    slot.LocalFolder = ExtractItem(block, "LocalFolder");
  } else if (type == "2") {
    slot.Type = destFtp;
    slot.FTPHost = ExtractItem(block, "FTPHost");
    slot.FTPPort = ExtractItem(block, "FTPPort");
    slot.FTPUser = ExtractItem(block, "FTPUser");
    // Stored scrambled; the record holds it in clear.
    slot.FTPPass = modRegistry::ToggleCharHighBit(ExtractItem(block, "FTPPass"));
    slot.FTPFolder = ExtractItem(block, "FTPFolder");
    slot.FTPPassive = ToTruthFlag(ExtractItem(block, "FTPPassive"));
  } else if (type == "3") {
    slot.Type = destEmail;
    slot.EmailID = ExtractItem(block, "EmailID");
    slot.Subject = ExtractItem(block, "Subject");
    slot.Body = ExtractItem(block, "Body");
  } else {
    // The text of an unknown type is not echoed: it could be anything.
    Raise(5, "Destination " + std::to_string(n) + " has no Type 1, 2 or 3");
  }
}

ParsedSet parse(const std::string& name, const std::string& text) {
  ParsedSet out;
  BackupItem& item = out.item;
  const std::string stats = CutSection(text, "STATS");
  const std::string general = CutSection(text, "GENERAL");
  item.Ran = ToFlag(ExtractItem(stats, "Ran"));
  item.ArchiveCount = ToNumber(ExtractItem(stats, "ArchiveCount"));
  out.currentDestination = ToStrictNumber(ExtractItem(stats, "CurrentDestination"));
  item.ItemName = name;
  item.ItemType = ToNumber(ExtractItem(general, "ItemType"));
  item.Exclude = ExtractItem(general, "Exclude");
  item.Include = ExtractItem(general, "Include");
  item.ExcludeFolders = ToFlag(ExtractItem(general, "ExcludeFolders"));
  item.Destination = ToNumber(ExtractItem(general, "Destination"));
  item.LastFolder = ExtractItem(general, "LastFolder");
  item.BackupType = ToNumber(ExtractItem(general, "BackupType"));
  item.UseTimeStamp = ToFlag(ExtractItem(general, "UseTimeStamp"));
  item.Compression = ToNumber(ExtractItem(general, "Compression"));
  item.ProtectData = ToNumber(ExtractItem(general, "ProtectData"));
  item.BFPassword = ExtractItem(general, "BFPassword");
  item.ZIPName = ExtractItem(general, "ZIPName");
  item.Quality = ExtractItem(general, "Quality");
  item.SchedulerInfo.Scheduler = ToTruthFlag(ExtractItem(general, "Scheduler"));
  // Incremental is always set to 0 here and is never taken from the text.
  item.Incremental = 0;
  item.DestCount = ToStrictNumber(ExtractItem(general, "DestCount"));
  item.RotationType = ToStrictNumber(ExtractItem(general, "RotationType"));
  // EmptyEnd::Keep keeps an empty piece after the last CR LF, so the list has one element for
  // every piece between CR LFs, a trailing empty one included.
  out.files = SplitLines(CutSection(text, "FILES"), EmptyEnd::Keep);

  // TIMESTAMP is cut only when UseTimeStamp is set, and then it must close. Without the flag, a
  // missing or broken TIMESTAMP section goes unnoticed.
  if (item.UseTimeStamp) {
    bool closed = false;
    const std::string ts = CutSection(text, "TIMESTAMP", &closed);
    if (!closed) Raise(5, "Invalid procedure call or argument");
    item.TimeStampInfo.Accurancy = ToStrictNumber(ExtractItem(ts, "Accurancy"));
    item.TimeStampInfo.TimeStampFormat = ExtractItem(ts, "TimeStampFormat");
    item.TimeStampInfo.FormatIndex = ToStrictNumber(ExtractItem(ts, "FormatIndex"));
    item.TimeStampInfo.DeleteBackups = ToStrictNumber(ExtractItem(ts, "DeleteBackups"));
    item.TimeStampInfo.KeepVersions = ToStrictNumber(ExtractItem(ts, "KeepVersions"));
  }

  bool closed = false;
  // SCHEDULER has no such condition: every set text must hold a closed SCHEDULER section, or
  // parsing fails with 5.
  const std::string sched = CutSection(text, "SCHEDULER", &closed);
  if (!closed) Raise(5, "Invalid procedure call or argument");
  item.SchedulerInfo.StartDate = ExtractItem(sched, "StartDate");
  item.SchedulerInfo.StartTime = ExtractItem(sched, "StartTime");
  item.SchedulerInfo.Repeat = ToTruthFlag(ExtractItem(sched, "Repeat"));
  item.SchedulerInfo.SAccurancy = ToStrictNumber(ExtractItem(sched, "SAccurancy"));
  item.SchedulerInfo.Period = ExtractItem(sched, "Period");
  item.SchedulerInfo.RunOnStart = ToTruthFlag(ExtractItem(sched, "RunOnStart"));
  item.SchedulerInfo.RunOnEnd = ToTruthFlag(ExtractItem(sched, "RunOnEnd"));

  // The check comes before any slot is touched, and slots are filled from 1, so slot 0 stays as a
  // fresh record has it. For example, DestCount 2 reads <DEST1> and <DEST2>, while DestCount 0 or
  // below reads no block at all.
  if (item.DestCount > kMaxDestinations) Raise(9, "Subscript out of range");
  for (int i = 1; i <= item.DestCount; ++i) readDestination(text, i, item.Destinations[static_cast<size_t>(i)]);
  out.versions = SplitLines(CutSection(text, "VERSIONS"), EmptyEnd::Keep);
  return out;
}

}  // namespace

// result.set is assigned only when parse returns, so on failure it stays a fresh ParsedSet and ok
// stays false.
SetParseResult ParseSetText(const std::string& name, const std::string& text) {
  SetParseResult result;
  try {
    result.set = parse(name, text);
    result.ok = true;
  } catch (const AppError& e) {
    result.errorNumber = e.number;
    result.reason = e.description;
  } catch (const std::exception& e) {
    result.errorNumber = 51;
    result.reason = e.what();
  }
  return result;
}

}  // namespace modGeneral
