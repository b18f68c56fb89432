#pragma once

#include <string>
#include <vector>

#include "common/test_set.h"
#include "common/fs_helpers.h"
#include "common/testenv.h"
#include "foundation/AppState.h"
#include "foundation/BackupItem.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/ProgramFolder.h"

// Small helpers shared by the engine tests.
namespace enginetest {

inline std::string LogPath() { return platform::ProgramFolder() + "/status.log"; }

// The status log from the start, or "" before the first line.
inline std::string ReadLog() { return testenv::Exists(LogPath()) ? testenv::ReadFile(LogPath()) : std::string(); }

// Starts a test with logging on, an empty log and fresh program-wide state.
inline void FreshState() {
  ResetAppState();
  TestSet() = SetState {};
  App().LoggingEnabled = true;
  platform::fileops::RemoveFile(LogPath());
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline std::vector<std::string> Names(const std::string& dir) { return testfs::NamesIn(dir); }

// A folder version line as the records write it.
// `bytes`: the archive's length the line records (1 KB unless given).
inline std::string LanLine(const std::string& folder, const std::string& stamp,
                           const std::string& zip = "My_Backup.zip", long long bytes = 1024) {
  return "LAN|" + folder + "|" + folder + "/" + zip + "|" + stamp + "|" +
         platform::FormatNumber(static_cast<double>(bytes) / 1024.0) + "|1|0|";
}

inline std::string FtpLine(const std::string& folder, const std::string& stamp) {
  return "FTP|user|\xf0\xe1\xf3\xf3|ftp.example|21|" + folder + "|" + folder + "/My_Backup.zip|" + stamp + "|1|1|0|";
}

// A set text whose VERSIONS section holds the lines, newest first.
inline std::string SetTextWith(const std::vector<std::string>& versions) {
  std::string t =
      "<STATS>\r\nStatus=Never "
      "ran\r\nCurrentDestination=1\r\n</STATS>\r\n\r\n<FILES>\r\n</FILES>\r\n\r\n<VERSIONS>\r\n";
  for (const auto& v : versions) t += v + "\r\n";
  return t + "</VERSIONS>\r\n";
}

// globalVersions as the set loader splits the section: "" first and last.
inline std::vector<std::string> VersionArray(const std::vector<std::string>& versions) {
  std::vector<std::string> out {""};
  out.insert(out.end(), versions.begin(), versions.end());
  out.push_back("");
  return out;
}

}  // namespace enginetest
