// The names a stored version holds, for the file selection: its own list
// when the backup kept one, else read from the version itself.
#include <algorithm>
#include <memory>

#include "cipher/modHEX.h"
#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"
#include "foundation/StatusLog.h"
#include "foundation/VersionLines.h"
#include "platform/AppError.h"
#include "platform/Checkpoint.h"
#include "restore/RestoreRun.h"
#include "restore/clsUnzip.h"

namespace restore {
namespace {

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
  m_reader = makeReader();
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
      for (modGeneral::ListedFile f : list.files) names.push_back(std::move(f.path));
    } else if (!m_reader) {
      why.reason = "the version's destination keeps no versions";
    } else if (m_req.Compression == compressOneArchive) {
      why = archiveNames(names);
    } else if (m_req.Compression == compressNone || m_req.Compression == compressArchivePerFile) {
      why = storedNames(names);
    } else {
      why.reason = "unknown packing code " + std::to_string(m_req.Compression);
    }
  } catch (const CancelExit&) {
    why = {"cancelled"};
  } catch (const Fatal&) {
    // The working folder a download needs could not be made.
    why = {m_failures.back().reason, m_failures.back().failure};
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
  if (m_reader) m_reader->Close();
  m_reader.reset();
  removeWorkFolder();
  m_failures.clear();
  m_running = false;
  if (why.failed()) names.clear();
  m_versionFailure = std::move(why.met);
  return why.reason;
}

// Packing mode 1: the archive's directory. An enciphered one is read through
// the cipher as the directory is read: its plaintext never reaches a disk,
// where a killed program would leave it. Where it must be downloaded, only
// the enciphered bytes are fetched into the working folder.
RestoreRun::WhyNot RestoreRun::archiveNames(std::vector<std::string>& names) {
  const std::string name = m_req.ArchiveName + (m_req.Encryption == cipherBlowfish ? ".bf" : "");
  if (m_req.ArchiveName.empty() || m_req.ArchiveName == "." || m_req.ArchiveName == ".." ||
      m_req.ArchiveName.find('/') != std::string::npos)
    return {"not a valid archive name: " + m_req.ArchiveName};
  if (WhyNot unreachable = m_reader->Reachable(); unreachable.failed()) return unreachable;
  storage::Fetched got;
  const auto landing = [&] {
    makeWorkFolder();
    return m_work + "/archive/" + name;
  };
  if (WhyNot why = m_reader->Fetch(name, landing, got); why.failed())
    return {"the archive " + why.reason, std::move(why.met)};
  const std::string& archive = got.path;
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
            {.code = unzip.LastStatus(), .what = what, .path = m_reader->PathOf(name)}};
  }
  for (std::int32_t i = 1; i <= unzip.FileCount(); ++i) {
    const std::string& dir = unzip.FileDirectory(i);
    names.push_back("/" + (dir.empty() ? unzip.Filename(i) : dir + "/" + unzip.Filename(i)));
  }
  return {};
}

// Packing modes 0 and 2: the stored files the version's reader lists, each
// back to the path the backup listed.
RestoreRun::WhyNot RestoreRun::storedNames(std::vector<std::string>& names) {
  std::vector<storage::StoredEntry> stored;
  if (WhyNot why = m_reader->List(stored); why.failed()) return why;
  for (const storage::StoredEntry& e : stored)
    if (std::string listed = listedName(e.name); !listed.empty()) names.push_back(std::move(listed));
  std::sort(names.begin(), names.end());
  return {};
}

}  // namespace restore
