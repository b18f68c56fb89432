#include "engine/FtpDestination.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "foundation/BackupItem.h"
#include "foundation/Paths.h"
#include "foundation/SetFile.h"
#include "foundation/SetText.h"
#include "foundation/VersionLines.h"
#include "platform/FileCopy.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "platform/TextUtil.h"

// The FTP delivery's stages: the session for each upload and its progress,
// the one archive or each listed file and empty folder uploaded
// (FtpUpload.cpp), and the working folder a version fills until it takes
// the version's name (FtpWorkingFolder.cpp).

namespace engine {
using platform::fileops::FileLength;
using platform::fileops::kErrBadFileName;

FtpDestination::~FtpDestination() { releaseWork(); }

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
  openSession(d);

  item.LastFolder = files.timeStampFolder;
  m_swept.clear();
  m_failures = {};
  releaseWork();
  m_work.clear();
  m_ownLine.clear();
  m_ownWrote = {};
  setAsideOldRecords();
  // A version goes into a working folder of its own, and takes its name
  // only when whole.
  std::vector<std::string> stampChain;
  if (!files.timeStampFolder.empty()) {
    if (!openVersion(d, files.timeStampFolder)) {
      m_session.reset();
      return Delivery::Failed(m_sessionFailure);
    }
    stampChain.push_back(m_work);
  }
  const std::size_t total = files.listCount;
  bool sessionFailed = false;
  platform::Failure archiveFailure;
  try {
    if (item.Compression == compressOneArchive) {
      archiveFailure = deliverArchive(d, stampChain, sessionFailed);
    } else if (item.Compression == compressNone || item.Compression == compressArchivePerFile) {
      if (const platform::Failure unread = deliverFiles(d, stampChain, sessionFailed); unread.failed()) {
        if (reachable(sessionFailed)) removeWork(d);
        m_session.reset();
        return Delivery::Failed(unread);
      }
    }
  } catch (...) {
    // A Cancel (or a failure that ends the run) takes the working folder
    // away with it while the server still answers; its own commands are not
    // cancelled, and what they leave the next run removes.
    if (m_run.Control().Cancelled() && reachable(sessionFailed) && !m_work.empty()) {
      m_ignoreCancel = true;
      m_run.Log("FTP: Removing what the cancelled delivery uploaded");
      removeWork(d);
      m_ignoreCancel = false;
    }
    m_session.reset();
    throw;
  }
  const bool delivered = !sessionFailed && !archiveFailure.failed() && m_failures.empty();
  // Every file stored and checked: the working folder takes the version's
  // name. Where it cannot, it goes as a failed delivery's does.
  const bool named = !delivered || m_work.empty() || finishVersion(d, files.timeStampFolder);
  if ((!delivered || !named) && reachable(sessionFailed)) removeWork(d);
  releaseWork();
  m_session.reset();
  if (sessionFailed || !named) return Delivery::Failed(m_sessionFailure);
  if (archiveFailure.failed()) return Delivery::Failed(archiveFailure);
  if (m_failures.empty()) return Delivery::Done();
  const FailedFile& first = m_failures.front();
  return Delivery::Failed(filesFailure(std::to_string(m_failures.size()) + " of " + std::to_string(total) +
                                       " files could not be uploaded (first: " + platform::ShownNumber(first.number) +
                                       " " + first.description + " File: " + first.path + ")"));
}

// The delivery's session, its upload's progress shown as the run's and
// held by the run's Pause.
void FtpDestination::openSession(const DestinationInfo& d) {
  ftp::FtpSession::Peer peer {.host = d.FTPHost,
                              .passive = ftp::PassiveMode(d.FTPPassive),
                              .answerLimit = m_run.Deadlines().answerLimit,
                              .answerSecond = m_run.Deadlines().answerSecond,
                              .listingEntries = ftp::kCleanUpListingEntries};
  if (const long port = std::strtol(d.FTPPort.c_str(), nullptr, 10); port > 0 && port <= 65535)
    peer.port = static_cast<std::int32_t>(port);
  // The password is sent as it is held: plain in memory.
  peer.user = d.FTPUser;
  peer.password = d.FTPUser.empty() ? std::string() : d.FTPPass;
  m_session = std::make_unique<ftp::FtpSession>(std::move(peer));
  m_session->SetProgress([this](std::int64_t n) {
    // Listings move data too; only an upload's bytes are progress.
    if (!m_session->Uploading()) return;
    m_run.Status(UploadProgressText(n, m_uploadTotal));
    m_run.State().SetUpload(n, m_uploadTotal);
    // The counts move with the upload, in the bytes the file counts for.
    if (m_uploadTotal > 0)
      countPart(static_cast<std::int64_t>(static_cast<long double>(m_countsFor) *
                                          static_cast<long double>(std::min<std::int64_t>(n, m_uploadTotal)) /
                                          static_cast<long double>(m_uploadTotal)));
  });
  // Pause holds an upload between its blocks, on its open session: the
  // other commands of a session are short and go on to the next block.
  m_session->SetHold([this] { return m_run.Sink().Paused(); });
  m_session->SetNotifier([this](const std::string& text) { m_run.Sink().ShowFtpNotice(text); });
  m_session->Renew();
}

// A server that could not be logged in to, went silent or dropped the
// connection is not called again: what it holds is left for it (and for
// the record, at the next run).
bool FtpDestination::reachable(bool sessionFailed) const {
  return !sessionFailed && m_noAnswer.empty() &&
         std::none_of(m_failures.begin(), m_failures.end(),
                      [](const FailedFile& f) { return f.number == 10053 || f.number == 10054; });
}

// The one archive. It is named as the destination holds it, never by its
// working copy; its failure is the destination's one delivery failing.
platform::Failure FtpDestination::deliverArchive(const DestinationInfo& d, const std::vector<std::string>& stampChain,
                                                 bool& sessionFailed) {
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
  if (!uploadOne(d, files.archivePath, stampChain, name, shown, failure, sessionFailed) && !sessionFailed) {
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
platform::Failure FtpDestination::deliverFiles(const DestinationInfo& d, const std::vector<std::string>& stampChain,
                                               bool& sessionFailed) {
  const RunFiles& files = m_run.Files();
  std::int64_t stored = 0;
  const std::string work = files.runFolder + "/ftp";
  startCounts(files.listCount, files.listBytes);
  const platform::Failure unread =
      deliverEachFile({.workFolder = work,
                       .forUpload = true,
                       .folder =
                           [&](const std::string& source) {
                             deliverFolder(d, source, stampChain, work, stored, sessionFailed);
                             return !sessionFailed;
                           },
                       .placeAhead = {}},
                      [&](const PreparedFile& f, FailedFile& failure) {
                        return storeFile(d, f, stampChain, stored, failure, sessionFailed);
                      });
  if (!unread.failed()) m_run.SetStoredSize(stored);
  return unread;
}

// One prepared file, into the remote folder that mirrors its source's folder
// below the stamp.
Destination::Stored FtpDestination::storeFile(const DestinationInfo& d, const PreparedFile& f,
                                              const std::vector<std::string>& stampChain, std::int64_t& stored,
                                              FailedFile& failure, bool& sessionFailed) {
  auto parts = platform::SplitRoot(f.source);
  if (!parts || platform::HoldsLineBreakOrNul(f.source)) {
    failure = {kErrBadFileName, "Bad file name or number", f.source};
    return Stored::No;
  }
  std::vector<std::string> chain = stampChain;
  const size_t lastSlash = parts->rest.rfind('/');
  if (lastSlash != std::string::npos) {
    const std::vector<std::string> folders = platform::SplitFields(parts->rest.substr(0, lastSlash), '/');
    chain.insert(chain.end(), folders.begin(), folders.end());
  }
  m_countsFor = std::max<std::int64_t>(0, FileLength(f.source));
  if (!uploadOne(d, f.delivered, chain, f.name, f.source, failure, sessionFailed))
    return sessionFailed ? Stored::EndWalk : Stored::No;
  stored += std::max<std::int64_t>(0, FileLength(f.delivered));
  m_storedSizes[f.source] = m_uploadedSize;
  noteSourceMode(f.source, m_run.Set().CurrentItem.Compression == compressArchivePerFile ? f.source : f.delivered);
  return Stored::Yes;
}

void FtpDestination::deliverFolder(const DestinationInfo& d, const std::string& source,
                                   const std::vector<std::string>& stampChain, const std::string& work,
                                   std::int64_t& stored, bool& sessionFailed) {
  const std::string path = source.substr(0, source.size() - 1);
  auto parts = platform::SplitRoot(path);
  if (!parts || parts->rest.empty() || platform::HoldsLineBreakOrNul(source)) {
    recordFailure({kErrBadFileName, "Bad file name or number", source});
    return;
  }
  std::vector<std::string> chain = stampChain;
  const std::vector<std::string> folders = platform::SplitFields(parts->rest, '/');
  chain.insert(chain.end(), folders.begin(), folders.end());
  FailedFile failure;
  if (m_run.Set().CurrentItem.Compression != compressArchivePerFile) {
    m_run.Log("FTP: Making the folder " + source);
    m_silent = false;
    const bool ok = makeFolder(d, chain, source, failure, sessionFailed);
    if (!ok) endIfSilent(failure, sessionFailed);
    if (!ok && !sessionFailed) recordFailure(failure);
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
  const bool ok = uploadOne(d, delivered, chain, name, source, failure, sessionFailed);
  if (ok) {
    stored += std::max<std::int64_t>(0, FileLength(delivered));
    m_storedSizes[source] = m_uploadedSize;
  }
  dropPrepared();
  m_run.CheckCancel();
  if (!ok && !sessionFailed) recordFailure(failure);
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
    const std::string text = "FTP: A record an earlier version of the program kept of a delivery was set aside "
                             "unread, and nothing was removed by it: " + aside;
    m_run.Log(text);
    m_run.NoteCopyError(text + "\r\n\r\n");
  }
}

}  // namespace engine
