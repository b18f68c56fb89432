// The names a stored version holds, for the file selection: its own list
// when the backup kept one, else read from the version itself.
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "cipher/modHEX.h"
#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"
#include "foundation/StatusLog.h"
#include "foundation/VersionLines.h"
#include "ftp/FtpSession.h"
#include "ftp/clsFtpFiles.h"
#include "platform/AppError.h"
#include "platform/Checkpoint.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "restore/RestoreRun.h"
#include "restore/clsUnzip.h"

namespace restore {
namespace fo = platform::fileops;
namespace {

// A version read from a server or a disk is outside input: its listing may
// not grow without end nor lead the walk round in circles.
constexpr size_t kMaxNames = 1000000;
constexpr int kMaxDepth = 64;

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// A stored file's name in the version folder, back to the listed path: the
// suffixes its packing added come off; a file without them was not stored
// by this version's packing and is left out.
std::string RestoreRun::listedName(const std::string& relative) const {
  std::string name = relative;
  if (m_req.Encryption == cipherBlowfish) {
    if (!endsWith(name, ".bf")) return {};
    name.resize(name.size() - 3);
  }
  if (m_req.Compression == compressArchivePerFile) {
    if (!endsWith(name, ".zip")) return {};
    name.resize(name.size() - 4);
  }
  return "/" + name;
}

std::string RestoreRun::VersionFiles(const RestoreRequest& request, std::vector<std::string>& names) {
  names.clear();
  // A second call while one runs leaves that one's failure alone.
  if (m_running) return "a restore is running";
  m_versionFailure = {};
  m_running = true;
  m_req = request;
  m_store = storage::MakeStorage(m_req.Kind);
  m_failures.clear();
  m_entries.clear();
  WhyNot why;
  try {
    // A list that fails its checks is set aside and the version read as
    // one without a list.
    modGeneral::CheckedList list;
    if (!m_req.FileList.empty()) list = modGeneral::ReadCheckedList(m_req.FileList);
    if (!list.refused.empty()) modGeneral::LogEvent("Restore of " + m_req.FileList + ": " + list.refused);
    if (!m_req.FileList.empty() && list.err == 0) {
      for (modGeneral::ListedFile& f : list.files) names.push_back(std::move(f.path));
    } else if (m_req.Compression == compressOneArchive) {
      why = archiveNames(names);
    } else if (m_req.Compression == compressNone || m_req.Compression == compressArchivePerFile) {
      why = remote() ? remoteNames(names) : folderNames(names);
    } else {
      why.reason = "unknown packing code " + std::to_string(m_req.Compression);
    }
  } catch (const CancelExit&) {
    why = {"cancelled"};
  } catch (const std::exception& e) {
    // A listing or an archive that failed otherwise than by its own report:
    // the restore window shows the version as unreadable, with the last
    // reason recorded; the failure's own words and number stay in the
    // status log.
    platform::Failure met;
    met.what = e.what();
    if (const auto* raised = dynamic_cast<const AppError*>(&e))
      met = {.code = raised->number, .what = raised->description, .path = {}, .err = raised->sysErr};
    LogGuardedFailure("RestoreRun.VersionFiles", met.Numbered());
    if (m_failures.empty()) why = {"the version could not be read", std::move(met)};
    else why = {m_failures.back().reason, m_failures.back().failure.failed() ? m_failures.back().failure : met};
  }
  if (m_ftp) ftpQuit();
  removeWorkFolder();
  m_failures.clear();
  m_running = false;
  if (why.failed()) names.clear();
  m_versionFailure = std::move(why.met);
  return why.reason;
}

// Packing mode 1: the archive's directory. An enciphered one is read through
// the cipher as the directory is read: its plaintext never reaches a disk,
// where a killed program would leave it. From a server, only the
// enciphered bytes are fetched into the working folder.
RestoreRun::WhyNot RestoreRun::archiveNames(std::vector<std::string>& names) {
  const std::string name = m_req.ArchiveName + (m_req.Encryption == cipherBlowfish ? ".bf" : "");
  if (m_req.ArchiveName.empty() || m_req.ArchiveName == "." || m_req.ArchiveName == ".." ||
      m_req.ArchiveName.find('/') != std::string::npos)
    return {"not a valid archive name: " + m_req.ArchiveName};
  std::string archive;
  if (remote()) makeWorkFolder();
  if (remote()) {
    archive = m_work + "/archive/" + name;
    if (WhyNot why = ftpFetch(remotePath(name), archive); why.failed())
      return {"the archive " + why.reason, std::move(why.met)};
  } else {
    auto folder = platform::SplitRoot(m_req.VersionFolder);
    if (!folder || !folder->absolute()) return {"the version folder is not an absolute path"};
    archive = platform::JoinPath("/" + folder->rest, name);
  }
  std::unique_ptr<modHEX::DecipheringReader> plain;
  if (m_req.Encryption == cipherBlowfish) {
    platform::Failure failure;
    plain = modHEX::DecipheringReader::Open(archive, m_req.ArchivePassword, failure);
    if (!plain) return {"the archive could not be deciphered (" + failure.what + ")", failure};
  }
  clsUnzip unzip;
  std::string first;
  unzip.UnzipMessage = [&first](std::int32_t, const std::string& m) {
    if (first.empty()) first = m;
  };
  unzip.ZipFile(archive);
  if (plain) unzip.Reader(&plain->Archive());
  unzip.Directory();
  platform::Checkpoint("version-listed");
  if (unzip.LastStatus() != 0) {
    std::string what = first.empty() ? "status " + std::to_string(unzip.LastStatus()) : first;
    return {"the archive could not be read (" + what + ")",
            {.code = unzip.LastStatus(), .what = what, .path = remote() ? remotePath(name) : archive}};
  }
  for (std::int32_t i = 1; i <= unzip.FileCount(); ++i) {
    const std::string& dir = unzip.FileDirectory(i);
    names.push_back("/" + (dir.empty() ? unzip.Filename(i) : dir + "/" + unzip.Filename(i)));
  }
  return {};
}

// Packing modes 0 and 2 in a folder: every regular file below the version
// folder, links neither listed nor followed.
RestoreRun::WhyNot RestoreRun::folderNames(std::vector<std::string>& names) {
  auto parts = platform::SplitRoot(m_req.VersionFolder);
  if (!parts || !parts->absolute()) return {"the version folder is not an absolute path"};
  const std::string root = "/" + parts->rest;
  struct stat st {};
  if (const int err = fo::Stat(root, st, false); err != 0 || !S_ISDIR(st.st_mode))
    return {"the version folder " + root + " is missing", fo::SourceError(err ? err : ENOTDIR, root)};
  std::vector<std::pair<std::string, int>> pending {{"", 0}};
  while (!pending.empty()) {
    const auto [relative, depth] = pending.back();
    pending.pop_back();
    std::vector<fo::Entry> entries;
    const std::string folder = platform::JoinPath(root, relative);
    if (const int err = fo::ListFolder(folder, entries); err != 0)
      return {"the folder " + folder + " could not be read", fo::SourceError(err, folder)};
    for (const fo::Entry& e : entries) {
      const std::string rel = relative.empty() ? e.name : relative + "/" + e.name;
      if (e.isLink) continue;
      // A delivery in progress, or one a kill cut short, is no part of it.
      if (depth == 0 && e.isFolder && modGeneral::IsDeliveryFolderName(e.name)) continue;
      if (e.isFolder && depth < kMaxDepth) pending.push_back({rel, depth + 1});
      if (!e.isRegular) continue;
      if (std::string listed = listedName(rel); !listed.empty()) names.push_back(listed);
      if (names.size() > kMaxNames) return {"the version holds too many files"};
    }
    checkCancel();
    pump();
  }
  std::sort(names.begin(), names.end());
  return {};
}

// Packing modes 0 and 2 on a server: the remote folder's listing, walked
// folder by folder on one session; links are left out.
RestoreRun::WhyNot RestoreRun::remoteNames(std::vector<std::string>& names) {
  if (m_req.FtpHost.empty() || m_req.FtpPort < 1 || m_req.FtpPort > 65535) return {"not a valid FTP server"};
  if (WhyNot refused = ftpConnect(); refused.failed()) return refused;
  std::string root = m_req.VersionFolder;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::vector<std::pair<std::string, int>> pending {{"", 0}};
  while (!pending.empty()) {
    const auto [relative, depth] = pending.back();
    pending.pop_back();
    // An empty version folder is the log-in folder itself.
    const std::string folder = relative.empty() ? root : platform::JoinPath(root, relative);
    if (!folder.empty()) {
      if (platform::Failure entered = ftpWait([&](const ftp::WaitRules& rules) { return m_ftp->Cwd(folder, rules); });
          entered.failed())
        return {"the folder " + folder + " could not be entered (" + ftpErrorText() + ")", std::move(entered)};
    }
    const clsFtpFiles* entries = nullptr;
    platform::Failure listed = ftpWait([&](const ftp::WaitRules& rules) { return m_ftp->List(rules, entries); });
    if (listed.failed() || !entries) {
      if (listed.failed() && listed.path.empty()) listed.path = folder;
      return {"the folder " + folder + " could not be listed (" + ftpErrorText() + ")", std::move(listed)};
    }
    for (const clsFtpFile& f : *entries) {
      if (f.Filename.empty() || f.Filename == "." || f.Filename == ".." || f.Filename.find('/') != std::string::npos)
        continue;
      if (!f.FilePath.empty() || (!f.Permissions.empty() && f.Permissions[0] == 'l')) continue;
      const std::string rel = relative.empty() ? f.Filename : relative + "/" + f.Filename;
      if (f.IsDirectory) {
        if (depth < kMaxDepth) pending.push_back({rel, depth + 1});
        continue;
      }
      if (std::string listed = listedName(rel); !listed.empty()) names.push_back(listed);
      if (names.size() > kMaxNames) return {"the version holds too many files"};
    }
    checkCancel();
  }
  std::sort(names.begin(), names.end());
  return {};
}

}  // namespace restore
