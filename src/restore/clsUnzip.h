#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "archive/UnzipLib.h"

// One listed archive entry.
struct UnzipEntry {
  std::string Filename;
  std::string FileDirectory;              // "/"-separated, without a trailing "/"
  std::uint64_t FileSize = 0;             // unpacked
  std::uint64_t FilePackedSize = 0;       // packed
  std::int32_t FileCompressionRatio = 0;  // percentage saved
  std::string FileCompressionMethod;
  platform::DateTime FileDate;
  std::uint32_t FileCRC = 0;
  bool FileEncrypted = false;
  bool FileSelected = false;
};

// Unpacks one zip archive into a folder through the unzip library, with the
// library's questions raised as events. Unpacking refuses absolute, ".." and
// link entries and writes only inside UnzipFolder.
class clsUnzip {
 public:
  // Events. Each may be left empty; a listener that throws is ignored.
  // FileStarting: before each entry; setting bCancel stops the call (status 80).
  std::function<void(const std::string& sFile, bool& bCancel)> FileStarting;
  // OverwritePrompt: the file exists; response 102 replace, 103 replace all,
  // 104 replace none, anything else (100 by default) keep it.
  std::function<void(const std::string& sFile, std::int32_t& response)> OverwritePrompt;
  // PasswordRequest: an encrypted entry; an empty password or bCancel refuses,
  // and no more are asked during that call.
  std::function<void(std::string& sPassword, bool& bCancel)> PasswordRequest;
  // UnzipMessage: each line the library prints (level always 1).
  std::function<void(std::int32_t level, const std::string& sMessage)> UnzipMessage;
  // EntryMessage: each of those lines that is about one entry, with its name.
  std::function<void(const std::string& sEntry, const std::string& sMessage)> EntryMessage;
  // StopWanted: asked before each entry, whatever its name, and about every
  // 50 ms while a large one is unpacked (here or by a worker); true stops
  // the call (status 80). Entries still in work are dropped, those written
  // stay.
  std::function<bool()> StopWanted;

  bool ExtractOnlyNewer() const { return m_options.ExtractOnlyNewer != 0; }
  void ExtractOnlyNewer(bool v) { m_options.ExtractOnlyNewer = v ? 1 : 0; }
  bool SpaceToUnderScore() const { return m_options.SpaceToUnderscore != 0; }
  void SpaceToUnderScore(bool v) { m_options.SpaceToUnderscore = v ? 1 : 0; }
  bool PromptToOverwrite() const { return m_options.PromptToOverwrite != 0; }
  void PromptToOverwrite(bool v) { m_options.PromptToOverwrite = v ? 1 : 0; }
  std::int32_t MessageLevel() const { return m_options.Quiet; }
  void MessageLevel(std::int32_t v) { m_options.Quiet = v; }
  bool TestZip() const { return m_options.TestArchive != 0; }
  void TestZip(bool v) { m_options.TestArchive = v ? 1 : 0; }
  bool UseFolderNames() const { return m_options.UseFolderNames != 0; }
  void UseFolderNames(bool v) { m_options.UseFolderNames = v ? 1 : 0; }
  bool OverwriteExisting() const { return m_options.OverwriteExisting != 0; }
  void OverwriteExisting(bool v) { m_options.OverwriteExisting = v ? 1 : 0; }
  // Kept only: files are always written byte for byte.
  bool ConvertCRToCRLF() const { return m_options.ConvertLineEnds != 0; }
  void ConvertCRToCRLF(bool v) { m_options.ConvertLineEnds = v ? 1 : 0; }
  bool CaseSensitiveFileNames() const { return m_options.CaseSensitive != 0; }
  void CaseSensitiveFileNames(bool v) { m_options.CaseSensitive = v ? 1 : 0; }
  // An archive of the program's own (see archive::UnzipOptions::OwnArchive).
  bool OwnArchive() const { return m_options.OwnArchive != 0; }
  void OwnArchive(bool v) { m_options.OwnArchive = v ? 1 : 0; }
  // The archive's bytes in place of ZipFile's, which then only names it
  // (see archive::UnzipOptions::Reader); borrowed until the last call.
  void Reader(const archive::ArchiveReader* v) { m_options.Reader = v; }
  // The caller's pause for the worker threads (see archive::UnzipOptions::Hold).
  void Hold(const platform::PauseGate* v) { m_options.Hold = v; }
  // The folder and name each file entry is written under instead of below
  // UnzipFolder; an empty name leaves it out (see
  // archive::UnzipOptions::PlaceEntry).
  void PlaceEntry(std::function<archive::EntryPlace(const std::string& entryName)> v) {
    m_options.PlaceEntry = std::move(v);
  }
  // The one file the archive must hold, checked in the pass that unpacks
  // it (see archive::UnzipOptions::SoleEntry).
  void SoleEntry(const std::string& name) { m_options.SoleEntry = name; }

  // Used by modUnzip's callbacks.
  void AddListedEntry(const std::string& sFile, const std::string& sFolder, const platform::DateTime& date,
                      std::uint64_t size, std::uint64_t packedSize, std::uint32_t crc, bool encrypted,
                      std::int32_t ratio, const std::string& method);
  void RaiseOverwritePrompt(const std::string& sFile, std::int32_t& response);
  void RaiseUnzipMessage(const std::string& sMessage);
  void RaiseEntryMessage(const std::string& sEntry, const std::string& sMessage);
  void RaiseFileStarting(const std::string& sFile, bool& bCancel);
  void RaisePasswordRequest(std::string& sPassword, bool& bCancel);

  // The listed entries, numbered from 1. A number outside 1 to FileCount
  // raises error 9 "Subscript out of range".
  std::int32_t FileCount() const { return static_cast<std::int32_t>(m_entries.size()); }
  const std::string& Filename(std::int32_t n) const { return entry(n).Filename; }
  const std::string& FileDirectory(std::int32_t n) const { return entry(n).FileDirectory; }
  std::uint64_t FileSize(std::int32_t n) const { return entry(n).FileSize; }
  std::uint64_t FilePackedSize(std::int32_t n) const { return entry(n).FilePackedSize; }
  std::int32_t FileCompressionRatio(std::int32_t n) const { return entry(n).FileCompressionRatio; }
  const platform::DateTime& FileDate(std::int32_t n) const { return entry(n).FileDate; }
  std::uint32_t FileCRC(std::int32_t n) const { return entry(n).FileCRC; }
  const std::string& FileCompressionMethod(std::int32_t n) const { return entry(n).FileCompressionMethod; }
  bool FileEncrypted(std::int32_t n) const { return entry(n).FileEncrypted; }
  bool FileSelected(std::int32_t n) const { return entry(n).FileSelected; }
  void FileSelected(std::int32_t n, bool v) { entry(n).FileSelected = v; }

  // Appends the archive's file entries to the list (folder entries are not
  // listed), each selected.
  void Directory();
  // Unpacks the selected entries (all of them when nothing was listed; none
  // when every listed entry is deselected). True exactly when the status is 0.
  bool Unzip();
  // The library's status of the last Directory or Unzip (0 when all went well).
  std::int32_t LastStatus() const { return m_lastStatus; }

  const std::string& UnzipFolder() const { return m_unzipFolder; }
  void UnzipFolder(const std::string& v) { m_unzipFolder = v; }
  const std::string& ZipFile() const { return m_zipFile; }
  // Also empties the entry list.
  void ZipFile(const std::string& v);
  // The unzip library's version; dDate is left as it is.
  void GetVersion(std::int32_t& lMajor, std::int32_t& lMinor, std::int32_t& lRevision, platform::DateTime& dDate,
                  std::string& sExtraInfo) const;

 private:
  const UnzipEntry& entry(std::int32_t n) const;
  UnzipEntry& entry(std::int32_t n);
  static std::string BuildEntryPath(const std::string& folder, const std::string& name);

  std::string m_zipFile;
  std::string m_unzipFolder;
  std::vector<UnzipEntry> m_entries;
  archive::UnzipOptions m_options;
  std::int32_t m_lastStatus = 0;
};
