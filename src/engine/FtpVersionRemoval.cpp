/*
 * Deletes the server folders of FTP version lines during rotation. The constructor copies each FTP
 * destination of the set: its host, its port (defaulting to 21), its collapsed folder, its user
 * and its passive mode. Remove checks a line against these destinations with refusal, logs in with
 * the line's own host, port and credentials, and lists the parent folder. From that listing it
 * finds the version already gone, refuses a link or a non-folder, or hands it to removeVersion,
 * which renames it aside and deletes it with the recursive removeTree. Every server command goes
 * through run, which waits on m_result as set by the signal handlers Remove connects, so m_client
 * must exist before any run.
 */
#include "engine/FtpVersionRemoval.h"

#include <algorithm>
#include <random>

#include "foundation/BackupItem.h"
#include "foundation/StatusLog.h"
#include "foundation/VersionLines.h"
#include "foundation/modRegistry.h"
#include "ftp/FtpSession.h"
#include "ftp/clsFtpClient.h"
#include "platform/AppError.h"
#include "platform/FileOps.h"
#include "platform/TextUtil.h"

namespace engine {

namespace {

// Shared by every remover. run waits this long for each answer, and Remove turns it into the
// client's own time-out in whole seconds.
std::chrono::milliseconds g_answerLimit {15000};

// Returns field i of a version line as VersionFields splits it, or an empty string when the line
// is shorter. The callers read field 0 as the kind ("FTP"), 1 as user, 2 as password, 3 as host, 4
// as port and 5 as folder.
std::string fieldOf(const std::string& line, size_t i) {
  auto f = modGeneral::VersionFields(line);
  return i < f.size() ? f[i] : std::string();
}

// Text that strtol reads as 1..65535 keeps its number; anything else becomes "21", e.g. "", "0",
// "70000" or "abc". Because both sides are normalised, "021" and "21" compare equal in refusal and
// passiveFor.
std::string portOf(const std::string& text) {
  const long p = std::strtol(text.c_str(), nullptr, 10);
  return std::to_string(p > 0 && p <= 65535 ? p : 21);
}

// The name a version folder takes before it is deleted: beside it,
// recognisable as the program's, never a version's name.
constexpr const char* kRemovalPrefix = ".quillon-removed-";

// Appends six characters drawn from the 36 letters and digits, using one generator seeded once per
// process. removeVersion retries when its listing already shows the name.
std::string RemovalName() {
  static std::mt19937 rng {std::random_device {}()};
  static const char* const chars = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = kRemovalPrefix;
  for (int i = 0; i < 6; ++i) name += chars[std::uniform_int_distribution<int>(0, 35)(rng)];
  return name;
}

bool IsRemovalName(const std::string& name) { return platform::fileops::IsTemporaryName(name, kRemovalPrefix); }

// Avoids a double slash at the root: ("/", "x") gives "/x" and ("/a", "x") gives "/a/x".
std::string JoinPath(const std::string& parent, const std::string& name) {
  return parent == "/" ? "/" + name : parent + "/" + name;
}

}  // namespace

// Drops every slash that follows a slash, then one trailing slash unless the result is just "/".
// So "//a///b/" gives "/a/b", "///" gives "/", and "" stays "". Destination folders and line
// folders both pass through here so they compare as plain strings.
std::string CollapseSlashes(const std::string& path) {
  std::string out;
  for (char c : path)
    if (!(c == '/' && !out.empty() && out.back() == '/')) out += c;
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Static, so the new limit holds for every remover, including one already built.
void FtpVersionRemover::SetAnswerLimit(std::chrono::milliseconds limit) { g_answerLimit = limit; }

// Reads destinations from index 1 up to DestCount (clamped to 0..kMaxDestinations), so
// Destinations[0] is never read here. Only FTP destinations with a host are kept, and an empty
// folder stands for the root.
FtpVersionRemover::FtpVersionRemover(const BackupItem& item) {
  const int count = std::clamp<int>(item.DestCount, 0, kMaxDestinations);
  for (int i = 1; i <= count; ++i) {
    const DestinationInfo& d = item.Destinations[static_cast<size_t>(i)];
    if (d.Type != destFtp || d.FTPHost.empty()) continue;
    m_destinations.push_back({d.FTPHost, portOf(d.FTPPort), CollapseSlashes(d.FTPFolder.empty() ? "/" : d.FTPFolder),
                              d.FTPUser, ftp::PassiveMode(d.FTPPassive)});
  }
}

FtpVersionRemover::~FtpVersionRemover() = default;

// Returns an empty string when the line may be removed, otherwise the reason. The folder must be
// absolute, end in a real name and hold no "/./" or "/../" step. Its parent must equal a kept
// destination's folder on the same host and port, with the user not compared. For example,
// destination "/backups" accepts "/backups/v3" but not "/backups/a/v3" or "/v3".
std::string FtpVersionRemover::refusal(const std::vector<std::string>& lines, size_t index,
                                       const std::string& folder) const {
  const std::string host = fieldOf(lines[index], 3);
  const std::string port = portOf(fieldOf(lines[index], 4));
  const size_t slash = folder.rfind('/');
  if (folder.empty() || folder[0] != '/' || slash == std::string::npos) return "not an absolute folder";
  const std::string name = folder.substr(slash + 1);
  const std::string parent = slash == 0 ? "/" : folder.substr(0, slash);
  if (name.empty() || name == "." || name == ".." || folder.find("/../") != std::string::npos ||
      folder.find("/./") != std::string::npos)
    return "not one folder below a destination of the set";
  bool below = false;
  for (const auto& d : m_destinations)
    if (d.host == host && d.port == port && d.folder == parent) below = true;
  if (!below) return "not one folder below an FTP destination of the set";
  // Skips the line being removed. Any other FTP line on the same host and port whose collapsed
  // folder is the same blocks the removal.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == index || fieldOf(lines[i], 0) != "FTP") continue;
    if (fieldOf(lines[i], 3) == host && portOf(fieldOf(lines[i], 4)) == port &&
        CollapseSlashes(fieldOf(lines[i], 5)) == folder)
      return "a version that stays uses the folder";
  }
  return {};
}

// The mode of the destination on the line's server, user and parent folder
// (`folder` has passed the rule); passive where the line's user is no longer
// the destination's, which crosses more firewalls than PORT.
bool FtpVersionRemover::passiveFor(const std::string& line, const std::string& folder) const {
  const size_t slash = folder.rfind('/');
  const std::string parent = slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
  for (const auto& d : m_destinations)
    if (d.host == fieldOf(line, 3) && d.port == portOf(fieldOf(line, 4)) && d.user == fieldOf(line, 1) &&
        d.folder == parent)
      return d.passive;
  return true;
}

// One method, its answer awaited at most the answer limit; only 0 succeeds.
bool FtpVersionRemover::run(const std::string& command, const std::function<void(clsFtpClient&)>& call,
                            std::string& why) {
  // The client's own time-out does not answer: the answer limit is the
  // watchdog's one tick, and the client is not asked whether it is idle.
  const ftp::WaitRules rules {.tick = g_answerLimit, .watchdogTicks = 1, .idleEnds = false, .timeOutAnswers = false};
  // Reset before the call so that a result left from the previous command cannot pass as this
  // one's answer. The connected signals overwrite it when the client reports.
  m_result = -1;
  call(*m_client);
  if (ftp::AwaitResult(m_client, m_result, rules) != ftp::WaitEnd::Answered) {
    why = "no answer to " + command;
    return false;
  }
  // A reported result other than ftpResultSuccess puts the client's last error number and text
  // into why, e.g. "RMD /b/v refused: <number> <text>".
  if (m_result != clsFtpClient::ftpResultSuccess) {
    why = command + " refused: " + std::to_string(m_client->LastFtpError().Number) + " " +
          m_client->LastFtpError().Description;
    return false;
  }
  return true;
}

// Deletes depth-first: enter the folder, list it, delete each entry that is not a folder, recurse
// into each real subfolder, then step up to the parent and remove the emptied folder. The first
// failure stops everything with why set. A depth above 64 fails before any command is sent.
bool FtpVersionRemover::removeTree(const std::string& folder, int depth, std::string& why) {
  if (depth > 64) {
    why = "folders nested too deep";
    return false;
  }
  if (!run(
          "CWD " + folder, [&](clsFtpClient& c) { c.SetCurrentDirectory(folder); }, why))
    return false;
  if (!run(
          "LIST " + folder, [](clsFtpClient& c) { c.EnumFiles(); }, why))
    return false;
  // Copied out because each recursive call runs its own CWD and LIST before this loop ends.
  std::vector<clsFtpFile> entries;
  if (const clsFtpFiles* files = m_client->CurrentDirectoryFiles()) entries.assign(files->begin(), files->end());
  for (const clsFtpFile& f : entries) {
    if (f.Filename == "." || f.Filename == "..") continue;
    // A name with a slash in it could point outside the folder being deleted, so the whole removal
    // stops instead.
    if (f.Filename.empty() || f.Filename.find('/') != std::string::npos) {
      why = "a listed name holds \"/\"";
      return false;
    }
    const std::string path = folder + "/" + f.Filename;
    // An entry whose permissions start with 'l' is deleted with DELE and never entered, even when
    // the listing marks it as a folder.
    const bool link = !f.Permissions.empty() && f.Permissions[0] == 'l';
    if (f.IsDirectory && !link) {
      if (!removeTree(path, depth + 1, why)) return false;
    } else if (!run(
                   "DELE " + path, [&](clsFtpClient& c) { c.DeleteFile(path); }, why)) {
      return false;
    }
  }
  // The cut is at least one character, so "/a/b" gives "/a" and "/a" gives "/". The folder is left
  // before RMD is sent for it.
  const std::string parent = folder.substr(0, std::max<size_t>(folder.rfind('/'), 1));
  if (!run(
          "CWD " + parent, [&](clsFtpClient& c) { c.SetCurrentDirectory(parent); }, why))
    return false;
  return run(
      "RMD " + folder, [&](clsFtpClient& c) { c.RemoveDirectory(folder); }, why);
}

// The version folder is renamed aside in its parent first, so that a
// removal cut short never leaves a version in part under its own name; what
// cannot be deleted then waits, under that name, for the next rotation. A
// server that will not rename folders gets today's order: deleted in place.
bool FtpVersionRemover::removeVersion(const std::string& folder, const std::string& parent, std::string& why) {
  // Tries up to eight random names against the parent listing that Remove took just before this
  // call. If every name clashes, the folder is deleted in place.
  std::string removal;
  for (int attempt = 0; attempt < 8 && removal.empty(); ++attempt) {
    const std::string name = RemovalName();
    bool taken = false;
    if (const clsFtpFiles* files = m_client->CurrentDirectoryFiles())
      for (const clsFtpFile& f : *files) taken = taken || f.Filename == name;
    if (!taken) removal = JoinPath(parent, name);
  }
  if (removal.empty()) return removeTree(folder, 0, why);
  if (!run(
          "RNFR " + folder, [&](clsFtpClient& c) { c.RenameFile(folder, removal); }, why)) {
    // A failed rename falls back to deleting in place only when the error number lies in
    // 16000..16999 and the session is still open; why is cleared first. No answer (number 0), any
    // other number, or a closed session ends the removal with failure.
    const std::int32_t number = m_result == clsFtpClient::ftpResultError ? m_client->LastFtpError().Number : 0;
    if (number < 16000 || number >= 17000 || m_client->FtpSessionState() == clsFtpClient::ftpStateClosed) return false;
    why.clear();
    return removeTree(folder, 0, why);
  }
  // Success is returned even when this delete fails, so the line may go. The logged leftover is
  // swept by a later Remove in the same parent.
  std::string trouble;
  if (!removeTree(removal, 0, trouble))
    modGeneral::LogEvent("Could not delete the removed version " + folder + ", left for the next rotation as " +
                         removal + ": " + trouble);
  return true;
}

// Returns Refused without touching the network when refusal objects. Otherwise a fresh client is
// made for this line, and its completion signals all write m_result for run. On every path,
// including an AppError thrown by the client, the session is closed and the client dropped before
// the outcome is logged and returned.
FtpVersionRemover::Outcome FtpVersionRemover::Remove(const std::vector<std::string>& lines, size_t index) {
  const std::string& line = lines[index];
  const std::string host = fieldOf(line, 3);
  const std::string folder = CollapseSlashes(fieldOf(line, 5));
  if (std::string why = refusal(lines, index, folder); !why.empty()) {
    modGeneral::LogEvent("Version not removed: " + host + " " + folder + ": " + why);
    return Outcome::Refused;
  }
  m_client = clsFtpClient::create();
  for (auto signal : {&clsFtpClient::OnConnect, &clsFtpClient::OnSetCurrentDirectory, &clsFtpClient::OnEnumFiles,
                      &clsFtpClient::OnDeleteFile, &clsFtpClient::OnRemoveDirectory, &clsFtpClient::OnRenameFile})
    QObject::connect(m_client.get(), signal, m_client.get(), [this](int r) { m_result = r; });
  std::string why;
  std::string refusedHere;
  bool ok = false;
  try {
    m_client->SetFtpServer(host);
    // portOf always yields digits in range, so stol does not throw here.
    m_client->SetRemotePort(std::stol(portOf(fieldOf(line, 4))));
    // With no user, the client's credentials are left unset. The stored password field passes
    // through ToggleCharHighBit before use.
    if (!fieldOf(line, 1).empty()) {
      m_client->SetUsername(fieldOf(line, 1));
      m_client->SetPassword(modRegistry::ToggleCharHighBit(fieldOf(line, 2)));
    }
    // Uses the whole seconds of the answer limit, clamped to 1..3600: 15000 ms gives 15, and a
    // limit under a second still gives 1.
    m_client->SetTimeOut(static_cast<std::int16_t>(
        std::clamp<long long>(std::chrono::duration_cast<std::chrono::seconds>(g_answerLimit).count(), 1, 3600)));
    m_client->SetPassiveMode(passiveFor(line, folder));
    if (run(
            "log-in", [](clsFtpClient& c) { c.Connect(); }, why)) {
      // The parent's listing decides: a folder it does not name is gone
      // already; a link is never entered (it may lead anywhere).
      const size_t slash = folder.rfind('/');
      const std::string parent = slash == 0 ? "/" : folder.substr(0, slash);
      const std::string name = folder.substr(slash + 1);
      if (run(
              "CWD " + parent, [&](clsFtpClient& c) { c.SetCurrentDirectory(parent); }, why) &&
          run(
              "LIST " + parent, [](clsFtpClient& c) { c.EnumFiles(); }, why)) {
        // If the listing names the folder more than once, the last entry wins.
        const clsFtpFile* entry = nullptr;
        if (const clsFtpFiles* files = m_client->CurrentDirectoryFiles())
          for (const clsFtpFile& f : *files)
            if (f.Filename == name) entry = &f;
        // Leftovers come from the same listing, taken before removeVersion runs, so a folder
        // renamed aside during this call is not among them. Only entries that are folders, not
        // links, and have an empty FilePath are taken.
        std::vector<std::string> leftOver;
        if (const clsFtpFiles* files = m_client->CurrentDirectoryFiles())
          for (const clsFtpFile& f : *files)
            if (IsRemovalName(f.Filename) && f.IsDirectory && f.Permissions.rfind('l', 0) != 0 && f.FilePath.empty())
              leftOver.push_back(f.Filename);
        // A version the parent does not list counts as already removed.
        if (!entry) {
          ok = true;
        } else if ((!entry->Permissions.empty() && entry->Permissions[0] == 'l') || !entry->FilePath.empty()) {
          refusedHere = "the version folder is a link";
        } else if (!entry->IsDirectory) {
          refusedHere = "the version folder is not a folder";
        } else {
          ok = removeVersion(folder, parent, why);
        }
        // What an earlier removal renamed aside and could not delete.
        for (const std::string& name : leftOver) {
          if (m_client->FtpSessionState() == clsFtpClient::ftpStateClosed) break;
          const std::string path = JoinPath(parent, name);
          std::string trouble;
          if (removeTree(path, 0, trouble))
            modGeneral::LogEvent("Removed what was left of a removed version: " + host + " " + path);
          else
            modGeneral::LogEvent("Could not remove what is left of a removed version, left for the next rotation: " +
                                 host + " " + path + ": " + trouble);
        }
      }
    }
  } catch (const AppError& e) {
    why = e.description;
  }
  if (m_client->FtpSessionState() != clsFtpClient::ftpStateClosed) m_client->CloseControlConnection();
  m_client.reset();
  // A refusal found on the server takes precedence over trouble.
  if (!refusedHere.empty()) {
    modGeneral::LogEvent("Version not removed: " + host + " " + folder + ": " + refusedHere);
    return Outcome::Refused;
  }
  if (!ok) {
    modGeneral::LogEvent("Version not removed: " + host + " " + folder + ": " + why);
    return Outcome::Trouble;
  }
  return Outcome::Removed;
}

}  // namespace engine

namespace engine {

// Walks the lines from the last index down to index 1, so lines[0] is never considered. Before
// each line it stops once lines.size(), as it stands, less the refused count is at most keep.
// Lines that are not FTP lines are passed over, and trouble from any server ends the pass.
void RotateFtpLines(const BackupItem& item, std::vector<std::string>& lines, int keep,
                    const std::function<void(std::size_t)>& removeLine) {
  FtpVersionRemover remover(item);
  int refused = 0;
  for (size_t i = lines.size(); i-- > 1;) {
    if (static_cast<int>(lines.size()) - refused <= keep) return;
    if (fieldOf(lines[i], 0) != "FTP") continue;
    switch (remover.Remove(lines, i)) {
      case FtpVersionRemover::Outcome::Removed: removeLine(i); break;
      case FtpVersionRemover::Outcome::Refused: ++refused; break;
      case FtpVersionRemover::Outcome::Trouble: return;
    }
  }
}

// Once stopped is set, every later call returns false at once and no server is contacted. A line
// missing any of fields 1 to 4 (user, password, host or port) goes at once.
bool FtpLineGoes(FtpVersionRemover& remover, const std::vector<std::string>& lines, std::size_t index, int& refused,
                 bool& stopped) {
  if (stopped) return false;
  for (size_t f = 1; f <= 4; ++f)
    if (fieldOf(lines[index], f).empty()) return true;  // no server to remove its files from
  switch (remover.Remove(lines, index)) {
    case FtpVersionRemover::Outcome::Removed: return true;
    case FtpVersionRemover::Outcome::Refused: ++refused; return false;
    case FtpVersionRemover::Outcome::Trouble: stopped = true; return false;
  }
  // Reached only for an Outcome value outside the three cases.
  return false;
}

}  // namespace engine
