#include "engine/BackupRun.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>

#include <algorithm>

#include "platform/FileCopy.h"
#include "engine/LikeMask.h"
#include "engine/MailDispatch.h"
#include "engine/RunLists.h"
#include "engine/SmtpMailDispatch.h"
#include "engine/ShellServices.h"
#include "engine/TimeStampName.h"
#include "engine/clsZipFiles.h"
#include "cipher/modHEX.h"
#include "foundation/AppState.h"
#include "foundation/BackupItem.h"
#include "foundation/ErrorIn.h"
#include "foundation/RunFinished.h"
#include "foundation/Paths.h"
#include "foundation/SetFile.h"
#include "foundation/SetText.h"
#include "foundation/StatusLog.h"
#include "foundation/clsdirsearch.h"
#include "platform/DoEvents.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "platform/ProgramFolder.h"
#include "platform/TextUtil.h"

namespace engine {
namespace fo = platform::fileops;
using namespace platform::fileops;
namespace {

constexpr const char* kCrLf = "\r\n";

bool holdsLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// A path in one spelling without a trailing "/" ("/" stays "/"); nullopt for
// a relative path or one with a ".." part.
std::optional<std::string> plainFolder(const std::string& path) {
  auto parts = platform::SplitRoot(path);
  if (!parts || !parts->absolute()) return std::nullopt;
  return "/" + parts->rest;
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Runs one step of the records: a failure there is skipped, so the records
// are written as far as possible.
template <class F>
void skipOnFailure(F&& f) {
  try {
    f();
  } catch (...) {
  }
}

// Waits up to ms for events, handling them as they come, so a wait on
// another part of the program neither spins nor freezes the windows.
void pumpWait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

BackupRun::BackupRun(RunStatusSink& sink, MailDispatch* mail)
    : m_sink(sink), m_mail(mail), m_search(std::make_unique<clsdirsearch>()) {
  if (!m_mail) {
    m_ownMail = std::make_unique<SmtpMailDispatch>(&m_sink);
    m_mail = m_ownMail.get();
  }
}

BackupRun::~BackupRun() { removeRunFolder(); }

// ---------------------------------------------------------------- helpers

void BackupRun::log(const std::string& text) {
  modGeneral::LogEvent(text);
  m_sink.Logged(text);
}

void BackupRun::status(const std::string& text) {
  m_status = text;
  m_sink.ShowStatus(text);
}

void BackupRun::pump() { platform::DoEvents(); }

void BackupRun::checkCancel() {
  if (App().CancelFlag) throw CancelExit {};
}

void BackupRun::fail(const std::string& reason) {
  App().LastErrorText = reason;
  throw CancelExit {};
}

void BackupRun::animateStatus() {
  std::string s = m_status;
  if (s.find("...") != std::string::npos)
    s = platform::ReplaceAll(s, "...", "");
  else if (s.find("..") != std::string::npos)
    s = platform::ReplaceAll(s, "..", "...");
  else if (s.find('.') != std::string::npos)
    s = platform::ReplaceAll(s, ".", "..");
  else
    s += ".";
  status(s);
}

std::string BackupRun::duration() const {
  std::int64_t secs = static_cast<std::int64_t>(platform::ToTimeT(platform::Now()) - platform::ToTimeT(m_runStart));
  if (secs < 0) secs = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d", static_cast<int>((secs / 3600) % 24), static_cast<int>((secs / 60) % 60),
                static_cast<int>(secs % 60));
  return buf;
}

int BackupRun::typeOfDestination(int number) const {
  if (number < 1 || number > kMaxDestinations) return 0;
  return m_set.CurrentItem.Destinations[static_cast<size_t>(number)].Type;
}

std::string BackupRun::destinationText(int position, bool cancelled) const {
  const char* kind = nullptr;
  switch (typeOfDestination(position)) {
    case 1: kind = " LAN = "; break;
    case 2: kind = " FTP = "; break;
    case 3: kind = " EMAIL = "; break;
    default: return cancelled ? "(CANCELLED)" : "";
  }
  return "(Destination" + std::to_string(position) + kind + (cancelled ? "CANCELLED)" : "FAILURE)");
}

bool BackupRun::modeTwoWithEarlier(int position) const {
  const BackupItem& item = m_set.CurrentItem;
  return item.RotationType == 2 && item.DestCount > 1 && position > 1;
}

// Each earlier destination with its real outcome, in ascending order.
std::string BackupRun::earlierDestinations(int position) const {
  std::string out;
  for (int k = position - 1; k >= 1; --k) {
    const char* kind = nullptr;
    switch (typeOfDestination(k)) {
      case 1: kind = " LAN = "; break;
      case 2: kind = " FTP = "; break;
      case 3: kind = " Email = "; break;
      default: continue;
    }
    bool ok = static_cast<size_t>(k) < m_outcomes.size() && m_outcomes[static_cast<size_t>(k)].ok;
    out = "(Destination" + std::to_string(k) + kind + (ok ? "Success) " : "FAILURE) ") + out;
  }
  return out;
}

std::string BackupRun::UploadProgressText(std::int64_t bytesTransferred) const {
  if (lngFileSize != 0) {
    double percent = std::nearbyint(static_cast<double>(bytesTransferred) * 100.0 / static_cast<double>(lngFileSize));
    if (percent >= -32768 && percent <= 32767) return std::to_string(static_cast<int>(percent)) + "% Uploaded.";
  }
  return std::to_string(bytesTransferred) + " Bytes Uploaded";
}

// ---------------------------------------------------------------- the run

void BackupRun::RunBackup() {
  if (m_running) return;
  m_running = true;
  try {
    // The run works on its own copy: a row clicked while it runs loads
    // another set into the shared record, never into this run.
    m_set = Sets();
    SetRunHoldsSetCopy(true);
    resetWorkingValues();
    startRun();
    checkValues();
    gatherFiles();
    filterAndKeepList();
    checkBeforePacking();
    packSingleArchive();
    makeTimeStampName();
    destinationLoop();
  } catch (const CancelExit&) {
    cancelExit();
  } catch (const AppError& e) {
    if (App().LastErrorText.empty()) App().LastErrorText = e.description;
    cancelExit();
  } catch (const std::exception& e) {
    if (App().LastErrorText.empty()) App().LastErrorText = e.what();
    cancelExit();
  }
  SetRunHoldsSetCopy(false);
  m_running = false;
}

void BackupRun::resetWorkingValues() {
  // Every step of a folder run is skipped or fails on its own terms; only
  // an FTP delivery will switch a run to ending at its first failure.
  m_regime = Regime::SkipOnFailure;
  m_runFolder.clear();
  m_list1.clear();
  m_list2.clear();
  m_finalList.clear();
  m_archivePath.clear();
  m_timeStampFolder.clear();
  m_copyErrors.clear();
  m_lastFailure.clear();
  m_runOK = true;
  m_destinationOK = false;
  m_position = 0;
  m_listCount = 0;
  m_prefailed.clear();
  m_unreadable.clear();
  m_unlistable = 0;
  m_failures.clear();
  m_outcomes.clear();
  lngFileSize = 0;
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
  m_destinationOK = false;
  App().LastErrorText.clear();
  m_sink.ClearList();
  pump();
  status("[Organizing files]");
  // The name becomes file names in data/: it may not lead anywhere else.
  if (!modGeneral::ValidSetName(item.ItemName)) fail("Invalid set name: " + item.ItemName);
  makeRunFolder();
  m_list1 = m_runFolder + "/filestemp1.lst";
  m_list2 = m_runFolder + "/filestemp2.lst";
  m_archivedFileList = modGeneral::DataFolder() + "/" + item.ItemName + ".lst";
}

// Values no run can honour end the run before any file is gathered.
void BackupRun::checkValues() {
  const BackupItem& item = m_set.CurrentItem;
  if (item.DestCount < 1) fail("The set has no destination");
  if (item.Compression < 0 || item.Compression > 2) fail("Unknown packing mode " + std::to_string(item.Compression));
}

void BackupRun::makeRunFolder() {
  const std::string tmp = platform::ProgramFolder() + "/tmp";
  if (int e = fo::MakeFolder(tmp, 0700); e != 0 && e != EEXIST)
    fail("Could not create the working folder: " + tmp + " (" + std::strerror(e) + ")");
  std::string templ = tmp + "/run-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (int e = fo::InjectedFault("mkdir", tmp + "/run"); e != 0 || !::mkdtemp(buf.data()))
    fail("Could not create the working folder: " + tmp + " (" + std::strerror(e ? e : errno) + ")");
  m_runFolder = buf.data();
}

void BackupRun::removeRunFolder() {
  if (m_runFolder.empty()) return;
  fo::RemoveTree(m_runFolder);
  m_runFolder.clear();
}

// A path goes into the list unless it cannot be a line of it.
void BackupRun::addListed(ListWriter& list, const std::string& path) {
  if (holdsLineBreak(path)) {
    std::string shown = platform::ReplaceAll(platform::ReplaceAll(path, "\r", " "), "\n", " ");
    log("File name holds a line break: " + shown);
    m_prefailed.push_back({kErrBadFileName, "Bad file name or number", shown});
    ++m_unlistable;
    return;
  }
  list.Line(path);
}

void BackupRun::gatherFiles() {
  SetState& s = m_set;
  BackupItem& item = s.CurrentItem;
  log("Getting Files");
  ListWriter list(m_list2);
  if (list.Failed()) fail("Cannot write the file list: " + m_list2);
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
        addListed(list, found);
        checkCancel();
        pump();
        if (dots > 49) {
          animateStatus();
          dots = 0;
        }
      }
      pump();
    } else if (!path.empty() && modGeneral::FileExists(path)) {
      ++existing;
      addListed(list, path);
      pump();
    } else {
      log("Source not found: " + path);
    }
    pump();
    checkCancel();
  }
  for (const std::string& skipped : m_search->skipped())
    log("Not backed up: " + skipped + " is a destination of the set or the program's working folder");
  if (!list.Close()) fail("Cannot write the file list: " + m_list2);
  // An unplugged disk must not pass for an empty, successful backup.
  if (existing == 0) fail("No source of the set was found");
}

void BackupRun::filterAndKeepList() {
  const BackupItem& item = m_set.CurrentItem;
  ExcludeFilter filter(ExcludeMasks(item.Exclude));
  m_listCount = 0;
  m_listBytes = 0;
  if (!filter.Empty()) {
    log("Applying Exclude Filter");
    ListReader in(m_list2);
    if (in.Failed()) fail("Cannot write the file list: " + m_list2);
    ListWriter out(m_list1);
    if (out.Failed()) fail("Cannot write the file list: " + m_list1);
    std::string line;
    while (in.Next(line)) {
      if (!line.empty() && line != " " && !filter.Excludes(line)) {
        out.Line(line);
        ++m_listCount;
        m_listBytes += std::max<std::int64_t>(0, FileLength(line));
      }
      checkCancel();
    }
    checkCancel();
    if (!out.Close()) fail("Cannot write the file list: " + m_list1);
    m_finalList = m_list1;
  } else {
    ListReader in(m_list2);
    std::string line;
    while (in.Next(line))
      if (!line.empty() && line != " ") {
        ++m_listCount;
        m_listBytes += std::max<std::int64_t>(0, FileLength(line));
      }
    m_finalList = m_list2;
    checkCancel();
  }
  // An emptied folder or an unmounted disk is no version to keep.
  if (m_listCount + m_unlistable == 0) {
    if (!m_unreadable.empty()) fail(unreadableSummary());
    fail("The set's sources hold no files");
  }
  if (ReplaceListFile(m_finalList, m_archivedFileList) != 0) fail("Cannot write the file list: " + m_archivedFileList);
  startCounts();
}

void BackupRun::startCounts() {
  m_filesDone = 0;
  m_bytesDone = 0;
  m_sink.ShowCounts(0, m_listCount, 0, m_listBytes);
}

void BackupRun::countFile(const std::string& source) {
  ++m_filesDone;
  m_bytesDone += std::max<std::int64_t>(0, FileLength(source));
  m_sink.ShowCounts(m_filesDone, m_listCount, m_bytesDone, m_listBytes);
}

void BackupRun::checkBeforePacking() {
  const BackupItem& item = m_set.CurrentItem;
  if (item.ProtectData == 1 && item.BFPassword.empty()) fail("The archive password is empty");
  if (item.Compression == 1) {
    const std::string zipName = platform::ReplaceAll(item.ZIPName, " ", "_");
    if (!IsOneName(zipName)) fail("Invalid zip name: " + zipName);
  }
}

void BackupRun::packSingleArchive() {
  const BackupItem& item = m_set.CurrentItem;
  if (item.Compression == 1) {
    log("Compressing Single Zip");
    status("[Compressing data... please wait...]");
    // Always a fresh archive in this run's own folder: nothing of an earlier
    // run, or of another set with the same zip name, can end up in it.
    m_archivePath = m_runFolder + "/" + platform::ReplaceAll(item.ZIPName, " ", "_");
    {
      clsZipFiles zip;
      zip.ZipFileName(m_archivePath);
      zip.UpdatingZip(false);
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
        // When no listed file could be opened, that is the reason to give.
        notePackingMisses(zip.GetLastMessage());
        if (!m_unreadable.empty()) fail(unreadableSummary());
        App().LastErrorText = "An error occurred while zipping the files, please try again";
        log(App().LastErrorText);
        m_destinationOK = false;
        status("Error Zipping Files - A restart might help");
        throw CancelExit {};
      }
      // The builder's name limit raises the cancel flag with its own reason.
      checkCancel();
      notePackingMisses(zip.GetLastMessage());
      m_sink.ShowCounts(m_listCount, m_listCount, m_listBytes, m_listBytes);
    }
    if (item.ProtectData == 1) {
      log("Encrypting Single Zip");
      status("[Encrypting data...]");
      checkCancel();
      try {
        modHEX::EncryptFile(m_archivePath, m_archivePath + ".bf", item.BFPassword, [this] { pump(); });
      } catch (const AppError& e) {
        fail("Could not encrypt the archive: " + e.description);
      }
      fo::RemoveFile(m_archivePath);
      m_archivePath += ".bf";
    }
  }
  status("[Moving files to the backup location]");
}

// A listed file that vanished before packing, or is no regular file, is
// missing from the archive: every destination of the run lacks it.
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
    if (line.rfind(kUnopened, 0) == 0) {
      const std::string rest = line.substr(kUnopened.size());
      const size_t colon = rest.rfind(": ");
      noteUnreadable(rest.substr(0, colon), colon == std::string::npos ? std::string() : rest.substr(colon + 2));
      continue;
    }
    if (line.rfind(kMissing, 0) == 0) {
      const std::string name = line.substr(kMissing.size());
      if (name == "querty") continue;  // the builder's own first name, never a file
      log("Not in the archive: " + name);
      m_prefailed.push_back({kErrFileNotFound, "File not found", name});
    } else if (line.rfind(kSpecial, 0) == 0) {
      const std::string name = line.substr(kSpecial.size());
      log("Not in the archive: " + name);
      m_prefailed.push_back({kErrPathFileAccess, "Path/File access error", name});
    }
  }
}

// Every local destination folder of the set and the program's tmp/: a
// backup never packs its own earlier versions or its work in progress.
std::vector<std::string> BackupRun::ownFolders() const {
  std::vector<std::string> out {platform::ProgramFolder() + "/tmp"};
  const BackupItem& item = m_set.CurrentItem;
  const int count = std::clamp<int>(item.DestCount, 0, kMaxDestinations);
  for (int i = 1; i <= count; ++i) {
    const DestinationInfo& d = item.Destinations[static_cast<size_t>(i)];
    if (d.Type != 1) continue;
    if (auto folder = plainFolder(d.LocalFolder)) out.push_back(*folder);
  }
  return out;
}

void BackupRun::noteUnreadable(const std::string& path, const std::string& reason) {
  log("Could not read: " + path + ": " + reason);
  m_unreadable.push_back({kErrPathFileAccess, reason, path});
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
  m_timeStampFolder = TimeStampFolderName(item.TimeStampInfo.TimeStampFormat, item.TimeStampInfo.Accurancy,
                                          item.ItemName, m_runStart);
  if (!IsOneName(m_timeStampFolder)) fail("Invalid time-stamp folder name: " + m_timeStampFolder);
}

// ---------------------------------------------------------------- destinations

void BackupRun::destinationLoop() {
  SetState& s = m_set;
  BackupItem& item = s.CurrentItem;
  checkCancel();
  if (item.RotationType == 2) s.CurrentDestination = 1;
  const int count = std::clamp<int>(item.DestCount, 0, kMaxDestinations);
  // A stored destination the set does not have starts the rotation again.
  if (s.CurrentDestination < 1 || s.CurrentDestination > count) {
    log("Current destination " + std::to_string(s.CurrentDestination) + " is not one of the set's; starting at 1");
    s.CurrentDestination = 1;
  }
  m_outcomes.assign(static_cast<size_t>(count) + 1, Outcome {});
  for (int j = 1; j <= count; ++j) {
    // Texts and records name the destination in use, not the loop's count.
    const int used = s.CurrentDestination;
    m_position = used;
    log("---------Destination: " + std::to_string(used));
    log("---------Type: " + std::to_string(typeOfDestination(used)));
    checkCancel();
    // Each destination starts unproven and with no reason of its own.
    m_destinationOK = false;
    App().LastErrorText.clear();
    switch (typeOfDestination(s.CurrentDestination)) {
      case 1:
        deliverToFolder();
        break;
      case 2:
        deliverByFtp();
        break;
      case 3:
        // The destination in use: in mode 1 the loop position is always 1.
        deliverByMail(s.CurrentDestination);
        break;
      default:
        break;
    }
    if (item.RotationType == 1 || item.RotationType == 2) {
      log(item.RotationType == 1 ? "Finished - No Rotation" : "Rotating to Next Backup");
      int next = s.CurrentDestination + 1;
      if (next > count) next = 1;
      s.CurrentDestination = static_cast<std::int16_t>(next);
    }
    s.ProjectData = modGeneral::ReplaceValue(s.ProjectData, "CurrentDestination", std::to_string(s.CurrentDestination));
    recordOutcome(used);
    if (item.RotationType == 1) {
      finish();
      return;
    }
    log("Moving to next backup");
  }
  finish();
}

void BackupRun::recordFailure(FailedFile f) {
  const std::string text = "Error " + std::to_string(f.number) + " " + f.description;
  log("Could not copy: " + text + " File: " + f.path);
  m_copyErrors += text + kCrLf + "File: " + f.path + kCrLf + kCrLf;
  m_failures.push_back(std::move(f));
}

std::string BackupRun::failureSummary(std::size_t failed, std::size_t total) const {
  const FailedFile& first = m_failures.front();
  return std::to_string(failed) + " of " + std::to_string(total) +
         " files could not be copied (first: Error " + std::to_string(first.number) + " " + first.description +
         " File: " + first.path + ")";
}

void BackupRun::deliverToFolder() {
  BackupItem& item = m_set.CurrentItem;
  log("Performing Local/LAN Backup");
  item.ActiveDestination = ActiveDestination {};
  item.ActiveDestination.Type = 1;
  // The version line records the size of what this delivery stored.
  lngFileSize = 0;
  const std::string stored = item.Destinations[static_cast<size_t>(m_set.CurrentDestination)].LocalFolder;
  auto dest = plainFolder(stored);
  if (!dest || *dest == "/") {
    App().LastErrorText = "Could not create folder: " + stored;
    return;
  }
  const std::string root = m_timeStampFolder.empty() ? *dest : joinPath(*dest, m_timeStampFolder);
  if (item.UseTimeStamp != 0) log("Making Timestamp Folder");
  // One level only: a destination whose parent is missing (an unmounted
  // disk) fails here, before anything is copied.
  if (MakeOneFolder(*dest).failed()) {
    App().LastErrorText = "Could not create folder: " + *dest;
    return;
  }
  checkCancel();
  if (root != *dest && MakeOneFolder(root).failed()) {
    App().LastErrorText = "Could not create folder: " + root;
    return;
  }
  item.LastFolder = m_timeStampFolder;
  item.ActiveDestination.LocalFolder = root;
  checkCancel();
  m_failures = {};
  for (const FailedFile& f : m_prefailed) recordFailure(f);
  const std::size_t total = m_listCount + m_unlistable;
  std::size_t failed = 0;
  startCounts();
  if (item.Compression == 0 || item.Compression == 2) {
    deliverFileByFile(root);
    failed = m_failures.size();
  } else if (item.Compression == 1) {
    // Without its archive the destination lacks every file.
    failed = deliverSingleArchive(root) ? m_failures.size() : total;
  }
  m_destinationOK = m_failures.empty();
  if (!m_destinationOK) App().LastErrorText = failureSummary(failed, total);
}

void BackupRun::deliverFileByFile(const std::string& root) {
  const std::string work = m_runFolder + "/file";
  ListReader list(m_finalList);
  if (list.Failed()) fail("Cannot write the file list: " + m_finalList);
  std::string source;
  while (list.Next(source)) {
    checkCancel();
    if (source.empty() || source == " ") continue;
    auto folder = MakeMirrorFolder(source, root);
    checkCancel();
    if (!folder) {
      recordFailure({kErrBadFileName, "Bad file name or number", source});
      countFile(source);
      continue;
    }
    std::string name = modGeneral::Basename(source);
    FailedFile failure;
    const std::string delivered = prepareFile(source, work, name, failure, false);
    checkCancel();
    if (delivered.empty()) {
      removePrepared(work);
      recordFailure(failure);
      countFile(source);
      pump();
      checkCancel();
      continue;
    }
    // The window names the user's file, never the run's working copy.
    status(std::string("[Moving files to the backup location] ") + kCrLf + source);
    pump();
    const std::string target = joinPath(*folder, name);
    log("Backing Up: " + delivered + " > " + target);
    FileError e = CopyFileReplacing(delivered, target, [this] {
      pump();
      return !App().CancelFlag;
    });
    // The version line records everything this delivery stored.
    if (!e.failed()) lngFileSize += std::max<std::int64_t>(0, FileLength(target));
    removePrepared(work);
    checkCancel();
    if (e.failed()) recordFailure({e.number, e.description, source});
    countFile(source);
    pump();
  }
}

bool BackupRun::deliverSingleArchive(const std::string& root) {
  checkCancel();
  const std::string name = modGeneral::Basename(m_archivePath);
  status(std::string("[Moving files to the backup location]") + kCrLf + name);
  pump();
  const BackupItem& item = m_set.CurrentItem;
  log("Backing Up: " + m_archivePath + " > " +
      item.Destinations[static_cast<size_t>(m_set.CurrentDestination)].LocalFolder + " / " + m_timeStampFolder +
      " / " + name);
  FileError e = CopyFileReplacing(m_archivePath, joinPath(root, name), [this] {
    pump();
    return !App().CancelFlag;
  });
  checkCancel();
  if (e.failed()) recordFailure({e.number, e.description, m_archivePath});
  else lngFileSize = std::max<std::int64_t>(0, FileLength(joinPath(root, name)));
  if (!e.failed()) m_sink.ShowCounts(m_listCount, m_listCount, m_listBytes, m_listBytes);
  return !e.failed();
}

std::string BackupRun::prepareFile(const std::string& source, const std::string& workFolder, std::string& name,
                                   FailedFile& failure, bool forUpload) {
  const BackupItem& item = m_set.CurrentItem;
  std::string delivered = source;
  if (item.Compression != 2 && item.ProtectData != 1) return delivered;
  if (int e = fo::MakeFolder(workFolder, 0700); e != 0 && e != EEXIST) {
    failure = {kErrPathFileAccess, "Path/File access error", source};
    return {};
  }
  if (item.Compression == 2) {
    struct stat st {};
    if (fo::Stat(source, st, true) != 0 || !S_ISREG(st.st_mode)) {
      failure = {kErrFileNotFound, "File not found", source};
      return {};
    }
    const std::string zipPath = joinPath(workFolder, name + ".zip");
    clsZipFiles zip;
    zip.ZipFileName(zipPath);
    zip.UpdatingZip(false);
    log((forUpload ? "Compressing " : "Zipping ") + source);
    zip.AddFile(source);
    if (std::int32_t r = zip.MakeZipFile(); r != 0) {
      failure = {r, "Could not zip the file", source};
      return {};
    }
    delivered = zipPath;
    name += ".zip";
  }
  if (item.ProtectData == 1) {
    status(forUpload ? std::string("[Encrypting Files]") : std::string("[Encrypting Files]") + kCrLf + source);
    pump();
    log((forUpload ? "Encrypting " : "Encryting ") + delivered);
    const std::string bf = delivered == source ? joinPath(workFolder, name + ".bf") : delivered + ".bf";
    try {
      modHEX::EncryptFile(delivered, bf, item.BFPassword, [this] { pump(); });
    } catch (const AppError& e) {
      failure = {e.number, e.description, source};
      return {};
    }
    delivered = bf;
    name += ".bf";
  }
  if (forUpload) lngFileSize = std::max<std::int64_t>(0, FileLength(delivered));
  return delivered;
}

void BackupRun::removePrepared(const std::string& workFolder) { fo::RemoveTree(workFolder); }

void BackupRun::deliverByMail(int destination) {
  BackupItem& item = m_set.CurrentItem;
  log("Performing Email Backup");
  checkCancel();
  item.ActiveDestination = ActiveDestination {};
  item.ActiveDestination.Type = 3;
  if (std::string why = m_mail->UnavailableReason(); !why.empty()) {
    App().LastErrorText = why;
    return;
  }
  std::vector<std::string> attachments;
  std::vector<std::string> workFolders;
  m_failures = {};
  for (const FailedFile& f : m_prefailed) recordFailure(f);
  const std::size_t total = m_listCount + m_unlistable;
  startCounts();
  if (item.Compression == 1) {
    attachments.push_back(m_archivePath);
  } else if (item.Compression == 0 || item.Compression == 2) {
    ListReader list(m_finalList);
    std::string source;
    while (list.Next(source)) {
      checkCancel();
      if (source.empty() || source == " ") continue;
      std::string name = modGeneral::Basename(source);
      FailedFile failure;
      workFolders.push_back(m_runFolder + "/mail" + std::to_string(workFolders.size() + 1));
      const std::string delivered = prepareFile(source, workFolders.back(), name, failure, true);
      checkCancel();
      if (delivered.empty()) {
        recordFailure(failure);
      } else if (!modGeneral::FileExists(delivered)) {
        recordFailure({kErrFileNotFound, "File not found", source});
      } else {
        attachments.push_back(delivered);
      }
      countFile(source);
      pump();
    }
  }
  if (!m_failures.empty()) {
    App().LastErrorText = failureSummary(m_failures.size(), total);
    return;
  }
  checkCancel();
  status("Connecting to mail server");
  pump();
  log("Sending Mail");
  m_mail->Start(destination, attachments);
  while (!m_mail->Done()) {
    pumpWait(20);
    if (App().CancelFlag) {
      m_mail->Abort();
      throw CancelExit {};
    }
  }
  m_sink.MailFinished(m_mail->Sent(), m_mail->Sent() ? std::string() : m_mail->Reason());
  // The temporaries go only now: the dispatch reads them until it is done.
  for (const std::string& w : workFolders) {
    removePrepared(w);
    checkCancel();
    pump();
  }
  checkCancel();
  m_destinationOK = m_mail->Sent();
  if (!m_destinationOK) App().LastErrorText = m_mail->Reason();
}

// ---------------------------------------------------------------- records

void BackupRun::recordOutcome(int position) {
  SetState& s = m_set;
  const std::string dur = duration();
  std::string runStatus;
  // What was stored can be restored and keeps its version line, but a backup
  // that lacks what could not be read is no success.
  const bool incomplete = m_destinationOK && !m_unreadable.empty();
  if (m_destinationOK && !incomplete) {
    log("Backup Complete: Success!");
    runStatus = "Success";
  } else {
    std::string reason = incomplete ? unreadableSummary() : App().LastErrorText;
    if (reason.empty()) reason = destinationText(position, App().CancelFlag);
    if (!incomplete && !m_unreadable.empty()) reason += "; " + unreadableSummary();
    if (modeTwoWithEarlier(position)) reason = earlierDestinations(position) + reason;
    log("Backup Complete: FAILURE " + reason);
    m_runOK = false;
    m_lastFailure = reason;
    runStatus = "FAILURE " + reason;
  }
  if (static_cast<size_t>(position) < m_outcomes.size())
    m_outcomes[static_cast<size_t>(position)] = {typeOfDestination(position), m_destinationOK && !incomplete};
  if (incomplete) {
    modGeneral::ReplaceProjectValues(m_set, "Success", dur, lngFileSize);
    m_set.ProjectData = modGeneral::ReplaceValue(m_set.ProjectData, "Status", runStatus);
  } else if (m_destinationOK) {
    modGeneral::ReplaceProjectValues(m_set, runStatus, dur, lngFileSize);
  } else {
    recordFailureValues(runStatus, dur);
  }
  modGeneral::SaveProject(s.CurrentItem.ItemName, s.ProjectData);
  skipOnFailure([&] { updateRow(runStatus, dur); });
  App().LastErrorText.clear();
}

// The records take any status that ends in "success" for a success and add
// a version line for it; a failure whose reason happens to end so (a folder
// named "Success") must not. They get a plain failure, then the real text.
void BackupRun::recordFailureValues(const std::string& runStatus, const std::string& dur) {
  SetState& s = m_set;
  modGeneral::ReplaceProjectValues(m_set, "FAILURE", dur, lngFileSize);
  s.ProjectData = modGeneral::ReplaceValue(s.ProjectData, "Status", runStatus);
}

// The main window's row and file view show the run's set only while it is
// the one selected; the rows are built again from the set files afterwards.
void BackupRun::updateRow(const std::string& runStatus, const std::string& dur) {
  if (!Shell().SelectedSetIs(m_set.CurrentItem.ItemName)) return;
  modGeneral::UpdateBackupSetRow(Shell().SetRows(), m_set, runStatus, dur);
}

void BackupRun::finish() {
  SetState& s = m_set;
  if (m_runOK) {
    log("Overall Status: Success");
    status("Backup Successful" + std::string(kCrLf) + m_copyErrors);
  } else {
    log("Overall Status: FAILURE");
    m_sink.ShowLabel("The backup could not be completed successfully.");
    std::string shown = m_lastFailure.empty() ? std::string("Failed: Unknown Error.") : m_lastFailure;
    if (!m_copyErrors.empty()) shown += kCrLf + m_copyErrors;
    status(shown);
    m_sink.SetStatusColour(192);
    // A later success must not hide an earlier failure in the stored status.
    skipOnFailure([&] {
      const std::string runStatus = "FAILURE " + m_lastFailure;
      s.ProjectData = modGeneral::ReplaceValue(s.ProjectData, "Status", modGeneral::StoredValue(runStatus));
      modGeneral::SaveProject(s.CurrentItem.ItemName, s.ProjectData);
      updateRow(runStatus, duration());
    });
  }
  m_regime = Regime::SkipOnFailure;
  removeRunFolder();
  SetRunHoldsSetCopy(false);
  skipOnFailure([] { Shell().LoadBackup(false, ""); });
  m_sink.FirstCountdownStep();
  m_sink.EnableClose();
  SetRunFinished(true);
  pump();
}

void BackupRun::cancelExit() {
  SetState& s = m_set;
  const std::string dur = duration();
  m_regime = Regime::SkipOnFailure;
  skipOnFailure([&] { log("=============BACKUP WAS CANCELLED (By error or user)============="); });
  std::string reason = App().LastErrorText;
  if (reason.empty()) reason = destinationText(m_position, App().CancelFlag);
  if (modeTwoWithEarlier(m_position)) reason = earlierDestinations(m_position) + reason;
  const std::string runStatus = "FAILURE " + reason;
  skipOnFailure([&] { log("FAILURE REASON: " + reason); });
  skipOnFailure([&] {
    if (Shell().SelectedSetIs(m_set.CurrentItem.ItemName)) Shell().SetSelectedRowStatus(runStatus, 255);
  });
  skipOnFailure([&] { recordFailureValues(runStatus, dur); });
  skipOnFailure([&] { updateRow(runStatus, dur); });
  skipOnFailure([&] { modGeneral::SaveProject(s.CurrentItem.ItemName, s.ProjectData); });
  m_destinationOK = false;
  m_runOK = false;
  m_lastFailure = reason;
  removeRunFolder();
  SetRunHoldsSetCopy(false);
  skipOnFailure([] { Shell().LoadBackup(false, ""); });
  App().LastErrorText.clear();
  skipOnFailure([&] { m_sink.FirstCountdownStep(); });
  skipOnFailure([&] { m_sink.EnableClose(); });
  SetRunFinished(true);
}

namespace {

// "run-" and the six letters or digits mkdtemp puts in place of XXXXXX.
bool isRunFolderName(const std::string& name) {
  if (name.size() != 10 || name.compare(0, 4, "run-") != 0) return false;
  return std::all_of(name.begin() + 4, name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

}  // namespace

int RemoveLeftoverRunFolders() {
  int removed = 0;
  skipOnFailure([&] {
    const std::string tmp = platform::ProgramFolder() + "/tmp";
    std::vector<fo::Entry> entries;
    if (fo::ListFolder(tmp, entries) != 0) return;
    for (const fo::Entry& e : entries) {
      if (!isRunFolderName(e.name)) continue;
      const std::string path = tmp + "/" + e.name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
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
