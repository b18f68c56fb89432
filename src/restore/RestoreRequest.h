#pragma once

#include <string>

#include "foundation/BackupItem.h"
#include "foundation/VersionLines.h"

// One restore as the version picker fills it in and the restore run reads it:
// which set, which stored version, how it was packed, and where its files
// go. It carries the set's own name, so the run works on the picked set
// whatever the main window has loaded meanwhile.
struct RestoreRequest {
  std::string SetName;
  // The version's line as the set records it: its kind, where it lies and
  // the log-in there (the password scrambled as stored). Its kind's storage
  // reads the version from it (storage::Storage::Reader).
  modGeneral::VersionLine Version;
  // A server's version is read in passive mode (storage::PassiveFor).
  bool FtpPassive = true;

  // "" restores each file to its previous path; else an absolute folder
  // under which each file's path is rebuilt.
  std::string NewFolder;

  int Compression = 0;  // a CompressionMode
  int Encryption = 0;   // a CipherMode: cipherBlowfish for .bf files
  std::string ArchivePassword;
  // The single archive's stored name (mode 1), without ".bf".
  std::string ArchiveName;
  // The list of the files the version holds, kept when it was made; "" or a
  // missing file for a version made before lists were kept.
  std::string FileList;
};
