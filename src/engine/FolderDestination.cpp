#include "engine/FolderDestination.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "engine/RunLists.h"
#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"
#include "foundation/Paths.h"
#include "foundation/SetFile.h"
#include "foundation/SetText.h"
#include "foundation/VersionLines.h"
#include "platform/Checkpoint.h"
#include "platform/FileCopy.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "platform/TextUtil.h"

namespace engine {
namespace fo = platform::fileops;
using namespace platform::fileops;

namespace {

constexpr const char* kCrLf = "\r\n";

std::string causeAtTarget(const platform::fileops::FileError& e) {
  return e.target && e.err ? std::strerror(e.err) : std::string();
}

// ".quillon-partial-" and the six letters or digits of mkdtemp: the working
// name of a version folder being delivered.
constexpr const char* kDeliveryPrefix = ".quillon-partial-";

bool isDeliveryName(const std::string& name) { return fo::IsTemporaryName(name, kDeliveryPrefix); }

}  // namespace

std::optional<std::string> PlainFolder(const std::string& path) {
  auto parts = platform::SplitRoot(path);
  if (!parts || !parts->absolute()) return std::nullopt;
  return "/" + parts->rest;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A delivery cut short (a Cancel, a failure that ends the run) leaves
// nothing that looks like a version.
FolderDestination::~FolderDestination() { removeDeliveryFolder(); }

std::string FolderDestination::VersionLine(const BackupItem& item, const platform::DateTime& runStart) const {
  return modGeneral::LanVersionLine(item, runStart, 0);
}

Delivery FolderDestination::Deliver() {
  BackupItem& item = m_run.Set().CurrentItem;
  const RunFiles& files = m_run.Files();
  m_run.Log("Performing Local/LAN Backup");
  item.ActiveDestination = ActiveDestination {};
  item.ActiveDestination.Type = destFolder;
  // The version line records the size of what this delivery stored.
  m_run.FileSize() = 0;
  const std::string stored = info().LocalFolder;
  auto dest = PlainFolder(stored);
  if (!dest || *dest == "/") return {false, "Could not create folder: " + stored};
  auto folderFailure = [](const std::string& folder, const FileError& e) {
    return "Could not create folder: " + folder + " (" + (e.err ? std::strerror(e.err) : e.description) + ")";
  };
  const std::string root = files.timeStampFolder.empty() ? *dest : JoinPath(*dest, files.timeStampFolder);
  if (item.UseTimeStamp != 0) m_run.Log("Making Timestamp Folder");
  // One level only: a destination whose parent is missing (an unmounted
  // disk) fails here, before anything is copied.
  if (FileError e = MakeOneFolder(*dest); e.failed()) return {false, folderFailure(*dest, e)};
  m_run.CheckCancel();
  removeStaleDeliveries(*dest);
  // A new version folder is filled under a working name and takes its name
  // only when complete. A folder that exists already (no time stamps, or a
  // stamp that names the same folder again) is written in place; the lines
  // that describe it go first, so no line ever describes a mix of two runs.
  struct stat st {};
  const bool fresh = root != *dest && ::lstat(root.c_str(), &st) != 0 && errno == ENOENT;
  if (fresh) {
    if (!makeDeliveryFolder(*dest)) {
      const int err = errno;
      return {false, "Could not create folder: " + root + " (" + std::strerror(err) + ")"};
    }
  } else {
    if (FileError e = root != *dest ? MakeOneFolder(root) : FileError {}; e.failed())
      return {false, folderFailure(root, e)};
    if (!dropLinesOf(root)) return {false, "Could not save the set before writing into " + root};
  }
  const std::string into = fresh ? m_delivery : root;
  item.LastFolder = files.timeStampFolder;
  item.ActiveDestination.LocalFolder = root;
  m_run.CheckCancel();
  m_failures = {};
  for (const FailedFile& f : files.prefailed) recordFailure(f);
  const std::size_t total = files.listCount;
  std::size_t failed = 0;
  startCounts();
  if (item.Compression == compressNone || item.Compression == compressArchivePerFile) {
    deliverFileByFile(into);
    failed = m_failures.size();
  } else if (item.Compression == compressOneArchive) {
    // Without its archive the destination lacks every file.
    failed = deliverSingleArchive(into, root) ? m_failures.size() : total;
  }
  Delivery done {m_failures.empty(), {}};
  if (!done.ok) done.reason = failureSummary(failed, total, root);
  // A delivery that went through keeps what it stored, line or not; only
  // one cut short (a cancel, a kill) leaves nothing under a version's name.
  if (fresh && !completeDelivery(root, done.reason)) done.ok = false;
  removeDeliveryFolder();
  return done;
}

// What a killed delivery left in the destination: working folders of the
// program's naming, of this user, not links, and older than this run (a
// run of another instance may be filling a newer one).
void FolderDestination::removeStaleDeliveries(const std::string& destination) {
  std::vector<fo::Entry> entries;
  if (fo::ListFolder(destination, entries) != 0) return;
  const auto started = std::chrono::system_clock::to_time_t(m_run.Files().startedAt);
  for (const fo::Entry& e : entries) {
    if (!isDeliveryName(e.name)) continue;
    const std::string path = JoinPath(destination, e.name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (st.st_mtime > started) continue;
    if (modGeneral::DeleteFolderTree(path)) m_run.Log("Removed the working folder of an interrupted delivery: " + path);
    else m_run.Log("Could not remove the working folder of an interrupted delivery: " + path);
  }
}

bool FolderDestination::makeDeliveryFolder(const std::string& destination) {
  std::string templ = JoinPath(destination, std::string(kDeliveryPrefix) + "XXXXXX");
  if (fo::InjectedFault("mkdir", templ) != 0 || !::mkdtemp(templ.data())) return false;
  // The version folder gets the modes any new folder would.
  ::chmod(templ.c_str(), 0777 & ~fo::CurrentUmask());
  m_delivery = templ;
  return true;
}

// Takes the lines that describe the folder out of the set and saves it, so a
// kill while the folder is rewritten leaves no line for it. False when the
// set cannot be saved; the lines then stay and nothing is written.
bool FolderDestination::dropLinesOf(const std::string& folder) {
  SetState& s = m_run.Set();
  std::vector<std::string> describing;
  for (const std::string& v : s.globalVersions) {
    const auto fields = platform::SplitFields(v, '|');
    if (fields.size() < 2 || fields[0] != "LAN") continue;
    if (auto f = PlainFolder(fields[1]); f && *f == folder) describing.push_back(v);
  }
  m_beforeDrop.clear();
  m_versionsBeforeDrop.clear();
  if (describing.empty()) return true;
  const std::string before = s.ProjectData;
  const std::vector<std::string> versionsBefore = s.globalVersions;
  for (const std::string& v : describing) modGeneral::DeleteVersionOf(s, v);
  if (!m_run.SaveRecords(nullptr)) {
    s.ProjectData = before;
    s.globalVersions = versionsBefore;
    return false;
  }
  m_beforeDrop = before;
  m_versionsBeforeDrop = versionsBefore;
  platform::Checkpoint("lines-dropped");
  return true;
}

void FolderDestination::restoreDroppedLines() {
  if (m_beforeDrop.empty()) return;
  m_run.Set().ProjectData = m_beforeDrop;
  m_run.Set().globalVersions = m_versionsBeforeDrop;
  m_beforeDrop.clear();
  m_versionsBeforeDrop.clear();
}

// The working folder, all its copies made, takes the version's name.
bool FolderDestination::completeDelivery(const std::string& root, std::string& reason) {
  platform::Checkpoint("delivered");
  if (int e = fo::Rename(m_delivery, root)) {
    reason = "Could not rename " + m_delivery + " to " + root + " (" + std::strerror(e) + ")";
    m_run.Log(reason);
    return false;
  }
  m_delivery.clear();
  platform::Checkpoint("renamed");
  return true;
}

void FolderDestination::removeDeliveryFolder() {
  if (m_delivery.empty()) return;
  fo::RemoveTree(m_delivery);
  m_delivery.clear();
}

void FolderDestination::deliverFileByFile(const std::string& root) {
  const std::string work = m_run.Files().runFolder + "/file";
  ListReader list(m_run.Files().list);
  if (list.Failed()) m_run.Stop("Cannot write the file list: " + m_run.Files().list);
  std::string source;
  while (list.Next(source)) {
    m_run.CheckCancel();
    if (source.empty() || source == " ") continue;
    auto folder = MakeMirrorFolder(source, root);
    m_run.CheckCancel();
    if (!folder) {
      recordFailure({kErrBadFileName, "Bad file name or number", source});
      countFile(source);
      continue;
    }
    std::string name = modGeneral::Basename(source);
    FailedFile failure;
    const std::string delivered = prepareFile(source, work, name, failure, false);
    m_run.CheckCancel();
    if (delivered.empty()) {
      removePrepared(work);
      recordFailure(failure);
      countFile(source);
      m_run.Pump();
      m_run.CheckCancel();
      continue;
    }
    // The window names the user's file, never the run's working copy.
    m_run.Status(std::string("[Moving files to the backup location] ") + kCrLf + source);
    m_run.Pump();
    const std::string target = JoinPath(*folder, name);
    m_run.Log("Backing Up: " + delivered + " > " + target);
    FileError e = CopyFileReplacing(delivered, target, [this] {
      m_run.Pump();
      return !App().CancelFlag;
    });
    // The version line records everything this delivery stored.
    if (!e.failed()) {
      const std::int64_t stored = FileLength(target);
      m_run.FileSize() += std::max<std::int64_t>(0, stored);
      if (stored >= 0) m_storedSizes[source] = stored;
    }
    removePrepared(work);
    m_run.CheckCancel();
    if (e.failed()) recordFailure({e.number, e.description, source, causeAtTarget(e)});
    countFile(source);
    m_run.Pump();
  }
}

bool FolderDestination::deliverSingleArchive(const std::string& root, const std::string& shownRoot) {
  m_run.CheckCancel();
  const RunFiles& files = m_run.Files();
  const std::string name = modGeneral::Basename(files.archivePath);
  m_run.Status(std::string("[Moving files to the backup location]") + kCrLf + name);
  m_run.Pump();
  m_run.Log("Backing Up: " + files.archivePath + " > " + info().LocalFolder + " / " + files.timeStampFolder + " / " +
            name);
  FileError e = CopyFileReplacing(files.archivePath, JoinPath(root, name), [this] {
    m_run.Pump();
    return !App().CancelFlag;
  });
  // The old archive is as it was: its line is true again.
  if (e.failed()) restoreDroppedLines();
  m_run.CheckCancel();
  // Named as it would lie at the destination: the run's working copy is no
  // path of the user's.
  if (e.failed()) recordFailure({e.number, e.description, JoinPath(shownRoot, name), causeAtTarget(e)});
  else m_run.FileSize() = std::max<std::int64_t>(0, FileLength(JoinPath(root, name)));
  if (!e.failed()) m_run.Sink().ShowCounts(files.listCount, files.listCount, files.listBytes, files.listBytes);
  return !e.failed();
}

}  // namespace engine
