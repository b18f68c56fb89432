#pragma once

#include <string>

#include "foundation/BackupItem.h"

// One restore as the version picker fills it in and the restore run reads it:
// which set, which stored version, where it lies and how it was packed, and
// where its files go. It carries the set's own name, so the run works on the
// picked set whatever the main window has loaded meanwhile.
struct RestoreRequest {
  std::string SetName;
  int Kind = 0;  // the DestinationType the version was stored at (storage::KindOfLine), its face's number

  std::string VersionFolder;  // the version's folder, local or remote

  std::string FtpHost;
  int FtpPort = 21;
  std::string FtpUser;
  std::string FtpPassword;  // in clear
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
