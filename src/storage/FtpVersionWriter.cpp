#include "storage/FtpVersionWriter.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdint>
#include <map>
#include <random>
#include <utility>

#include "foundation/Paths.h"
#include "foundation/SetFile.h"
#include "foundation/SetText.h"
#include "foundation/VersionLines.h"
#include "foundation/modLanguages.h"
#include "ftp/FtpSession.h"
#include "platform/AppError.h"
#include "platform/Checkpoint.h"
#include "platform/FileCopy.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "platform/ReplyReader.h"
#include "platform/SourceStamp.h"

// The FTP writer's upload: the session's log-in and commands, and each
// file stored under a temporary name and renamed over the old copy, with
// what earlier uploads left in the folder swept first.

namespace storage {
using platform::fileops::FileLength;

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

}  // namespace

bool IsUploadWorkingName(const std::string& name) {
  size_t rest = 0;
  if (!OursFrom(name, modGeneral::ProgramMark(), rest)) return false;
  const std::string tail = name.substr(rest);
  return tail == ".tmp" || (tail.size() > 5 && tail[0] == '-' && tail.compare(tail.size() - 4, 4, ".old") == 0);
}

FtpVersionWriter::FtpVersionWriter(const DestinationInfo& d, std::string version, WritingRun& run)
    : m_run(run), m_d(d), m_version(std::move(version)) {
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
  // A listing belongs to the session that read it: none is believed across sessions.
  m_listing = nullptr;
  m_session = std::make_unique<ftp::FtpSession>(std::move(peer));
  m_session->SetProgress([this](std::int64_t n) {
    // Listings move data too; only an upload's bytes are progress.
    if (!m_session->Uploading()) return;
    m_run.Uploaded(n, m_uploadTotal);
  });
  // Pause holds an upload between its blocks, on its open session: the
  // other commands of a session are short and go on to the next block.
  m_session->SetHold([this] { return m_run.Paused(); });
  m_session->SetNotifier([this](const std::string& text) { m_run.ServerNotice(text); });
  m_session->Renew();
}

FtpVersionWriter::~FtpVersionWriter() { releaseWork(); }

namespace {

// A step that did not end as it should always answers a failure: one the
// session told nothing of is the server's silence.
platform::Failure Unended(const FailedFile& failure) {
  platform::Failure f = failure.Whole(failure.description);
  if (!f.failed()) f.what = "no answer";
  return f;
}

}  // namespace

platform::Failure FtpVersionWriter::Open() {
  if (m_version.empty() || openVersion(m_d, m_version)) return {};
  return m_sessionFailure;
}

platform::Failure FtpVersionWriter::Put(const PutFile& file, std::int64_t& stored) {
  FailedFile failure;
  std::string rel;
  for (const std::string& part : file.folders) rel += part + "/";
  m_names.AddFile(rel + file.name);
  const bool ok = uploadOne(m_d, file.local, chainOf(file.folders), file.name, file.shown, failure);
  stored = m_uploadedSize;
  if (ok) return {};
  return m_lost ? m_sessionFailure : Unended(failure);
}

platform::Failure FtpVersionWriter::PutFolder(const std::vector<std::string>& folders, const std::string& shown) {
  m_silent = false;
  FailedFile failure;
  std::string rel;
  for (const std::string& part : folders) rel += (rel.empty() ? "" : "/") + part;
  m_names.AddFolder(rel);
  const bool ok = makeFolder(m_d, chainOf(folders), shown, failure);
  if (ok) return {};
  endIfSilent(failure);
  return m_lost ? m_sessionFailure : Unended(failure);
}

platform::Failure FtpVersionWriter::Commit() {
  if (m_work.empty() || finishVersion(m_d, m_version)) return {};
  return m_sessionFailure;
}

void FtpVersionWriter::Abandon() { removeWork(m_d); }

void FtpVersionWriter::AbandonCancelled() {
  if (m_work.empty()) return;
  m_ignoreCancel = true;
  m_run.Log("FTP: Removing what the cancelled delivery uploaded");
  removeWork(m_d);
  m_ignoreCancel = false;
}

std::vector<std::string> FtpVersionWriter::chainOf(const std::vector<std::string>& folders) const {
  std::vector<std::string> chain;
  if (!m_work.empty()) chain.push_back(m_work);
  chain.insert(chain.end(), folders.begin(), folders.end());
  return chain;
}

// A method that ended with no error told is one the server never answered.
std::string FtpVersionWriter::errorText(const platform::Failure& f) {
  if (!f.failed()) return "no answer";
  return platform::ShownNumber(f.code) + " " + f.what;
}

std::string FtpVersionWriter::errorText() const { return errorText(m_session->Failed({}, {})); }

void FtpVersionWriter::noteError() {
  const platform::Failure f = m_session->Failed({}, {});
  if (f.failed()) m_run.ServerError(f.code, f.what);
}

FailedFile FtpVersionWriter::sessionFailure(const std::string& reportPath, const std::string& prefix) const {
  platform::Failure f = m_session->Failed(reportPath, {});
  f.what = prefix + (m_noAnswer.empty() ? f.what : m_noAnswer);
  return FailedFile::From(f, f.path);
}

platform::Failure FtpVersionWriter::lastFailure(const std::string& path) const {
  if (!m_noAnswer.empty()) return {ftp::FtpSession::kErrNoAnswer, m_noAnswer, path};
  return m_session->Failed(path, {});
}

// Starts a method and waits for its result. A user's Cancel takes the
// cancel exit at once; the first time-out gives up on the method. A session
// that left one command unanswered is out of step and may be dead: every
// further command there would wait the whole limit again, so none is sent.
platform::Failure FtpVersionWriter::run(const std::string& command, const ftp::FtpCall& call) {
  if (!m_noAnswer.empty()) return {ftp::FtpSession::kErrNoAnswer, m_noAnswer, call.Path()};
  const ftp::WaitRules rules {.cancelled = [this] { return !m_ignoreCancel && m_run.Cancelled(); }};
  if (m_session->Run(call, rules) == ftp::WaitEnd::Cancelled) m_run.Stop();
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

bool FtpVersionWriter::open() const { return m_session->Connected(); }

// Connects and logs in, at most four attempts, each on a new connection and
// each given up by the watchdog. A refused log-in is not retried. False when
// the destination fails (the reason is in m_sessionFailure), also when no
// attempt connected: one dead server fails its own destination, never the run.
bool FtpVersionWriter::connect(const DestinationInfo& d) {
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
               .cancelled = [this] { return !m_ignoreCancel && m_run.Cancelled(); },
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
            m_run.ServerError(e.number, e.description);
          },
      .waiting = [this](bool on) { m_run.Connecting(on); },
      .attemptFailed =
          [this, &host, &cause, &met, &reached, &closedAt, &replyTooLong](bool expired) {
            m_session->Cancel();
            const platform::Failure f = m_session->Failed(host, {});
            met = expired ? platform::Failure {0, "no answer", host} : f;
            closedAt = !expired && (f.code == 10053 || f.code == 10054) ? reached : Nothing;
            replyTooLong = !expired && f.code == 10040;
            cause = expired ? std::string("no answer") : f.what;
            m_run.Log("FTP: Connection Failed. " + (expired ? std::string("0 no answer") : errorText()));
            if (expired) m_run.ServerError(0, "no answer from " + host);
            else noteError();
          },
  };
  const ftp::ConnectEnd end = m_session->LogIn(steps);
  switch (end) {
    case ftp::ConnectEnd::Connected: return true;
    case ftp::ConnectEnd::Cancelled:
      m_run.Stop();  // leaves through the run's cancel exit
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
bool FtpVersionWriter::listAll() {
  m_listing = m_session->ListAll(
      [this](const std::string& command, const ftp::FtpCall& call) { return !run(command, call).failed(); });
  return m_listing != nullptr;
}

// The size of a file in the current folder: SIZE, or its listing entry
// where the server refuses SIZE; -1 when neither tells.
std::int64_t FtpVersionWriter::remoteSize(const std::string& name) {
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
bool FtpVersionWriter::landed(const std::string& temporary, const std::string& name, std::int64_t size) {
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
void FtpVersionWriter::sweep(const std::string& folder) {
  if (!m_swept.insert(folder).second) return;
  if (!listAll()) {
    // Cut at its bound or refused: the leftovers stay, and the outcome says so.
    const std::string why = errorText();
    m_run.Log("FTP: What earlier runs left in " + folder + " was not looked at: its listing could not be read (" +
              why + ")");
    std::string said = m_run.Translation("MSG_LEFTOVERS_NOT_LOOKED_AT");
    if (said.empty()) said = modLanguages::BuiltInMessage("MSG_LEFTOVERS_NOT_LOOKED_AT");
    m_run.NoteCopyError(modLanguages::FillIn(said, {{"<folder>", folder}, {"<reason>", why}}) + "\r\n\r\n");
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
bool FtpVersionWriter::reenter(const DestinationInfo& d, const std::vector<std::string>& chain) {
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

void FtpVersionWriter::quit() {
  if (m_noAnswer.empty() && !m_session->Busy() && open())
    run("QUIT", ftp::FtpCall::Quit());
  m_session->Close();
}

// One session: log in, enter the destination folder and the folder chain
// (each part made when missing), store under a temporary name and rename it
// over the target. Fills `failure` and answers false when the file was not
// delivered; throws the cancel exit. `m_lost` tells that the
// destination as a whole fails (connection or log-in).
bool FtpVersionWriter::uploadOne(const DestinationInfo& d, const std::string& local,
                               const std::vector<std::string>& chain, const std::string& name,
                               const std::string& reportPath, FailedFile& failure) {
  m_silent = false;
  bool ok = storeOne(d, local, chain, name, reportPath, failure);
  // A file that changed while it was sent is sent once more, as it is now;
  // a second change is its own failure, never the server's.
  if (!ok && !m_lost && !m_silent && !failure.unreadable.empty() && local == reportPath) {
    m_run.Log("FTP: " + local + " changed while it was read; uploading it again");
    ok = storeOne(d, local, chain, name, reportPath, failure);
  }
  if (!ok) endIfSilent(failure);
  return ok;
}

// A server that left a command unanswered is taken for dead, as one that
// cannot be logged in to: the next file would only wait again.
void FtpVersionWriter::endIfSilent(const FailedFile& failure) {
  if (m_lost || !m_silent) return;
  m_lost = true;
  m_sessionFailure = failure.Whole(failure.description + " File: " + failure.path);
  m_run.Log(m_sessionFailure.what);
}

bool FtpVersionWriter::storeOne(const DestinationInfo& d, const std::string& local, const std::vector<std::string>& chain,
                              const std::string& name, const std::string& reportPath, FailedFile& failure) {
  m_lost = false;
  m_noAnswer.clear();
  auto refused = [&](const std::string& prefix = "") {
    noteError();
    failure = sessionFailure(reportPath, prefix);
    quit();
    return false;
  };
  if (!enterChain(d, chain, reportPath, failure)) return false;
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
  m_run.UploadBegins(m_uploadTotal);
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
    m_run.ServerError(0, unrenamed);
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
             told ? "The FTP server refused to rename " + temporary + " to " + name + ": " + errorText(refusedRename)
                  : "no answer to the rename of " + temporary + " to " + name,
             reportPath};
  if (run("RNFR", ftp::FtpCall::Rename(name, old)).failed()) {
    if (!m_noAnswer.empty()) failure.description = m_noAnswer;
    m_run.ServerError(refusedRename.code, refusedRename.what);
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
  m_run.ServerError(refusedRename.code, refusedRename.what);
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

// Logs in and enters the destination folder and the chain, making each
// part that is missing. False, with the session closed, when the log-in or
// the destination folder fails (m_lost) or a part of the chain
// cannot be entered (failure).
bool FtpVersionWriter::enterChain(const DestinationInfo& d, const std::vector<std::string>& chain,
                                const std::string& reportPath, FailedFile& failure) {
  m_lost = false;
  m_noAnswer.clear();
  if (!connect(d)) {
    m_lost = true;
    return false;
  }
  if (!d.FTPFolder.empty() &&
      run("CWD " + d.FTPFolder, ftp::FtpCall::Cwd(d.FTPFolder)).failed()) {
    m_sessionFailure = Told(lastFailure(d.FTPFolder), "Could not enter the FTP folder " + d.FTPFolder + ": " +
                                                          (m_noAnswer.empty() ? errorText() : m_noAnswer));
    noteError();
    m_lost = true;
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
bool FtpVersionWriter::makeFolder(const DestinationInfo& d, const std::vector<std::string>& chain,
                                const std::string& reportPath, FailedFile& failure) {
  if (!enterChain(d, chain, reportPath, failure)) return false;
  quit();
  return true;
}

// A file stored whole under its final name in the working folder.
void FtpVersionWriter::noteStored() { platform::Checkpoint("ftp-stored"); }

// Why a rename the server confirmed did not land: the working name still
// holds the upload, or the server put it under another name (some servers
// change names they will not store, such as one that begins with a blank).
std::string FtpVersionWriter::unlanded(const std::string& temporary, const std::string& name) {
  bool stays = true;
  if (m_noAnswer.empty() && open() && listAll()) {
    stays = false;
    for (const clsFtpFile& f : *m_listing) stays = stays || f.Filename == temporary;
  }
  if (stays) return "The FTP server confirmed the rename of " + temporary + " to " + name + " but did not do it";
  return "The FTP server stored " + name + " under another name: it lists no file " + name + " of the length sent";
}

}  // namespace storage
