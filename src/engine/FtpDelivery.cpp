// The backup run's FTP delivery: one session per upload, files stored under
// a temporary name and renamed over the old copy, every refusal a failure.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <random>

#include "engine/BackupRun.h"
#include "platform/FileCopy.h"
#include "engine/RunLists.h"
#include "foundation/AppState.h"
#include "foundation/BackupItem.h"
#include "foundation/Paths.h"
#include "foundation/SetFile.h"
#include "ftp/FtpSession.h"
#include "ftp/clsFtpClient.h"
#include "platform/AppError.h"
#include "platform/PathParts.h"
#include "platform/TextUtil.h"

namespace engine {
using platform::fileops::FileLength;
using platform::fileops::kErrBadFileName;

namespace {

constexpr int kConnectAttempts = 4;
int g_watchdogTicks = 31;
std::chrono::milliseconds g_watchdogTick {1000};

std::string HexName(const char* suffix) {
  static std::mt19937_64 rng {std::random_device {}()};
  static const char* const digits = "0123456789abcdef";
  std::string name = ".quillon-";
  std::uint64_t v = rng();
  for (int i = 0; i < 16; ++i, v >>= 4) name += digits[v & 15];
  return name + suffix;
}

// Where an old copy waits while its replacement is renamed into place: the
// name it came from is part of it, so a later run can tell whether it is
// still needed. A name too long for that gets a bare name (never swept).
std::string OldCopyName(const std::string& name) {
  const std::string bare = HexName(".old");
  return bare.size() + name.size() + 1 <= 255 ? bare.substr(0, bare.size() - 4) + "-" + name + ".old" : bare;
}

// ".quillon-" and 16 hex digits: the start of every name the delivery
// gives a file on a server for a while.
bool OursFrom(const std::string& name, size_t& rest) {
  static const std::string prefix = ".quillon-";
  if (name.size() < prefix.size() + 16 || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < prefix.size() + 16; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
      return false;
  rest = prefix.size() + 16;
  return true;
}

// "/" runs collapsed, joined with one "/".
std::string JoinRemote(const std::string& folder, const std::string& name) {
  if (name.empty()) return folder;
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

void BackupRun::SetFtpWatchdog(int ticks, std::chrono::milliseconds tick) {
  g_watchdogTicks = ticks;
  g_watchdogTick = tick;
}

void BackupRun::noteFtpError() {
  const clsFtpError& e = m_ftpClient->LastFtpError();
  if (e.Number != 0 || !e.Description.empty()) m_sink.ShowFtpError(e.Number, e.Description);
}

std::string BackupRun::ftpErrorText() const {
  return std::to_string(m_ftpClient->LastFtpError().Number) + " " + m_ftpClient->LastFtpError().Description;
}

// Waits for the running method's result. A user's Cancel takes the cancel
// exit at once; the first time-out gives up on the method.
int BackupRun::ftpWait(const std::string& command) {
  const ftp::WaitRules rules {.cancelled = [] { return App().CancelFlag; }};
  if (ftp::AwaitResult(m_ftpClient, m_ftpResult, rules) == ftp::WaitEnd::Cancelled) {
    App().LastErrorText.clear();
    throw CancelExit {};
  }
  if (m_ftpResult == clsFtpClient::ftpResultTimeOut) {
    ftp::CancelAndAbsorb(*m_ftpClient, m_ftpResult);
    m_ftpNoAnswer = "FTP: no answer from " + m_ftpClient->FtpServer() + " (" + command + ")";
  }
  return m_ftpResult;
}

template <class Call>
int BackupRun::ftpRun(const std::string& command, Call call) {
  m_ftpResult = -1;
  call(*m_ftpClient);
  return ftpWait(command);
}

// Connects and logs in, at most four attempts, each on a new connection and
// each given up by the watchdog. A refused log-in is not retried. False when
// the destination fails (the reason is in LastErrorText), also when no
// attempt connected: one dead server fails its own destination, never the run.
bool BackupRun::ftpConnect(const DestinationInfo& d) {
  const std::string host = d.FTPHost;
  std::string cause;  // why the last attempt failed, for the outcome
  ftp::ConnectSteps steps {
      .attempts = kConnectAttempts,
      .wait = {.tick = g_watchdogTick,
               .watchdogTicks = g_watchdogTicks,
               .onTick = [this](int tick) { status("FTP: Connecting... (" + std::to_string(tick) + ")"); },
               .cancelOnExpiry = false,
               .cancelled = [] { return App().CancelFlag; },
               .idleEnds = false},
      .beforeAttempt = [this] { checkCancel(); },
      .notStarted =
          [this, &cause](const AppError& e) {
            cause = e.description;
            log("FTP: Connection Failed. " + std::to_string(e.number) + " " + e.description);
            m_sink.ShowFtpError(e.number, e.description);
          },
      .waiting = [this](bool on) { m_sink.FtpConnecting(on); },
      .attemptFailed =
          [this, &host, &cause](bool expired) {
            ftp::CancelAndAbsorb(*m_ftpClient, m_ftpResult);
            cause = expired ? std::string("no answer") : m_ftpClient->LastFtpError().Description;
            log("FTP: Connection Failed. " + (expired ? std::string("0 no answer") : ftpErrorText()));
            if (expired)
              m_sink.ShowFtpError(0, "no answer from " + host);
            else
              noteFtpError();
          },
  };
  switch (ftp::ConnectWithAttempts(m_ftpClient, m_ftpResult, steps)) {
    case ftp::ConnectEnd::Connected:
      return true;
    case ftp::ConnectEnd::Cancelled:
      App().LastErrorText.clear();
      throw CancelExit {};
    case ftp::ConnectEnd::Refused:
      App().LastErrorText = "FTP log-in to " + host + " failed: " + ftpErrorText();
      log(App().LastErrorText);
      noteFtpError();
      return false;
    case ftp::ConnectEnd::GaveUp:
      break;
  }
  // The system's texts end in a full stop; the outcome may list more after it.
  if (!cause.empty() && cause.back() == '.') cause.pop_back();
  App().LastErrorText = "Could not connect to " + host + (cause.empty() ? std::string() : ": " + cause);
  log(App().LastErrorText);
  return false;
}

// The size of a file in the current folder: SIZE, or its listing entry
// where the server refuses SIZE; -1 when neither tells.
std::int64_t BackupRun::ftpRemoteSize(const std::string& name) {
  if (ftpRun("SIZE " + name, [&](clsFtpClient& c) { c.GetFileSize(name); }) == 0)
    return m_ftpClient->RemoteFileSize();
  if (!m_ftpNoAnswer.empty() || m_ftpClient->FtpSessionState() == clsFtpClient::ftpStateClosed) return -1;
  if (ftpRun("LIST", [](clsFtpClient& c) { c.EnumFiles(); }) != 0 || !m_ftpClient->CurrentDirectoryFiles()) return -1;
  for (const clsFtpFile& f : *m_ftpClient->CurrentDirectoryFiles())
    if (f.Filename == name && !f.IsDirectory && (f.Permissions.empty() || f.Permissions[0] == '-')) return f.FileSize;
  return -1;
}

// Removes what an earlier run left in the current folder: uploads never
// renamed into place, and old copies whose name holds a file again; an old
// copy whose name is free goes back to it. Once per folder and run; a
// failure here fails nothing.
void BackupRun::ftpSweep(const std::string& folder) {
  if (!m_ftpSwept.insert(folder).second) return;
  if (ftpRun("LIST", [](clsFtpClient& c) { c.EnumFiles(); }) != 0 || !m_ftpClient->CurrentDirectoryFiles()) return;
  const std::vector<clsFtpFile> entries(m_ftpClient->CurrentDirectoryFiles()->begin(),
                                        m_ftpClient->CurrentDirectoryFiles()->end());
  auto present = [&](const std::string& name) {
    return std::any_of(entries.begin(), entries.end(), [&](const clsFtpFile& f) { return f.Filename == name; });
  };
  for (const clsFtpFile& f : entries) {
    size_t rest = 0;
    if (f.IsDirectory || f.Filename.find('/') != std::string::npos || !OursFrom(f.Filename, rest)) continue;
    const std::string tail = f.Filename.substr(rest);
    if (tail == ".tmp") {
      log("FTP: Removing the unfinished upload " + JoinRemote(folder, f.Filename));
      ftpRun("DELE", [&](clsFtpClient& c) { c.DeleteFile(f.Filename); });
    } else if (tail.size() > 5 && tail[0] == '-' && tail.compare(tail.size() - 4, 4, ".old") == 0) {
      const std::string name = tail.substr(1, tail.size() - 5);
      if (present(name)) {
        log("FTP: Removing the old copy " + JoinRemote(folder, f.Filename));
        ftpRun("DELE", [&](clsFtpClient& c) { c.DeleteFile(f.Filename); });
      } else {
        log("FTP: Putting the old copy " + JoinRemote(folder, f.Filename) + " back as " + name);
        ftpRun("RNFR", [&](clsFtpClient& c) { c.RenameFile(f.Filename, name); });
      }
    }
    if (!m_ftpNoAnswer.empty() || m_ftpClient->FtpSessionState() == clsFtpClient::ftpStateClosed) return;
  }
}

// A new session in the folder of an upload, for putting an old copy back.
bool BackupRun::ftpReenter(const DestinationInfo& d, const std::vector<std::string>& chain) {
  ftpQuit();
  m_ftpNoAnswer.clear();
  if (!ftpConnect(d)) return false;
  if (!d.FTPFolder.empty() &&
      ftpRun("CWD " + d.FTPFolder, [&](clsFtpClient& c) { c.SetCurrentDirectory(d.FTPFolder); }) != 0)
    return false;
  for (const std::string& part : chain)
    if (ftpRun("CWD " + part, [&](clsFtpClient& c) { c.SetCurrentDirectory(part); }) != 0) return false;
  return true;
}

void BackupRun::ftpQuit() {
  if (!m_ftpClient->Busy() && m_ftpClient->FtpSessionState() != clsFtpClient::ftpStateClosed)
    ftpRun("QUIT", [](clsFtpClient& c) { c.QuitSession(); });
  m_ftpClient->CloseControlConnection();
}

// One session: log in, enter the destination folder and the folder chain
// (each part made when missing), store under a temporary name and rename it
// over the target. Fills `failure` and answers false when the file was not
// delivered; throws the cancel exit. `sessionFailed` tells that the
// destination as a whole fails (connection or log-in).
bool BackupRun::ftpUploadOne(const DestinationInfo& d, const std::string& local, const std::vector<std::string>& chain,
                             const std::string& name, const std::string& reportPath, FailedFile& failure,
                             bool& sessionFailed) {
  sessionFailed = false;
  m_ftpNoAnswer.clear();
  auto refused = [&](const std::string& prefix = "") {
    noteFtpError();
    failure = {m_ftpClient->LastFtpError().Number,
               prefix + (m_ftpNoAnswer.empty() ? m_ftpClient->LastFtpError().Description : m_ftpNoAnswer), reportPath};
    ftpQuit();
    return false;
  };
  if (!ftpConnect(d)) {
    sessionFailed = true;
    return false;
  }
  m_ftpClient->SetPassiveMode(d.FTPPassive != 0);
  if (!d.FTPFolder.empty() &&
      ftpRun("CWD " + d.FTPFolder, [&](clsFtpClient& c) { c.SetCurrentDirectory(d.FTPFolder); }) != 0) {
    App().LastErrorText = "Could not enter the FTP folder " + d.FTPFolder + ": " +
                          (m_ftpNoAnswer.empty() ? ftpErrorText() : m_ftpNoAnswer);
    noteFtpError();
    sessionFailed = true;
    ftpQuit();
    return false;
  }
  for (const std::string& part : chain) {
    // A folder that exists already refuses MKD; entering it decides.
    ftpRun("MKD " + part, [&](clsFtpClient& c) { c.CreateDirectory(part); });
    checkCancel();
    if (ftpRun("CWD " + part, [&](clsFtpClient& c) { c.SetCurrentDirectory(part); }) != 0) return refused();
  }
  {
    std::string folder = d.FTPFolder;
    for (const std::string& part : chain) folder = JoinRemote(folder, part);
    ftpSweep(folder);
    checkCancel();
    if (!m_ftpNoAnswer.empty() || m_ftpClient->FtpSessionState() == clsFtpClient::ftpStateClosed) return refused();
  }
  const std::string temporary = HexName(".tmp");
  // The window names the user's file (or the archive), never the working copy.
  status("FTP: Uploading " + (reportPath == local ? modGeneral::Basename(local) : reportPath) + "...");
  log("FTP: Uploading " + local);
  m_sink.ShowUploadSpeed(0, std::max<std::int64_t>(0, FileLength(local)));
  if (ftpRun("STOR " + name, [&](clsFtpClient& c) { c.UploadFile(local, temporary, 0); }) != 0) {
    noteFtpError();
    const clsFtpError stored = m_ftpClient->LastFtpError();
    const std::string why = m_ftpNoAnswer.empty() ? stored.Description : m_ftpNoAnswer;
    if (m_ftpClient->FtpSessionState() != clsFtpClient::ftpStateClosed)
      ftpRun("DELE", [&](clsFtpClient& c) { c.DeleteFile(temporary); });
    failure = {stored.Number, why, reportPath};
    ftpQuit();
    return false;
  }
  // A confirmed upload may still be short: only a file of the local size
  // may replace the old copy.
  const std::int64_t localSize = FileLength(local);
  const std::int64_t remoteSize = ftpRemoteSize(temporary);
  m_uploadedSize = remoteSize;
  if (remoteSize != localSize) {
    const std::string why = remoteSize < 0 ? "The FTP server did not tell the size of the uploaded file"
                                           : "The FTP server stored " + std::to_string(remoteSize) + " of " +
                                                 std::to_string(localSize) + " bytes";
    if (m_ftpClient->FtpSessionState() != clsFtpClient::ftpStateClosed)
      ftpRun("DELE", [&](clsFtpClient& c) { c.DeleteFile(temporary); });
    failure = {0, why, reportPath};
    ftpQuit();
    return false;
  }
  if (ftpRun("RNFR", [&](clsFtpClient& c) { c.RenameFile(temporary, name); }) == 0) {
    ftpQuit();
    return true;
  }
  // The server will not rename over an existing file: move the old copy
  // aside first, and put it back when the new one cannot take its place.
  const clsFtpError refusedRename = m_ftpClient->LastFtpError();
  const std::string old = OldCopyName(name);
  auto live = [this] { return m_ftpClient->FtpSessionState() != clsFtpClient::ftpStateClosed; };
  failure = {refusedRename.Number,
             "The FTP server refused to rename " + temporary + " to " + name + ": " +
                 std::to_string(refusedRename.Number) + " " + refusedRename.Description,
             reportPath};
  if (ftpRun("RNFR", [&](clsFtpClient& c) { c.RenameFile(name, old); }) != 0) {
    m_sink.ShowFtpError(refusedRename.Number, refusedRename.Description);
    if (live()) ftpRun("DELE", [&](clsFtpClient& c) { c.DeleteFile(temporary); });
    ftpQuit();
    return false;
  }
  if (ftpRun("RNFR", [&](clsFtpClient& c) { c.RenameFile(temporary, name); }) == 0) {
    ftpRun("DELE", [&](clsFtpClient& c) { c.DeleteFile(old); });
    ftpQuit();
    return true;
  }
  m_sink.ShowFtpError(refusedRename.Number, refusedRename.Description);
  // The old copy has no name but the one set aside: it goes back, on a new
  // session when this one is gone or out of step.
  std::string folder = d.FTPFolder;
  for (const std::string& part : chain) folder = JoinRemote(folder, part);
  const std::string aside = JoinRemote(folder, old);
  bool back = live() && m_ftpNoAnswer.empty() &&
              ftpRun("RNFR", [&](clsFtpClient& c) { c.RenameFile(old, name); }) == 0;
  if (!back) {
    log("FTP: Putting the old copy " + aside + " back as " + name + " on a new session");
    back = ftpReenter(d, chain) && ftpRun("RNFR", [&](clsFtpClient& c) { c.RenameFile(old, name); }) == 0;
  }
  if (live()) ftpRun("DELE", [&](clsFtpClient& c) { c.DeleteFile(temporary); });
  if (!back) {
    failure.description += "; the old copy is at " + aside;
    log("FTP: The old copy of " + JoinRemote(folder, name) + " is at " + aside);
  }
  ftpQuit();
  return false;
}

void BackupRun::deliverByFtp() {
  SetState& s = m_set;
  BackupItem& item = s.CurrentItem;
  const DestinationInfo d = item.Destinations[static_cast<size_t>(s.CurrentDestination)];
  log("Performing FTP Backup");
  item.ActiveDestination = ActiveDestination {};
  item.ActiveDestination.Type = destFtp;
  item.ActiveDestination.FTPHost = d.FTPHost;
  item.ActiveDestination.FTPUser = d.FTPUser;
  item.ActiveDestination.FTPPass = d.FTPPass;
  item.ActiveDestination.FTPPort = d.FTPPort;
  item.ActiveDestination.FTPFolder = JoinRemote(d.FTPFolder, m_timeStampFolder);
  lngFileSize = 0;
  m_regime = Regime::EndTheRun;
  if (d.FTPHost.empty() || platform::HoldsLineBreakOrNul(d.FTPFolder)) {
    App().LastErrorText = "Invalid FTP destination";
    return;
  }

  m_ftpClient = clsFtpClient::create();
  for (auto signal : {&clsFtpClient::OnConnect, &clsFtpClient::OnSetCurrentDirectory, &clsFtpClient::OnCreateDirectory,
                      &clsFtpClient::OnDeleteFile, &clsFtpClient::OnRenameFile, &clsFtpClient::OnUploadFile,
                      &clsFtpClient::OnQuitSession, &clsFtpClient::OnGetFileSize, &clsFtpClient::OnEnumFiles})
    QObject::connect(m_ftpClient.get(), signal, m_ftpClient.get(), [this](int r) { m_ftpResult = r; });
  QObject::connect(m_ftpClient.get(), &clsFtpClient::OnDataTransferProgress, m_ftpClient.get(),
                   [this](qint64 n) {
                     // Listings move data too; only an upload's bytes are progress.
                     if (m_ftpClient->FtpSessionState() != clsFtpClient::ftpStateUploading) return;
                     status(UploadProgressText(n));
                     m_sink.ShowUploadSpeed(n, lngFileSize);
                   });
  m_ftpClient->SetFtpServer(d.FTPHost);
  if (const long port = std::strtol(d.FTPPort.c_str(), nullptr, 10); port > 0 && port <= 65535)
    m_ftpClient->SetRemotePort(port);
  // The password is sent as it is held: plain in memory.
  if (!d.FTPUser.empty()) {
    m_ftpClient->SetUsername(d.FTPUser);
    m_ftpClient->SetPassword(d.FTPPass);
  }
  m_ftpClient->SetTimeOut(60);
  m_ftpClient->SetSendBufferLenght(8192);

  item.LastFolder = m_timeStampFolder;
  m_ftpSwept.clear();
  m_failures = {};
  for (const FailedFile& f : m_prefailed) recordFailure(f);
  const std::size_t total = m_listCount;
  std::vector<std::string> stampChain;
  if (!m_timeStampFolder.empty()) stampChain.push_back(m_timeStampFolder);
  bool sessionFailed = false;
  startCounts();

  if (item.Compression == compressOneArchive) {
    lngFileSize = std::max<std::int64_t>(0, FileLength(m_archivePath));
    FailedFile failure;
    if (!ftpUploadOne(d, m_archivePath, stampChain, modGeneral::Basename(m_archivePath), m_archivePath, failure,
                      sessionFailed) &&
        !sessionFailed) {
      recordFailure(failure);
    }
    checkCancel();
    if (!sessionFailed && m_failures.empty()) m_sink.ShowCounts(m_listCount, m_listCount, m_listBytes, m_listBytes);
  } else if (item.Compression == compressNone || item.Compression == compressArchivePerFile) {
    const std::string work = m_runFolder + "/ftp";
    // lngFileSize follows each upload for its progress; the version line
    // takes the total stored.
    std::int64_t stored = 0;
    ListReader list(m_finalList);
    if (list.Failed()) fail("Cannot write the file list: " + m_finalList);
    std::string source;
    while (!sessionFailed && list.Next(source)) {
      checkCancel();
      if (source.empty() || source == " ") continue;
      // The remote folder mirrors the source's folder below the stamp.
      auto parts = platform::SplitRoot(source);
      std::vector<std::string> chain = stampChain;
      std::string name = modGeneral::Basename(source);
      if (!parts || platform::HoldsLineBreakOrNul(source)) {
        recordFailure({kErrBadFileName, "Bad file name or number", source});
        countFile(source);
        continue;
      }
      const size_t lastSlash = parts->rest.rfind('/');
      if (lastSlash != std::string::npos) {
        const std::string folder = parts->rest.substr(0, lastSlash);
        for (size_t at = 0, next; at <= folder.size(); at = next + 1) {
          next = folder.find('/', at);
          if (next == std::string::npos) next = folder.size();
          chain.push_back(folder.substr(at, next - at));
        }
      }
      FailedFile failure;
      const std::string delivered = prepareFile(source, work, name, failure, true);
      checkCancel();
      if (delivered.empty()) {
        removePrepared(work);
        recordFailure(failure);
        countFile(source);
        continue;
      }
      const bool ok = ftpUploadOne(d, delivered, chain, name, source, failure, sessionFailed);
      if (ok) stored += std::max<std::int64_t>(0, FileLength(delivered));
      removePrepared(work);
      checkCancel();
      if (ok) m_storedSizes[source] = m_uploadedSize;
      if (!ok && !sessionFailed) recordFailure(failure);
      if (!sessionFailed) countFile(source);
    }
    lngFileSize = stored;
  }
  m_ftpClient.reset();
  if (sessionFailed) return;  // the reason is in LastErrorText
  m_destinationOK = m_failures.empty();
  if (!m_destinationOK) {
    const FailedFile& first = m_failures.front();
    App().LastErrorText = std::to_string(m_failures.size()) + " of " + std::to_string(total) +
                          " files could not be uploaded (first: " + std::to_string(first.number) + " " +
                          first.description + " File: " + first.path + ")";
  } else {
    App().LastErrorText.clear();
  }
}

}  // namespace engine
