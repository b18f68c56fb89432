/*
 * Turns failures into the text a user reads, and maps an errno to the numbered error a file
 * operation reports. Numbered shows a server's reply under its own code and any other code as
 * "Error <code>". SourceError and TargetError pick the number by the side of a copy the errno was
 * met on; only TargetError marks the failure as met on the target.
 */
#include "platform/Failure.h"

#include <cerrno>
#include <cstring>

namespace platform {

// The replies take the thousand codes from the base: 16530 is reply 530, while 17000 is not a
// reply and shows as it is.
bool IsServerReply(std::int32_t code) { return code >= kServerReplyBase && code < kServerReplyBase + 1000; }

std::string ShownNumber(std::int32_t code) {
  return std::to_string(IsServerReply(code) ? code - kServerReplyBase : code);
}

std::string Failure::Numbered() const {
  if (code == 0) return what;
  // A server's reply reads as the server sent it ("550 Requested action not
  // taken."), not as the 16000 + code the failure carries.
  if (IsServerReply(code)) return ShownNumber(code) + " " + what;
  return "Error " + std::to_string(code) + " " + what;
}

}  // namespace platform

namespace platform::fileops {

Failure SourceError(int err, std::string path) {
  switch (err) {
    case 0: return {};
    case ENOENT:
    case ENOTDIR: return {kErrFileNotFound, "File not found", std::move(path), err};
    case EACCES:
    case EPERM: return {kErrPermission, "Permission denied", std::move(path), err};
    default: return {kErrPathFileAccess, "Path/File access error", std::move(path), err};
  }
}

// EISDIR gets the shared wording for a source replaced by a folder; every other errno gets the C
// library's description.
std::string SourceWords(int err) { return err == EISDIR ? kNotRegularAnyMore : std::strerror(err); }

Failure TargetError(int err, std::string path) {
  switch (err) {
    case 0: return {};
    case ENOSPC:
    case EDQUOT: return {kErrDiskFull, "Disk full", std::move(path), err, true};
    case EACCES:
    case EPERM:
    case EROFS: return {kErrPermission, "Permission denied", std::move(path), err, true};
    case ENOENT:
    case ENOTDIR: return {kErrPathNotFound, "Path not found", std::move(path), err, true};
    default: return {kErrPathFileAccess, "Path/File access error", std::move(path), err, true};
  }
}

}  // namespace platform::fileops
