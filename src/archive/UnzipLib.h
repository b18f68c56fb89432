#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/ArchiveReader.h"
#include "platform/FileOps.h"
#include "platform/PauseGate.h"

// The unzip library the restore unpacks with: the published unzip library
// interface (one call with include and exclude lists, an option record and
// a callback record), reading through libzip. Callbacks run only on the
// calling thread. With more than one thread (ZipThreads), stored and
// deflated entries are unpacked on worker threads (Inflaters.h) and reported
// in archive order; while the call waits for them, or unpacks or tests a
// large entry itself, it lets events run and asks the Waiting callback
// whether to go on. Nothing throws, but a stop of the caller's (anything
// that is no std::exception) thrown by a callback, which reaches the caller
// as it was thrown; any other fault ends the call as Memory, its words
// printed. The archive's
// directories are read in UnzipDirectory.h, what is taken and how is decided
// in UnpackPolicy.h, and each file is written by EntryWriter.h.
//
// Unpacking writes only inside its extraction folder (and in the folders
// the caller names for each file, see UnzipOptions::PlaceEntry): entries that are
// absolute, hold "..", name a drive or are links are refused; folders are
// entered without following links; each file is written under a temporary
// name (a placed one under the caller's working name) and renamed into
// place only when all its data checked out, with the
// mode bits it was stored with (not filtered by the umask) and the time of
// its extended time field, or of its DOS fields where it has none.
namespace archive {

// Where one file entry is written (see UnzipOptions::PlaceEntry).
struct EntryPlace {
  std::string folder;
  std::string name;
  // The folder itself, where the caller holds it open: the entry is written
  // in it (`folder` then only names it), so its path is not walked again.
  platform::fileops::FolderRef held = {};
};

// The option record, its fields in the interface's order. Flags are 1 or 0.
struct UnzipOptions {
  std::int32_t ExtractOnlyNewer = 0;   // skip entries not newer than the file on disk
  std::int32_t SpaceToUnderscore = 0;  // blanks in written names become "_"
  std::int32_t PromptToOverwrite = 0;  // ask the replace callback about existing files
  std::int32_t Quiet = 0;              // 0 all messages, 1 no per-file lines, 2 none
  std::int32_t WriteToStdout = 0;      // not supported; ignored
  std::int32_t TestArchive = 0;        // check every entry's data, write nothing
  std::int32_t ListOnly = 0;           // report entries through the list callback
  std::int32_t Freshen = 0;            // ignored
  std::int32_t ShowComment = 0;        // ignored
  std::int32_t UseFolderNames = 0;     // 1 keeps entry folders, 0 keeps only the last part
  std::int32_t OverwriteExisting = 0;  // replace existing files without asking
  std::int32_t ConvertLineEnds = 0;    // ignored: files are written byte for byte
  std::int32_t ZipInfoListing = 0;     // ignored
  std::int32_t CaseSensitive = 0;      // 1 matches include/exclude names case-sensitively
  std::int32_t Privileges = 0;         // ignored
  std::string ZipFile;
  std::string ExtractFolder;  // created with its parents when missing
  // 1 for the program's own archives: every byte of a name but "/" is part
  // of a file name, as the file system allows, and setuid and setgid come
  // back where the stored owner is the restoring user. 0 refuses control
  // characters, "\" as a separator and drive names, and drops setuid and
  // setgid.
  std::int32_t OwnArchive = 0;
  // When set, the archive's bytes; ZipFile then only names it in messages.
  // Borrowed for the call.
  const ArchiveReader* Reader = nullptr;
  // When set, where each file entry is written in place of ExtractFolder:
  // a folder of the caller's, which must exist (it may lie below links the
  // caller chose), and the file's name in it, one part without "/". An
  // empty name leaves the entry out without a word. Folder entries are not
  // asked and go below ExtractFolder as ever. For unpacking each file beside
  // the one it is to replace, in one pass over the archive, under working
  // names of the caller's: a name given for the first time in the call must
  // be free (nothing is looked up there, and one that is taken fails its
  // entry); the file is written under it at once, with no temporary, and
  // removed again when its data fails a check or the call is cancelled
  // before it is done. A name given again is treated as an existing file.
  // With ExtractFolder empty, only placed files are written: no
  // extraction folder is made or opened, and folder entries are left out.
  std::function<EntryPlace(const std::string& entryName)> PlaceEntry;
  // When set, the archive must hold one file whose name (its last part)
  // is this, and no other file (folder entries aside); an archive that
  // holds anything else ends the call as NoMatch before anything is
  // written. For a one-file archive unpacked in the same pass that checks
  // it.
  std::string SoleEntry;
  // When set and held, the worker threads start no further entry until it
  // is let go (an entry under way is written to its end): the caller's
  // pause gate, which it holds for as long as it holds its own thread in the
  // Service or Waiting callback. Borrowed for the call.
  const platform::PauseGate* Hold = nullptr;
};

// Print: one message of `length` bytes, NUL-terminated at buffer[length].
using UzPrintFn = std::function<int(const char* buffer, unsigned long length)>;
using UzSoundFn = std::function<void()>;
// Replace: asked about an existing file (its path); answers one of the
// UZ_REPLACE_* values.
using UzReplaceFn = std::function<int(const char* fileName)>;
// Password: fills buffer (size bytes, NUL-terminated) and returns 0, or
// returns non-zero to give no password.
using UzPasswordFn = std::function<int(char* buffer, int size, const char* prompt, const char* entryName)>;
// List entry: one entry during a listing. Sizes are 64-bit; the ratio is the
// percentage saved; the date is local; encrypted entries have bit 64 set.
using UzListEntryFn =
    std::function<void(std::uint64_t size, std::uint64_t packedSize, std::int32_t ratio, std::int32_t month,
                       std::int32_t day, std::int32_t year, std::int32_t hour, std::int32_t minute, char reserved,
                       const char* name, const char* method, std::uint32_t crc, char encryption)>;
// Service: told the name (and its length) of each entry before it is
// unpacked or tested; a non-zero answer cancels the call.
using UzServiceFn = std::function<int(const char* entryName, unsigned long length)>;
// Waiting: the same question while the call waits for an entry a worker
// thread is still unpacking, or while it unpacks or tests one itself: asked
// with that entry's name about every 50 ms, after the pending events have
// run. A non-zero answer cancels the call: the entries still in work are
// dropped (no file and no temporary of theirs stays, however near their end
// they were), those already written stay.

struct UnzipCallbacks {
  UzPrintFn Print;
  UzSoundFn Sound;
  UzReplaceFn Replace;
  UzPasswordFn Password;
  UzListEntryFn ListEntry;
  UzServiceFn Service;
  UzServiceFn Waiting;
  // Entry message: each warning or error about one entry, as printed, with
  // the entry's name; on the calling thread, besides Print.
  std::function<void(const std::string& entryName, const std::string& message)> EntryMessage;
  // Filled by the call.
  std::uint64_t TotalSizeComp = 0;
  std::uint64_t TotalSize = 0;
  std::int32_t CompFactor = 0;
  std::int32_t NumMembers = 0;
  std::uint16_t CommentLength = 0;
};

constexpr int UZ_REPLACE_NO = 100;
constexpr int UZ_REPLACE_YES = 102;
constexpr int UZ_REPLACE_ALL = 103;
constexpr int UZ_REPLACE_NONE = 104;

// An include or exclude list: slots 0 to 1023, of which at most 1023 names.
struct UnzipNameList {
  static constexpr int kSlots = 1024;
  static constexpr int kMaxNames = 1023;
  UnzipNameList() = default;
  // Room for `names` names (at most kMaxNames) and the empty one after them:
  // a call with few names builds no list of kSlots.
  explicit UnzipNameList(std::size_t names) : Names(std::min<std::size_t>(names, kMaxNames) + 1) {}
  std::vector<std::string> Names = std::vector<std::string>(kSlots);
};

// Status of Wiz_SingleEntryUnzip; when several apply, the most severe wins.
namespace uzstatus {
constexpr std::int32_t Ok = 0;
constexpr std::int32_t Warning = 1;       // entries refused or skipped, or an empty archive
constexpr std::int32_t DamagedEntry = 2;  // an entry's data failed its check or could not be written
constexpr std::int32_t Inconsistent = 3;  // the archive's directories disagree
constexpr std::int32_t Memory = 4;        // out of memory or threads, or a fault ("error: <what>")
constexpr std::int32_t NotAZip = 9;       // missing, truncated, zero-length or not a zip
constexpr std::int32_t BadParams = 10;
constexpr std::int32_t NoMatch = 11;  // an include name matched no entry
constexpr std::int32_t DiskFull = 50;
constexpr std::int32_t Cancelled = 80;    // the service callback said stop
constexpr std::int32_t Unsupported = 81;  // compression or encryption method
constexpr std::int32_t BadPassword = 82;  // nothing unpacked for want of the right password
}  // namespace uzstatus

// Unpacks, tests or lists options.ZipFile. Include names (exact entry names)
// limit the entries taken; exclude names drop entries. A count of 0 means
// every entry.
std::int32_t Wiz_SingleEntryUnzip(std::int32_t includeCount, const UnzipNameList& include, std::int32_t excludeCount,
                                  const UnzipNameList& exclude, const UnzipOptions& options, UnzipCallbacks& callbacks);

struct UzpVersionNumber {
  std::uint8_t Major = 0;
  std::uint8_t Minor = 0;
  std::uint8_t PatchLevel = 0;
  std::uint8_t NotUsed = 0;
};

struct UzpVersion2Record {
  std::uint32_t StructLength = 0;
  std::uint32_t Flag = 0;
  std::string BetaLevel;
  std::string Date;
  std::string ZlibVersion;
  UzpVersionNumber Unzip;
  UzpVersionNumber ZipInfo;
  UzpVersionNumber Os2Dll;
  UzpVersionNumber WinDll;  // the library's own version
  UzpVersionNumber DllApiMin;
};

// Fills the record with the version of the libzip underneath.
void UzpVersion2(UzpVersion2Record& version);

}  // namespace archive
