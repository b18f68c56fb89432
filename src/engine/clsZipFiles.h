#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/PackProgress.h"
#include "engine/modZip.h"
#include "platform/Failure.h"

// The names and settings of one zip archive, packed by MakeZipFile through
// the zip library. The backup run makes one object per archive.
class clsZipFiles {
 public:
  clsZipFiles();

  bool RecurseFolders() const { return m_recurseFolders == 1; }
  void RecurseFolders(bool value) { m_recurseFolders = value ? 1 : 0; }
  const std::string& ZipFileName() const { return m_zipFileName; }
  void ZipFileName(const std::string& value) { m_zipFileName = value; }
  // An open descriptor (read and write) to write a fresh archive into
  // instead of a file under ZipFileName, which then only names it in
  // messages: an archive that must never have a name. -1 (the default)
  // writes under the name. Borrowed; UpdatingZip does not apply.
  void ZipFileDescriptor(int fd) { m_zipFd = fd; }
  // Kept only; never handed to the library.
  bool Encrypted() const { return m_encrypted == 1; }
  void Encrypted(bool value) { m_encrypted = value ? 1 : 0; }
  // Kept only; never handed to the library.
  bool IncludeSystemFiles() const { return m_includeSystemFiles == 1; }
  void IncludeSystemFiles(bool value) { m_includeSystemFiles = value ? 1 : 0; }
  // The names added (the placeholder first name is not counted).
  std::int32_t ZipFileCount() const;
  // Relative names are taken against it; "/" by default.
  const std::string& RootDirectory() const { return m_rootDirectory; }
  void RootDirectory(const std::string& value) { m_rootDirectory = value; }
  // False: a fresh archive replaces ZipFileName. True: entries are added to
  // it, each replaced only when its file is newer.
  bool UpdatingZip() const { return m_updatingZip == 1; }
  void UpdatingZip(bool value) { m_updatingZip = value ? 1 : 0; }

  // Adds the name unless it is listed already (names compare byte for byte).
  void AddFile(const std::string& FileName);
  // AddFile without the error report, for a worker; throws what the list
  // throws.
  void AddFileAlone(const std::string& FileName);
  // Removes a listed name; an unlisted one is reported and otherwise ignored.
  void RemoveFile(const std::string& FileName);

  // Packs the listed names into ZipFileName. Returns the library's result
  // (0 on success). Past 7000 names nothing is written: LastReason() gives
  // the limit text with the archive's name and the result is the library's
  // bad-parameters result.
  std::int32_t MakeZipFile();
  // Packs as MakeZipFile does, on the calling thread alone, touching nothing
  // the program shares: no pump, no error report, no library messages, no
  // checkpoint, no pool. For a worker packing one archive of its own while
  // others pack theirs; the object itself belongs to that worker.
  std::int32_t MakeZipFileAlone();
  // Told the entries and bytes packed while MakeZipFile works.
  void OnProgress(archive::ZipProgressFn progress) { m_progress = std::move(progress); }
  // What the run the archive is for hands its packing (its gate, point and
  // pool, borrowed until the packing ends). None: nothing holds or cancels
  // the packing. Packed alone, only the gate is asked.
  void Run(modZip::ZipRun run) { m_run = std::move(run); }
  // Why the last packing was refused before the library ran (its result
  // code, the reason, the archive); no failure otherwise.
  const platform::Failure& LastReason() const { return m_lastReason; }

  // Everything the library printed during this object's last MakeZipFile.
  std::string GetLastMessage() const;

 private:
  std::vector<std::string> m_names;
  std::unordered_set<std::string> m_keys;
  std::int16_t m_recurseFolders = 0;
  std::string m_zipFileName;
  int m_zipFd = -1;
  std::int16_t m_encrypted = 0;
  std::int16_t m_includeSystemFiles = 0;
  std::string m_rootDirectory = "/";
  std::int16_t m_updatingZip = 0;
  platform::Failure m_lastReason;
  archive::ZipProgressFn m_progress;
  modZip::ZipRun m_run;
  std::string m_printed;
};
