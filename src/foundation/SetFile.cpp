/*
 * Builds a backup set's text as CR LF lines in STATS, GENERAL, TIMESTAMP, SCHEDULER, FILES and
 * VERSIONS sections and DESTi blocks, then stores it as "<name>.sbd" under the data folder. Every
 * save is queued on the set writer for its path and awaited for up to two minutes. The job fills a
 * SaveOutcome that is reported afterwards on the calling thread, so queued saves to one file run
 * in order. SaveProject and SaveMerged keep the old file as .bak; WriteProject does not. Reads
 * wait for queued saves and turn LF-only files into CR LF. EncryptText and DecryptText pass text
 * through unchanged.
 */
#include "foundation/SetFile.h"

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <cstring>
#include <sys/stat.h>

#include "foundation/BackupItem.h"
#include "foundation/DeferredFailures.h"
#include "foundation/ErrorIn.h"
#include "foundation/Paths.h"
#include "foundation/SetLines.h"
#include "foundation/modRegistry.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/ProgramFolder.h"
#include "platform/SerialWriter.h"
#include "platform/TextUtil.h"
#include "platform/versioninfo.h"

namespace modGeneral {
namespace {

namespace fo = platform::fileops;

constexpr const char* kCrLf = "\r\n";

// The file's text as ReadSetTextAt answers it, without waiting for the writer.
std::string readSetFile(const std::string& path);

std::string num(std::int16_t v) { return std::to_string(v); }
// Any nonzero value is True, so -1 and 1 both give "True".
std::string trueFalse(std::int16_t v) { return v != 0 ? "True" : "False"; }

void requireValidName(const std::string& name) {
  // A name ValidSetName refuses raises 52 before any path is formed.
  if (!ValidSetName(name)) Raise(52, "Bad file name or number");
}

// StoredValue blanks any CR or LF in the value, so a value can never end its line early.
void line(std::string& text, const std::string& key, const std::string& value) {
  text += key;
  text += '=';
  text += StoredValue(value);
  text += kCrLf;
}

constexpr const char* kPasswordRefused = "The FTP password cannot be stored in a set file";

// The scrambled password is stored byte for byte; only a CR LF inside it
// would end its line early, so such a password cannot be stored.
bool storablePassword(const std::string& scrambled) { return scrambled.find(kCrLf) == std::string::npos; }

// One <DESTi> block, led and ended by CR LF; false when its password cannot
// be stored.
bool destinationBlock(std::string& text, const StoredDestination& d, int i) {
  // The block opens with CR LF, which leaves a blank line after the previous section's last line.
  text += std::string(kCrLf) + "<DEST" + std::to_string(i) + ">" + kCrLf;
  switch (d.Type) {
    case destFolder:
      text += "Type=1\r\n";
      line(text, "LocalFolder", d.LocalFolder);
      break;
    case destFtp: {
      text += "Type=2\r\n";
      line(text, "FTPHost", d.FTPHost);
      line(text, "FTPPort", d.FTPPort);
      line(text, "FTPUser", d.FTPUser);
      // The scrambled password bypasses line(), so its bytes are stored without StoredValue's
      // blanking.
      const std::string scrambled = modRegistry::ToggleCharHighBit(std::string(d.FTPPass));
      if (!storablePassword(scrambled)) return false;
      text += "FTPPass=" + scrambled + kCrLf;
      line(text, "FTPFolder", d.FTPFolder);
      line(text, "FTPPassive", d.FTPPassive);
      break;
    }
    case destEmail:
      text += "Type=3\r\n";
      line(text, "EmailID", d.EmailID);
      line(text, "Subject", d.Subject);
      line(text, "Body", d.Body);
      break;
    // Any other type gives a block with no Type line and no fields.
    default: break;
  }
  text += "</DEST" + std::to_string(i) + ">" + kCrLf;
  return true;
}

StoredDestination storedFrom(const DestinationInfo& d) {
  // Aggregate initialisation goes by position, so this order must match StoredDestination's
  // members.
  return {d.Type,      d.LocalFolder,           d.FTPHost, d.FTPPort, d.FTPUser, d.FTPPass,
          d.FTPFolder, trueFalse(d.FTPPassive), d.EmailID, d.Subject, d.Body};
}

std::string newSetText(const BackupItem& w, const SourceNodesView& nodes) {
  // DestCount outside 0..kMaxDestinations raises 9 before any text is built, which keeps the
  // Destinations index below in range.
  if (w.DestCount < 0 || w.DestCount > kMaxDestinations) Raise(9, "Subscript out of range");
  const platform::DateTime now = platform::Now();
  std::string t;
  t += "<STATS>\r\n";
  // CreationTime is the moment the text is built, not when it is written.
  line(t, "CreationTime", platform::FormatDate(now) + " " + platform::FormatTime(now));
  // An empty LastRunTime, Ran 0 and Status "Never ran" mark a set that has not run.
  line(t, "LastRunTime", "");
  line(t, "ItemType", num(w.ItemType));
  line(t, "Ran", "0");
  line(t, "ArchiveCount", num(w.ArchiveCount));
  line(t, "Status", "Never ran");
  line(t, "CurrentDestination", "1");
  t += "</STATS>\r\n\r\n<GENERAL>\r\n";
  line(t, "AppVersion",
       std::to_string(QUILLON_VERSION_MAJOR) + "." + std::to_string(QUILLON_VERSION_MINOR) + "." +
           std::to_string(QUILLON_VERSION_PATCH));
  line(t, "ItemName", w.ItemName);
  // ItemType is written in both STATS and GENERAL.
  line(t, "ItemType", num(w.ItemType));
  line(t, "Exclude", w.Exclude);
  line(t, "Include", w.Include);
  line(t, "ExcludeFolders", num(w.ExcludeFolders));
  line(t, "Destination", num(w.Destination));
  line(t, "LastFolder", w.LastFolder);
  line(t, "BackupType", num(w.BackupType));
  line(t, "UseTimeStamp", num(w.UseTimeStamp));
  line(t, "Compression", num(w.Compression));
  line(t, "ProtectData", num(w.ProtectData));
  line(t, "BFPassword", w.BFPassword);
  line(t, "ZIPName", w.ZIPName);
  line(t, "Quality", w.Quality);
  line(t, "Incremental", trueFalse(w.Incremental));
  line(t, "Scheduler", num(w.SchedulerInfo.Scheduler));
  line(t, "DestCount", num(w.DestCount));
  line(t, "RotationType", num(w.RotationType));
  t += "</GENERAL>\r\n\r\n<TIMESTAMP>\r\n";
  const TimeStampInfo& ts = w.TimeStampInfo;
  line(t, "Accurancy", num(ts.Accurancy));
  line(t, "TimeStampFormat", ts.TimeStampFormat);
  line(t, "FormatIndex", num(ts.FormatIndex));
  line(t, "DeleteBackups", num(ts.DeleteBackups));
  line(t, "KeepVersions", num(ts.KeepVersions));
  t += "</TIMESTAMP>\r\n\r\n<SCHEDULER>\r\n";
  const SchedulerInfo& s = w.SchedulerInfo;
  line(t, "StartDate", s.StartDate);
  line(t, "StartTime", s.StartTime);
  line(t, "Repeat", num(s.Repeat));
  line(t, "SAccurancy", num(s.SAccurancy));
  line(t, "Period", s.Period);
  line(t, "RunOnStart", num(s.RunOnStart));
  line(t, "RunOnEnd", num(s.RunOnEnd));
  t += "</SCHEDULER>\r\n";
  std::vector<std::string> files;
  // Node indexes run from 1, and only checked nodes become FILES lines.
  for (int i = 1; i <= nodes.Count(); ++i)
    if (nodes.Checked(i)) files.push_back(nodes.Text(i));
  std::vector<StoredDestination> destinations;
  // Destinations is read from index 1 to DestCount, so slot 0 is never stored.
  for (int i = 1; i <= w.DestCount; ++i) destinations.push_back(storedFrom(w.Destinations[static_cast<size_t>(i)]));
  // An unstorable password raises with the failure's code 5 and its text.
  if (const platform::Failure f = AppendSetTail(t, files, {}, destinations); f.failed()) Raise(f.code, f.what);
  return t;
}

// How long a save may wait for the set writer before it is reported as not
// done (it stays queued and may still be written).
constexpr std::chrono::minutes kSaveLimit {2};

// What one save on the set writer ended with.
struct SaveOutcome {
  int backupError = 0;     // the .bak copy's errno: reported, but the save goes on
  int error = 0;           // the set file's errno
  std::string refusal;     // a failure that is no errno
  DeferredFailures edits;  // failed edit steps of a merge
};

// On the writer: keeps the file there is as .bak, then replaces it with
// fileText (flushed and renamed over it).
void writeWithBackup(const std::string& path, const std::string& fileText, SaveOutcome& out) {
  platform::PassWriterGate(path);
  struct stat st {};
  // The old file is copied to .bak only when it exists and is not a folder. A failure to read or
  // copy it is only recorded, and the write still goes on.
  if (fo::Stat(path, st, true) == 0 && !S_ISDIR(st.st_mode)) {
    std::string old;
    out.backupError = fo::ReadWhole(path, old);
    if (out.backupError == 0) out.backupError = fo::WriteWhole(path + ".bak", old, 0600);
  }
  out.error = fo::WriteWhole(path, fileText, 0600);
}

// Runs job on the set writer, behind every save queued before it, and waits
// for it with the window answering. What it ended with is in `out`.
void onWriter(const std::string& path, std::function<void(SaveOutcome&)> job, SaveOutcome& out) {
  // The job fills a shared outcome, which stays alive if the wait gives up while the job is still
  // queued.
  auto result = std::make_shared<SaveOutcome>();
  auto ticket = platform::QueueWrite(path, [result, job = std::move(job)] { job(*result); });
  // On a timeout only the refusal is set; the job may still run later against its own outcome.
  if (!platform::AwaitWrite(*ticket, kSaveLimit)) {
    out.refusal = "the save did not end within two minutes and is still queued";
    return;
  }
  out = std::move(*result);
}

constexpr const char* kSaveProjectName = "modGeneral.SaveProject(ProjectName,strData)";

// On the window's thread, inside SaveProject's handler: what the writer met,
// reported as the save on this thread reported it.
void reportSave(const std::string& ProjectName, const SaveOutcome& out) {
  // Deferred edit failures are reported first and the .bak error in its own guarded call. Only
  // then do a refusal, raising 75, and the file's own errno raise.
  ReportDeferred(out.edits);
  if (out.backupError != 0)
    guarded(
        kSaveProjectName,
        [&] {
          return Args {ProjectName, ArgValue::Hidden()};
        },
        [&] { RaiseFileError(out.backupError, "modGeneral"); });
  if (!out.refusal.empty()) Raise(75, out.refusal, "modGeneral");
  if (out.error != 0) RaiseFileError(out.error, "modGeneral");
}

void cutLastLineEnd(std::string& text) {
  // Only one trailing CR LF is cut, and each writer adds exactly one back: "a\r\n\r\n" is stored
  // as "a\r\n" plus CR LF.
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, kCrLf) == 0) text.resize(text.size() - 2);
}

}  // namespace

bool ValidSetName(std::string_view name) {
  // Its longest file in data/, "<name>RESTORE.lst", must fit in 255 bytes.
  if (name.empty() || name.size() > kMaxSetNameBytes || name == "." || name == "..") return false;
  // Any "/" or control byte makes the name invalid, since it becomes a file name inside data/.
  for (unsigned char c : name)
    if (c == '/' || platform::IsControlByte(static_cast<char>(c))) return false;
  return true;
}

std::string DataFolder() {
  std::string folder = platform::ProgramFolder() + "/data";
  struct stat st {};
  // The folder is made 0700 only when stat fails; a failure to make it is not checked, and the
  // path is returned anyway.
  if (::stat(folder.c_str(), &st) != 0) fo::MakeFolder(folder, 0700);
  return folder;
}

// The name is not checked here: "Docs" gives "<program folder>/data/Docs.sbd".
std::string SetFilePath(const std::string& name) { return DataFolder() + "/" + name + ".sbd"; }

std::string StoredValue(std::string value) {
  // Each CR and each LF becomes its own blank, so "a\r\nb" becomes "a  b".
  for (char& c : value)
    if (c == '\r' || c == '\n') c = ' ';
  return value;
}

platform::Failure AppendSetTail(std::string& text, const std::vector<std::string>& files,
                                const std::vector<std::string>& versions,
                                const std::vector<StoredDestination>& destinations, int* failedDestination) {
  // FILES entries go through StoredValue, while VERSIONS lines are written as they are.
  text += "\r\n<FILES>\r\n";
  for (const std::string& f : files) text += StoredValue(f) + kCrLf;
  text += "</FILES>\r\n\r\n<VERSIONS>\r\n";
  for (const std::string& v : versions) text += v + kCrLf;
  text += "</VERSIONS>\r\n";
  for (size_t i = 0; i < destinations.size(); ++i) {
    // Blocks are numbered from 1. The first unstorable password stops appending, and its number
    // goes to failedDestination when one is given.
    if (!destinationBlock(text, destinations[i], static_cast<int>(i) + 1)) {
      if (failedDestination) *failedDestination = static_cast<int>(i) + 1;
      platform::Failure f;
      f.code = 5;
      f.what = kPasswordRefused;
      return f;
    }
  }
  return {};
}

namespace {

// Runs a write under the handler convention and answers its failure with the
// text the user is shown; `path` is read once the body has run (it may name
// the file only once the name was checked).
template <class ArgsFn, class Body>
platform::Failure writeStep(const char* name, ArgsFn&& args, const std::string& path, Body&& body) {
  platform::Failure failure;
  // Each caught exception fills failure and is rethrown, so guarded still handles it.
  const bool done = guarded(name, args, [&] {
    try {
      body();
    } catch (const AppError& e) {
      failure.code = e.number;
      failure.err = e.sysErr;
      // The system's word (a full disk) says more than the error's number.
      failure.what = e.description + (e.sysErr ? ": " + std::string(std::strerror(e.sysErr)) : "");
      throw;
    } catch (const std::exception& e) {
      failure.what = e.what();
      throw;
    }
  });
  if (done) return {};
  // A failed body that filled in no code is given the path-access code.
  if (!failure.failed()) failure.code = fo::kErrPathFileAccess;
  // path is read only now, after the body has had its chance to set it.
  failure.path = path;
  return failure;
}

}  // namespace

std::string NewSetText(const BackupItem& item, const SourceNodesView& tvBackupList) {
  requireValidName(item.ItemName);
  return newSetText(item, tvBackupList);
}

platform::Failure WriteProject(const BackupItem& w, const SourceNodesView& tvBackupList) {
  std::string path;
  return writeStep(
      "modGeneral.WriteProject", [] { return Args {}; }, path,
      [&] {
        requireValidName(w.ItemName);
        // WriteProject replaces the file without a .bak copy, unlike SaveProject.
        const std::string fileText = EncryptText(newSetText(w, tvBackupList)) + kCrLf;
        path = SetFilePath(w.ItemName);
        SaveOutcome out;
        onWriter(
            path,
            [path, fileText](SaveOutcome& o) {
              platform::PassWriterGate(path);
              o.error = fo::WriteWhole(path, fileText, 0600);
            },
            out);
        if (!out.refusal.empty()) Raise(75, out.refusal, "modGeneral");
        if (out.error != 0) RaiseFileError(out.error, "modGeneral");
      });
}

platform::Failure SaveProject(const std::string& ProjectName, std::string& strData) {
  std::string path;
  return writeStep(
      kSaveProjectName,
      [&] {
        return Args {ProjectName, ArgValue::Hidden()};
      },
      path,
      [&] {
        requireValidName(ProjectName);
        path = SetFilePath(ProjectName);
        // strData itself loses its trailing CR LF too.
        cutLastLineEnd(strData);
        const std::string fileText = EncryptText(strData) + kCrLf;
        SaveOutcome out;
        onWriter(
            path, [path, fileText](SaveOutcome& o) { writeWithBackup(path, fileText, o); }, out);
        reportSave(ProjectName, out);
      });
}

platform::Failure SaveMerged(const std::string& name, std::function<std::string(const std::string& disk)> merge) {
  const char* const gone = "the set file is gone or cannot be read";
  platform::Failure goneFailure;
  goneFailure.code = fo::kErrFileNotFound;
  goneFailure.what = gone;
  // An invalid name is answered as a missing file, and the writer is never touched.
  if (!ValidSetName(name)) return goneFailure;
  const std::string path = SetFilePath(name);
  goneFailure.path = path;
  SaveOutcome out;
  onWriter(
      path,
      [path, merge = std::move(merge), gone](SaveOutcome& o) {
        // The file is read and merged on the writer, behind earlier queued saves, so the merge
        // starts from their result.
        const std::string disk = readSetFile(path);
        // An unreadable file and an empty one are both refused as gone.
        if (disk.empty()) {
          o.refusal = gone;
          return;
        }
        std::string merged;
        {
          // Failures that the merge defers collect in o.edits until the window thread reports
          // them.
          DeferFailures defer(o.edits);
          merged = merge(DecryptText(disk));
        }
        cutLastLineEnd(merged);
        writeWithBackup(path, EncryptText(merged) + kCrLf, o);
      },
      out);
  // A gone file reports the deferred edits and returns file-not-found, without going through
  // reportSave.
  if (out.refusal == gone) {
    ReportDeferred(out.edits);
    return goneFailure;
  }
  // Every other outcome, a timeout included, is reported through writeStep on this thread.
  return writeStep(
      kSaveProjectName,
      [&] {
        return Args {name, ArgValue::Hidden()};
      },
      path, [&] { reportSave(name, out); });
}

std::string ReadSetTextAt(const std::string& path) {
  // A save queued for the file is written first: nothing is read stale.
  platform::AwaitPath(path, kSaveLimit);
  return readSetFile(path);
}

namespace {

std::string readSetFile(const std::string& path) {
  std::string text;
  // A read error gives "", the same as an empty file.
  if (fo::ReadWhole(path, text) != 0) return {};
  // A file with no CR LF but some LF has each LF turned into CR LF, so "a\nb\n" becomes
  // "a\r\nb\r\n". A file with any CR LF is left as it is.
  if (text.find(kCrLf) == std::string::npos && text.find('\n') != std::string::npos) {
    std::string converted;
    // Room for one extra CR per 16 bytes; the string grows if more are needed.
    converted.reserve(text.size() + text.size() / 16);
    for (char c : text) {
      if (c == '\n') converted += '\r';
      converted += c;
    }
    text.swap(converted);
  }
  return text;
}

}  // namespace

std::string ReadSetText(const std::string& name) {
  // An invalid name reads as an empty text.
  if (!ValidSetName(name)) return {};
  return ReadSetTextAt(SetFilePath(name));
}

std::string ExtractItem(const std::string& FromText, const std::string& Item) {
  std::string result;
  guardedOrDeferred(
      "frmMain.ExtractItem(FromText,Item)",
      [&] {
        return Args {ArgValue::Hidden(), Item};
      },
      [&] {
        if (FromText.empty() || Item.empty()) return;
        size_t at = FindKeyLine(FromText, Item, /*atTextStart=*/true);
        if (at == std::string::npos) return;
        // The value runs from after "Item=" to the next CR LF. In "A=1\r\nB=2\r\n", Item "B" is
        // found at 5, start is 7, end is 8, giving "2".
        size_t start = at + Item.size() + 1;
        size_t end = FromText.find(kCrLf, start);
        // A value with no CR LF after it gives "".
        if (end == std::string::npos) return;
        result = FromText.substr(start, end - start);
      });
  return result;
}

std::string ReadVersions(const std::string& path) {
  // The wait comes before FileExists, so a queued first save of the file counts.
  platform::AwaitPath(path, kSaveLimit);
  if (!FileExists(path)) return {};
  std::string result;
  bool inside = false;
  for (const std::string& raw : SplitLines(ReadSetTextAt(path))) {
    std::string l = DecryptText(raw);
    // The opening marker line is kept, because inside is set before the append. The closing marker
    // is added after one more CR LF: one version "v1" gives "<VERSIONS>\r\nv1\r\n\r\n</VERSIONS>".
    if (LineIsMarker(l, "<VERSIONS>")) inside = true;
    if (LineIsMarker(l, "</VERSIONS>")) {
      result += "\r\n</VERSIONS>";
      inside = false;
    }
    if (inside) result += l + kCrLf;
  }
  return result;
}

// Both pass the text through unchanged, so set files are stored as plain text.
std::string EncryptText(const std::string& text) { return text; }
std::string DecryptText(const std::string& text) { return text; }

}  // namespace modGeneral
