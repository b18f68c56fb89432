#include "engine/FtpDestination.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "foundation/BackupItem.h"
#include "foundation/Paths.h"
#include "foundation/SetFile.h"
#include "foundation/SetText.h"
#include "foundation/VersionLines.h"
#include "foundation/modLanguages.h"
#include "platform/Checkpoint.h"
#include "platform/Clock.h"
#include "platform/FileCopy.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "platform/TextUtil.h"

// The FTP delivery's stages: the version's writer (its session, its
// working folder and each upload: storage/FtpVersionWriter.h) and the
// upload's progress, the one archive or each listed file and empty folder
// put through it.

namespace engine {
using platform::fileops::FileLength;
using platform::fileops::kErrBadFileName;

std::string FtpDestination::VersionLine(const BackupItem& item, const platform::DateTime& runStart) const {
  return modGeneral::FtpVersionLine(item, runStart, 0);
}

Delivery FtpDestination::Deliver() {
  SetState& s = m_run.Set();
  BackupItem& item = s.CurrentItem;
  const RunFiles& files = m_run.Files();
  const DestinationInfo d = info();
  m_run.Log("Performing FTP Backup");
  item.ActiveDestination = ActiveDestination {};
  item.ActiveDestination.Type = destFtp;
  item.ActiveDestination.FTPHost = d.FTPHost;
  item.ActiveDestination.FTPUser = d.FTPUser;
  item.ActiveDestination.FTPPass = d.FTPPass;
  item.ActiveDestination.FTPPort = d.FTPPort;
  item.ActiveDestination.FTPFolder = platform::JoinPath(d.FTPFolder, files.timeStampFolder);
  m_run.SetStoredSize(0);
  m_run.SetUploadWhole(0);
  if (d.FTPHost.empty() || platform::HoldsLineBreakOrNul(d.FTPFolder))
    return Delivery::Failed({.what = "Invalid FTP destination", .path = {}});
  m_writer.reset();
  m_writer = std::make_unique<storage::FtpVersionWriter>(d, files.timeStampFolder, m_writing);

  item.LastFolder = files.timeStampFolder;
  m_failures = {};
  setAsideOldRecords();
  m_writer->WillWrite(deliveryNames());
  // A version goes into a working folder of its own, and takes its name
  // only when whole.
  if (platform::Failure unopened = m_writer->Open(); unopened.failed()) {
    m_writer.reset();
    return Delivery::Failed(std::move(unopened));
  }
  const std::size_t total = files.listCount;
  bool sessionFailed = false;
  platform::Failure archiveFailure;
  try {
    if (item.Compression == compressOneArchive) {
      archiveFailure = deliverArchive(sessionFailed);
    } else if (item.Compression == compressNone || item.Compression == compressArchivePerFile) {
      if (const platform::Failure unread = deliverFiles(sessionFailed); unread.failed()) {
        if (reachable(sessionFailed)) m_writer->Abandon();
        m_writer.reset();
        return Delivery::Failed(unread);
      }
    }
  } catch (...) {
    // A Cancel (or a failure that ends the run) takes the working folder
    // away with it while the server still answers; its own commands are not
    // cancelled, and what they leave the next run removes.
    if (m_run.Control().Cancelled() && reachable(sessionFailed)) m_writer->AbandonCancelled();
    m_writer.reset();
    throw;
  }
  const bool delivered = !sessionFailed && !archiveFailure.failed() && m_failures.empty();
  // Every file stored and checked: the working folder takes the version's
  // name, with the line and list it is to be recorded by written down
  // first. The line is made here, once: the set gets these very bytes.
  // Where it cannot take the name, it goes as a failed delivery's does.
  if (delivered) {
    m_line = modGeneral::FtpVersionLine(item, platform::Now(), m_run.StoredSize());
    m_writer->SetVersionRecord(m_line, m_run.PendingVersionList());
  }
  const bool named = !delivered || !m_writer->Commit().failed();
  if (!delivered || !named) m_line.clear();
  if ((!delivered || !named) && reachable(sessionFailed)) m_writer->Abandon();
  const platform::Failure lost = m_writer->LostFailure();
  // The writer that named the version keeps its record until the line is
  // saved.
  if (m_line.empty()) m_writer.reset();
  if (sessionFailed || !named) return Delivery::Failed(lost);
  if (archiveFailure.failed()) return Delivery::Failed(archiveFailure);
  if (m_failures.empty()) return Delivery::Done();
  const FailedFile& first = m_failures.front();
  return Delivery::Failed(filesFailure(std::to_string(m_failures.size()) + " of " + std::to_string(total) +
                                       " files could not be uploaded (first: " +
                                       (first.number != 0 ? platform::ShownNumber(first.number) + " " : std::string()) +
                                       first.description + " File: " + first.path + ")"));
}

FtpDestination::~FtpDestination() = default;

// The line is saved: the set's own version set aside goes by its proof,
// and the record ends; what stays is said in the set's status.
void FtpDestination::VersionRecorded() {
  platform::Checkpoint("ftp-recorded");
  if (!m_writer) return;
  const std::string left = m_writer->LineSaved();
  m_writer.reset();
  if (left.empty()) return;
  m_run.NoteInStatus(left);
  SetState& s = m_run.Set();
  const std::string status = modGeneral::ExtractItem(s.ProjectData, "Status");
  if (status.rfind("Success", 0) != 0) return;
  s.ProjectData = modGeneral::ReplaceValue(s.ProjectData, "Status", status + ". " + left);
  m_run.SaveRecords();
}

// An upload's progress is the run's, in the bytes its file counts for.
void FtpDestination::Writing::Uploaded(std::int64_t bytes, std::int64_t total) {
  m_run.Status(UploadProgressText(bytes, total));
  m_run.State().SetUpload(bytes, total);
  // The counts move with the upload, in the bytes the file counts for.
  if (total > 0)
    delivery.countPart(static_cast<std::int64_t>(static_cast<long double>(delivery.m_countsFor) *
                                                 static_cast<long double>(std::min<std::int64_t>(bytes, total)) /
                                                 static_cast<long double>(total)));
}

// A server that could not be logged in to, went silent or dropped the
// connection is not called again: what it holds is left for it (and for
// the record, at the next run).
bool FtpDestination::reachable(bool sessionFailed) const {
  return !sessionFailed && m_writer->Answering() &&
         std::none_of(m_failures.begin(), m_failures.end(),
                      [](const FailedFile& f) { return f.number == 10053 || f.number == 10054; });
}

// The one archive. It is named as the destination holds it, never by its
// working copy; its failure is the destination's one delivery failing.
platform::Failure FtpDestination::deliverArchive(bool& sessionFailed) {
  const RunFiles& files = m_run.Files();
  const std::int64_t fileSize = std::max<std::int64_t>(0, FileLength(files.archivePath));
  m_run.SetUploadWhole(fileSize);
  m_run.SetStoredSize(fileSize);
  startCounts(1, fileSize);
  m_countsFor = fileSize;
  const std::string name = modGeneral::Basename(files.archivePath);
  const std::string shown = platform::JoinPath(m_run.Set().CurrentItem.ActiveDestination.FTPFolder, name);
  FailedFile failure;
  platform::Failure archiveFailure;
  std::int64_t uploaded = -1;
  if (!put(files.archivePath, {}, name, shown, uploaded, failure, sessionFailed) && !sessionFailed) {
    recordFailure(failure);
    archiveFailure = failure.Whole("The archive " + shown + " could not be uploaded: " +
                                   (failure.number != 0 ? platform::ShownNumber(failure.number) + " " : std::string()) +
                                   failure.description);
  }
  m_run.CheckCancel();
  if (!sessionFailed && m_failures.empty()) countFile(fileSize);
  return archiveFailure;
}

// Each listed file on its own, and each empty folder. The file size follows
// each upload for its progress; the version line takes the total stored.
// The failure of the list's reading, if it could not be read.
platform::Failure FtpDestination::deliverFiles(bool& sessionFailed) {
  const RunFiles& files = m_run.Files();
  std::int64_t stored = 0;
  const std::string work = files.runFolder + "/ftp";
  startCounts(files.listCount, files.listBytes);
  const platform::Failure unread =
      deliverEachFile({.workFolder = work,
                       .forUpload = true,
                       .folder =
                           [&](const std::string& source) {
                             deliverFolder(source, work, stored, sessionFailed);
                             return !sessionFailed;
                           },
                       .placeAhead = {}},
                      [&](const PreparedFile& f, FailedFile& failure) {
                        return storeFile(f, stored, failure, sessionFailed);
                      });
  if (!unread.failed()) m_run.SetStoredSize(stored);
  return unread;
}

// One prepared file, into the remote folder that mirrors its source's folder
// below the stamp.
Destination::Stored FtpDestination::storeFile(const PreparedFile& f, std::int64_t& stored, FailedFile& failure,
                                              bool& sessionFailed) {
  auto parts = platform::SplitRoot(f.source);
  if (!parts || platform::HoldsLineBreakOrNul(f.source)) {
    failure = {kErrBadFileName, "Bad file name or number", f.source};
    return Stored::No;
  }
  std::vector<std::string> chain;
  const size_t lastSlash = parts->rest.rfind('/');
  if (lastSlash != std::string::npos) {
    const std::vector<std::string> folders = platform::SplitFields(parts->rest.substr(0, lastSlash), '/');
    chain.insert(chain.end(), folders.begin(), folders.end());
  }
  m_countsFor = std::max<std::int64_t>(0, FileLength(f.source));
  std::int64_t uploaded = -1;
  if (!put(f.delivered, chain, f.name, f.source, uploaded, failure, sessionFailed))
    return sessionFailed ? Stored::EndWalk : Stored::No;
  stored += std::max<std::int64_t>(0, FileLength(f.delivered));
  m_storedSizes[f.source] = uploaded;
  noteSourceMode(f.source, m_run.Set().CurrentItem.Compression == compressArchivePerFile ? f.source : f.delivered);
  return Stored::Yes;
}

void FtpDestination::deliverFolder(const std::string& source, const std::string& work, std::int64_t& stored,
                                   bool& sessionFailed) {
  const std::string path = source.substr(0, source.size() - 1);
  auto parts = platform::SplitRoot(path);
  if (!parts || parts->rest.empty() || platform::HoldsLineBreakOrNul(source)) {
    recordFailure({kErrBadFileName, "Bad file name or number", source});
    return;
  }
  std::vector<std::string> chain = platform::SplitFields(parts->rest, '/');
  FailedFile failure;
  if (m_run.Set().CurrentItem.Compression != compressArchivePerFile) {
    m_run.Log("FTP: Making the folder " + source);
    const platform::Failure unmade = m_writer->PutFolder(chain, source);
    sessionFailed = m_writer->Lost();
    if (unmade.failed() && !sessionFailed) recordFailure(FailedFile::From(unmade, source));
    return;
  }
  std::string name = chain.back();
  chain.pop_back();
  const std::string delivered = prepareFile(source, work, name, failure, true);
  m_run.CheckCancel();
  if (delivered.empty()) {
    dropPrepared();
    recordFailure(failure);
    return;
  }
  std::int64_t uploaded = -1;
  const bool ok = put(delivered, chain, name, source, uploaded, failure, sessionFailed);
  if (ok) {
    stored += std::max<std::int64_t>(0, FileLength(delivered));
    m_storedSizes[source] = uploaded;
  }
  dropPrepared();
  m_run.CheckCancel();
  if (!ok && !sessionFailed) recordFailure(failure);
}

bool FtpDestination::put(const std::string& local, const std::vector<std::string>& folders, const std::string& name,
                         const std::string& shown, std::int64_t& uploaded, FailedFile& failure, bool& sessionFailed) {
  const platform::Failure unput = m_writer->Put({local, folders, name, shown}, uploaded);
  sessionFailed = m_writer->Lost();
  if (!unput.failed()) return true;
  if (!sessionFailed) failure = FailedFile::From(unput, shown);
  return false;
}

// Records earlier builds kept of each file an FTP delivery stored are no
// longer read: each is set aside unread under a name that says so (never
// read again) and named once in the outcome. What they named stays.
void FtpDestination::setAsideOldRecords() {
  for (const std::string& path : modGeneral::DeliveryRecordPaths()) {
    // A delivery of an earlier build still running holds its record.
    const int lock = modGeneral::LockDeliveryRecord(path);
    if (lock < 0) continue;
    const std::string aside = path + ".unread";
    const bool moved = platform::fileops::Rename(path, aside) == 0;
    modGeneral::UnlockDeliveryRecord(lock);
    if (!moved) continue;
    platform::fileops::RemoveFile(path + ".lock");
    m_run.Log("FTP: A record an earlier version of the program kept of a delivery was set aside unread, and "
              "nothing was removed by it: " + aside);
    const std::string said =
        modLanguages::FillIn(m_run.Sink().Text("MSG_EARLIER_RECORD_SET_ASIDE"), {{"<file>", aside}});
    m_run.NoteCopyError(said + "\r\n\r\n");
    m_run.NoteInStatus(said);
  }
}

}  // namespace engine
