#include "engine/FolderDestination.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <system_error>

#include "archive/WorkerPool.h"
#include "archive/WorkerThreads.h"
#include "engine/CopyCrew.h"
#include "engine/RunLists.h"
#include "engine/TimeStampName.h"
#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"
#include "foundation/Paths.h"
#include "foundation/SetFile.h"
#include "foundation/SetText.h"
#include "foundation/VersionLines.h"
#include "platform/BelowFolder.h"
#include "platform/Checkpoint.h"
#include "platform/FileCopy.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "platform/SourceStamp.h"
#include "platform/TextUtil.h"
#include "storage/VersionProof.h"

namespace engine {
namespace fo = platform::fileops;

using namespace platform::fileops;

namespace {

constexpr const char* kCrLf = "\r\n";

// Why a copy could not read its source; "" for a failure at the target or a
// Cancel.
std::string unreadableSource(const platform::Failure& e) {
  if (e.target || e.code == platform::fileops::kErrInterrupted) return {};
  if (platform::fileops::IsChangedWhileRead(e)) return e.what;
  return e.err ? platform::fileops::SourceWords(e.err) : platform::fileops::kNotRegularAnyMore;
}


}  // namespace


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
  m_run.SetStoredSize(0);
  const std::string stored = info().LocalFolder;
  auto dest = PlainFolder(stored);
  if (!dest || *dest == "/")
    return Delivery::Failed({kErrBadFileName, "Could not create folder: " + stored, stored, 0, true});
  const std::string root = files.timeStampFolder.empty() ? *dest : JoinPath(*dest, files.timeStampFolder);
  if (item.UseTimeStamp != 0) m_run.Log("Making Timestamp Folder");
  m_line.clear();
  m_writer = storage::MakeStorage(destFolder)->Writer(info(), files.timeStampFolder, m_writing);
  m_folderWriter = dynamic_cast<storage::FolderVersionWriter*>(m_writer.get());
  if (!m_folderWriter)
    return Delivery::Failed({kErrBadFileName, "Could not create folder: " + stored, stored, 0, true});
  m_writer->WillWrite(deliveryNames());
  if (platform::Failure e = m_writer->Open(); e.failed()) return Delivery::Failed(std::move(e));
  item.LastFolder = files.timeStampFolder;
  item.ActiveDestination.LocalFolder = root;
  m_run.CheckCancel();
  m_failures = {};
  m_folderStamps.clear();
  m_mirrors.clear();
  const std::size_t total = files.listCount;
  std::size_t failed = 0;
  const bool fileByFile = item.Compression == compressNone || item.Compression == compressArchivePerFile;
  // Opened before the copies are written, so that a write-back failure of
  // any of them is told when the file system is flushed.
  std::optional<FileSystemFlush> flush;
  if (fileByFile) {
    flush.emplace(*dest);
    startCounts(files.listCount, files.listBytes);
    deliverFileByFile(m_writer->WorkingPlace());
    failed = m_failures.size();
  } else if (item.Compression == compressOneArchive) {
    startCounts(1, FileLength(files.archivePath));
    // Without its archive the destination lacks every file.
    failed = deliverSingleArchive(root) ? m_failures.size() : total;
  }
  // A failed delivery never takes a version's place; the user is told of
  // the folder they chose, which holds nothing of it.
  Delivery done = Delivery::Done();
  if (!m_failures.empty()) done = Delivery::Failed(filesFailure(failureSummary(failed, total, *dest)));
  else if (platform::Failure e = flush ? flushCopies(*flush, *dest) : platform::Failure {}; e.failed())
    done = Delivery::Failed(std::move(e));
  else if (platform::Failure e = commit(); e.failed()) done = Delivery::Failed(std::move(e));
  if (done.ok) stampFolders(*dest, files.timeStampFolder);
  m_writer->Abandon();
  return done;
}

// The line is made here, once, from one reading of the clock: the commit
// proves the working folder by it and its list, and the record, the list's
// name and the set get the same bytes.
platform::Failure FolderDestination::commit() {
  m_line = modGeneral::LanVersionLine(m_run.Set().CurrentItem, platform::Now(), m_run.StoredSize());
  std::string list = m_run.PendingVersionList();
  // Where the run cannot tell its list, the copies this delivery made are
  // what the working folder must hold.
  if (list.empty() && !m_storedSizes.empty()) {
    std::vector<modGeneral::ListedFile> files;
    for (const auto& [path, length] : m_storedSizes) files.push_back({path, length});
    list = modGeneral::VersionListText(files);
  }
  m_folderWriter->SetVersion(m_line, list);
  platform::Failure e = m_writer->Commit();
  if (e.failed()) m_line.clear();
  return e;
}

void FolderDestination::VersionRecorded() {
  if (m_folderWriter) m_folderWriter->LineSaved();
}

// A line recorded in place of one of the same folder replaces it in the
// run's lines too.
bool FolderDestination::Writing::RecordVersion(const std::string& line) {
  SetState& s = delivery.m_run.Set();
  const std::vector<std::string> before = s.globalVersions;
  const auto folder = storage::FolderOfLine(modGeneral::ParseVersionLine(line));
  if (!DeliveryWriting::RecordVersion(line)) return false;
  std::vector<std::string> kept;
  for (const std::string& v : s.globalVersions)
    if (v == line || !folder || storage::FolderOfLine(modGeneral::ParseVersionLine(v)) != folder) kept.push_back(v);
  s.globalVersions = std::move(kept);
  return true;
}

// Takes the lines that describe the folder out of the set and saves it, so a
// kill while the copies are moved into it leaves no line for it. The save's
// failure when the set cannot be saved; the lines then stay and nothing is
// moved.
platform::Failure FolderDestination::dropLinesOf(const std::string& folder) {
  SetState& s = m_run.Set();
  std::vector<std::string> describing;
  for (const std::string& v : s.globalVersions) {
    const modGeneral::VersionLine line = modGeneral::ParseVersionLine(v);
    if (auto f = storage::FolderOfLine(line); f && *f == folder) describing.push_back(v);
  }
  m_beforeDrop.clear();
  m_versionsBeforeDrop.clear();
  if (describing.empty()) return {};
  const std::string before = s.ProjectData;
  const std::vector<std::string> versionsBefore = s.globalVersions;
  for (const std::string& v : describing) modGeneral::DeleteVersionOf(s, v);
  if (platform::Failure saved = m_run.SaveRecords(); saved.failed()) {
    s.ProjectData = before;
    s.globalVersions = versionsBefore;
    return saved;
  }
  m_beforeDrop = before;
  m_versionsBeforeDrop = versionsBefore;
  // Their file lists go too: a folder that a kill leaves half replaced must
  // not pass for a whole version at the next run. A folder left as it was
  // gets them back.
  m_droppedLists.clear();
  for (const std::string& v : describing) {
    std::string text;
    if (modGeneral::ReadVersionList(modGeneral::VersionListPath(v), text) == 0) m_droppedLists.emplace_back(v, text);
    modGeneral::RemoveVersionList(v);
  }
  // Gone before anything is moved, whatever stops the program next.
  for (const std::string& v : describing) modGeneral::SettleVersionList(modGeneral::VersionListPath(v));
  platform::Checkpoint("lines-dropped");
  return {};
}

void FolderDestination::restoreDroppedLines() {
  if (m_beforeDrop.empty()) return;
  m_run.Set().ProjectData = m_beforeDrop;
  m_run.Set().globalVersions = m_versionsBeforeDrop;
  for (const auto& [line, text] : m_droppedLists) modGeneral::QueueVersionList(line, text);
  m_beforeDrop.clear();
  m_versionsBeforeDrop.clear();
  m_droppedLists.clear();
}

// The copies of a file-by-file delivery are written unflushed; one flush of
// the destination's file system puts them all on disk before any of them
// takes a name outside the working folder. A Cancel asked for meanwhile is
// taken once the flush has ended.
platform::Failure FolderDestination::flushCopies(FileSystemFlush& flush, const std::string& destination) {
  m_run.Status("[Moving files to the backup location]");
  m_run.Pump();
  bool stopped = false;
  const int e = flush.Flush(
      [this] {
        m_run.Pump();
        return !m_run.Control().Cancelled();
      },
      stopped);
  m_run.CheckCancel();
  if (e == 0) return {};
  platform::Failure failure = WrittenFailure(
      e, destination, "Could not write the copies to disk in " + destination + " (" + std::strerror(e) + ")");
  m_run.Log(failure.what);
  return failure;
}

void FolderDestination::deliverFileByFile(const std::string& root) {
  const std::string work = m_run.Files().runFolder + "/file";
  const BackupItem& item = m_run.Set().CurrentItem;
  // Plain copies of the sources as they are go to the run's workers, several
  // at a time; packed or enciphered files are copied here, one by one, as
  // they are made. The pool is declared before the crew: the crew ends first.
  std::unique_ptr<archive::WorkerPool> ownPool;
  std::unique_ptr<CopyCrew> crew;
  if (item.Compression == compressNone && item.ProtectData != cipherBlowfish && archive::ZipThreads() > 1) {
    archive::WorkerPool* pool = m_run.Packing().pool;
    if (!pool) {
      ownPool = std::make_unique<archive::WorkerPool>(archive::ZipThreads(), "copy");
      pool = ownPool.get();
    }
    try {
      pool->Start();
      crew = std::make_unique<CopyCrew>(*pool, m_run.Control().Pause());
    } catch (const std::system_error& e) {
      m_run.Log(std::string("Copying one file at a time: ") + e.what());
    }
  }
  // One archive per file: a worker that packed a file ahead moves it into
  // its mirror folder itself, where the working folder shares the
  // destination's file system (the mirror is made here, on the run's thread).
  std::function<std::optional<std::string>(const std::string&)> placeAhead;
  if (item.Compression == compressArchivePerFile)
    placeAhead = [&](const std::string& source) { return mirrorOf(source, root); };
  const platform::Failure unread = deliverEachFile(
      {.workFolder = work,
       .folder =
           [&](const std::string& source) {
             deliverFolder(source, root, work);
             return true;
           },
       .placeAhead = placeAhead},
      [&](const PreparedFile& f, FailedFile& failure) {
        const auto folder = mirrorOf(f.source, root);
        m_run.CheckCancel();
        if (!folder) {
          failure = {kErrBadFileName, "Bad file name or number", f.source, {}, "the path holds a \"..\" part"};
          return Stored::No;
        }
        if (m_mirrorError != 0) {
          failure = FailedFile::From(TargetError(m_mirrorError, *folder), f.source);
          return Stored::No;
        }
        if (crew && f.delivered == f.source) return postCopy(*crew, f, *folder);
        return copyOne(f, *folder, failure);
      });
  if (unread.failed()) m_run.Stop(unread);
  // The copies still under way end here; the window answers meanwhile.
  while (crew && crew->Pending() > 0) {
    endCopies(*crew, std::chrono::milliseconds(20));
    m_run.Pump();
    m_run.CheckCancel();
  }
}

// The files of one source folder go to one mirror below the delivery: its
// folders are made (and looked at) until they stand, then only looked up.
std::optional<std::string> FolderDestination::mirrorOf(const std::string& source, const std::string& root) {
  const std::string from = source.substr(0, source.rfind('/') + 1);
  if (const auto known = m_mirrors.find(from); known != m_mirrors.end()) {
    m_mirrorError = 0;
    return known->second;
  }
  auto folder = MakeMirrorFolder(source, root);
  struct stat st {};
  m_mirrorError = 0;
  if (folder && fo::Stat(*folder, st) == 0 && S_ISDIR(st.st_mode)) m_mirrors.emplace(from, *folder);
  // MakeMirrorFolder keeps no failure: the folders are made again to learn
  // it, so the copy is not told as failing for a folder that is not there.
  else if (folder) m_mirrorError = fo::MakeFolders(*folder, 0777, std::nullopt, root.size());
  return folder;
}

Destination::Stored FolderDestination::postCopy(CopyCrew& crew, const PreparedFile& f, const std::string& folder) {
  m_run.Status(std::string("[Moving files to the backup location] ") + kCrLf + f.source);
  const std::string target = JoinPath(folder, f.name);
  m_run.Log("Backing Up: " + f.delivered + " > " + target);
  endCopies(crew, std::chrono::milliseconds(0));
  // Never more in hand than keeps the workers busy: a Pause or a Cancel
  // holds back every copy not posted yet.
  while (crew.Full()) {
    endCopies(crew, std::chrono::milliseconds(20));
    m_run.Pump();
    m_run.CheckCancel();
  }
  crew.Post({f.source, target});
  return Stored::Later;
}

// Counts and logs the copies that ended, on the run's thread.
void FolderDestination::endCopies(CopyCrew& crew, std::chrono::milliseconds wait) {
  for (CopyJob& job : crew.Take(wait)) {
    if (job.error.failed()) {
      FailedFile failure = FailedFile::From(job.error, job.source);
      failure.unreadable = unreadableSource(job.error);
      fileEnded(job.source, true, Stored::No, failure);
      continue;
    }
    m_run.SetStoredSize(m_run.StoredSize() + std::max<std::int64_t>(0, job.stored));
    if (job.stored >= 0) m_storedSizes[job.source] = job.stored;
    noteSourceMode(job.source);
    fileEnded(job.source, true, Stored::Yes, {});
  }
}

Destination::Stored FolderDestination::copyOne(const PreparedFile& f, const std::string& folder, FailedFile& failure) {
  // The window names the user's file, never the run's working copy.
  m_run.Status(std::string("[Moving files to the backup location] ") + kCrLf + f.source);
  m_run.Pump();
  const std::string target = JoinPath(folder, f.name);
  m_run.Log("Backing Up: " + f.delivered + " > " + target);
  if (f.placedLength >= 0) {  // a worker moved it there already
    m_run.SetStoredSize(m_run.StoredSize() + f.placedLength);
    m_storedSizes[f.source] = f.placedLength;
    noteSourceMode(f.source);
    return Stored::Yes;
  }
  // A file packed or enciphered for this delivery is the run's own: where
  // the working folder shares the destination's file system it is moved
  // into place, whole already, and the one flush before the delivery takes
  // its place covers it as it covers the copies. Elsewhere it is copied.
  platform::Failure e;
  if (f.delivered != f.source && MoveReplacing(f.delivered, target) == 0)
    m_prepared.erase(std::remove(m_prepared.begin(), m_prepared.end(), f.delivered), m_prepared.end());
  else
    e = CopyFileReplacing(
        f.delivered, target,
        [this] {
          m_run.Pump();
          return !m_run.Control().Cancelled();
        },
        CopyFlush::Later);
  if (e.failed()) {
    failure = FailedFile::From(e, f.source);
    failure.unreadable = unreadableSource(e);
    return Stored::No;
  }
  // The version line records everything this delivery stored.
  const std::int64_t stored = FileLength(target);
  m_run.SetStoredSize(m_run.StoredSize() + std::max<std::int64_t>(0, stored));
  if (stored >= 0) m_storedSizes[f.source] = stored;
  noteSourceMode(f.source);
  return Stored::Yes;
}

void FolderDestination::deliverFolder(const std::string& source, const std::string& root, const std::string& work) {
  const std::string path = source.substr(0, source.size() - 1);
  auto parent = MakeMirrorFolder(path, root);
  m_run.CheckCancel();
  if (!parent) {
    noteFailure({kErrBadFileName, "Bad file name or number", source, {}, "the path holds a \"..\" part"});
    return;
  }
  std::string name = modGeneral::Basename(path);
  if (m_run.Set().CurrentItem.Compression == compressArchivePerFile) {
    FailedFile failure;
    const std::string delivered = prepareFile(source, work, name, failure, false);
    m_run.CheckCancel();
    if (delivered.empty()) {
      dropPrepared();
      noteFailure(failure);
      return;
    }
    const std::string target = JoinPath(*parent, name);
    m_run.Log("Backing Up: " + delivered + " > " + target);
    platform::Failure e = CopyFileReplacing(
        delivered, target,
        [this] {
          m_run.Pump();
          return !m_run.Control().Cancelled();
        },
        CopyFlush::Later);
    if (!e.failed()) {
      const std::int64_t length = FileLength(target);
      m_run.SetStoredSize(m_run.StoredSize() + std::max<std::int64_t>(0, length));
      // The version's list keeps it: only a file of that length is the
      // version's to remove.
      if (length >= 0) m_storedSizes[source] = length;
    }
    dropPrepared();
    m_run.CheckCancel();
    if (e.failed()) noteFailure(FailedFile::From(e, source));
    return;
  }
  struct stat st {};
  if (int err = fo::Stat(path, st, false); err != 0 || !S_ISDIR(st.st_mode)) {
    m_run.NoteUnreadable(source, err ? std::strerror(err) : "not a folder");
    return;
  }
  const std::string target = JoinPath(*parent, name);
  m_run.Log("Making Folder: " + target);
  // Open to this user until the delivery is whole: its own mode may keep
  // the folder from being moved into the version.
  if (platform::Failure e = MakeOneFolder(target); e.failed()) {
    recordFailure(FailedFile::From(e, source));
    return;
  }
  m_folderStamps.push_back({target.substr(m_writer->WorkingPlace().size() + 1), st.st_mode & 07777, st.st_mtim});
}

void FolderDestination::stampFolders(const std::string& dest, const std::string& version) {
  // The deepest first: a folder whose own mode shuts it (no search) still
  // lets its subfolders be stamped.
  for (auto f = m_folderStamps.rbegin(); f != m_folderStamps.rend(); ++f) {
    const std::string rel = version.empty() ? f->relative : version + "/" + f->relative;
    const std::string path = JoinPath(dest, rel);
    const size_t slash = rel.rfind('/');
    // Each folder of the way entered as it is, the last one opened itself:
    // a link anywhere leads nowhere (ELOOP), nothing outside the
    // destination gets a mode or a time.
    fo::FolderRef parent;
    int e = fo::OpenFolderBelow(dest, slash == std::string::npos ? std::string() : rel.substr(0, slash), parent);
    if (e == 0) {
      const fo::OwnedFd fd(::openat(parent->Fd(), rel.substr(slash + 1).c_str(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      const struct timespec times[2] = {f->mtime, f->mtime};
      if (fd.get() < 0) e = errno;
      else if (::futimens(fd.get(), times) != 0 || ::fchmod(fd.get(), f->mode) != 0) e = errno;
    }
    // The version's list keeps both for the restore.
    if (e != 0) m_run.Log("Could not give the folder " + path + " its mode and time: " + std::strerror(e));
  }
  m_folderStamps.clear();
}

bool FolderDestination::deliverSingleArchive(const std::string& shownRoot) {
  m_run.CheckCancel();
  const RunFiles& files = m_run.Files();
  const std::string name = modGeneral::Basename(files.archivePath);
  m_run.Status(std::string("[Moving files to the backup location]") + kCrLf + name);
  m_run.Pump();
  m_run.Log("Backing Up: " + files.archivePath + " > " + info().LocalFolder + " / " + files.timeStampFolder + " / " +
            name);
  std::int64_t length = -1;
  platform::Failure e = m_writer->Put({files.archivePath, {}, name, JoinPath(shownRoot, name)}, length);
  m_run.CheckCancel();
  // Named as it would lie at the destination: the run's working copy is no
  // path of the user's.
  if (e.failed()) recordFailure(FailedFile::From(e, JoinPath(shownRoot, name)));
  else m_run.SetStoredSize(std::max<std::int64_t>(0, length));
  if (!e.failed()) countFile(m_run.StoredSize());
  return !e.failed();
}

}  // namespace engine
