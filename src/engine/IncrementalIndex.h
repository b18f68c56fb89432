#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/BackupItem.h"
#include "foundation/clsFileInfo.h"
#include "platform/Clock.h"

// The incremental upload index: the names of the files found on disk with
// their last-write times (the local index), the same kept beside the
// archive as a ".ndx" file (the remote index), and the rows of the run
// window's hidden list that mark new or newer files. Nothing in the program
// creates it: the set's Incremental switch is never loaded, so it is always
// off. It is kept as a component and tested as one (tests/engine).
//
// The ".ndx" file: one line per entry, the name in double quotes, a comma
// and the date between "#" characters ("#yyyy-mm-dd hh:mm:ss#", the time
// left out at midnight), each line ended by CR LF. Its working copy lives in
// the run folder given at construction, never in a shared folder.
namespace engine {

// One found entry, as a directory search returns it.
struct FindData {
  std::string name;
  std::int32_t attributes = 0;  // 0x10 a folder, 0x1 read-only, 0x2 hidden
  platform::DateTime lastWrite;
};

class IncrementalIndex {
 public:
  // The index of `set` (copied: its record and current destination).
  IncrementalIndex(const SetState& set, std::string workFolder);

  // A row of the hidden list box: the name and whether it is marked.
  struct Row {
    std::string text;
    bool selected = false;
  };

  void IncrementalBackupList(const std::string& localFileSpec);
  void uploadIndex();
  bool getRemoteIndex();
  void getLocalFiles(const std::string& mask);
  void addLocalFile(const FindData& w, std::string& FilePath);
  void verifyLocalIndex();
  void selectAllFiles();

  static std::string fileDir(const std::string& S);
  static std::string FileName(const std::string& S);
  static std::string fileExt(const std::string& S);
  static std::string addSlash(const std::string& S, const std::string& sl);
  int setTransferType(const std::string& FName) const;
  static void IClose(std::intptr_t& n);

  // Where the index lives: beside a folder destination's files, or its
  // working copy in the run folder for any other destination.
  std::string IndexPath() const;
  std::string WorkIndexPath() const;

  std::vector<Row> List1;
  clsFileInfo LocalIndex;
  clsFileInfo RemoteIndex;
  std::string CurrentFolder;
  std::vector<std::string> TextExtensions {"txt", "htm", "html", "css", "xml", "csv", "ini", "log"};
  std::vector<std::string> TransferExceptions;

 private:
  const DestinationInfo& currentDestination() const;

  SetState m_set;
  std::string m_workFolder;
};

// One index line and back; false when the line does not hold the two fields.
std::string IndexLine(const std::string& name, const platform::DateTime& date);
bool ParseIndexLine(const std::string& line, std::string& name, platform::DateTime& date);

}  // namespace engine
