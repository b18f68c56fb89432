#include "engine/BackupRun.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "platform/FileCopy.h"
#include "engine/FolderDestination.h"
#include "engine/FtpDestination.h"
#include "engine/LikeMask.h"
#include "engine/MailDispatch.h"
#include "engine/RunLists.h"
#include "engine/SmtpMailDispatch.h"
#include "storage/Storage.h"
#include "engine/TimeStampName.h"
#include "engine/clsZipFiles.h"
#include "engine/modZip.h"
#include "archive/WorkerPool.h"
#include "cipher/modHEX.h"
#include "foundation/AppState.h"
#include "foundation/BackupItem.h"
#include "foundation/ErrorIn.h"
#include "foundation/Paths.h"
#include "foundation/SetFile.h"
#include "foundation/modLanguages.h"
#include "foundation/SetLines.h"
#include "foundation/SetText.h"
#include "foundation/StatusLog.h"
#include "foundation/VersionLines.h"
#include "foundation/clsdirsearch.h"
#include "platform/PumpUntil.h"
#include "platform/Checkpoint.h"
#include "platform/DoEvents.h"
#include "platform/FileOps.h"
#include "platform/SerialWriter.h"
#include "platform/PathParts.h"
#include "platform/PauseGate.h"
#include "platform/ProgramFolder.h"
#include "platform/ScratchFile.h"
#include "platform/TextUtil.h"

namespace engine {
namespace fo = platform::fileops;
using namespace platform::fileops;
namespace {

constexpr const char* kCrLf = "\r\n";
// What a failed run that has no reason of its own says.
constexpr const char* kUnknownFailure = "Failed: Unknown Error.";

// `after` with the line of `key` as `before` had it: a value the run is not
// to change yet.
std::string keepLine(const std::string& before, const std::string& after, const std::string& key) {
  const size_t was = modGeneral::FindKeyLine(before, key, false);
  const size_t now = modGeneral::FindKeyLine(after, key, false);
  if (was == std::string::npos || now == std::string::npos) return after;
  const size_t wasEnd = modGeneral::LineEnd(before, was);
  const size_t nowEnd = modGeneral::LineEnd(after, now);
  if (wasEnd == std::string::npos || nowEnd == std::string::npos) return after;
  std::string out = after;
  out.replace(now, nowEnd - now, before, was, wasEnd - was);
  return out;
}

// In a run's working folder: the name of the set the run is for.
constexpr const char* kRunSetFile = "set";
// The status the next start records for a run that never ended.
constexpr const char* kInterrupted = "FAILURE Interrupted: the program stopped before the run ended";

// The program folder (its tmp/ and data/) may be full like any disk: the
// cause is named with the file.
platform::Failure listFailure(const std::string& path, int err) {
  return WrittenFailure(
      err, path, "Cannot write the file list: " + path + (err ? " (" + std::string(std::strerror(err)) + ")" : ""));
}

// The run's working folder could not be made or written in.
platform::Failure workingFolderFailure(const char* what, const std::string& folder, int err) {
  return WrittenFailure(err, folder, what + folder + " (" + std::strerror(err) + ")");
}

// What the run could not read, as the first of it was met: its number and path.
platform::Failure unreadableFailure(const std::vector<FailedFile>& unreadable, std::string reason) {
  return unreadable.front().Whole(std::move(reason));
}

// The last "zip error: " line of the builder's messages, without its prefix.
std::string lastZipError(const std::string& messages) {
  static const std::string kPrefix = "zip error: ";
  const size_t at = messages.rfind(kPrefix);
  if (at == std::string::npos) return {};
  const size_t end = messages.find('\n', at);
  return messages.substr(at + kPrefix.size(), end == std::string::npos ? std::string::npos : end - at - kPrefix.size());
}

// Runs one step of the records: a failure there (a file the records write
// refused) goes to the status log and is skipped, so the records are
// written as far as possible; the user sees the run's outcome as it stands.
template <class F>
void skipOnFailure(F&& f) {
  try {
    f();
  } catch (const AppError& e) {
    LogGuardedFailure("BackupRun.records", e.description);
  }
}

}  // namespace

BackupRun::BackupRun(RunStatusSink& sink, MailDispatch* mail)
    : m_sink(sink), m_mail(mail), m_search(std::make_unique<clsdirsearch>(&m_control)) {
  if (!m_mail) {
    m_ownMail = std::make_unique<SmtpMailDispatch>(&m_sink);
    m_mail = m_ownMail.get();
  }
  m_mail->Follow(&m_control);
}

BackupRun::~BackupRun() { removeRunFolder(); }

// ---------------------------------------------------------------- helpers

void BackupRun::log(const std::string& text) { runview::LogLine(m_sink, text); }

void BackupRun::status(const std::string& text) { runview::ShowStatusLine(m_sink, m_status, text); }

// Every pump is a pause point: held by Pause, the run waits here with the
// window and the timers alive until the pause box's OK, or until Cancel, which the
// caller's next check takes as its exit. The window's events are taken at
// most once a millisecond: between small files, pumping on every call cost
// the run's thread as much time as the files.
void BackupRun::pump() {
  const auto now = std::chrono::steady_clock::now();
  if (now - m_lastPump >= std::chrono::milliseconds(1)) {
    m_lastPump = now;
    platform::DoEvents();
  }
  holdWhilePaused();
}

// While the run waits here its workers wait at the pause gate before their
// next block, so nothing of the run moves; the gate goes with this wait.
void BackupRun::holdWhilePaused() {
  if (!m_sink.Paused() || m_control.Cancelled()) return;
  platform::PauseGate::Holding hold(m_control.Pause());
  while (m_sink.Paused() && !m_control.Cancelled())
    platform::pumpUntil([this] { return !m_sink.Paused() || m_control.Cancelled(); }, std::chrono::milliseconds(500));
}

modZip::ZipRun BackupRun::Packing() {
  // The packing asks here at each block, so Pause holds it and Cancel
  // stops it.
  return {&m_control.Pause(),
          [this] {
            holdWhilePaused();
            return m_control.Cancelled();
          },
          m_pool ? &m_pool->Pool() : nullptr};
}

void BackupRun::checkCancel() {
  if (m_control.Cancelled()) throw CancelExit {};
}

void BackupRun::fail(const std::string& reason) { throw CancelExit {{.what = reason, .path = {}}}; }

void BackupRun::fail(const platform::Failure& failure) { throw CancelExit {failure}; }

std::string BackupRun::duration() const {
  std::int64_t secs = static_cast<std::int64_t>(platform::ToTimeT(platform::Now()) - platform::ToTimeT(m_runStart));
  if (secs < 0) secs = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d", static_cast<int>((secs / 3600) % 24),
                static_cast<int>((secs / 60) % 60), static_cast<int>(secs % 60));
  return buf;
}

int BackupRun::typeOfDestination(int number) const {
  if (number < 1 || number > kMaxDestinations) return destUnused;
  return m_set.CurrentItem.Destinations[static_cast<size_t>(number)].Type;
}

std::string BackupRun::destinationText(int position, bool cancelled) const {
  const auto storage = storage::MakeStorage(typeOfDestination(position));
  if (!storage) return cancelled ? "(CANCELLED)" : "";
  return "(Destination" + std::to_string(position) + " " + storage->ResultWord(false) + " = " +
         (cancelled ? "CANCELLED)" : "FAILURE)");
}

// With "all destinations" and more than one of them, the outcome names each
// destination that failed with its own reason; with one destination per
// run the reason alone says it.
bool BackupRun::namesEachDestination() const {
  const BackupItem& item = m_set.CurrentItem;
  return item.RotationType == rotateEveryDestination && item.DestCount > 1;
}

std::string BackupRun::destinationLabel(int position) const {
  const std::string head = "Destination " + std::to_string(position);
  if (position < 1 || position > kMaxDestinations) return head;
  const DestinationInfo& d = m_set.CurrentItem.Destinations[static_cast<size_t>(position)];
  const auto storage = storage::MakeStorage(d.Type);
  return storage ? head + storage->Described(d) : head;
}

// With every destination named: the first failure met whole (a
// destination's, else a file the run could not read), told by the reasons
// of all.
platform::Failure BackupRun::eachDestinationFailure() const {
  const std::string reasons = failedDestinations();
  if (!m_failedDestinations.empty()) return Told(m_failedDestinations.front(), reasons);
  if (!m_unreadable.empty()) return unreadableFailure(m_unreadable, reasons);
  return {.what = reasons, .path = {}};
}

// "(Destination2 FTP = FAILURE)": one destination's result as the status
// lists it; a delivered mail destination is written "Email".
std::string BackupRun::resultItem(int position, const std::string& result) const {
  const auto storage = storage::MakeStorage(typeOfDestination(position));
  if (!storage) return {};
  return "(Destination" + std::to_string(position) + " " + storage->ResultWord(result == "Success") + " = " + result +
         ")";
}

// With "all destinations", the result of every destination tried so far in
// order, then the reason of each that failed, then what the run could not
// read.
std::string BackupRun::failedDestinations() const {
  std::string reasons;
  for (const platform::Failure& f : m_failedDestinations) reasons += (reasons.empty() ? "" : "; ") + f.what;
  if (!m_unreadable.empty()) reasons += (reasons.empty() ? "" : "; ") + unreadableSummary();
  std::string results;
  for (const auto& [position, result] : m_results) {
    const std::string item = resultItem(position, result);
    if (!item.empty()) results += (results.empty() ? "" : " ") + item;
  }
  if (results.empty()) return reasons;
  return reasons.empty() ? results : results + " " + reasons;
}

std::string BackupRun::UploadProgressText(std::int64_t bytesTransferred) const {
  return engine::UploadProgressText(bytesTransferred, m_uploadWhole);
}

// ---------------------------------------------------------------- the run

void BackupRun::RunBackup(const SetState& set) {
  if (m_running) return;
  m_running = true;
  // One set of packing threads for the whole run, however many archives it
  // makes (one per file); started with the first archive, ended here.
  m_pool = std::make_unique<archive::RunPool>();
  struct PoolEnds {
    std::unique_ptr<archive::RunPool>& pool;
    ~PoolEnds() { pool.reset(); }
  } poolEnds {m_pool};
  try {
    m_set = set;
    m_savedText = m_set.ProjectData;
    resetWorkingValues();
    m_state.Begin(m_set.CurrentItem.ItemName);
    startRun();
    checkValues();
    gatherFiles();
    keepList();
    checkBeforePacking();
    packSingleArchive();
    makeTimeStampName();
    destinationLoop();
  } catch (const CancelExit& e) {
    cancelExit(e.failure);
  } catch (const AppError& e) {
    cancelExit({.what = e.description, .path = {}});
  } catch (const std::exception& e) {
    cancelExit({.what = e.what(), .path = {}});
  }
  m_running = false;
}

void BackupRun::resetWorkingValues() {
  m_runFolder.clear();
  m_list1.clear();
  m_finalList.clear();
  m_archivePath.clear();
  m_timeStampFolder.clear();
  m_startedAt = std::chrono::system_clock::now();
  m_destination.reset();
  m_files = {};
  m_copyErrors.clear();
  m_statusNotes.clear();
  m_failure = {};
  m_recordedStatus.clear();
  m_runOK = true;
  m_position = 0;
  m_listCount = 0;
  m_unreadable.clear();
  m_failedDestinations.clear();
  m_results.clear();
  m_uploadWhole = 0;
  m_storedSize = 0;
}

void BackupRun::startRun() {
  const BackupItem& item = m_set.CurrentItem;
  m_runStart = platform::Now();
  log("======================Running Backup======================");
  log("Name: " + item.ItemName);
  log("Type: " + std::to_string(item.ItemType));
  log("Compression: " + std::to_string(item.Compression));
  log("Encryption: " + std::to_string(item.ProtectData));
  log("Destinations: " + std::to_string(item.DestCount));
  m_runOK = true;
  m_sink.EnableClose();
  m_sink.ClearList();
  pump();
  status("[Organizing files]");
  // The name becomes file names in data/: it may not lead anywhere else.
  if (!modGeneral::ValidSetName(item.ItemName)) fail("Invalid set name: " + item.ItemName);
  makeRunFolder();
  m_list1 = m_runFolder + "/filestemp1.lst";
  m_archivedFileList = modGeneral::DataFolder() + "/" + item.ItemName + ".lst";
}

// Values no run can honour end the run before any file is gathered.
void BackupRun::checkValues() {
  const BackupItem& item = m_set.CurrentItem;
  if (item.DestCount < 1) fail("The set has no destination");
  if (item.Compression < compressNone || item.Compression > compressArchivePerFile)
    fail("Unknown packing mode " + std::to_string(item.Compression));
  // Any other mode would deliver to one destination again and again.
  if (item.RotationType != rotateOnePerRun && item.RotationType != rotateEveryDestination)
    fail("Unknown rotation mode " + std::to_string(item.RotationType));
  if (item.UseTimeStamp != 0 && TimeStampPattern(item.TimeStampInfo.Accurancy).empty())
    fail("Unknown time-stamp accuracy " + std::to_string(item.TimeStampInfo.Accurancy));
}

void BackupRun::makeRunFolder() {
  const std::string tmp = platform::ProgramFolder() + "/tmp";
  if (int e = fo::MakeFolder(tmp, 0700); e != 0 && e != EEXIST)
    fail(workingFolderFailure("Could not create the working folder: ", tmp, e));
  std::string templ = tmp + "/run-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (int e = fo::InjectedFault("mkdir", tmp + "/run"); e != 0 || !::mkdtemp(buf.data()))
    fail(workingFolderFailure("Could not create the working folder: ", tmp, e ? e : errno));
  m_runFolder = buf.data();
  // Names the set, so the next start can tell it that this run never ended
  // if the program is stopped before it does. Written plainly: the folder is
  // the run's own, and a torn name names no set.
  const std::string marker = m_runFolder + "/" + kRunSetFile;
  const std::string& name = m_set.CurrentItem.ItemName;
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const bool written = fd >= 0 && ::write(fd, name.data(), name.size()) == static_cast<ssize_t>(name.size());
  const int err = errno;
  if (fd >= 0) ::close(fd);
  if (!written) fail(workingFolderFailure("Could not write in the working folder: ", m_runFolder, err));
}

void BackupRun::removeRunFolder() {
  if (m_runFolder.empty()) return;
  fo::RemoveTree(m_runFolder);
  m_runFolder.clear();
}

// A path goes into the list unless it cannot be a line of it. Such a file
// is left out like one that cannot be read: the rest is delivered, and the
// run says what it lacks.
// The one pass over what the search found: the exclude masks are applied
// as each path is listed, and the files kept are counted with their sizes.
void BackupRun::addListed(ListWriter& list, const ExcludeFilter& filter, const std::string& path) {
  if (path.empty() || path == " ") return;
  // A mask excludes an empty folder when it matches its path with or without
  // the final "/".
  const bool folder = IsFolderLine(path);
  if (!filter.Empty() &&
      (filter.Excludes(path) || (folder && filter.Excludes(std::string_view(path).substr(0, path.size() - 1)))))
    return;
  if (platform::HoldsLineBreak(path)) {
    noteUnreadable(platform::ShownText(path), "the name holds a line break, which the file list cannot hold");
    return;
  }
  list.Line(path);
  if (!folder) {
    ++m_listCount;
    m_listBytes += std::max<std::int64_t>(0, FileLength(path));
  }
}

void BackupRun::gatherFiles() {
  SetState& s = m_set;
  BackupItem& item = s.CurrentItem;
  log("Getting Files");
  const ExcludeFilter filter(ExcludeMasks(item.Exclude));
  if (!filter.Empty()) log("Applying Exclude Filter");
  m_listCount = 0;
  m_listBytes = 0;
  m_finalList = m_list1;
  ListWriter list(m_finalList);
  if (list.Failed()) fail(listFailure(m_finalList, list.Error()));
  m_search->progress = [this](const std::string& text) { status(text); };
  m_search->skipfolders(ownFolders());
  int dots = 0;
  int existing = 0;
  const std::vector<std::string> sources = s.globalfiles;
  for (const std::string& element : sources) {
    if (element.empty()) continue;
    const std::string path = element.substr(0, element.find('\t'));
    if (FolderExists(path)) {
      ++existing;
      if (platform::TrimBlanks(item.Include).empty()) item.Include = "*.*;";
      m_search->findfiles(path, IncludeMasks(item.Include));
      for (const auto& u : m_search->unreadable()) noteUnreadable(u.path, u.reason);
      checkCancel();
      status("[Creating Index File]");
      for (const std::string& found : m_search->filesfound()) {
        ++dots;
        addListed(list, filter, found);
        checkCancel();
        pump();
        if (dots > 49) {
          status(runview::NextDots(m_status));
          dots = 0;
        }
      }
      // Empty folders are part of the tree: a restore makes them again.
      for (const std::string& folder : m_search->emptyfolders()) {
        addListed(list, filter, folder);
        checkCancel();
      }
      pump();
    } else if (!path.empty() && modGeneral::FileExists(path)) {
      ++existing;
      addListed(list, filter, path);
      pump();
    } else {
      log("Source not found: " + path);
    }
    pump();
    checkCancel();
  }
  for (const std::string& skipped : m_search->skipped())
    log("Not backed up: " + skipped + " is a destination of the set or the program's working folder");
  if (!list.Close()) fail(listFailure(m_finalList, list.Error()));
  // An unplugged disk must not pass for an empty, successful backup.
  if (existing == 0) fail("No source of the set was found");
}

// Keeps the version's list once the files are gathered.
void BackupRun::keepList() {
  // An emptied folder or an unmounted disk is no version to keep.
  if (m_listCount == 0) {
    if (!m_unreadable.empty()) fail(unreadableFailure(m_unreadable, unreadableSummary()));
    fail("The set's sources hold no files");
  }
  // Copied and flushed on the set writer; the window answers meanwhile.
  auto result = std::make_shared<int>(0);
  const bool ended = platform::RunAwaited(
      m_archivedFileList, [from = m_finalList, to = m_archivedFileList, result] { *result = ReplaceListFile(from, to); });
  if (!ended)
    fail({.what = "Cannot write the file list: " + m_archivedFileList + " (" + platform::kWriteStillQueued + ")",
          .path = m_archivedFileList});
  if (*result != 0) fail(listFailure(m_archivedFileList, *result));
  m_state.SetCounts({0, m_listCount, 0, m_listBytes});
}

void BackupRun::checkBeforePacking() {
  const BackupItem& item = m_set.CurrentItem;
  if (item.ProtectData == cipherBlowfish && item.BFPassword.empty()) fail("The archive password is empty");
  if (item.Compression == compressOneArchive) {
    const std::string zipName = platform::ReplaceAll(item.ZIPName, " ", "_");
    if (!IsOneName(zipName)) fail("Invalid zip name: " + zipName);
  }
}

void BackupRun::packSingleArchive() {
  const BackupItem& item = m_set.CurrentItem;
  if (item.Compression == compressOneArchive) {
    log("Compressing Single Zip");
    m_state.SetPhase(RunPhase::Packing);
    status("[Compressing data... please wait...]");
    // Always a fresh archive in this run's own folder: nothing of an earlier
    // run, or of another set with the same zip name, can end up in it.
    m_archivePath = m_runFolder + "/" + platform::ReplaceAll(item.ZIPName, " ", "_");
    const bool cipher = item.ProtectData == cipherBlowfish;
    // An archive to be enciphered is plaintext: it is packed into an unnamed
    // file and enciphered from there, so a kill leaves none of it.
    fo::ScratchFile plain;
    if (cipher) {
      if (int e = plain.Open(m_runFolder))
        fail(workingFolderFailure("Could not write in the working folder: ", m_runFolder, e));
    }
    {
      clsZipFiles zip;
      zip.ZipFileName(m_archivePath);
      if (cipher) zip.ZipFileDescriptor(plain.Descriptor());
      zip.UpdatingZip(false);
      zip.Run(Packing());
      // The entries and bytes packed, of the list's.
      zip.OnProgress([this](const archive::PackProgress& p) {
        m_state.SetCounts(
            {static_cast<std::size_t>(p.entries), m_listCount, static_cast<std::int64_t>(p.bytes), m_listBytes});
      });
      ListReader list(m_finalList);
      std::string line;
      while (list.Next(line)) {
        if (!line.empty() && line != " ") zip.AddFile(line);
        checkCancel();
      }
      checkCancel();
      if (zip.MakeZipFile() != 0) {
        // Cancel stops the packing threads; that is a cancelled run, not a failure.
        checkCancel();
        // The builder's name limit gives its own reason.
        if (zip.LastReason().failed()) fail(zip.LastReason());
        // When no listed file could be opened, that is the reason to give.
        notePackingMisses(zip.GetLastMessage());
        if (!m_unreadable.empty()) fail(unreadableFailure(m_unreadable, unreadableSummary()));
        std::string reason = "An error occurred while zipping the files, please try again";
        // The builder's own word on it (a full program folder) goes with it.
        if (const std::string why = lastZipError(zip.GetLastMessage()); !why.empty()) reason += " (" + why + ")";
        log(reason);
        status("Error Zipping Files - A restart might help");
        fail(reason);
      }
      checkCancel();
      notePackingMisses(zip.GetLastMessage());
    }
    if (cipher) {
      log("Encrypting Single Zip");
      m_state.SetPhase(RunPhase::Enciphering);
      status("[Encrypting data...]");
      checkCancel();
      // A working copy: the delivery puts it on disk at its place.
      const platform::Failure f = modHEX::EncryptDescriptor(
          plain.Descriptor(), m_archivePath + ".bf", item.BFPassword, [this] { pump(); }, false, &m_control.Pause());
      if (f.failed()) {
        const std::string cause = f.err ? " (" + std::string(std::strerror(f.err)) + ")" : "";
        // The log keeps the number and the file it was met on too.
        log("Could not encrypt the archive: " + f.Numbered() + (f.path.empty() ? "" : " File: " + f.path) + cause);
        fail(Told(f, "Could not encrypt the archive: " + f.what + cause));
      }
      plain.Close();
      m_archivePath += ".bf";
    }
  }
  status("[Moving files to the backup location]");
}

// A listed file that vanished before packing, or is no regular file, is
// missing from the archive: like a file that could not be opened, it is
// what the run could not read, and the rest is the version.
void BackupRun::notePackingMisses(const std::string& messages) {
  size_t pos = 0;
  while (pos < messages.size()) {
    size_t end = messages.find('\n', pos);
    if (end == std::string::npos) end = messages.size();
    const std::string line = messages.substr(pos, end - pos);
    pos = end + 1;
    static const std::string kMissing = "name not matched: ";
    static const std::string kSpecial = "skipping special file: ";
    static const std::string kUnopened = "zip warning: could not open ";
    static const std::string kUnread = "zip warning: could not read ";
    // A file gone, or one that changed each time it was read.
    bool noted = false;
    for (const std::string* prefix : {&kUnopened, &kUnread}) {
      if (line.rfind(*prefix, 0) != 0) continue;
      const std::string rest = line.substr(prefix->size());
      const size_t colon = rest.rfind(": ");
      noteUnreadable(rest.substr(0, colon), colon == std::string::npos ? std::string() : rest.substr(colon + 2));
      noted = true;
      break;
    }
    if (noted) continue;
    if (line.rfind(kMissing, 0) == 0) {
      const std::string name = line.substr(kMissing.size());
      if (name == "querty") continue;  // the builder's own first name, never a file
      noteUnreadable(name, std::strerror(ENOENT));
    } else if (line.rfind(kSpecial, 0) == 0) {
      noteUnreadable(line.substr(kSpecial.size()), "not a regular file");
    }
  }
}

// Every local destination folder of the set and the program's tmp/: a
// backup never packs its own earlier versions or its work in progress.
std::vector<std::string> BackupRun::ownFolders() const {
  std::vector<std::string> out {platform::ProgramFolder() + "/tmp"};
  for (std::string& folder : storage::LocalFolders(m_set.CurrentItem)) out.push_back(std::move(folder));
  return out;
}

void BackupRun::noteUnreadable(const std::string& path, const std::string& reason) {
  log("Could not read: " + path + ": " + reason);
  m_unreadable.push_back({kErrPathFileAccess, reason, platform::ShownText(path)});
}

// A file one destination could not read is missing from the later ones
// too: it counts once.
void BackupRun::NoteUnreadable(const std::string& path, const std::string& reason) {
  const std::string shown = platform::ShownText(path);
  for (const FailedFile& f : m_unreadable)
    if (f.path == shown) return;
  noteUnreadable(path, reason);
}

std::string BackupRun::unreadableSummary() const {
  const FailedFile& first = m_unreadable.front();
  return std::to_string(m_unreadable.size()) + " folders or files could not be read (first: " + first.path + ": " +
         first.description + ")";
}

void BackupRun::makeTimeStampName() {
  const BackupItem& item = m_set.CurrentItem;
  m_timeStampFolder.clear();
  if (item.UseTimeStamp == 0) return;
  log("Getting Timestamp Information");
  m_timeStampFolder =
      TimeStampFolderName(item.TimeStampInfo.TimeStampFormat, item.TimeStampInfo.Accurancy, item.ItemName, m_runStart);
  if (!IsOneName(m_timeStampFolder)) fail("Invalid time-stamp folder name: " + m_timeStampFolder);
}

// ---------------------------------------------------------------- destinations

void BackupRun::destinationLoop() {
  SetState& s = m_set;
  BackupItem& item = s.CurrentItem;
  checkCancel();
  if (item.RotationType == rotateEveryDestination) s.CurrentDestination = 1;
  const int count = std::clamp<int>(item.DestCount, 0, kMaxDestinations);
  // A stored destination the set does not have starts the rotation again.
  if (s.CurrentDestination < 1 || s.CurrentDestination > count) {
    log("Current destination " + std::to_string(s.CurrentDestination) + " is not one of the set's; starting at 1");
    s.CurrentDestination = 1;
  }
  m_files = {.runFolder = m_runFolder,
             .list = m_finalList,
             .archivePath = m_archivePath,
             .timeStampFolder = m_timeStampFolder,
             .listCount = m_listCount,
             .listBytes = m_listBytes,
             .startedAt = m_startedAt};
  for (int j = 1; j <= count; ++j) {
    // Texts and records name the destination in use, not the loop's count.
    const int used = s.CurrentDestination;
    m_position = used;
    log("---------Destination: " + std::to_string(used));
    log("---------Type: " + std::to_string(typeOfDestination(used)));
    checkCancel();
    m_state.SetDestination(used);
    m_state.SetPhase(RunPhase::Delivering);
    // The destination in use (the stored one in mode 1), not the loop's count.
    m_destination = MakeDestination(*this, s.CurrentDestination);
    // Each destination starts unproven and with no reason of its own.
    Delivery delivery;
    if (m_destination) delivery = m_destination->Deliver();
    if (item.RotationType == rotateOnePerRun || item.RotationType == rotateEveryDestination) {
      log(item.RotationType == rotateOnePerRun ? "Finished - No Rotation" : "Rotating to Next Backup");
      int next = s.CurrentDestination + 1;
      if (next > count) next = 1;
      s.CurrentDestination = static_cast<std::int16_t>(next);
    }
    s.ProjectData = modGeneral::ReplaceValue(s.ProjectData, "CurrentDestination", std::to_string(s.CurrentDestination));
    recordOutcome(used, delivery, j == count || item.RotationType == rotateOnePerRun);
    m_destination.reset();
    if (item.RotationType == rotateOnePerRun) {
      finish();
      return;
    }
    log("Moving to next backup");
  }
  finish();
}

// ---------------------------------------------------------------- records

// The run's records go into the set file as it is now: what the run changed
// since its last save is merged in, so an edit saved while the run worked
// stays. A set file that cannot be written (a full program folder, a set
// deleted meanwhile) loses the outcome there: the log keeps it, with the
// cause.
platform::Failure BackupRun::SaveRecords() {
  const std::string& name = m_set.CurrentItem.ItemName;
  if (platform::Failure why = modGeneral::SaveRunRecords(name, m_savedText, m_set.ProjectData); why.failed()) {
    if (why.what.empty()) why.what = "the set file could not be written";
    why.path = modGeneral::SetFilePath(name);
    return why;
  }
  m_savedText = m_set.ProjectData;
  return {};
}

bool BackupRun::saveSet(const std::string& runStatus) {
  const platform::Failure why = SaveRecords();
  if (!why.failed()) return true;
  log("Could not record the outcome in the set file of " + m_set.CurrentItem.ItemName + " (" + why.what +
      "): " + runStatus);
  // A success the set file does not hold is none: the run fails, naming the
  // file and the cause.
  if (!m_runOK) return false;
  m_runOK = false;
  m_failure = Told(why, "the outcome could not be recorded in " + why.path + " (" + why.what + ")");
  if (namesEachDestination()) m_failedDestinations.push_back(m_failure);
  return false;
}

void BackupRun::recordOutcome(int position, const Delivery& delivery, bool last) {
  const std::string dur = duration();
  std::string runStatus;
  // What was stored can be restored and keeps its version line, but a backup
  // that lacks what could not be read is no success.
  const bool incomplete = delivery.ok && !m_unreadable.empty();
  if (namesEachDestination()) m_results.emplace_back(position, delivery.ok ? "Success" : "FAILURE");
  if (delivery.ok && !incomplete) {
    log("Backup Complete: Success!");
    runStatus = "Success";
    for (const std::string& note : m_statusNotes) runStatus += ". " + note;
  } else if (namesEachDestination()) {
    std::string reason = incomplete ? unreadableSummary() : delivery.Reason();
    if (!incomplete) {
      reason = destinationLabel(position) + ": " + (reason.empty() ? std::string("failed") : reason);
      m_failedDestinations.push_back(Told(delivery.failure, reason));
    }
    log("Backup Complete: FAILURE " + reason);
    m_runOK = false;
    m_failure = eachDestinationFailure();
    runStatus = "FAILURE " + reason;
  } else {
    std::string reason = incomplete ? unreadableSummary() : delivery.Reason();
    if (reason.empty()) reason = destinationText(position, m_control.Cancelled());
    if (!incomplete && !m_unreadable.empty()) reason += "; " + unreadableSummary();
    log("Backup Complete: FAILURE " + reason);
    m_runOK = false;
    m_failure = incomplete ? unreadableFailure(m_unreadable, reason) : Told(delivery.failure, reason);
    runStatus = "FAILURE " + reason;
  }
  const bool versionMade = modGeneral::VersionExists({delivery.ok});
  const std::string made = versionMade ? madeLine() : std::string();
  if (versionMade) skipOnFailure([&] { recordVersionList(); });
  // Each destination's version and the next destination are kept at once,
  // but the set's status says the run's outcome only when it has one: until
  // the last destination is tried it keeps what it said before the run.
  if (!last) {
    const std::string before = m_set.ProjectData;
    modGeneral::ReplaceProjectValues(m_set, runStatus, dur, versionMade, m_storedSize, made);
    m_set.ProjectData = keepLine(before, m_set.ProjectData, "Status");
    if (saveSet(runStatus) && versionMade && m_destination) m_destination->VersionRecorded();
    return;
  }
  std::string outcome = m_runOK || !namesEachDestination() ? runStatus : "FAILURE " + failedDestinations();
  modGeneral::ReplaceProjectValues(m_set, outcome, dur, versionMade, m_storedSize, made);
  m_recordedStatus = outcome;
  if (saveSet(outcome) && versionMade && m_destination) {
    // What the destination could not finish once the line was saved (its
    // old version set aside not removed, its record not ended) joins the
    // status: no "Success" stands over it unsaid.
    const std::size_t notes = m_statusNotes.size();
    m_destination->VersionRecorded();
    if (m_statusNotes.size() > notes) {
      for (std::size_t i = notes; i < m_statusNotes.size(); ++i) outcome += ". " + m_statusNotes[i];
      m_set.ProjectData = modGeneral::ReplaceValue(m_set.ProjectData, "Status", outcome);
      m_recordedStatus = outcome;
      saveSet(outcome);
    }
  }
  skipOnFailure([&] { updateRow(outcome, dur); });
}

// The list of what this delivery stored, kept for the version line it adds:
// the run's list less the files that could not be read while packing, with
// the length each file has at the destination where it was stored alone.
void BackupRun::recordVersionList() {
  if (!m_destination) return;
  const std::string line = madeLine().empty() ? m_destination->VersionLine(m_set.CurrentItem, m_runStart) : madeLine();
  if (line.empty()) return;
  // The list the commit proved the version by, with what tells when each
  // copy was written, is the version's list.
  if (const std::string committed = m_destination->CommittedList(); !committed.empty() && line == madeLine()) {
    const platform::Failure f = modGeneral::WriteVersionList(line, committed);
    if (f.failed())
      log("Could not keep the file list of this version: " + (f.err ? std::string(std::strerror(f.err)) : f.what) +
          " (" + f.path + ")");
    return;
  }
  std::vector<modGeneral::ListedFile> files;
  if (!versionListFiles(files)) {
    modGeneral::RemoveVersionList(line);
    log("Could not keep the file list of this version: " + std::string(std::strerror(EIO)));
    return;
  }
  const platform::Failure f = modGeneral::WriteVersionList(line, modGeneral::VersionListText(files));
  if (f.failed())
    log("Could not keep the file list of this version: " + (f.err ? std::string(std::strerror(f.err)) : f.what) +
        " (" + f.path + ")");
}

std::string BackupRun::PendingVersionList() {
  std::vector<modGeneral::ListedFile> files;
  if (!m_destination || !versionListFiles(files)) return {};
  return modGeneral::VersionListText(files);
}

// The rows of that list; false when the run's list could not be read.
bool BackupRun::versionListFiles(std::vector<modGeneral::ListedFile>& files) {
  std::set<std::string> missing;
  for (const FailedFile& f : m_unreadable) missing.insert(f.path);
  ListReader list(m_finalList);
  std::string path;
  while (list.Next(path)) {
    if (path.empty() || path == " " || missing.count(path) != 0) continue;
    if (IsFolderLine(path)) {
      // The restore gives a folder back with the mode and time it has now.
      modGeneral::ListedFile folder {path};
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        folder.mode = static_cast<int>(st.st_mode & 07777);
        folder.mtime = static_cast<std::int64_t>(st.st_mtime);
      }
      // Packed alone, it is stored as a file of this length.
      if (const auto stored = m_destination->StoredSizes().find(path); stored != m_destination->StoredSizes().end())
        folder.size = stored->second;
      files.push_back(std::move(folder));
      continue;
    }
    const auto stored = m_destination->StoredSizes().find(path);
    modGeneral::ListedFile file {path, stored == m_destination->StoredSizes().end() ? -1 : stored->second};
    // Where the stored copy keeps no mode and time of its own (a plain copy
    // on a server), the restore takes them from here: as the destination
    // noted them when it stored the file, never as the file has them now.
    if (const auto noted = m_destination->StoredModes().find(path);
        file.size >= 0 && noted != m_destination->StoredModes().end()) {
      file.mode = noted->second.mode;
      file.mtime = noted->second.mtime;
    }
    files.push_back(std::move(file));
  }
  return !list.Failed();
}

// Announces what the records now say; the set list shows it on the run's
// set's row while that one is selected.
void BackupRun::updateRow(const std::string& runStatus, const std::string& dur, bool red) {
  m_state.Record(m_set, runStatus, dur, red);
}

std::string BackupRun::message(const char* key) const {
  std::string text = m_sink.Translation(key);
  return text.empty() ? modLanguages::BuiltInMessage(key) : text;
}

std::string BackupRun::failedHeading(const std::string& reason) const {
  return modLanguages::FillIn(message("MSG_BACKUP_FAILED_BECAUSE"),
                              {{"<reason>", reason.empty() ? std::string(kUnknownFailure) : reason}});
}

void BackupRun::finish() {
  SetState& s = m_set;
  if (m_runOK) {
    log("Overall Status: Success");
    // With "all destinations" a success names each one, as a failure does.
    const std::string each = namesEachDestination() ? failedDestinations() : std::string();
    status("Backup Successful" + std::string(kCrLf) + (each.empty() ? "" : each + kCrLf) + m_copyErrors);
    m_sink.ShowOutcome(true, message("MSG_BACKUP_DONE"));
  } else {
    // Destinations after the last failure count too.
    if (namesEachDestination()) m_failure = eachDestinationFailure();
    log("Overall Status: FAILURE");
    m_sink.ShowLabel(message("MSG_BACKUP_FAILED"));
    std::string shown = m_failure.what.empty() ? std::string(kUnknownFailure) : m_failure.what;
    if (!m_copyErrors.empty()) shown += kCrLf + m_copyErrors;
    status(shown);
    m_sink.SetStatusColour(192);
    m_sink.ShowOutcome(false, failedHeading(m_failure.what));
    // A later success must not hide an earlier failure in the stored status.
    skipOnFailure([&] {
      const std::string runStatus = "FAILURE " + m_failure.what;
      if (runStatus == m_recordedStatus) return;
      s.ProjectData = modGeneral::ReplaceValue(s.ProjectData, "Status", modGeneral::StoredValue(runStatus));
      saveSet(runStatus);
      updateRow(runStatus, duration());
    });
  }
  removeRunFolder();
  skipOnFailure([&] {
    if (m_runOK) return m_state.End({});
    // The outcome keeps the failure whole; its text is the reason the user read.
    platform::Failure ended = m_failure;
    if (ended.what.empty()) ended.what = kUnknownFailure;
    m_state.End(ended, ended.what);
  });
  m_sink.FirstCountdownStep();
  m_sink.EnableClose();
  m_state.Finish();
  // The run has ended: nothing is left to hold.
  platform::DoEvents();
}

void BackupRun::cancelExit(const platform::Failure& given) {
  const std::string dur = duration();
  skipOnFailure([&] { log("=============BACKUP WAS CANCELLED (By error or user)============="); });
  std::string reason = given.what;
  if (reason.empty()) reason = destinationText(m_position, m_control.Cancelled());
  // The destination in progress is named as every failed one is, after
  // those that failed before the run ended.
  if (namesEachDestination() && m_position > 0) {
    const std::string own = given.what.empty() ? (m_control.Cancelled() ? "cancelled" : "failed") : reason;
    m_results.emplace_back(m_position, given.what.empty() && m_control.Cancelled() ? "CANCELLED" : "FAILURE");
    m_failedDestinations.push_back(Told(given, destinationLabel(m_position) + ": " + own));
    reason = failedDestinations();
  }
  const std::string runStatus = "FAILURE " + reason;
  skipOnFailure([&] { log("FAILURE REASON: " + reason); });
  // A run cut short made no version of the destination it was at.
  skipOnFailure([&] { modGeneral::ReplaceProjectValues(m_set, runStatus, dur, false, m_storedSize); });
  // A run that stopped shows in red in the set list.
  skipOnFailure([&] { updateRow(runStatus, dur, true); });
  skipOnFailure([&] { saveSet(runStatus); });
  m_runOK = false;
  // The failure the run ended on stays whole (none for a Cancel); its text
  // is the reason as the user read it, which already shows any number it
  // names.
  m_failure = Told(given, reason);
  // The window shows this ending as plainly as a failed finish.
  skipOnFailure([&] {
    m_sink.ShowLabel(message("MSG_BACKUP_FAILED"));
    status(reason);
    m_sink.SetStatusColour(192);
    m_sink.ShowOutcome(false, failedHeading(reason));
  });
  // A folder delivery cut short takes its working folder along.
  m_destination.reset();
  removeRunFolder();
  skipOnFailure([&] { m_state.End(m_failure, reason); });
  skipOnFailure([&] { m_sink.FirstCountdownStep(); });
  skipOnFailure([&] { m_sink.EnableClose(); });
  m_state.Finish();
}

namespace {

// A working folder the program makes in tmp/ with mkdtemp: a backup's
// "run-", a restore's "restore-" (deciphered data) or a process's "proc-",
// each followed by the six letters or digits mkdtemp puts for XXXXXX.
bool isWorkingFolderName(const std::string& name) {
  for (std::string_view prefix : {"run-", "restore-", "proc-"})
    if (fo::IsTemporaryName(name, prefix)) return true;
  return false;
}

// The set a killed run was for keeps no "Success" of an earlier run: its
// status says the run never ended, so the user looks at what it left.
void markInterrupted(const std::string& runFolder) {
  std::string name;
  if (fo::ReadWhole(runFolder + "/" + kRunSetFile, name) != 0 || !modGeneral::ValidSetName(name)) return;
  const std::string text = modGeneral::ReadSetText(name);
  if (text.empty()) return;
  const std::string marked = modGeneral::ReplaceValue(text, "Status", kInterrupted);
  const platform::Failure why = modGeneral::SaveRunRecords(name, text, marked);
  if (!why.failed())
    modGeneral::LogEvent("The run of " + name + " was interrupted: the program stopped before it ended");
  else
    modGeneral::LogEvent("The run of " + name + " was interrupted; this could not be recorded (" + why.what + ")");
}

}  // namespace

int RemoveLeftoverRunFolders() {
  int removed = 0;
  skipOnFailure([&] {
    const std::string tmp = platform::ProgramFolder() + "/tmp";
    std::vector<fo::Entry> entries;
    if (fo::ListFolder(tmp, entries) != 0) return;
    for (const fo::Entry& e : entries) {
      if (!isWorkingFolderName(e.name)) continue;
      const std::string path = tmp + "/" + e.name;
      if (path + "/" == modFTPBackup::CurrentTmpDir()) continue;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
      if (fo::IsTemporaryName(e.name, "run-")) markInterrupted(path);
      if (fo::RemoveTree(path) == 0) {
        modGeneral::LogEvent("Removed the working folder of an interrupted run: " + path);
        ++removed;
      } else {
        modGeneral::LogEvent("Could not remove the working folder of an interrupted run: " + path);
      }
    }
  });
  return removed;
}

}  // namespace engine
