#include "engine/FtpVersionRemoval.h"

#include <algorithm>

#include "foundation/BackupItem.h"
#include "foundation/StatusLog.h"
#include "foundation/modRegistry.h"
#include "ftp/clsFtpClient.h"
#include "platform/AppError.h"
#include "platform/PumpUntil.h"
#include "platform/TextUtil.h"

namespace engine {

namespace {

std::chrono::milliseconds g_answerLimit {15000};

std::string fieldOf(const std::string& line, size_t i) {
  auto f = platform::SplitFields(line, '|');
  return i < f.size() ? f[i] : std::string();
}

std::string portOf(const std::string& text) {
  const long p = std::strtol(text.c_str(), nullptr, 10);
  return std::to_string(p > 0 && p <= 65535 ? p : 21);
}

}  // namespace

std::string CollapseSlashes(const std::string& path) {
  std::string out;
  for (char c : path)
    if (!(c == '/' && !out.empty() && out.back() == '/')) out += c;
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

void FtpVersionRemover::SetAnswerLimit(std::chrono::milliseconds limit) { g_answerLimit = limit; }

FtpVersionRemover::FtpVersionRemover(const BackupItem& item) {
  const int count = std::clamp<int>(item.DestCount, 0, kMaxDestinations);
  for (int i = 1; i <= count; ++i) {
    const DestinationInfo& d = item.Destinations[static_cast<size_t>(i)];
    if (d.Type != 2 || d.FTPHost.empty()) continue;
    m_destinations.push_back({d.FTPHost, portOf(d.FTPPort), CollapseSlashes(d.FTPFolder.empty() ? "/" : d.FTPFolder)});
  }
}

FtpVersionRemover::~FtpVersionRemover() = default;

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
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == index || fieldOf(lines[i], 0) != "FTP") continue;
    if (fieldOf(lines[i], 3) == host && portOf(fieldOf(lines[i], 4)) == port &&
        CollapseSlashes(fieldOf(lines[i], 5)) == folder)
      return "a version that stays uses the folder";
  }
  return {};
}

// One method, its answer awaited at most the answer limit; only 0 succeeds.
bool FtpVersionRemover::run(const std::string& command, const std::function<void(clsFtpClient&)>& call,
                            std::string& why) {
  m_result = -1;
  call(*m_client);
  if (!platform::pumpUntil([this] { return m_result >= 0 && m_result != clsFtpClient::ftpResultTimeOut; },
                           g_answerLimit)) {
    m_client->CancelAsyncMethod();
    why = "no answer to " + command;
    return false;
  }
  if (m_result != clsFtpClient::ftpResultSuccess) {
    why = command + " refused: " + std::to_string(m_client->LastFtpError().Number) + " " +
          m_client->LastFtpError().Description;
    return false;
  }
  return true;
}

bool FtpVersionRemover::removeTree(const std::string& folder, int depth, std::string& why) {
  if (depth > 64) {
    why = "folders nested too deep";
    return false;
  }
  if (!run("CWD " + folder, [&](clsFtpClient& c) { c.SetCurrentDirectory(folder); }, why)) return false;
  if (!run("LIST " + folder, [](clsFtpClient& c) { c.EnumFiles(); }, why)) return false;
  std::vector<clsFtpFile> entries;
  if (const clsFtpFiles* files = m_client->CurrentDirectoryFiles())
    entries.assign(files->begin(), files->end());
  for (const clsFtpFile& f : entries) {
    if (f.Filename == "." || f.Filename == "..") continue;
    if (f.Filename.empty() || f.Filename.find('/') != std::string::npos) {
      why = "a listed name holds \"/\"";
      return false;
    }
    const std::string path = folder + "/" + f.Filename;
    const bool link = !f.Permissions.empty() && f.Permissions[0] == 'l';
    if (f.IsDirectory && !link) {
      if (!removeTree(path, depth + 1, why)) return false;
    } else if (!run("DELE " + path, [&](clsFtpClient& c) { c.DeleteFile(path); }, why)) {
      return false;
    }
  }
  const std::string parent = folder.substr(0, std::max<size_t>(folder.rfind('/'), 1));
  if (!run("CWD " + parent, [&](clsFtpClient& c) { c.SetCurrentDirectory(parent); }, why)) return false;
  return run("RMD " + folder, [&](clsFtpClient& c) { c.RemoveDirectory(folder); }, why);
}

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
                      &clsFtpClient::OnDeleteFile, &clsFtpClient::OnRemoveDirectory})
    QObject::connect(m_client.get(), signal, m_client.get(), [this](int r) { m_result = r; });
  std::string why;
  std::string refusedHere;
  bool ok = false;
  try {
    m_client->SetFtpServer(host);
    m_client->SetRemotePort(std::stol(portOf(fieldOf(line, 4))));
    if (!fieldOf(line, 1).empty()) {
      m_client->SetUsername(fieldOf(line, 1));
      m_client->SetPassword(modRegistry::ToggleCharHighBit(fieldOf(line, 2)));
    }
    m_client->SetTimeOut(static_cast<std::int16_t>(
        std::clamp<long long>(std::chrono::duration_cast<std::chrono::seconds>(g_answerLimit).count(), 1, 3600)));
    m_client->SetPassiveMode(true);
    if (run("log-in", [](clsFtpClient& c) { c.Connect(); }, why)) {
      // The parent's listing decides: a folder it does not name is gone
      // already; a link is never entered (it may lead anywhere).
      const size_t slash = folder.rfind('/');
      const std::string parent = slash == 0 ? "/" : folder.substr(0, slash);
      const std::string name = folder.substr(slash + 1);
      if (run("CWD " + parent, [&](clsFtpClient& c) { c.SetCurrentDirectory(parent); }, why) &&
          run("LIST " + parent, [](clsFtpClient& c) { c.EnumFiles(); }, why)) {
        const clsFtpFile* entry = nullptr;
        if (const clsFtpFiles* files = m_client->CurrentDirectoryFiles())
          for (const clsFtpFile& f : *files)
            if (f.Filename == name) entry = &f;
        if (!entry) {
          ok = true;
        } else if ((!entry->Permissions.empty() && entry->Permissions[0] == 'l') || !entry->FilePath.empty()) {
          refusedHere = "the version folder is a link";
        } else if (!entry->IsDirectory) {
          refusedHere = "the version folder is not a folder";
        } else {
          ok = removeTree(folder, 0, why);
        }
      }
    }
  } catch (const AppError& e) {
    why = e.description;
  }
  if (m_client->FtpSessionState() != clsFtpClient::ftpStateClosed) m_client->CloseControlConnection();
  m_client.reset();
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

void RotateFtpLines(const BackupItem& item, std::vector<std::string>& lines, int keep,
                    const std::function<void(std::size_t)>& removeLine) {
  FtpVersionRemover remover(item);
  int refused = 0;
  for (size_t i = lines.size(); i-- > 1;) {
    if (static_cast<int>(lines.size()) - refused <= keep) return;
    if (fieldOf(lines[i], 0) != "FTP") continue;
    switch (remover.Remove(lines, i)) {
      case FtpVersionRemover::Outcome::Removed:
        removeLine(i);
        break;
      case FtpVersionRemover::Outcome::Refused:
        ++refused;
        break;
      case FtpVersionRemover::Outcome::Trouble:
        return;
    }
  }
}

bool FtpLineGoes(FtpVersionRemover& remover, const std::vector<std::string>& lines, std::size_t index, int& refused,
                 bool& stopped) {
  if (stopped) return false;
  for (size_t f = 1; f <= 4; ++f)
    if (fieldOf(lines[index], f).empty()) return true;  // no server to remove its files from
  switch (remover.Remove(lines, index)) {
    case FtpVersionRemover::Outcome::Removed:
      return true;
    case FtpVersionRemover::Outcome::Refused:
      ++refused;
      return false;
    case FtpVersionRemover::Outcome::Trouble:
      stopped = true;
      return false;
  }
  return false;
}

}  // namespace engine
