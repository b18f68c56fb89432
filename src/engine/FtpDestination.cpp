#include "engine/FtpDestination.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <utility>

#include "platform/FileCopy.h"
#include "platform/FileOps.h"
#include "storage/FtpVersionRemoval.h"
#include "engine/RunLists.h"
#include "foundation/BackupItem.h"
#include "foundation/Paths.h"
#include "foundation/SetFile.h"
#include "foundation/SetText.h"
#include "foundation/VersionLines.h"
#include "ftp/FtpSession.h"
#include "platform/AppError.h"
#include "platform/Checkpoint.h"
#include "platform/PathParts.h"
#include "platform/ReplyReader.h"
#include "platform/SourceStamp.h"
#include "platform/TextUtil.h"

namespace engine {
using platform::fileops::FileLength;
using platform::fileops::kErrBadFileName;

namespace {

constexpr int kConnectAttempts = 4;

// ".quillon-", the program folder's mark and eight hex digits: the mark
// proves to a later run of this program folder, and to no other, that the
// name is its own. (Without a mark, sixteen hex digits no run takes for its
// own.)
std::string HexName(const char* suffix) {
  static std::mt19937_64 rng {std::random_device {}()};
  static const char* const digits = "0123456789abcdef";
  const std::string mark = modGeneral::ProgramMark();
  std::string name = ".quillon-" + mark;
  std::uint64_t v = rng();
  for (size_t i = mark.size(); i < 16; ++i, v >>= 4) name += digits[v & 15];
  return name + suffix;
}

// Where an old copy waits while its replacement is renamed into place: the
// name it came from is part of it, so a later run can tell whether it is
// still needed. A name too long for that gets a bare name (never swept).
std::string OldCopyName(const std::string& name) {
  const std::string bare = HexName(".old");
  return bare.size() + name.size() + 1 <= 255 ? bare.substr(0, bare.size() - 4) + "-" + name + ".old" : bare;
}

// ".quillon-" and 16 hex digits, the first eight this program folder's
// mark: the start of every name the delivery gives a file on a server for
// a while. Only such a name is the sweep's to touch.
bool OursFrom(const std::string& name, const std::string& mark, size_t& rest) {
  static const std::string prefix = ".quillon-";
  if (mark.size() != 8 || name.size() < prefix.size() + 16 || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(prefix.size(), 8, mark) != 0)
    return false;
  for (size_t i = prefix.size(); i < prefix.size() + 16; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
      return false;
  rest = prefix.size() + 16;
  return true;
}

// The port as a destination names it: its number, or "" for the default.
std::string PortText(const std::string& text) {
  const long port = std::strtol(text.c_str(), nullptr, 10);
  return port > 0 && port <= 65535 ? std::to_string(port) : std::string();
}

// A method that ended with no error told is one the server never answered.
std::string ErrorText(const platform::Failure& f) {
  if (!f.failed()) return "no answer";
  return platform::ShownNumber(f.code) + " " + f.what;
}

}  // namespace

FtpDestination::~FtpDestination() { releaseWork(); }

std::string FtpDestination::VersionLine(const BackupItem& item, const platform::DateTime& runStart) const {
  return modGeneral::FtpVersionLine(item, runStart, 0);
}

void FtpDestination::noteError() {
  const platform::Failure f = m_session->Failed({}, {});
  if (f.failed()) m_run.Sink().ShowFtpError(f.code, f.what);
}

std::string FtpDestination::errorText() const { return ErrorText(m_session->Failed({}, {})); }

FailedFile FtpDestination::sessionFailure(const std::string& reportPath, const std::string& prefix) const {
  platform::Failure f = m_session->Failed(reportPath, {});
  f.what = prefix + (m_noAnswer.empty() ? f.what : m_noAnswer);
  return FailedFile::From(f, f.path);
}

platform::Failure FtpDestination::lastFailure(const std::string& path) const {
  if (!m_noAnswer.empty()) return {ftp::FtpSession::kErrNoAnswer, m_noAnswer, path};
  return m_session->Failed(path, {});
}

// Starts a method and waits for its result. A user's Cancel takes the
// cancel exit at once; the first time-out gives up on the method. A session
// that left one command unanswered is out of step and may be dead: every
// further command there would wait the whole limit again, so none is sent.
platform::Failure FtpDestination::run(const std::string& command, const ftp::FtpCall& call) {
  if (!m_noAnswer.empty()) return {ftp::FtpSession::kErrNoAnswer, m_noAnswer, call.Path()};
  const ftp::WaitRules rules {.cancelled = [this] { return !m_ignoreCancel && m_run.Control().Cancelled(); }};
  if (m_session->Run(call, rules) == ftp::WaitEnd::Cancelled) m_run.Stop({});
  if (m_session->Silent()) {
    // A method of several commands names the one left unanswered.
    const std::string verb = m_session->LastCommandVerb();
    const std::string unanswered = verb.empty() || command.rfind(verb, 0) == 0 ? command : verb;
    m_noAnswer = "FTP: no answer from " + m_session->Server().host + " (" + unanswered + ")";
    m_silent = true;
    return {ftp::FtpSession::kErrNoAnswer, m_noAnswer, call.Path()};
  }
  return m_session->Outcome(call.Path());
}

bool FtpDestination::open() const { return m_session->Connected(); }

// Connects and logs in, at most four attempts, each on a new connection and
// each given up by the watchdog. A refused log-in is not retried. False when
// the destination fails (the reason is in m_sessionFailure), also when no
// attempt connected: one dead server fails its own destination, never the run.
bool FtpDestination::connect(const DestinationInfo& d) {
  const std::string host = d.FTPHost;
  std::string cause;  // why the last attempt failed, for the outcome
  platform::Failure met {.code = 0, .what = {}, .path = host};  // and that failure whole
  // How far the attempt came before the server closed: a server that
  // greeted was connected to, and says so.
  enum Reached { Nothing, Greeted, LoggedIn };
  Reached reached = Nothing, closedAt = Nothing;
  // The server connected to sent a reply longer than the client collects.
  bool replyTooLong = false;
  m_session->SetOnStage([&reached](ftp::FtpSession::Stage stage) {
    if (stage == ftp::FtpSession::Stage::LoggingIn) reached = std::max(reached, Greeted);
    if (stage == ftp::FtpSession::Stage::LoggedIn) reached = LoggedIn;
  });
  // The watch writes to this frame: it goes with it, the cancel exit too.
  struct Unwatch {
    ftp::FtpSession& session;
    ~Unwatch() { session.SetOnStage({}); }
  } unwatch {*m_session};
  ftp::ConnectSteps steps {
      .attempts = kConnectAttempts,
      .wait = {.tick = m_run.Deadlines().watchdogTick,
               .watchdogTicks = m_run.Deadlines().watchdogTicks,
               .onTick = [this](int tick) { m_run.Status("FTP: Connecting... (" + std::to_string(tick) + ")"); },
               .cancelOnExpiry = false,
               .cancelled = [this] { return !m_ignoreCancel && m_run.Control().Cancelled(); },
               .idleEnds = false},
      .beforeAttempt =
          [this, &reached] {
            reached = Nothing;
            if (!m_ignoreCancel) m_run.CheckCancel();
          },
      .notStarted =
          [this, &cause, &met, &host](const AppError& e) {
            cause = e.description;
            met = {e.number, e.description, host};
            m_run.Log("FTP: Connection Failed. " + platform::ShownNumber(e.number) + " " + e.description);
            m_run.Sink().ShowFtpError(e.number, e.description);
          },
      .waiting = [this](bool on) { m_run.Sink().FtpConnecting(on); },
      .attemptFailed =
          [this, &host, &cause, &met, &reached, &closedAt, &replyTooLong](bool expired) {
            m_session->Cancel();
            const platform::Failure f = m_session->Failed(host, {});
            met = expired ? platform::Failure {0, "no answer", host} : f;
            closedAt = !expired && (f.code == 10053 || f.code == 10054) ? reached : Nothing;
            replyTooLong = !expired && f.code == 10040;
            cause = expired ? std::string("no answer") : f.what;
            m_run.Log("FTP: Connection Failed. " + (expired ? std::string("0 no answer") : errorText()));
            if (expired) m_run.Sink().ShowFtpError(0, "no answer from " + host);
            else noteError();
          },
  };
  const ftp::ConnectEnd end = m_session->LogIn(steps);
  switch (end) {
    case ftp::ConnectEnd::Connected: return true;
    case ftp::ConnectEnd::Cancelled:
      m_run.Stop({});  // leaves through the run's cancel exit
      break;
    case ftp::ConnectEnd::Refused:
      m_sessionFailure = Told(m_session->Failed(host, {}), "FTP log-in to " + host + " failed: " + errorText());
      m_run.Log(m_sessionFailure.what);
      noteError();
      return false;
    case ftp::ConnectEnd::GaveUp: break;
  }
  // The system's texts end in a full stop; the outcome may list more after it.
  if (!cause.empty() && cause.back() == '.') cause.pop_back();
  if (closedAt != Nothing)
    m_sessionFailure = Told(met, "FTP log-in to " + host + " failed: the server closed the connection " +
                                     (closedAt == LoggedIn ? "after log-in" : "during log-in"));
  else if (replyTooLong)
    m_sessionFailure = Told(met, "The reply of " + host + " is longer than " + platform::ReplyReader::MaxReplyText());
  else
    m_sessionFailure = Told(met, "Could not connect to " + host + (cause.empty() ? std::string() : ": " + cause));
  m_run.Log(m_sessionFailure.what);
  return false;
}

// Lists the current folder with the names that begin with "." (every
// working name here does, and some servers leave such names out of a plain
// listing); a server that refuses that is asked for a plain listing.
bool FtpDestination::listAll() {
  m_listing = m_session->ListAll(
      [this](const std::string& command, const ftp::FtpCall& call) { return !run(command, call).failed(); });
  return m_listing != nullptr;
}

// The size of a file in the current folder: SIZE, or its listing entry
// where the server refuses SIZE; -1 when neither tells.
std::int64_t FtpDestination::remoteSize(const std::string& name) {
  if (!run("SIZE " + name, ftp::FtpCall::Size(name)).failed()) return m_session->RemoteSize();
  if (!m_noAnswer.empty() || !open()) return -1;
  if (!listAll()) return -1;
  for (const clsFtpFile& f : *m_listing)
    if (f.Filename == name && !f.IsDirectory && (f.Permissions.empty() || f.Permissions[0] == '-')) return f.FileSize;
  return -1;
}

// Whether a rename the server confirmed took place: the final name holds a
// file of the upload's size and the working name is gone. Some servers
// answer 250 and leave both names as they were.
bool FtpDestination::landed(const std::string& temporary, const std::string& name, std::int64_t size) {
  auto live = [this] { return m_noAnswer.empty() && open(); };
  if (!run("SIZE " + name, ftp::FtpCall::Size(name)).failed()) {
    if (m_session->RemoteSize() != size) return false;
    // Refused: the working name holds nothing any more.
    return run("SIZE " + temporary, ftp::FtpCall::Size(temporary)).failed() && live();
  }
  if (!live()) return false;
  if (!listAll()) return false;
  bool atName = false;
  for (const clsFtpFile& f : *m_listing) {
    if (f.Filename == temporary) return false;
    if (f.Filename == name && !f.IsDirectory && f.FileSize == size) atName = true;
  }
  return atName;
}

// Removes what an earlier run left in the current folder: uploads never
// renamed into place, and old copies whose name holds a file again; an old
// copy whose name is free goes back to it. Once per folder and run; a
// failure here fails nothing.
void FtpDestination::sweep(const std::string& folder) {
  if (!m_swept.insert(folder).second) return;
  if (!listAll()) {
    // Cut at its bound or refused: the leftovers stay, and the outcome says so.
    const std::string text = "FTP: What earlier runs left in " + folder +
                             " was not looked at: its listing could not be read (" + errorText() + ")";
    m_run.Log(text);
    m_run.NoteCopyError(text + "\r\n\r\n");
    return;
  }
  // Only the program's own names are kept from the listing, with whether
  // the name an old copy came from is there: a large folder is not copied.
  struct Leftover {
    std::string name, tail;
    bool original = false;  // an old copy whose name holds something again
  };
  std::vector<Leftover> ours;
  std::map<std::string, std::vector<size_t>> originals;
  const std::string mark = modGeneral::ProgramMark();
  for (const clsFtpFile& f : *m_listing) {
    size_t rest = 0;
    if (f.IsDirectory || f.Filename.find('/') != std::string::npos || !OursFrom(f.Filename, mark, rest)) continue;
    std::string tail = f.Filename.substr(rest);
    if (tail == ".tmp") {
      ours.push_back({f.Filename, tail});
    } else if (tail.size() > 5 && tail[0] == '-' && tail.compare(tail.size() - 4, 4, ".old") == 0) {
      originals[tail.substr(1, tail.size() - 5)].push_back(ours.size());
      ours.push_back({f.Filename, tail});
    }
  }
  for (const clsFtpFile& f : *m_listing)
    if (const auto it = originals.find(f.Filename); it != originals.end())
      for (size_t i : it->second) ours[i].original = true;
  for (const Leftover& f : ours) {
    if (f.tail == ".tmp") {
      m_run.Log("FTP: Removing the unfinished upload " + platform::JoinPath(folder, f.name));
      run("DELE", ftp::FtpCall::Dele(f.name));
    } else {
      const std::string name = f.tail.substr(1, f.tail.size() - 5);
      if (f.original) {
        m_run.Log("FTP: Removing the old copy " + platform::JoinPath(folder, f.name));
        run("DELE", ftp::FtpCall::Dele(f.name));
      } else {
        m_run.Log("FTP: Putting the old copy " + platform::JoinPath(folder, f.name) + " back as " + name);
        run("RNFR", ftp::FtpCall::Rename(f.name, name));
      }
    }
    if (!m_noAnswer.empty() || !open()) return;
  }
}

// A new session in the folder of an upload, for putting an old copy back.
bool FtpDestination::reenter(const DestinationInfo& d, const std::vector<std::string>& chain) {
  quit();
  m_noAnswer.clear();
  if (!connect(d)) return false;
  if (!d.FTPFolder.empty() &&
      run("CWD " + d.FTPFolder, ftp::FtpCall::Cwd(d.FTPFolder)).failed())
    return false;
  for (const std::string& part : chain)
    if (run("CWD " + part, ftp::FtpCall::Cwd(part)).failed()) return false;
  return true;
}

void FtpDestination::quit() {
  if (m_noAnswer.empty() && !m_session->Busy() && open())
    run("QUIT", ftp::FtpCall::Quit());
  m_session->Close();
}

// One session: log in, enter the destination folder and the folder chain
// (each part made when missing), store under a temporary name and rename it
// over the target. Fills `failure` and answers false when the file was not
// delivered; throws the cancel exit. `sessionFailed` tells that the
// destination as a whole fails (connection or log-in).
bool FtpDestination::uploadOne(const DestinationInfo& d, const std::string& local,
                               const std::vector<std::string>& chain, const std::string& name,
                               const std::string& reportPath, FailedFile& failure, bool& sessionFailed) {
  m_silent = false;
  bool ok = storeOne(d, local, chain, name, reportPath, failure, sessionFailed);
  // A file that changed while it was sent is sent once more, as it is now;
  // a second change is its own failure, never the server's.
  if (!ok && !sessionFailed && !m_silent && !failure.unreadable.empty() && local == reportPath) {
    m_run.Log("FTP: " + local + " changed while it was read; uploading it again");
    ok = storeOne(d, local, chain, name, reportPath, failure, sessionFailed);
  }
  // A server that left a command unanswered is taken for dead, as one that
  // cannot be logged in to: the next file would only wait again.
  if (!ok && !sessionFailed && m_silent) {
    sessionFailed = true;
    m_sessionFailure = failure.Whole(failure.description + " File: " + failure.path);
    m_run.Log(m_sessionFailure.what);
  }
  return ok;
}

bool FtpDestination::storeOne(const DestinationInfo& d, const std::string& local, const std::vector<std::string>& chain,
                              const std::string& name, const std::string& reportPath, FailedFile& failure,
                              bool& sessionFailed) {
  sessionFailed = false;
  m_noAnswer.clear();
  auto refused = [&](const std::string& prefix = "") {
    noteError();
    failure = sessionFailure(reportPath, prefix);
    quit();
    return false;
  };
  if (!enterChain(d, chain, reportPath, failure, sessionFailed)) return false;
  // A working folder this delivery made holds nothing an earlier run left.
  if (m_work.empty() || chain.empty() || chain.front() != m_work) {
    std::string folder = d.FTPFolder;
    for (const std::string& part : chain) folder = platform::JoinPath(folder, part);
    sweep(folder);
    m_run.CheckCancel();
    if (!m_noAnswer.empty() || !open()) return refused();
  }
  const std::string temporary = HexName(".tmp");
  // The window names the user's file (or the archive), never the working copy.
  m_run.Status("FTP: Uploading " + (reportPath == local ? modGeneral::Basename(local) : reportPath) + "...");
  m_run.Log("FTP: Uploading " + local);
  m_uploadTotal = std::max<std::int64_t>(0, FileLength(local));
  m_run.State().SetUpload(0, m_uploadTotal);
  if (run("STOR " + name, ftp::FtpCall::Stor(local, temporary)).failed()) {
    // Taken before the clean-up's command replaces the session's last failure.
    if (m_noAnswer.empty() && m_session->SourceChanged()) {
      failure = FailedFile::From(platform::fileops::ChangedWhileRead(reportPath), reportPath);
    } else {
      noteError();
      failure = sessionFailure(reportPath);
    }
    if (open()) run("DELE", ftp::FtpCall::Dele(temporary));
    quit();
    return false;
  }
  // A confirmed upload may still be short: only a file of the size sent
  // (the local file's at open, which held still while it was read) may
  // replace the old copy.
  const std::int64_t localSize = m_session->Sent();
  const std::int64_t serverSize = remoteSize(temporary);
  m_uploadedSize = serverSize;
  if (serverSize != localSize) {
    const std::string why = !m_noAnswer.empty() ? m_noAnswer
                            : serverSize < 0    ? "The FTP server did not tell the size of the uploaded file"
                                                : "The FTP server stored " + std::to_string(serverSize) + " of " +
                                                   std::to_string(localSize) + " bytes";
    if (open())
      run("DELE", ftp::FtpCall::Dele(temporary));
    failure = {0, why, reportPath};
    quit();
    return false;
  }
  if (!run("RNFR", ftp::FtpCall::Rename(temporary, name)).failed()) {
    if (landed(temporary, name, localSize)) {
      noteStored();
      quit();
      return true;
    }
    const std::string unrenamed = unlanded(temporary, name);
    m_run.Sink().ShowFtpError(0, unrenamed);
    failure = {0, m_noAnswer.empty() ? unrenamed : m_noAnswer, reportPath};
    if (m_noAnswer.empty() && open())
      run("DELE", ftp::FtpCall::Dele(temporary));
    quit();
    return false;
  }
  if (!m_noAnswer.empty()) return refused();
  // The server will not rename over an existing file: move the old copy
  // aside first, and put it back when the new one cannot take its place.
  const platform::Failure refusedRename = m_session->Failed(reportPath, {});
  const std::string old = OldCopyName(name);
  auto live = [this] { return open(); };
  const bool told = refusedRename.failed();
  failure = {refusedRename.code,
             told ? "The FTP server refused to rename " + temporary + " to " + name + ": " + ErrorText(refusedRename)
                  : "no answer to the rename of " + temporary + " to " + name,
             reportPath};
  if (run("RNFR", ftp::FtpCall::Rename(name, old)).failed()) {
    if (!m_noAnswer.empty()) failure.description = m_noAnswer;
    m_run.Sink().ShowFtpError(refusedRename.code, refusedRename.what);
    if (live()) run("DELE", ftp::FtpCall::Dele(temporary));
    quit();
    return false;
  }
  const bool renamed = !run("RNFR", ftp::FtpCall::Rename(temporary, name)).failed();
  if (renamed && landed(temporary, name, localSize)) {
    noteStored();
    run("DELE", ftp::FtpCall::Dele(old));
    quit();
    return true;
  }
  if (renamed) failure = {0, m_noAnswer.empty() ? unlanded(temporary, name) : m_noAnswer, reportPath};
  else if (!m_noAnswer.empty()) failure.description = m_noAnswer;
  m_run.Sink().ShowFtpError(refusedRename.code, refusedRename.what);
  // The old copy has no name but the one set aside: it goes back, on a new
  // session when this one is gone or out of step.
  std::string folder = d.FTPFolder;
  for (const std::string& part : chain) folder = platform::JoinPath(folder, part);
  const std::string aside = platform::JoinPath(folder, old);
  bool back = live() && m_noAnswer.empty() && !run("RNFR", ftp::FtpCall::Rename(old, name)).failed();
  if (!back) {
    m_run.Log("FTP: Putting the old copy " + aside + " back as " + name + " on a new session");
    back = reenter(d, chain) && !run("RNFR", ftp::FtpCall::Rename(old, name)).failed();
  }
  if (live()) run("DELE", ftp::FtpCall::Dele(temporary));
  if (!back) {
    failure.description += "; the old copy is at " + aside;
    m_run.Log("FTP: The old copy of " + platform::JoinPath(folder, name) + " is at " + aside);
  }
  quit();
  return false;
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
    if (!ok && !sessionFailed && m_silent) {
      sessionFailed = true;
      m_sessionFailure = failure.Whole(failure.description + " File: " + failure.path);
      m_run.Log(m_sessionFailure.what);
    }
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

// Logs in and enters the destination folder and the chain, making each
// part that is missing. False, with the session closed, when the log-in or
// the destination folder fails (sessionFailed) or a part of the chain
// cannot be entered (failure).
bool FtpDestination::enterChain(const DestinationInfo& d, const std::vector<std::string>& chain,
                                const std::string& reportPath, FailedFile& failure, bool& sessionFailed) {
  sessionFailed = false;
  m_noAnswer.clear();
  if (!connect(d)) {
    sessionFailed = true;
    return false;
  }
  if (!d.FTPFolder.empty() &&
      run("CWD " + d.FTPFolder, ftp::FtpCall::Cwd(d.FTPFolder)).failed()) {
    m_sessionFailure = Told(lastFailure(d.FTPFolder), "Could not enter the FTP folder " + d.FTPFolder + ": " +
                                                          (m_noAnswer.empty() ? errorText() : m_noAnswer));
    noteError();
    sessionFailed = true;
    quit();
    return false;
  }
  for (size_t i = 0; i < chain.size(); ++i) {
    const std::string& part = chain[i];
    // The working folder was made before the first upload; below it every
    // folder is this delivery's, and one that exists already (made for an
    // earlier file) refuses MKD. Without a working folder the files go
    // straight into the destination's folder, as it stands.
    if (i > 0 || m_work.empty() || part != m_work) run("MKD " + part, ftp::FtpCall::Mkd(part));
    m_run.CheckCancel();
    if (run("CWD " + part, ftp::FtpCall::Cwd(part)).failed()) {
      noteError();
      failure = sessionFailure(reportPath);
      quit();
      return false;
    }
  }
  return true;
}

// One session that enters the destination folder and the chain, making
// each part that is missing.
bool FtpDestination::makeFolder(const DestinationInfo& d, const std::vector<std::string>& chain,
                                const std::string& reportPath, FailedFile& failure, bool& sessionFailed) {
  if (!enterChain(d, chain, reportPath, failure, sessionFailed)) return false;
  quit();
  return true;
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

  {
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
  }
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
  m_session->Renew();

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

  // The archive is named as the destination holds it, never by its working
  // copy; its failure is the destination's one delivery failing.
  platform::Failure archiveFailure;
  // A server that could not be logged in to, went silent or dropped the
  // connection is not called again: what it holds is left for it (and for
  // the record, at the next run).
  auto reachable = [&] {
    return !sessionFailed && m_noAnswer.empty() &&
           std::none_of(m_failures.begin(), m_failures.end(),
                        [](const FailedFile& f) { return f.number == 10053 || f.number == 10054; });
  };
  try {
  if (item.Compression == compressOneArchive) {
    const std::int64_t fileSize = std::max<std::int64_t>(0, FileLength(files.archivePath));
    m_run.SetUploadWhole(fileSize);
    m_run.SetStoredSize(fileSize);
    startCounts(1, fileSize);
    m_countsFor = fileSize;
    const std::string name = modGeneral::Basename(files.archivePath);
    const std::string shown = platform::JoinPath(item.ActiveDestination.FTPFolder, name);
    FailedFile failure;
    if (!uploadOne(d, files.archivePath, stampChain, name, shown, failure, sessionFailed) && !sessionFailed) {
      recordFailure(failure);
      archiveFailure = failure.Whole("The archive " + shown + " could not be uploaded: " +
                                     (failure.number != 0 ? platform::ShownNumber(failure.number) + " " : std::string()) +
                                     failure.description);
    }
    m_run.CheckCancel();
    if (!sessionFailed && m_failures.empty()) countFile(fileSize);
  } else if (item.Compression == compressNone || item.Compression == compressArchivePerFile) {
    // The file size follows each upload for its progress; the version line
    // takes the total stored.
    std::int64_t stored = 0;
    const std::string work = files.runFolder + "/ftp";
    startCounts(files.listCount, files.listBytes);
    const platform::Failure unread = deliverEachFile(
        {.workFolder = work,
         .forUpload = true,
         .folder =
             [&](const std::string& source) {
               deliverFolder(d, source, stampChain, work, stored, sessionFailed);
               return !sessionFailed;
             },
         .placeAhead = {}},
        [&](const PreparedFile& f, FailedFile& failure) {
          // The remote folder mirrors the source's folder below the stamp.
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
        });
    if (unread.failed()) {
      if (reachable()) removeWork(d);
      m_session.reset();
      return Delivery::Failed(unread);
    }
    m_run.SetStoredSize(stored);
  }
  } catch (...) {
    // A Cancel (or a failure that ends the run) takes the working folder
    // away with it while the server still answers; its own commands are not
    // cancelled, and what they leave the next run removes.
    if (m_run.Control().Cancelled() && reachable() && !m_work.empty()) {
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
  if ((!delivered || !named) && reachable()) removeWork(d);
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

namespace {

// The working folder's lock, beside the program folder's version lists:
// held while a delivery fills it, so that another program sharing the
// program folder never sweeps it meanwhile.
std::string WorkLockPath(const std::string& work) { return modGeneral::DataFolder() + "/versions/ftp-work-" + work; }

bool ListedAsLink(const clsFtpFile& f) {
  return !f.FilePath.empty() || (!f.Permissions.empty() && f.Permissions[0] == 'l');
}

bool ListedAsFolder(const clsFtpFile& f) { return f.IsDirectory && !ListedAsLink(f); }

}  // namespace

// A file stored whole under its final name in the working folder.
void FtpDestination::noteStored() { platform::Checkpoint("ftp-stored"); }

// Why a rename the server confirmed did not land: the working name still
// holds the upload, or the server put it under another name (some servers
// change names they will not store, such as one that begins with a blank).
std::string FtpDestination::unlanded(const std::string& temporary, const std::string& name) {
  bool stays = true;
  if (m_noAnswer.empty() && open() && listAll()) {
    stays = false;
    for (const clsFtpFile& f : *m_listing) stays = stays || f.Filename == temporary;
  }
  if (stays) return "The FTP server confirmed the rename of " + temporary + " to " + name + " but did not do it";
  return "The FTP server stored " + name + " under another name: it lists no file " + name + " of the length sent";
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

// On a new session: enters the destination's folder and names it as the
// server does (`top`, an absolute path). False, with the reason in
// m_sessionFailure, when the destination fails.
bool FtpDestination::enterTop(const DestinationInfo& d, std::string& top) {
  m_noAnswer.clear();
  if (!connect(d)) return false;
  auto fail = [&](platform::Failure why) {
    m_sessionFailure = std::move(why);
    m_run.Log(m_sessionFailure.what);
    noteError();
    quit();
    return false;
  };
  const auto said = [this] { return m_noAnswer.empty() ? errorText() : m_noAnswer; };
  if (!d.FTPFolder.empty() && run("CWD " + d.FTPFolder, ftp::FtpCall::Cwd(d.FTPFolder)).failed())
    return fail(Told(lastFailure(d.FTPFolder), "Could not enter the FTP folder " + d.FTPFolder + ": " + said()));
  if (run("PWD", ftp::FtpCall::Pwd()).failed())
    return fail(Told(lastFailure(d.FTPFolder), "The FTP server did not name the folder " + d.FTPFolder + ": " + said()));
  top = m_session->Directory();
  if (top.empty() || top[0] != '/' || platform::HoldsLineBreakOrNul(top))
    return fail({0, "The FTP server named the folder " + d.FTPFolder + " in a form this program cannot use", d.FTPFolder});
  if (!listAll()) return fail(Told(lastFailure(top), "FTP: The listing of " + top + " could not be read (" + said() + ")"));
  return true;
}

// Before anything is stored: removes the working folders earlier
// deliveries of this program folder left in the destination's folder, and
// decides where this one goes. A folder that has the version's name
// already is written into by no one: unless the set's line and list prove
// it this set's own version of the same time stamp (which the new one
// replaces once whole), the destination fails and nothing is written. The
// working folder is made last, under a name the program folder's mark
// proves its own.
bool FtpDestination::openVersion(const DestinationInfo& d, const std::string& version) {
  std::string top;
  if (!enterTop(d, top)) return false;
  bool stands = false, asFolder = false;
  std::set<std::string> names;
  for (const clsFtpFile& f : *m_listing) {
    names.insert(f.Filename);
    if (f.Filename == version) stands = true, asFolder = ListedAsFolder(f);
  }
  sweepWorking(top);
  if (!m_noAnswer.empty() || !open()) {
    m_sessionFailure = Told(lastFailure(top), m_noAnswer.empty() ? "FTP: the server closed the connection" : m_noAnswer);
    return false;
  }
  if (stands && !(asFolder && ownVersion(d, top, version))) {
    m_sessionFailure = {0, StandingFolderText(version, top + " on " + d.FTPHost), platform::JoinPath(top, version)};
    m_run.Log(m_sessionFailure.what);
    quit();
    return false;
  }
  if (stands) m_run.Log("FTP: This set's own version " + platform::JoinPath(top, version) +
                        " is replaced once the new one is whole");
  static std::mt19937 rng {std::random_device {}()};
  static const char* const chars = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string work;
  for (int attempt = 0; attempt < 8 && (work.empty() || names.count(work)); ++attempt) {
    work = modGeneral::OwnWorkingPrefix(modGeneral::kDeliveryPrefix);
    for (int i = 0; i < 6; ++i) work += chars[std::uniform_int_distribution<int>(0, 35)(rng)];
  }
  m_workLockPath = WorkLockPath(work);
  m_workLock = modGeneral::LockDeliveryRecord(m_workLockPath);
  if (m_workLock < 0) m_run.Log("FTP: Could not lock the working folder " + work + " for this delivery");
  if (run("MKD " + work, ftp::FtpCall::Mkd(work)).failed()) {
    m_sessionFailure = Told(lastFailure(platform::JoinPath(top, work)),
                            "Could not make the working folder " + platform::JoinPath(top, work) + " on " +
                                d.FTPHost + ": " + (m_noAnswer.empty() ? errorText() : m_noAnswer));
    m_run.Log(m_sessionFailure.what);
    noteError();
    releaseWork();
    quit();
    return false;
  }
  m_work = work;
  platform::Checkpoint("ftp-working");
  m_run.Log("FTP: Uploading into the working folder " + platform::JoinPath(top, work));
  quit();
  return true;
}

// Whether the folder `version` that stands in `top` is this set's own
// version: a line of the set names it on this server, and the version's
// list tells what it wrote (the proof its replacement removes it by).
bool FtpDestination::ownVersion(const DestinationInfo& d, const std::string& top, const std::string& version) {
  // The line names the folder as the destination was set (a folder below
  // the log-in folder perhaps) or as the server names it.
  const std::string named = CollapseSlashes(platform::JoinPath(top, version));
  const std::string set = CollapseSlashes(platform::JoinPath(d.FTPFolder, version));
  for (const std::string& text : m_run.Set().globalVersions) {
    if (text.find('|') == std::string::npos) continue;
    const modGeneral::VersionLine line = modGeneral::ParseVersionLine(text);
    const std::string folder = CollapseSlashes(line.folder);
    if (!line.IsFtp() || line.host != d.FTPHost || PortText(line.port) != PortText(d.FTPPort) ||
        (folder != named && folder != set))
      continue;
    VersionWrote wrote;
    if (!WhatVersionWrote(text, folder, wrote).empty()) return false;
    m_ownLine = text;
    m_ownWrote = std::move(wrote);
    return true;
  }
  return false;
}

// Removes the working folders of this program folder's earlier deliveries
// that the last listing of `top` shows as folders, with all they hold; a
// working folder a delivery still fills (its lock held) stays, and so does
// every other name. A failure here fails nothing.
void FtpDestination::sweepWorking(const std::string& top) {
  std::vector<std::string> leftovers;
  for (const clsFtpFile& f : *m_listing)
    if (ListedAsFolder(f) && modGeneral::IsOwnWorkingName(f.Filename, modGeneral::kDeliveryPrefix))
      leftovers.push_back(f.Filename);
  for (const std::string& name : leftovers) {
    const std::string lockPath = WorkLockPath(name);
    const int lock = modGeneral::LockDeliveryRecord(lockPath);
    if (lock < 0) continue;
    const std::string path = platform::JoinPath(top, name);
    m_run.Log("FTP: Removing the working folder of a delivery that did not end: " + path);
    const bool removed = removeTree(path, 0) && !run("CWD " + top, ftp::FtpCall::Cwd(top)).failed() &&
                         !run("RMD " + name, ftp::FtpCall::Rmd(name)).failed();
    modGeneral::UnlockDeliveryRecord(lock);
    modGeneral::RemoveDeliveryRecord(lockPath);
    if (!removed) {
      m_run.Log("FTP: Could not remove all of " + path + " (" + (m_noAnswer.empty() ? errorText() : m_noAnswer) +
                "); it is taken up again at the next run");
      if (!m_noAnswer.empty() || !open()) return;
    }
  }
  if (!leftovers.empty()) run("CWD " + top, ftp::FtpCall::Cwd(top));
}

// Empties the folder `path` (absolute) of a working folder: each file and
// link deleted, each folder emptied and removed. A folder is entered only
// where its parent's listing shows it as a folder, and only where the
// server then names it by the path it was entered by (a server that
// follows a link it lists as a folder names where the link leads).
bool FtpDestination::removeTree(const std::string& path, int depth) {
  if (depth > 64) return false;
  if (run("CWD " + path, ftp::FtpCall::Cwd(path)).failed() || run("PWD", ftp::FtpCall::Pwd()).failed() ||
      m_session->Directory() != path || !listAll())
    return false;
  std::vector<std::string> files, folders;
  for (const clsFtpFile& f : *m_listing) {
    if (f.Filename == "." || f.Filename == ".." || f.Filename.empty() ||
        f.Filename.find('/') != std::string::npos)
      continue;
    (ListedAsFolder(f) ? folders : files).push_back(f.Filename);
  }
  for (const std::string& name : files)
    if (run("DELE " + name, ftp::FtpCall::Dele(name)).failed()) return false;
  for (const std::string& name : folders) {
    const std::string below = platform::JoinPath(path, name);
    if (!removeTree(below, depth + 1) || run("CWD " + path, ftp::FtpCall::Cwd(path)).failed() ||
        run("RMD " + name, ftp::FtpCall::Rmd(name)).failed())
      return false;
  }
  return true;
}

// Every file stored and checked: the working folder takes the version's
// name. The set's own version of the same time stamp goes aside under a
// recorded removal name first and is removed there by its proof once the
// new one has the name (a kill meanwhile leaves that removal to the next
// rotation). A folder that took the version's name meanwhile is not this
// delivery's: it stays, and the destination fails. False, with the reason
// in m_sessionFailure, when the version has no name.
bool FtpDestination::finishVersion(const DestinationInfo& d, const std::string& version) {
  std::string top;
  if (!enterTop(d, top)) return false;
  // The failure met at `why.path`, or the server's silence there.
  auto fail = [&](platform::Failure why) {
    m_sessionFailure = m_noAnswer.empty() ? std::move(why) : lastFailure(why.path);
    m_run.Log(m_sessionFailure.what);
    return false;
  };
  auto listed = [&](const std::string& name, bool& asFolder) {
    for (const clsFtpFile& f : *m_listing)
      if (f.Filename == name) {
        asFolder = ListedAsFolder(f);
        return true;
      }
    return false;
  };
  bool asFolder = false, workAsFolder = false;
  if (!listed(m_work, workAsFolder) || !workAsFolder)
    return fail({0, "The working folder " + platform::JoinPath(top, m_work) + " on " + d.FTPHost + " is gone",
                 platform::JoinPath(top, m_work)});
  std::string aside;
  if (listed(version, asFolder)) {
    if (m_ownLine.empty() || !asFolder)
      return fail({0, StandingFolderText(version, top + " on " + d.FTPHost), platform::JoinPath(top, version)});
    for (int attempt = 0; attempt < 8 && (aside.empty() || listed(aside, asFolder)); ++attempt)
      aside = FtpRemovalName();
    // Recorded beside the version's folder as its line names it, where the
    // rotation of the line looks for it.
    const std::string lineFolder = CollapseSlashes(modGeneral::ParseVersionLine(m_ownLine).folder);
    const size_t slash = lineFolder.rfind('/');
    const std::string recorded = slash == std::string::npos ? aside
                                 : slash == 0                ? "/" + aside
                                                             : lineFolder.substr(0, slash) + "/" + aside;
    if (platform::Failure unrecorded = modGeneral::WriteRemovalRecord(m_ownLine, recorded); unrecorded.failed())
      return fail(Told(std::move(unrecorded), "Could not record the removal of the version " +
                                                  platform::JoinPath(top, version) + " this run replaces"));
    const bool moved = !run("RNFR " + version, ftp::FtpCall::Rename(version, aside)).failed();
    const platform::Failure refusal = m_session->Failed(platform::JoinPath(top, version), {});
    const bool there = m_noAnswer.empty() && listAll() && listed(aside, asFolder) && !listed(version, asFolder);
    if (!moved || !there) {
      if (!there) modGeneral::RemoveRemovalRecord(m_ownLine);
      return fail(moved ? platform::Failure {0,
                                             "The FTP server confirmed the rename of the folder " + version + " to " +
                                                 aside + " but did not do it",
                                             refusal.path}
                        : Told(refusal, "The FTP server refused to rename the folder " + version + " to " + aside +
                                            ": " + ErrorText(refusal)));
    }
    platform::Checkpoint("ftp-aside");
  }
  // The old version goes back to its name where the new one cannot take it.
  auto putBack = [&] {
    if (aside.empty() || !m_noAnswer.empty() || !open()) return;
    if (!run("RNFR " + aside, ftp::FtpCall::Rename(aside, version)).failed())
      modGeneral::RemoveRemovalRecord(m_ownLine);
  };
  const std::string from = platform::JoinPath(top, m_work);
  if (run("RNFR " + m_work, ftp::FtpCall::Rename(m_work, version)).failed()) {
    const platform::Failure refusal = m_session->Failed(from, {});
    putBack();
    return fail(
        Told(refusal, "The FTP server refused to rename the folder " + from + " to " + version + ": " + ErrorText(refusal)));
  }
  if (!m_noAnswer.empty() || !listAll() || !listed(version, asFolder) || !asFolder ||
      listed(m_work, workAsFolder)) {
    const bool workStays = m_noAnswer.empty() && m_listing && listed(m_work, workAsFolder);
    if (workStays && !listed(version, asFolder)) putBack();
    return fail({0, "The FTP server confirmed the rename of the folder " + from + " to " + version + " but did not do it",
                 from});
  }
  platform::Checkpoint("ftp-renamed");
  m_run.Log("FTP: The working folder " + from + " is now the version " + platform::JoinPath(top, version));
  m_work.clear();
  quit();
  if (!aside.empty()) {
    FtpVersionRemover remover(m_run.Set().CurrentItem, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           m_run.Deadlines().answerLimit));
    if (remover.RemoveAside(m_ownLine, m_ownWrote) != FtpVersionRemover::Outcome::Removed) {
      modGeneral::RemoveRemovalRecord(m_ownLine);
      const std::string text = "FTP: The version " + platform::JoinPath(top, version) +
                               " this run replaced was not all removed; what stays is at " +
                               platform::JoinPath(top, aside);
      m_run.Log(text);
      m_run.NoteCopyError(text + "\r\n\r\n");
    }
  }
  return true;
}

// A delivery that did not end in a version: its working folder goes with
// all it holds, on a new session; what the server keeps the next run
// removes.
void FtpDestination::removeWork(const DestinationInfo& d) {
  if (m_work.empty() || (m_run.Control().Cancelled() && !m_ignoreCancel)) return;
  // The delivery's own failure is what the run is told.
  const platform::Failure failure = m_sessionFailure;
  m_noAnswer.clear();
  m_silent = false;
  try {
    std::string top;
    if (enterTop(d, top)) {
      bool listedAsFolder = false;
      for (const clsFtpFile& f : *m_listing) listedAsFolder = listedAsFolder || (f.Filename == m_work && ListedAsFolder(f));
      const std::string path = platform::JoinPath(top, m_work);
      if (listedAsFolder && removeTree(path, 0) && !run("CWD " + top, ftp::FtpCall::Cwd(top)).failed() &&
          !run("RMD " + m_work, ftp::FtpCall::Rmd(m_work)).failed())
        m_run.Log("FTP: Removed the working folder of the failed delivery " + path);
      else
        m_run.Log("FTP: The working folder " + path + " of the failed delivery is removed at the next run");
    }
  } catch (const AppError&) {
    // What stays the next run removes; the delivery has failed already.
  }
  quit();
  m_sessionFailure = failure;
}

void FtpDestination::releaseWork() {
  if (m_workLock < 0) return;
  // A working folder that stays keeps no lock: the next run takes it up.
  modGeneral::RemoveDeliveryRecord(m_workLockPath);
  modGeneral::UnlockDeliveryRecord(m_workLock);
  m_workLock = -1;
}

}  // namespace engine
