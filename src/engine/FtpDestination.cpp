#include "engine/FtpDestination.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <random>

#include "platform/FileCopy.h"
#include "engine/FtpVersionRemoval.h"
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

// The first line of a delivery's record; then "set" (the set's name),
// "host", "port", "user" and "top" (the destination's folder as set), one a
// line, each key, a blank and the value; then "folder <path>" for each folder the delivery made
// (the version folder first) and "file <length> <path>" for each file it
// stored whole, paths below the destination's folder.
constexpr const char* kRecordHead = "quillon ftp delivery 1";

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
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

bool FtpDestination::ParseRecord(const std::string& text, Made& made) {
  std::vector<std::string> lines = platform::SplitFields(text, '\n');
  if (lines.empty() || lines[0] != kRecordHead) return false;
  int seen = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) return false;
    const std::string key = line.substr(0, blank), value = line.substr(blank + 1);
    if (key == "set") made.set = value;
    else if (key == "host") made.host = value, seen |= 1;
    else if (key == "port") made.port = value, seen |= 2;
    else if (key == "user") made.user = value, seen |= 4;
    else if (key == "top") made.top = value, seen |= 8;
    else if (key == "folder" && !value.empty()) made.folders.push_back(value);
    else if (key == "file") {
      const size_t cut = value.find(' ');
      if (cut == std::string::npos) return false;
      char* end = nullptr;
      const long long size = std::strtoll(value.c_str(), &end, 10);
      const std::string path = value.substr(cut + 1);
      const size_t slash = path.rfind('/');
      if (end != value.c_str() + cut || size < 0 || slash == std::string::npos || slash == 0) return false;
      made.files.push_back({path.substr(0, slash), path.substr(slash + 1), size});
    } else return false;
  }
  return seen == 15 && !made.folders.empty() && made.folders.front().find('/') == std::string::npos;
}

FtpDestination::~FtpDestination() { modGeneral::UnlockDeliveryRecord(m_recordLock); }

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
  if (!m_noAnswer.empty()) f.what = m_noAnswer;
  return FailedFile::From({f.code, prefix + f.what, f.path}, f.path);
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
          [this, &cause](const AppError& e) {
            cause = e.description;
            m_run.Log("FTP: Connection Failed. " + platform::ShownNumber(e.number) + " " + e.description);
            m_run.Sink().ShowFtpError(e.number, e.description);
          },
      .waiting = [this](bool on) { m_run.Sink().FtpConnecting(on); },
      .attemptFailed =
          [this, &host, &cause, &reached, &closedAt, &replyTooLong](bool expired) {
            m_session->Cancel();
            const platform::Failure f = m_session->Failed(host, {});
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
      m_sessionFailure = "FTP log-in to " + host + " failed: " + errorText();
      m_run.Log(m_sessionFailure);
      noteError();
      return false;
    case ftp::ConnectEnd::GaveUp: break;
  }
  // The system's texts end in a full stop; the outcome may list more after it.
  if (!cause.empty() && cause.back() == '.') cause.pop_back();
  if (closedAt != Nothing)
    m_sessionFailure = "FTP log-in to " + host + " failed: the server closed the connection " +
                       (closedAt == LoggedIn ? "after log-in" : "during log-in");
  else if (replyTooLong)
    m_sessionFailure = "The reply of " + host + " is longer than " +
                       platform::ReplyReader::MaxReplyText();
  else
    m_sessionFailure = "Could not connect to " + host + (cause.empty() ? std::string() : ": " + cause);
  m_run.Log(m_sessionFailure);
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
    m_sessionFailure = failure.description + " File: " + failure.path;
    m_run.Log(m_sessionFailure);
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
  {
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
  const std::string unrenamed =
      "The FTP server confirmed the rename of " + temporary + " to " + name + " but did not do it";
  if (!run("RNFR", ftp::FtpCall::Rename(temporary, name)).failed()) {
    if (landed(temporary, name, localSize)) {
      noteStored(chain, name, localSize);
      quit();
      return true;
    }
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
    noteStored(chain, name, localSize);
    run("DELE", ftp::FtpCall::Dele(old));
    quit();
    return true;
  }
  if (renamed) failure = {0, m_noAnswer.empty() ? unrenamed : m_noAnswer, reportPath};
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
      m_sessionFailure = failure.description + " File: " + failure.path;
      m_run.Log(m_sessionFailure);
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
    m_sessionFailure =
        "Could not enter the FTP folder " + d.FTPFolder + ": " + (m_noAnswer.empty() ? errorText() : m_noAnswer);
    noteError();
    sessionFailed = true;
    quit();
    return false;
  }
  std::string below;
  for (const std::string& part : chain) {
    // A folder that exists already refuses MKD; entering it decides.
    below = below.empty() ? part : below + "/" + part;
    if (!run("MKD " + part, ftp::FtpCall::Mkd(part)).failed()) noteMadeFolder(below);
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
  if (d.FTPHost.empty() || platform::HoldsLineBreakOrNul(d.FTPFolder)) return Delivery::Failed("Invalid FTP destination");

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
  dropRecord();
  m_madeHere = Made {.set = item.ItemName,
                     .host = d.FTPHost, .port = PortText(d.FTPPort), .user = d.FTPUser, .top = d.FTPFolder, .folders = {}, .files = {}};
  // A record whose fields could not be read back names no folder.
  m_version =
      platform::HoldsLineBreakOrNul(d.FTPHost + d.FTPUser + item.ItemName) ? std::string() : files.timeStampFolder;
  if (!takeUpLeftovers(d)) {
    m_session.reset();
    return Delivery::Failed(m_sessionFailure);
  }
  const std::size_t total = files.listCount;
  std::vector<std::string> stampChain;
  if (!files.timeStampFolder.empty()) stampChain.push_back(files.timeStampFolder);
  bool sessionFailed = false;

  // The archive is named as the destination holds it, never by its working
  // copy; its failure is the destination's one delivery failing.
  std::string archiveFailure;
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
      archiveFailure = "The archive " + shown + " could not be uploaded: " +
                       (failure.number != 0 ? platform::ShownNumber(failure.number) + " " : std::string()) +
                       failure.description;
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
      if (reachable()) removeFailedVersion(d);
      m_session.reset();
      return Delivery::Failed(unread);
    }
    m_run.SetStoredSize(stored);
  }
  } catch (...) {
    // A Cancel (or a failure that ends the run) takes what this delivery
    // uploaded away with it while the server still answers; its own
    // commands are not cancelled, and what they leave the record keeps.
    if (m_run.Control().Cancelled() && reachable() && !m_madeHere.folders.empty()) {
      m_ignoreCancel = true;
      m_run.Log("FTP: Removing what the cancelled delivery uploaded");
      removeFailedVersion(d);
      m_ignoreCancel = false;
    }
    m_session.reset();
    throw;
  }
  const bool delivered = !sessionFailed && archiveFailure.empty() && m_failures.empty();
  if (!delivered && reachable()) removeFailedVersion(d);
  m_session.reset();
  if (sessionFailed) return Delivery::Failed(m_sessionFailure);
  if (!archiveFailure.empty()) return Delivery::Failed(archiveFailure);
  if (m_failures.empty()) return Delivery::Done();
  const FailedFile& first = m_failures.front();
  return Delivery::Failed(std::to_string(m_failures.size()) + " of " + std::to_string(total) +
                         " files could not be uploaded (first: " + platform::ShownNumber(first.number) + " " +
                         first.description + " File: " + first.path + ")");
}

// The record is replaced whole at each change, so a kill leaves either
// the text before the change or the text after it.
void FtpDestination::keepRecord() {
  if (m_record.empty()) return;
  std::string text = std::string(kRecordHead) + "\n";
  text += "set " + m_madeHere.set + "\n";
  text += "host " + m_madeHere.host + "\nport " + m_madeHere.port + "\nuser " + m_madeHere.user + "\ntop " +
          m_madeHere.top + "\n";
  for (const std::string& f : m_madeHere.folders) text += "folder " + f + "\n";
  for (const Uploaded& u : m_madeHere.files)
    text += "file " + std::to_string(u.size) + " " + u.folder + "/" + u.name + "\n";
  const platform::Failure f = modGeneral::WriteDeliveryRecord(m_record, text);
  if (f.failed())
    m_run.Log("FTP: Could not keep the record of what this delivery made (" +
              (f.err ? std::string(std::strerror(f.err)) : f.what) + "): " + f.path);
}

void FtpDestination::dropRecord() {
  if (!m_record.empty()) modGeneral::RemoveDeliveryRecord(m_record);
  m_record.clear();
  modGeneral::UnlockDeliveryRecord(m_recordLock);
  m_recordLock = -1;
  m_madeHere.folders.clear();
  m_madeHere.files.clear();
}

void FtpDestination::VersionRecorded() { dropRecord(); }

// Only a version folder this delivery's own MKD made is recorded, with the
// folders made below it: one that stood already is an earlier delivery's.
void FtpDestination::noteMadeFolder(const std::string& below) {
  if (m_version.empty()) return;
  if (below == m_version) {
    dropRecord();
    m_madeHere.folders = {below};
    const std::string path = modGeneral::NewDeliveryRecordPath();
    m_recordLock = modGeneral::LockDeliveryRecord(path);
    if (m_recordLock >= 0) m_record = path;
    else m_run.Log("FTP: Could not keep the record of what this delivery made: " + path);
    keepRecord();
  } else if (!m_madeHere.folders.empty() && below.rfind(m_version + "/", 0) == 0) {
    m_madeHere.folders.push_back(below);
    keepRecord();
  }
}

// A file stored whole under its final name, at the length the server holds.
void FtpDestination::noteStored(const std::vector<std::string>& chain, const std::string& name, std::int64_t size) {
  std::string at;
  for (const std::string& part : chain) at = at.empty() ? part : at + "/" + part;
  if (!m_madeHere.folders.empty() && (at == m_version || at.rfind(m_version + "/", 0) == 0)) {
    m_madeHere.files.push_back({at, name, size});
    keepRecord();
  }
  platform::Checkpoint("ftp-stored");
}

// On a session logged in: removes what `made` names, within the proof rule.
// Each folder it made is entered only where its parent's listing shows it
// as a folder, deepest first; a file it stored goes only where the listing
// shows it at the length stored, and so does an upload of this program
// folder never renamed into place; a folder it made goes only where the
// listing shows it empty. Anything else stays, and is named in `stays`
// when the version folder stands with it. `where` is the version folder's
// path. Cut when the server did not answer as it should.
FtpDestination::Cleared FtpDestination::clearMade(const Made& made, std::string& where,
                                                  std::vector<std::string>& stays) {
  const std::string& version = made.folders.front();
  where = platform::JoinPath(made.top, version);
  // The destination's folder as the server names it, so that every step
  // below enters its folder by a whole path.
  if (!made.top.empty() &&
      run("CWD " + made.top, ftp::FtpCall::Cwd(made.top)).failed())
    return Cleared::Cut;
  if (run("PWD", ftp::FtpCall::Pwd()).failed()) return Cleared::Cut;
  const std::string top = m_session->Directory();
  if (top.empty() || top[0] != '/' || platform::HoldsLineBreakOrNul(top)) return Cleared::Cut;
  where = platform::JoinPath(top, version);
  auto enter = [&](const std::string& below) {
    const std::string path = below.empty() ? top : platform::JoinPath(top, below);
    return !run("CWD " + path, ftp::FtpCall::Cwd(path)).failed();
  };
  auto trouble = [&] { return !m_noAnswer.empty() || !open(); };
  auto parentOf = [](const std::string& below) {
    const size_t slash = below.rfind('/');
    return std::make_pair(slash == std::string::npos ? std::string() : below.substr(0, slash),
                          below.substr(slash == std::string::npos ? 0 : slash + 1));
  };
  auto isFile = [](const clsFtpFile& f) {
    return !f.IsDirectory && f.FilePath.empty() && (f.Permissions.empty() || f.Permissions[0] == '-');
  };
  // The folder as its parent's listing shows it: a folder and no link.
  auto standsAsFolder = [&](const std::string& below, bool& listed) {
    const auto [parent, name] = parentOf(below);
    listed = enter(parent) && listAll();
    if (!listed) return false;
    for (const clsFtpFile& f : *m_listing)
      if (f.Filename == name)
        return f.IsDirectory && f.FilePath.empty() && (f.Permissions.empty() || f.Permissions[0] != 'l');
    return false;
  };
  const std::string mark = modGeneral::ProgramMark();
  std::set<std::string> folders(made.folders.begin(), made.folders.end());
  for (const Uploaded& u : made.files) folders.insert(u.folder);
  const std::set<std::string> madeFolders(made.folders.begin(), made.folders.end());
  for (auto f = folders.rbegin(); f != folders.rend(); ++f) {
    if (*f != version && f->rfind(version + "/", 0) != 0) continue;
    bool listed = false;
    const bool stands = standsAsFolder(*f, listed);
    if (!listed) return Cleared::Cut;
    if (!stands || !enter(*f) || !listAll()) {
      if (trouble()) return Cleared::Cut;
      continue;
    }
    std::vector<std::string> doomed;
    for (const clsFtpFile& e : *m_listing) {
      if (!isFile(e)) continue;
      size_t rest = 0;
      const bool stored = std::any_of(made.files.begin(), made.files.end(), [&](const Uploaded& u) {
        return u.folder == *f && u.name == e.Filename && u.size == e.FileSize;
      });
      const bool working = OursFrom(e.Filename, mark, rest) && e.Filename.substr(rest) == ".tmp";
      if (stored || working) doomed.push_back(e.Filename);
    }
    for (const std::string& name : doomed) {
      run("DELE " + name, ftp::FtpCall::Dele(name));
      if (trouble()) return Cleared::Cut;
    }
    if (!madeFolders.count(*f)) continue;
    if (!doomed.empty() && !listAll()) return Cleared::Cut;
    bool empty = true;
    for (const clsFtpFile& e : *m_listing)
      empty = empty && (e.Filename == "." || e.Filename == "..");
    if (!empty) continue;
    const auto [parent, name] = parentOf(*f);
    if (!enter(parent)) return Cleared::Cut;
    if (!run("RMD " + name, ftp::FtpCall::Rmd(name)).failed())
      m_run.Log("FTP: Removed the folder of the failed delivery " + platform::JoinPath(top, *f));
    if (trouble()) return Cleared::Cut;
  }
  // The top's listing tells whether the version folder is gone.
  if (!enter({}) || !listAll()) return Cleared::Cut;
  bool present = false;
  for (const clsFtpFile& e : *m_listing) present = present || e.Filename == version;
  if (!present) return Cleared::Gone;
  bool listed = false;
  if (standsAsFolder(version, listed) && enter(version) && listAll())
    for (const clsFtpFile& e : *m_listing)
      if (e.Filename != "." && e.Filename != "..") stays.push_back(e.Filename);
  return trouble() ? Cleared::Cut : Cleared::Stands;
}

// A failed delivery leaves nothing under the version's name: what it made
// goes as clearMade removes it, on a new session. What stays the record
// keeps for the next run.
void FtpDestination::removeFailedVersion(const DestinationInfo& d) {
  if (m_madeHere.folders.empty() || (m_run.Control().Cancelled() && !m_ignoreCancel)) return;
  // The delivery's own failure is what the run is told.
  const std::string failure = m_sessionFailure;
  m_noAnswer.clear();
  m_silent = false;
  Cleared cleared = Cleared::Cut;
  std::string where;
  std::vector<std::string> stays;
  try {
    if (connect(d)) cleared = clearMade(m_madeHere, where, stays);
  } catch (const AppError&) {
    // What stays is left as it is; the delivery has failed already.
  }
  quit();
  m_sessionFailure = failure;
  if (cleared == Cleared::Cut) return;
  if (cleared == Cleared::Stands)
    m_run.Log("FTP: What else stands in " + where + " is not this delivery's and stays as it is: " +
              Joined(stays));
  dropRecord();
}

// Whether a version line of the record's set names its version folder.
bool FtpDestination::lineNames(const Made& made) const {
  std::vector<std::string> lines;
  if (made.set == m_run.Set().CurrentItem.ItemName) {
    lines = m_run.Set().globalVersions;
  } else if (!made.set.empty()) {
    const std::string text = modGeneral::ReadSetText(made.set);
    const size_t open = text.find("<VERSIONS>");
    const size_t close = text.find("</VERSIONS>", open == std::string::npos ? 0 : open);
    if (open != std::string::npos && close != std::string::npos)
      for (const std::string& line : platform::SplitFields(text.substr(open, close - open), '\n'))
        lines.push_back(!line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line);
  }
  const std::string folder = CollapseSlashes(platform::JoinPath(made.top, made.folders.front()));
  for (const std::string& text : lines) {
    if (text.find('|') == std::string::npos) continue;
    const modGeneral::VersionLine line = modGeneral::ParseVersionLine(text);
    if (line.IsFtp() && line.host == made.host && CollapseSlashes(line.folder) == folder) return true;
  }
  return false;
}

// What earlier deliveries to this server (host, port and user) left with no
// version line, by their records: taken up on one session before this
// delivery stores anything. A record goes once the version folder is gone
// or holds nothing left that is provably this program's (what else stands
// there is logged then, once); a removal cut short keeps it and is told in
// the outcome. False, with the reason in m_sessionFailure, only when the
// server cannot be logged in to, as the delivery could not either.
bool FtpDestination::takeUpLeftovers(const DestinationInfo& d) {
  struct Held {
    std::string path;
    Made made;
    int lock;
  };
  std::vector<Held> held;
  struct Release {
    std::vector<Held>& held;
    ~Release() {
      for (const Held& h : held) modGeneral::UnlockDeliveryRecord(h.lock);
    }
  } release {held};
  for (const std::string& path : modGeneral::DeliveryRecordPaths()) {
    std::string text;
    Made made;
    if (modGeneral::ReadDeliveryRecord(path, text) != 0 || !ParseRecord(text, made)) continue;
    if (made.host != m_madeHere.host || made.port != m_madeHere.port || made.user != m_madeHere.user) continue;
    // A kill between saving the version's line and dropping the record
    // leaves a version that is the set's: the record alone goes.
    if (lineNames(made)) {
      modGeneral::RemoveDeliveryRecord(path);
      continue;
    }
    // A delivery still running (in another program sharing the folder) holds it.
    const int lock = modGeneral::LockDeliveryRecord(path);
    if (lock < 0) continue;
    held.push_back({path, std::move(made), lock});
  }
  if (held.empty()) return true;
  m_noAnswer.clear();
  m_silent = false;
  if (!connect(d)) return false;
  for (const Held& h : held) {
    std::string where;
    std::vector<std::string> stays;
    Cleared cleared = Cleared::Cut;
    try {
      cleared = clearMade(h.made, where, stays);
    } catch (const AppError&) {
    }
    if (cleared == Cleared::Cut) {
      const std::string text = "FTP: What a failed delivery left in " + where +
                               " was not all removed (" + (m_noAnswer.empty() ? errorText() : m_noAnswer) +
                               "); it is taken up again at the next run";
      m_run.Log(text);
      m_run.NoteCopyError(text + "\r\n\r\n");
      break;
    }
    m_run.Log("FTP: Removed what a failed delivery left in " + where);
    if (cleared == Cleared::Stands)
      m_run.Log("FTP: What else stands in " + where + " is not this program's and stays as it is: " +
                Joined(stays));
    modGeneral::RemoveDeliveryRecord(h.path);
  }
  quit();
  m_noAnswer.clear();
  m_silent = false;
  return true;
}

}  // namespace engine
