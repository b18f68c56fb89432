#pragma once

#include <cstdint>
#include <string>

// A failure below the window, as a small value: returned by the file
// operations, the FTP session, the cipher's file transforms, the set saves
// and the mail dispatch, and carried whole to the run's outcome and its log
// line (also inside the exit of a run that a failure ends). Exceptions remain
// for a run's early exit and for faults of the program itself.
namespace platform {

struct Failure {
  // The system's number where one exists (53 "File not found", 16000 + a
  // server's reply code); 0 when the failure has none.
  std::int32_t code = 0;
  // The reason a user reads.
  std::string what;
  // The file, folder or server path concerned; "" when there is none.
  std::string path;
  // The errno behind it; 0 when there is none.
  int err = 0;
  // Met on the side written (a copy's target), not the side read.
  bool target = false;

  bool failed() const { return code != 0 || !what.empty(); }
  // "Error <code> <what>" where a number is shown to the user, else `what`.
  std::string Numbered() const;
};

// A server's reply travels as this base + its code (16530 for "530").
constexpr std::int32_t kServerReplyBase = 16000;
bool IsServerReply(std::int32_t code);
// The number a user is shown: a server's reply as its own code ("530"),
// anything else as it is.
std::string ShownNumber(std::int32_t code);

}  // namespace platform

namespace platform::fileops {

// The numbered errors a file operation reports.
constexpr std::int32_t kErrFileNotFound = 53;    // "File not found"
constexpr std::int32_t kErrDiskFull = 61;        // "Disk full"
constexpr std::int32_t kErrPermission = 70;      // "Permission denied"
constexpr std::int32_t kErrPathFileAccess = 75;  // "Path/File access error"
constexpr std::int32_t kErrPathNotFound = 76;    // "Path not found"
constexpr std::int32_t kErrBadFileName = 52;     // "Bad file name or number"
constexpr std::int32_t kErrInterrupted = 18;     // "User interrupt occurred"

// The program's one table from an errno to its numbered error, by the side it
// was met on, with the path it was met on. ENOENT or ENOTDIR is 53 "File not
// found" for the file being read (a copy's source: what the copy failures
// show) and 76 "Path not found" for a path being written or a folder (the
// target's folder); EACCES, EPERM (and EROFS on the target) 70, ENOSPC and
// EDQUOT on the target 61, any other 75 "Path/File access error". An errno of
// 0 is no failure.
Failure SourceError(int err, std::string path = {});
Failure TargetError(int err, std::string path = {});

// A source file that is no regular file when it is read (a folder or a
// device put in its place since it was listed), in the one wording every
// reader uses for it.
inline constexpr const char* kNotRegularAnyMore = "not a regular file any more";
// Why a source file cannot be read, in words: the system's word for `err`,
// kNotRegularAnyMore for a file that turned into a folder (EISDIR).
std::string SourceWords(int err);

}  // namespace platform::fileops
