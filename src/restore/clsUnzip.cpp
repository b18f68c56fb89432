/*
 * Holds one zip archive's name, options and listed entries, and drives the unzip library through
 * modUnzip::VBUnzip. Directory runs a list-only pass in which modUnzip's callbacks feed
 * AddListedEntry; Unzip then hands the selected entries' paths back as the include list. The Raise
 * methods pass the library's questions and messages on to the public event functions, each inside
 * a guard so that a throwing listener cannot unwind through the library. ZipFile must be set
 * before either pass, and setting it again empties the list.
 */
#include "restore/clsUnzip.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "foundation/ErrorIn.h"
#include "restore/modUnzip.h"

namespace {

// A listener is called from inside the unzip library, which cannot take an
// exception: its failure does not end the unpacking, and the callback keeps
// its preset answer. The failure is reported and leaves its line in the
// status log under the event's name.
template <class Fn>
void quietly(std::string_view event, Fn&& fn) {
  guarded(event, NoArgs, std::forward<Fn>(fn));
}

}  // namespace

void clsUnzip::ZipFile(const std::string& v) {
  m_zipFile = v;
  m_entries.clear();
}

const UnzipEntry& clsUnzip::entry(std::int32_t n) const {
  if (n < 1 || n > FileCount()) Raise(9, "Subscript out of range", "clsUnzip");
  return m_entries[static_cast<size_t>(n - 1)];
}

UnzipEntry& clsUnzip::entry(std::int32_t n) {
  // Reuses the const overload so both overloads share the same range check and error 9.
  return const_cast<UnzipEntry&>(static_cast<const clsUnzip*>(this)->entry(n));
}

void clsUnzip::AddListedEntry(const std::string& sFile, const std::string& sFolder, const platform::DateTime& date,
                              std::uint64_t size, std::uint64_t packedSize, std::uint32_t crc, bool encrypted,
                              std::int32_t ratio, const std::string& method) {
  // An entry without a file name is never listed, so FileCount counts only named entries.
  if (sFile.empty()) return;
  UnzipEntry e;
  e.Filename = sFile;
  e.FileDirectory = sFolder;
  e.FileSize = size;
  e.FilePackedSize = packedSize;
  e.FileCompressionRatio = ratio;
  e.FileCompressionMethod = method;
  e.FileDate = date;
  e.FileCRC = crc;
  e.FileEncrypted = encrypted;
  e.FileSelected = true;
  m_entries.push_back(std::move(e));
}

void clsUnzip::RaiseOverwritePrompt(const std::string& sFile, std::int32_t& response) {
  if (!OverwritePrompt) return;
  // The listener works on a copy that is written back only after it returns, so a listener that
  // throws leaves response at its preset answer.
  std::int32_t answer = response;
  quietly("clsUnzip.OverwritePrompt", [&] {
    OverwritePrompt(sFile, answer);
    response = answer;
  });
}

void clsUnzip::RaiseUnzipMessage(const std::string& sMessage) {
  if (UnzipMessage) quietly("clsUnzip.UnzipMessage", [&] { UnzipMessage(1, sMessage); });
}

void clsUnzip::RaiseEntryMessage(const std::string& sEntry, const std::string& sMessage) {
  if (EntryMessage) quietly("clsUnzip.EntryMessage", [&] { EntryMessage(sEntry, sMessage); });
}

void clsUnzip::RaiseFileStarting(const std::string& sFile, bool& bCancel) {
  if (!FileStarting) return;
  // Same copy-then-write-back pattern, so a failing listener cannot leave a half-set cancel flag.
  bool cancel = bCancel;
  quietly("clsUnzip.FileStarting", [&] {
    FileStarting(sFile, cancel);
    bCancel = cancel;
  });
}

void clsUnzip::RaisePasswordRequest(std::string& sPassword, bool& bCancel) {
  if (!PasswordRequest) return;
  std::string password = sPassword;
  bool cancel = bCancel;
  quietly("clsUnzip.PasswordRequest", [&] {
    PasswordRequest(password, cancel);
    sPassword = password;
    bCancel = cancel;
  });
}

std::string clsUnzip::BuildEntryPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  std::string path = folder + "/" + name;
  // Only a joined path is normalised: folder "a\b" with name "c.txt" gives "a/b/c.txt".
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

void clsUnzip::Directory() {
  // Works on a copy, so the list-only settings never reach a later Unzip.
  archive::UnzipOptions options = m_options;
  options.ZipFile = m_zipFile;
  options.ExtractFolder.clear();
  options.ListOnly = 1;
  m_lastStatus = modUnzip::VBUnzip(*this, options, 0, {}, 0, {});
}

bool clsUnzip::Unzip() {
  if (m_zipFile.empty()) {
    m_lastStatus = archive::uzstatus::NotAZip;
    return false;
  }
  std::vector<std::string> include;
  bool all = true;
  for (const auto& e : m_entries) {
    if (e.FileSelected) include.push_back(BuildEntryPath(e.FileDirectory, e.Filename));
    else all = false;
  }
  // An empty selection means none, not every entry.
  if (!m_entries.empty() && include.empty()) {
    m_lastStatus = archive::uzstatus::Ok;
    return true;
  }
  // With every entry selected, or with nothing listed, the include list is empty: three selected
  // entries give a count of 0, which asks the library for all entries.
  if (all) include.clear();

  archive::UnzipOptions options = m_options;
  options.ZipFile = m_zipFile;
  options.ListOnly = 0;
  options.ExtractFolder = m_unzipFolder;
  m_lastStatus = modUnzip::VBUnzip(*this, options, static_cast<std::int32_t>(include.size()), include, 0, {});
  return m_lastStatus == archive::uzstatus::Ok;
}

void clsUnzip::GetVersion(std::int32_t& lMajor, std::int32_t& lMinor, std::int32_t& lRevision, platform::DateTime&,
                          std::string& sExtraInfo) const {
  archive::UzpVersion2Record v;
  v.StructLength = 64;
  archive::UzpVersion2(v);
  lMajor = v.WinDll.Major;
  lMinor = v.WinDll.Minor;
  lRevision = v.WinDll.PatchLevel;
  // Building from c_str keeps only the text before the first NUL.
  sExtraInfo = std::string(v.BetaLevel.c_str());
}
