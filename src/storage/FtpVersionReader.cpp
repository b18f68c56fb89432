// A version's files on a server as the restore reads them: listed on one
// log-in, each downloaded into the run's own folder on a log-in of its own.
#include "storage/FtpVersionReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "foundation/Paths.h"
#include "ftp/FtpSession.h"
#include "ftp/clsFtpFiles.h"
#include "platform/AppError.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"

namespace storage {
namespace fo = platform::fileops;

FtpVersionReader::FtpVersionReader(VersionPlace place, std::string folder, const ReachRules& rules, ReadingRun& run)
    : m_place(std::move(place)), m_folder(std::move(folder)), m_rules(rules), m_run(run) {}

FtpVersionReader::~FtpVersionReader() = default;

std::vector<std::string> FtpVersionReader::Described() const {
  return {"Host: " + m_place.host, "User: " + m_place.user, "Folder: " + m_folder,
          "Port: " + std::to_string(m_place.port)};
}

void FtpVersionReader::Announce() {
  m_run.Status("[Restoring from FTP]");
  m_run.Pump();
  m_run.Log("-----------Performing FTP Restore--------------");
  m_run.CheckCancel();
}

ReadFailure FtpVersionReader::Reachable() const {
  if (m_place.host.empty() || !m_place.refused.empty()) return {"not a valid FTP server"};
  return {};
}

// The version's folder, "/", the name; runs of "/" made one. The path goes
// to the server as it stands, without changing folder first.
std::string FtpVersionReader::PathOf(const std::string& name) const {
  std::string path = m_folder.empty() ? name : m_folder + "/" + name;
  for (size_t p = path.find("//"); p != std::string::npos; p = path.find("//", p)) path.erase(p, 1);
  return path;
}

std::string FtpVersionReader::errorText() const {
  if (!m_ftp || m_ftp->Failed().code == 0) return "no reply";
  return m_ftp->ErrorText();
}

// Starts a method and waits for its result. A user's Cancel takes the
// run's exit at once.
platform::Failure FtpVersionReader::wait(const std::function<platform::Failure(const ftp::WaitRules&)>& call) {
  const ftp::WaitRules rules {.cancelled = [this] { return m_run.Cancelled(); }};
  platform::Failure ended = call(rules);
  if (m_ftp->End() == ftp::WaitEnd::Cancelled) m_run.CheckCancel();
  return ended;
}

// The session with the version's server; each log-in attempt makes its
// client anew.
void FtpVersionReader::session() {
  if (m_ftp) return;
  // The password goes as the place gives it: in clear.
  m_ftp = std::make_unique<ftp::FtpSession>(
      ftp::FtpSession::Peer {.host = m_place.host,
                             .port = m_place.port,
                             .user = m_place.user,
                             .password = m_place.user.empty() ? std::string() : m_place.password,
                             .passive = m_rules.passive,
                             .answerLimit = std::chrono::seconds(60)});
  m_ftp->SetProgress([this](std::int64_t bytes) {
    if (m_downloading && m_ftp && m_ftp->HasClient()) m_run.Progress(bytes, m_ftp->AnnouncedSize());
  });
  m_ftp->SetNotifier([this](const std::string& text) { m_run.Log("FTP: " + text); });
}

// Connects and logs in on a new client, at most the watchdog's number of
// attempts, each on a new connection and each given up by the watchdog
// (which shows its count). The log-in counts only on the client's success
// result. A refused log-in is not retried. Either way of giving up holds
// for every file after this one.
ReadFailure FtpVersionReader::connect() {
  // What the last attempt met, for the reason's failure when all gave up.
  platform::Failure lastAttempt;
  const ftp::ConnectSteps steps {
      .attempts = m_rules.connectAttempts,
      .wait = {.tick = m_rules.watchdogTick,
               .watchdogTicks = m_rules.watchdogTicks,
               .onTick = [this](int tick) { m_run.Status("FTP: Connecting... (" + std::to_string(tick) + ")"); },
               .cancelled = [this] { return m_run.Cancelled(); },
               .idleEnds = false},
      .beforeAttempt =
          [this] {
            m_run.CheckCancel();
            m_run.Pump();
            m_downloading = false;
            m_ftp->Renew();
          },
      .notStarted =
          [this, &lastAttempt](const AppError& e) {
            lastAttempt = {.code = e.number, .what = e.description, .path = {}, .err = e.sysErr};
            m_run.Log("FTP: Connection Failed. " + std::to_string(e.number) + " " + e.description);
          },
      .attemptFailed =
          [this, &lastAttempt](bool expired) {
            m_ftp->Abandon();
            lastAttempt =
                expired ? platform::Failure {ftp::FtpSession::kErrNoAnswer, "no answer", {}} : m_ftp->Failed();
            m_run.Log("FTP: Connection Failed. " + (expired ? std::string("0 no answer") : errorText()));
            m_ftp->Drop();
          },
  };
  session();
  switch (m_ftp->LogIn(steps)) {
    case ftp::ConnectEnd::Connected: m_run.Status("FTP: Connected to " + m_place.host); return {};
    case ftp::ConnectEnd::Cancelled:
      m_run.CheckCancel();
      return {"cancelled"};
    case ftp::ConnectEnd::Refused:
      m_gaveUp = {"the FTP log-in to " + m_place.host + " was refused (" + errorText() + ")", m_ftp->Failed(), true};
      m_run.Log("FTP: Log-in refused. " + errorText());
      Close();
      return m_gaveUp;
    case ftp::ConnectEnd::GaveUp: break;
  }
  m_run.Status("FTP: Connection failed.");
  // What the last attempt met, as the backup names it: a busy server's 421
  // in its own words.
  std::string met = lastAttempt.what;
  if (!met.empty() && met.back() == '.') met.pop_back();
  m_gaveUp = {"could not connect to " + m_place.host + (met.empty() ? std::string() : ": " + met),
              std::move(lastAttempt), true};
  return m_gaveUp;
}

// Ends the session politely when it is still open, then drops the client.
void FtpVersionReader::Close() {
  using namespace std::chrono_literals;
  if (!m_ftp) return;
  m_ftp->Quit(2000ms, [this] { return m_run.Cancelled(); });
  m_ftp.reset();
}

// One file on its own connection. It counts as fetched only on the
// client's success result; whatever arrived otherwise is deleted.
ReadFailure FtpVersionReader::Fetch(const std::string& name, const Landing& landing, Fetched& got) {
  got = {};
  if (m_gaveUp.failed()) return m_gaveUp;
  const std::string remote = PathOf(name);
  const std::string work = landing();
  modGeneral::MakePath(work);
  if (ReadFailure refused = connect(); refused.failed()) return refused;
  ReadFailure why;
  m_run.Status("FTP: Downloading " + remote + "...");
  m_run.Log("Downloading File: " + remote + " > " + work);
  m_downloading = true;
  const platform::Failure fetched = wait([&](const ftp::WaitRules& rules) { return m_ftp->Retr(remote, work, rules); });
  m_downloading = false;
  // A server that left the download unanswered has silenced the session.
  struct stat st {};
  if (fetched.failed() && m_ftp->Silent())
    why = {"could not be downloaded (no answer from " + m_place.host + ")", fetched};
  else if (fetched.failed()) why = {"could not be downloaded (" + errorText() + ")", fetched};
  else if (fo::Stat(work, st, false) != 0 || !S_ISREG(st.st_mode)) why.reason = "could not be downloaded";
  // The outcome lists the file with its reason, and which it was.
  if (why.failed()) m_run.Log("Download Failed - Check Login");
  Close();
  if (why.failed()) fo::RemoveFile(work);
  m_run.CheckCancel();
  if (!why.failed()) got = {work, true, std::nullopt};
  return why;
}

// The version folder's listing, walked folder by folder on one session;
// links are left out.
ReadFailure FtpVersionReader::List(std::vector<StoredEntry>& entries) {
  entries.clear();
  if (ReadFailure invalid = Reachable(); invalid.failed()) return invalid;
  if (ReadFailure refused = connect(); refused.failed()) return refused;
  std::string root = m_folder;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::vector<std::pair<std::string, int>> pending {{"", 0}};
  while (!pending.empty()) {
    const auto [relative, depth] = pending.back();
    pending.pop_back();
    // An empty version folder is the log-in folder itself.
    const std::string folder = relative.empty() ? root : platform::JoinPath(root, relative);
    if (!folder.empty()) {
      if (platform::Failure entered = wait([&](const ftp::WaitRules& rules) { return m_ftp->Cwd(folder, rules); });
          entered.failed())
        return {"the folder " + folder + " could not be entered (" + errorText() + ")", std::move(entered)};
    }
    const clsFtpFiles* listed = nullptr;
    platform::Failure failure = wait([&](const ftp::WaitRules& rules) { return m_ftp->List(rules, listed); });
    if (failure.failed() || !listed) {
      if (failure.failed() && failure.path.empty()) failure.path = folder;
      return {"the folder " + folder + " could not be listed (" + errorText() + ")", std::move(failure)};
    }
    for (const clsFtpFile& f : *listed) {
      if (f.Filename.empty() || f.Filename == "." || f.Filename == ".." || f.Filename.find('/') != std::string::npos)
        continue;
      if (!f.FilePath.empty() || (!f.Permissions.empty() && f.Permissions[0] == 'l')) continue;
      const std::string rel = relative.empty() ? f.Filename : relative + "/" + f.Filename;
      if (f.IsDirectory) {
        if (depth < kMaxStoredDepth) pending.push_back({rel, depth + 1});
        continue;
      }
      entries.push_back({rel, f.FileSize >= 0 ? f.FileSize : -1});
      if (entries.size() > kMaxStoredNames) return {"the version holds too many files"};
    }
    m_run.CheckCancel();
  }
  std::sort(entries.begin(), entries.end(), [](const StoredEntry& a, const StoredEntry& b) { return a.name < b.name; });
  return {};
}

}  // namespace storage
