#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Clock.h"

class QUrl;

// Shared path, folder and shell routines. Paths use "/" only ("\" is an
// ordinary name character here). Apart from ParentFolder, LastPathPart and
// GetFileDate, none of them throws: they report through ErrorIn, a message
// box or their result.
namespace modGeneral {

// The path without its last component: "/a/b/f.txt" -> "/a/b", "/a/b/" ->
// "/a/b", "/f.txt" -> "/". Throws AppError 5 for a text without "/" or with a
// ".." component.
std::string ParentFolder(const std::string& path);

// The last component ("/a/f.txt" -> "f.txt", "/a/" -> ""); path is set to the
// result as well. Throws AppError 9 for the empty text, 5 for a ".." component.
std::string LastPathPart(std::string& path);

// The text after the last "/", the whole text when it holds none.
std::string TrimPath(const std::string& path);

// The text before the last "/" ("" when there is none), and the text after it
// (the whole text when there is none). "" for a path with a ".." component.
std::string Basedir(const std::string& FullName);
std::string Basename(const std::string& FullName);

// The parent folder of an FTP path, from the root: "/" followed by the text
// before the last "/" without its leading "/"; "/" when the path holds no
// folder ("/a/b/c" and "a/b/c" -> "/a/b", "/a" -> "/").
std::string FTPParentFolder(const std::string& path);

// Creates one folder; every failure is ignored.
void MakeFolder(const std::string& path);

// Creates every folder above the last component of path (the path itself too
// when it ends with "/"), never the root. Nothing for a path with "..".
void MakePath(const std::string& path);

// Deletes a folder with everything in it, read-only entries included; links
// inside are removed, never followed. True when the folder is gone. Refuses
// (False, nothing deleted, a log line) empty and relative paths, paths with
// "." or ".." components, "/", $HOME, the program folder, its data folder, any
// folder above those, and a symbolic link.
bool DeleteFolderTree(const std::string& path);

// Total size in bytes of the regular files below a folder (links not
// followed), or the folder's last-modified date. What cannot be read below
// the folder is logged and left out of the size. A missing folder gives -1 or
// 1 January 1901 silently; a folder that cannot be read gives the same values
// and a log line. Neither shows a box: a run's records ask for them.
double GetFolderSize(const std::string& path);
platform::VbDate GetFolderDate(const std::string& path);

// The file's last-modified date and time as a general date text. Throws
// AppError (76 for a missing file).
std::string GetFileDate(const std::string& path);

// True when the exact path names an existing entry that is not a folder
// (links followed). Case counts; a trailing "/" gives False.
bool FileExists(const std::string& path);

// RFC 4648 Base64 of the bytes of text. A positive lineLength breaks the
// result with CR LF after every lineLength characters; 0 gives one line.
std::string Base64Encode(const std::string& text, int lineLength = 0);

// Opens a document with the user's associated program: a local file through
// its file URL (a relative file is taken inside folder), an http or https
// address as it is. Never builds a command line. 33 on success, 31 when
// nothing could open it.
std::int32_t ExecShell(const std::string& file, const std::string& folder, const std::string& unused = std::string());

// What ExecShell hands the document to. The default asks the desktop to open
// the URL; tests install one that records instead of launching anything.
using ShellOpener = std::function<bool(const QUrl&)>;
void SetShellOpener(ShellOpener opener);  // an empty function restores the default

// The text of a launch result of 32 or less ("" above 32), for the window
// that launched to show.
std::string ShellErrorText(std::int32_t code);

// The raw body of an HTTP(S) GET, or "" when the address cannot be reached,
// the status is not 2xx, no data arrives for idleLimitMs, the whole fetch
// takes over 120 s, the body passes 8 MiB or it ends short of its announced
// length. Pending events run while it waits.
constexpr int kFetchIdleLimitMs = 30000;
std::string FetchUrlText(const std::string& address, int idleLimitMs = kFetchIdleLimitMs);

}  // namespace modGeneral

namespace modTreeViewHandler {

// The text before the first NUL; strItem is set to the result as well.
std::string StripNulls(std::string& strItem);

}  // namespace modTreeViewHandler

namespace modWindowsVersion {

// The platform family as the version query names it: 2 for the NT family,
// which this program's stand-ins give. Tests name another.
std::function<int()>& PlatformId();
// True for the NT family.
bool IsNTCompatible();

}  // namespace modWindowsVersion

namespace modFTP {

// A file time: 100-nanosecond units since 1 January 1601 UTC, in two halves.
struct FILETIME {
  std::uint32_t dwLowDateTime = 0;
  std::uint32_t dwHighDateTime = 0;
};

// The file time as a local date; 0 when it has none, with the system's
// error number in `error` (0 after a success) for the caller to show.
platform::VbDate Win32ToVbTime(const FILETIME& ft, int* error = nullptr);

}  // namespace modFTP

namespace modFTPBackup {

// This process's own temporary folder, "<program folder>/tmp/<unique>/",
// made 0700 on first use and removed when the process exits.
std::string WinTmpDir();
// That folder, with its "/", when this process has made it; "" otherwise.
std::string CurrentTmpDir();

// The text before the first NUL.
std::string TrimNull(const std::string& S);

}  // namespace modFTPBackup
