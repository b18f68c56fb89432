// The restore's fetch stage: the stored copies as they are read, in a
// folder where they lie, from a server downloaded into the run's working
// folder on a session of the run's own.
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Paths.h"
#include "ftp/FtpSession.h"
#include "platform/FileOps.h"
#include "restore/RestoreParts.h"
#include "restore/RestoreRun.h"

namespace restore {
namespace fo = platform::fileops;

// The version's folder, "/", the name; runs of "/" made one. The path goes
// to the server as it stands, without changing folder first.
std::string RestoreRun::remotePath(const std::string& name) const {
  std::string path = m_req.VersionFolder.empty() ? name : m_req.VersionFolder + "/" + name;
  for (size_t p = path.find("//"); p != std::string::npos; p = path.find("//", p)) path.erase(p, 1);
  return path;
}

std::string RestoreRun::ftpErrorText() const {
  if (!m_ftp || m_ftp->Failed().code == 0) return "no reply";
  return m_ftp->ErrorText();
}

// Starts a method and waits for its result. A user's Cancel takes the
// cancel exit at once.
platform::Failure RestoreRun::ftpWait(const std::function<platform::Failure(const ftp::WaitRules&)>& call) {
  const ftp::WaitRules rules {.cancelled = [this] { return m_control.Cancelled(); }};
  platform::Failure ended = call(rules);
  if (m_ftp->End() == ftp::WaitEnd::Cancelled) throw CancelExit {};
  return ended;
}

// The session with the request's server; each log-in attempt makes its
// client anew.
void RestoreRun::ftpSession() {
  if (m_ftp) return;
  // The password goes as it was handed over: in clear.
  m_ftp = std::make_unique<ftp::FtpSession>(
      ftp::FtpSession::Peer {.host = m_req.FtpHost,
                             .port = m_req.FtpPort,
                             .user = m_req.FtpUser,
                             .password = m_req.FtpUser.empty() ? std::string() : m_req.FtpPassword,
                             .passive = m_req.FtpPassive,
                             .answerLimit = std::chrono::seconds(60)});
  m_ftp->SetProgress([this](std::int64_t bytes) {
    if (m_downloading && m_ftp && m_ftp->HasClient()) m_sink.DownloadProgress(bytes, m_ftp->AnnouncedSize());
  });
  m_ftp->SetNotifier([this](const std::string& text) { log("FTP: " + text); });
}

// Connects and logs in on a new client, at most the watchdog's number of
// attempts, each on a new connection and each given up by the watchdog
// (which shows its count). The log-in counts only on the client's success
// result. A refused log-in is not retried. Either way of giving up holds
// for every file after this one.
RestoreRun::WhyNot RestoreRun::ftpConnect() {
  // What the last attempt met, for the reason's failure when all gave up.
  platform::Failure lastAttempt;
  const ftp::ConnectSteps steps {
      .attempts = m_connectAttempts,
      .wait = {.tick = m_watchdogTick,
               .watchdogTicks = m_watchdogTicks,
               .onTick = [this](int tick) { status("FTP: Connecting... (" + std::to_string(tick) + ")"); },
               .cancelled = [this] { return m_control.Cancelled(); },
               .idleEnds = false},
      .beforeAttempt =
          [this] {
            checkCancel();
            pump();
            m_downloading = false;
            m_ftp->Renew();
          },
      .notStarted =
          [this, &lastAttempt](const AppError& e) {
            lastAttempt = {.code = e.number, .what = e.description, .path = {}, .err = e.sysErr};
            log("FTP: Connection Failed. " + std::to_string(e.number) + " " + e.description);
          },
      .attemptFailed =
          [this, &lastAttempt](bool expired) {
            m_ftp->Abandon();
            lastAttempt =
                expired ? platform::Failure {ftp::FtpSession::kErrNoAnswer, "no answer", {}} : m_ftp->Failed();
            log("FTP: Connection Failed. " + (expired ? std::string("0 no answer") : ftpErrorText()));
            m_ftp->Drop();
          },
  };
  ftpSession();
  switch (m_ftp->LogIn(steps)) {
    case ftp::ConnectEnd::Connected: status("FTP: Connected to " + m_req.FtpHost); return {};
    case ftp::ConnectEnd::Cancelled: throw CancelExit {};
    case ftp::ConnectEnd::Refused:
      m_ftpGaveUp = {"the FTP log-in to " + m_req.FtpHost + " was refused (" + ftpErrorText() + ")", m_ftp->Failed()};
      log("FTP: Log-in refused. " + ftpErrorText());
      ftpQuit();
      return m_ftpGaveUp;
    case ftp::ConnectEnd::GaveUp: break;
  }
  status("FTP: Connection failed.");
  m_ftpGaveUp = {"could not connect to " + m_req.FtpHost, std::move(lastAttempt)};
  return m_ftpGaveUp;
}

// Ends the session politely when it is still open, then drops the client.
void RestoreRun::ftpQuit() {
  using namespace std::chrono_literals;
  if (!m_ftp) return;
  m_ftp->Quit(2000ms, [this] { return m_control.Cancelled(); });
  m_ftp.reset();
}

// One file on its own connection. It counts as fetched only on the
// client's success result; whatever arrived otherwise is deleted.
RestoreRun::WhyNot RestoreRun::ftpFetch(const std::string& remote, const std::string& work) {
  if (m_ftpGaveUp.failed()) return m_ftpGaveUp;
  modGeneral::MakePath(work);
  if (WhyNot refused = ftpConnect(); refused.failed()) return refused;
  WhyNot why;
  status("FTP: Downloading file...");
  log("Restoring File: " + remote + " > " + work);
  m_downloading = true;
  const platform::Failure fetched =
      ftpWait([&](const ftp::WaitRules& rules) { return m_ftp->Retr(remote, work, rules); });
  m_downloading = false;
  // A server that left the download unanswered has silenced the session.
  if (fetched.failed() && m_ftp->Silent())
    why = {"could not be downloaded (no answer from " + m_req.FtpHost + ")", fetched};
  else if (fetched.failed()) why = {"could not be downloaded (" + ftpErrorText() + ")", fetched};
  else if (!stages::isRegularFile(work, false)) why.reason = "could not be downloaded";
  if (why.failed()) log("Download Failed: " + remote + " " + why.reason);
  ftpQuit();
  if (why.failed()) fo::RemoveFile(work);
  checkCancel();
  return why;
}

// The stored copy of one listed file of packing mode 0 or 2, fetched: in a
// folder it is read where it lies (and must be a regular file there); from
// a server it is downloaded into a folder of its own for each file, not its
// path (the working folder must not make a path too long that its target is
// not). A copy that is not the length the version's list records is no
// copy of the user's file. None, with the file listed as not restored,
// where it could not be had.
std::optional<RestoreRun::Stored> RestoreRun::fetchStored(const Entry& e, const std::string& source,
                                                         std::size_t& number) {
  Stored stored {source, remote()};
  std::optional<std::int64_t> length;  // the copy in the version's folder, as found
  if (stored.downloaded) {
    stored.path = m_work + "/" + std::to_string(++number) + "/" + modGeneral::Basename(source);
    if (WhyNot why = ftpFetch(source, stored.path); why.failed()) {
      listFailure(e.path, std::move(why));
      return std::nullopt;
    }
  } else if (struct stat st {}; fo::Stat(source, st, true) != 0 || !S_ISREG(st.st_mode)) {
    listFailure(e.path, "not found in the version (" + source + ")");
    return std::nullopt;
  } else {
    length = st.st_size;
  }
  if (std::string why = stages::lengthMismatch(m_listed, e.path, stored.path, length); !why.empty()) {
    log("Fetched File Differs: " + source + " " + why);
    if (stored.downloaded) fo::RemoveFile(stored.path);
    listFailure(e.path, why);
    return std::nullopt;
  }
  return stored;
}

}  // namespace restore
