#include "storage/FolderVersionWriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "foundation/Paths.h"
#include "foundation/SetText.h"
#include "foundation/VersionLines.h"
#include "platform/Checkpoint.h"
#include "platform/FileCopy.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "storage/VersionProof.h"

namespace storage {
namespace fo = platform::fileops;

using namespace platform::fileops;
using platform::JoinPath;

namespace {

// The bytes of the files below a folder, links not followed; a few levels
// deeper than any path can reach are not entered.
std::int64_t bytesBelow(const std::string& folder, int depth) {
  std::vector<fo::Entry> entries;
  if (depth > 2048 || fo::ListFolder(folder, entries) != 0) return 0;
  std::int64_t total = 0;
  for (const fo::Entry& e : entries) {
    const std::string path = folder + "/" + e.name;
    if (e.isLink) continue;
    if (e.isFolder) total += bytesBelow(path, depth + 1);
    else total += std::max<std::int64_t>(0, FileLength(path));
  }
  return total;
}

}  // namespace

FolderVersionWriter::FolderVersionWriter(std::string destination, std::string version, WritingRun& run)
    : m_run(run),
      m_destination(std::move(destination)),
      m_version(std::move(version)),
      m_root(m_version.empty() ? m_destination : JoinPath(m_destination, m_version)) {}

// A delivery cut short (a Cancel, a failure that ends the run) leaves
// nothing that looks like a version, and no copy in the destination.
FolderVersionWriter::~FolderVersionWriter() { removeDeliveryFolder(); }

platform::Failure FolderVersionWriter::Open() {
  const std::string& dest = m_destination;
  // The failure as it was met, told as the folder that could not be made.
  auto folderFailure = [](platform::Failure e) {
    e.what = "Could not create folder: " + e.path + " (" + (e.err ? std::strerror(e.err) : e.what) + ")";
    return e;
  };
  // One level only: a destination whose parent is missing (an unmounted
  // disk) fails here, before anything is copied.
  if (platform::Failure e = MakeOneFolder(dest); e.failed()) return folderFailure(e);
  m_run.CheckCancel();
  removeStaleDeliveries(dest);
  if (m_run.Item().UseTimeStamp != 0) settleUnrecordedVersions(dest);
  // Every delivery fills a working folder in the destination and replaces
  // nothing until it is whole, so a failure, a Cancel or a kill leaves the
  // version before with its files and its line. A new version folder then
  // takes its name; into the destination itself (no time stamps) or the
  // set's own version that a stamp names again the copies are moved over
  // the old ones.
  struct stat st {};
  const int standing = m_root == dest ? 0 : ::lstat(m_root.c_str(), &st) == 0 ? EEXIST : errno;
  m_fresh = standing == ENOENT;
  if (standing != 0 && standing != EEXIST && !m_fresh)
    return WrittenFailure(standing, m_root, "Could not create folder: " + m_root + " (" + std::strerror(standing) + ")");
  // A folder of the version's name is written into only when it is this
  // set's own version: a line of the set names it and it holds nothing but
  // what that version wrote. Anything else (a user's folder, another program
  // folder's version of the same minute) is not this program folder's, and
  // nothing goes into it.
  if (standing == EEXIST) {
    std::string holds;
    if (const std::string why = FolderIsOwnVersion(m_run.VersionLines(), m_root, &holds); !why.empty()) {
      if (!holds.empty())
        return WrittenFailure(EEXIST, m_root,
                              OwnVersionHoldsText(m_version, dest, holds, m_run.Translation(kOwnVersionHoldsKey)));
      m_run.Log("Not written into, not a version of this set: " + m_root + " (" + why + ")");
      return WrittenFailure(EEXIST, m_root, StandingFolderText(m_version, dest, m_run.Translation(kStandingFolderKey)));
    }
  }
  if (const int err = makeDeliveryFolder(dest)) {
    const std::string work = JoinPath(dest, modGeneral::OwnWorkingPrefix(modGeneral::kDeliveryPrefix) + "XXXXXX");
    return WrittenFailure(err, work, "Could not make the working folder " + work + " (" + std::strerror(err) + ")");
  }
  return {};
}

platform::Failure FolderVersionWriter::Put(const PutFile& file, std::int64_t& stored) {
  std::string folder = m_delivery;
  for (const std::string& part : file.folders) {
    folder = JoinPath(folder, part);
    if (platform::Failure e = MakeOneFolder(folder); e.failed()) return e;
  }
  const std::string target = JoinPath(folder, file.name);
  platform::Failure e = CopyFileReplacing(file.local, target, [this] {
    m_run.Pump();
    return !m_run.Cancelled();
  });
  stored = e.failed() ? -1 : FileLength(target);
  return e;
}

platform::Failure FolderVersionWriter::PutFolder(const std::vector<std::string>& folders, const std::string& /*shown*/) {
  std::string folder = m_delivery;
  for (const std::string& part : folders) {
    folder = JoinPath(folder, part);
    if (platform::Failure e = MakeOneFolder(folder); e.failed()) return e;
  }
  return {};
}

platform::Failure FolderVersionWriter::Commit() { return completeDelivery(m_root, m_fresh); }

void FolderVersionWriter::Abandon() { removeDeliveryFolder(); }

// What a killed delivery left in the destination: working folders that
// this program folder named (its mark proves it made them), of this user,
// not links, and older than this run (a run of the service or the desktop
// on the same program folder may be filling a newer one). Any other name,
// however like one of ours, is left as it is.
void FolderVersionWriter::removeStaleDeliveries(const std::string& destination) {
  std::vector<fo::Entry> entries;
  if (fo::ListFolder(destination, entries) != 0) return;
  const auto started = std::chrono::system_clock::to_time_t(m_run.StartedAt());
  for (const fo::Entry& e : entries) {
    if (!modGeneral::IsOwnWorkingName(e.name, modGeneral::kDeliveryPrefix)) continue;
    const std::string path = JoinPath(destination, e.name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (st.st_mtime > started) continue;
    if (modGeneral::DeleteFolderTree(path)) m_run.Log("Removed the working folder of an interrupted delivery: " + path);
    else m_run.Log("Could not remove the working folder of an interrupted delivery: " + path);
  }
}

// The folders of the destination named like this set's versions that no
// line names. A folder takes a version's name only when whole, and its file
// list is kept only after that: one whose list this program folder keeps is
// a version whose line a kill cut off, and is recorded (dated by its list,
// sized by what it holds). Any other is not a version this program folder
// made (another program folder's, one whose program folder was lost, a
// folder of the user's) and is left exactly as it is: a name proves nothing.
void FolderVersionWriter::settleUnrecordedVersions(const std::string& destination) {
  std::vector<fo::Entry> entries;
  if (fo::ListFolder(destination, entries) != 0) return;
  std::set<std::string> described;
  for (const std::string& v : m_run.VersionLines()) {
    if (v.find('|') == std::string::npos) continue;
    const modGeneral::VersionLine line = modGeneral::ParseVersionLine(v);
    if (auto f = FolderOfLine(line)) described.insert(*f);
  }
  for (const fo::Entry& e : entries) {
    if (!e.isFolder || e.isLink || !m_run.IsVersionName(e.name)) continue;
    const std::string path = JoinPath(destination, e.name);
    struct stat st {};
    if (described.count(path) || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    BackupItem probe = m_run.Item();
    probe.ActiveDestination = ActiveDestination {};
    probe.ActiveDestination.Type = destFolder;
    probe.ActiveDestination.LocalFolder = path;
    const std::string list = modGeneral::VersionListPath(modGeneral::LanVersionLine(probe, {}, 0));
    struct stat listed {};
    if (!list.empty()) modGeneral::SettleVersionList(list);
    if (list.empty() || ::stat(list.c_str(), &listed) != 0 || st.st_uid != ::geteuid()) {
      m_run.Log("Left as it is, not a version this program folder made: " + path);
      continue;
    }
    const std::string line =
        modGeneral::LanVersionLine(probe, platform::FromTimeT(listed.st_mtime), bytesBelow(path, 0));
    if (!m_run.RecordVersion(line)) {
      m_run.Log("Could not record the version whose line was lost: " + path);
      continue;
    }
    m_run.Log("Recorded the version whose line was lost: " + path);
  }
}

int FolderVersionWriter::makeDeliveryFolder(const std::string& destination) {
  std::string templ = JoinPath(destination, modGeneral::OwnWorkingPrefix(modGeneral::kDeliveryPrefix) + "XXXXXX");
  if (const int e = fo::InjectedFault("mkdir", templ)) return e;
  if (!::mkdtemp(templ.data())) return errno;
  // The version folder gets the modes any new folder would.
  ::chmod(templ.c_str(), 0777 & ~fo::CurrentUmask());
  m_delivery = templ;
  return 0;
}

// The working folder, all its copies made, takes the version's name, or
// its copies replace those of the folder that has it. The lines describing
// that folder leave the saved set first: a kill among the moves leaves no
// line for a folder holding copies of two runs.
platform::Failure FolderVersionWriter::completeDelivery(const std::string& root, bool fresh) {
  platform::Checkpoint("delivered");
  if (fresh) {
    if (int e = fo::Rename(m_delivery, root)) {
      platform::Failure failure =
          WrittenFailure(e, root, "Could not create folder: " + root + " (" + std::strerror(e) + ")");
      m_run.Log(failure.what);
      return failure;
    }
    m_delivery.clear();
    platform::Checkpoint("renamed");
    flushFolders({fo::FolderOf(root)});
    return {};
  }
  // The set file's failure (its path, errno and number) stays behind the
  // destination's reason.
  if (platform::Failure saved = m_run.DropLinesOf(root); saved.failed()) {
    saved.what = "Could not save the set before replacing the copies in " + root;
    return saved;
  }
  std::size_t moved = 0;
  std::string at;
  std::set<std::string> into;
  if (int e = moveInto(m_delivery, root, moved, at, into)) {
    // Nothing replaced: the version before is as it was, and so is its line.
    if (moved == 0) m_run.RestoreDroppedLines();
    platform::Failure failure = WrittenFailure(e, at, "Could not replace " + at + " (" + std::strerror(e) + ")");
    m_run.Log(failure.what);
    flushFolders(into);
    return failure;
  }
  platform::Checkpoint("renamed");
  flushFolders(into);
  return {};
}

// The renames into place reach the disk. The copies are there already; a
// folder whose names could not be flushed is only logged.
void FolderVersionWriter::flushFolders(const std::set<std::string>& folders) {
  for (const std::string& folder : folders)
    if (int e = fo::FlushFolder(folder))
      m_run.Log("Could not write the names in " + folder + " to disk: " + std::strerror(e));
}

// Moves what `from` holds into `to`: what `to` lacks is renamed in whole, a
// file replaces the one of its name, and a folder found in both is merged.
// Renames only, so each copy replaces the old one at once. 0 or the errno,
// with `at` the path it stopped at.
int FolderVersionWriter::moveInto(const std::string& from, const std::string& to, std::size_t& moved, std::string& at,
                                  std::set<std::string>& into) {
  std::vector<fo::Entry> entries;
  if (int e = fo::ListFolder(from, entries)) {
    at = to;
    return e;
  }
  for (const fo::Entry& entry : entries) {
    const std::string source = JoinPath(from, entry.name);
    const std::string target = JoinPath(to, entry.name);
    struct stat st {};
    if (entry.isFolder && !entry.isLink && fo::Stat(target, st, true) == 0 && S_ISDIR(st.st_mode)) {
      if (int e = moveInto(source, target, moved, at, into)) return e;
      continue;
    }
    if (int e = fo::Rename(source, target)) {
      at = target;
      return e;
    }
    into.insert(to);
    ++moved;
  }
  return 0;
}

void FolderVersionWriter::removeDeliveryFolder() {
  if (m_delivery.empty()) return;
  fo::RemoveTree(m_delivery);
  m_delivery.clear();
}

}  // namespace storage
