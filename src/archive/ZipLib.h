#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/PackProgress.h"
#include "platform/PauseGate.h"

// The zip library the backup run packs with: the published zip library
// interface (initialise with callbacks, set options, archive a name list),
// writing standard zip archives through libzip. Files are deflated on
// worker threads (see ZipThreads and Packer.h); callbacks run only on the
// calling thread, which waits for the workers while it writes. Nothing
// throws, but for a stop the caller made (anything that is no
// std::exception) in the pending events or a callback, which reaches it as
// it was thrown once libzip has returned. Any other failure thrown on the
// way (by the events, a callback, a packing worker, a thread the system
// will not give, no memory) is the archive's failure with its words
// printed: Memory for no memory or a resource the system lacked (ENOMEM,
// EAGAIN), else Internal.
namespace archive {

// Print: one message text of `length` bytes, NUL-terminated at buffer[length].
using ZipPrintFn = std::function<int(const char* buffer, unsigned long length)>;
// Password: asked only when encrypting, which this library never does.
using ZipPasswordFn = std::function<int(char* buffer, int size, const char* prompt, const char* name)>;
// Comment: asked only when the comment option is set; returns the comment text.
using ZipCommentFn = std::function<char*(char* buffer)>;
// Service: asked about every 50 ms while the archive waits for its worker
// threads, after the pending events have run, with the entry waited for;
// nonzero stops the archive (Aborted).
using ZipServiceFn = std::function<int(const char* name, std::uint64_t size)>;

class WorkerPool;

struct ZipCallbacks {
  ZipPrintFn Print;
  ZipPasswordFn Password;
  ZipCommentFn Comment;
  ZipServiceFn Service;
  // Progress: the entries and bytes packed so far, on the calling thread.
  ZipProgressFn Progress;
  // The pause gate of the run the archive is packed for (borrowed for the
  // call): the packing threads wait at it before their next block. None:
  // nothing holds them.
  const platform::PauseGate* Pause = nullptr;
  // The run's packing threads (borrowed for the call): the archive packs on
  // them. None: a call packing on more than one thread makes its own.
  WorkerPool* Pool = nullptr;
};

// The option record, its fields in the interface's order. Flags are 1 or 0.
// Only RecurseFolders, Update, Level and RootFolder change what is written;
// the other fields are ignored.
struct ZipOptions {
  std::int32_t IncludeSuffixes = 0;
  std::int32_t Encrypt = 0;
  std::int32_t IncludeSystemFiles = 0;
  std::int32_t StoreVolumeLabel = 0;
  std::int32_t ExtraAttributes = 0;
  std::int32_t NoFolderEntries = 0;
  std::int32_t ExcludeBeforeDate = 0;
  std::int32_t IncludeBeforeDate = 0;
  std::int32_t Verbose = 0;
  std::int32_t Quiet = 0;
  std::int32_t CRLFToLF = 0;
  std::int32_t LFToCRLF = 0;
  std::int32_t JunkFolderNames = 0;
  std::int32_t RecurseFolders = 0;
  std::int32_t Grow = 0;
  std::int32_t ForceDosNames = 0;
  std::int32_t Move = 0;
  std::int32_t DeleteEntries = 0;
  std::int32_t Update = 0;
  std::int32_t Freshen = 0;
  std::int32_t JunkSfxPrefix = 0;
  std::int32_t LatestTime = 0;
  std::int32_t PutComment = 0;
  std::int32_t AdjustSfxOffsets = 0;
  std::int32_t NoPrivileges = 0;
  std::int32_t Encryption = 0;
  std::int32_t Repair = 0;
  // 0 is the default level (6); 1-9 or '0'-'9' choose one ('0' stores).
  std::int8_t Level = 0;
  std::string Date;
  // Relative names are taken against this folder; empty means the current one.
  std::string RootFolder;
};

// The name list: slots 0 to 7000; slots past argc are ignored.
struct ZipNameList {
  static constexpr int kSlots = 7001;
  std::vector<std::string> Names = std::vector<std::string>(kSlots);
};

// Results of ZpArchive.
namespace zpresult {
constexpr std::int32_t Ok = 0;
constexpr std::int32_t NotAZip = 3;  // an archive to update is not a zip archive
constexpr std::int32_t Memory = 4;
constexpr std::int32_t Internal = 5;
constexpr std::int32_t Aborted = 9;       // the service callback asked to stop
constexpr std::int32_t ReadError = 11;    // a file could not be read
constexpr std::int32_t NothingToDo = 12;  // no name matched a file or folder
constexpr std::int32_t WriteError = 14;   // the archive could not be written
constexpr std::int32_t CreateError = 15;  // the archive could not be created
constexpr std::int32_t BadParams = 16;
constexpr std::int32_t OpenError = 18;  // a file could not be opened, or a name holds ".."
// Nothing left to pack: the last file changed while it was read, twice.
constexpr std::int32_t SourceChanged = 19;
}  // namespace zpresult

// Keeps the callbacks for the following ZpArchive calls. Returns 1.
std::int32_t ZpInit(const ZipCallbacks& callbacks);
// Keeps the options for the following ZpArchive calls. Returns 1.
std::int32_t ZpSetOptions(const ZipOptions& options);

// Packs names[0 .. argc-1] into the archive zipFileName. With update 0 a fresh
// archive replaces zipFileName only on success; with update 1 the other
// entries are kept and an entry is replaced only when its file is newer. On
// any failure the file at zipFileName stays as it was.
std::int32_t ZpArchive(std::int32_t argc, const std::string& zipFileName, const ZipNameList& names);

// The same into the open descriptor `fd` (read and write, seekable), for an
// archive that must never have a name: it is emptied first and always
// written fresh (the Update option is ignored); `shownName` names the
// archive in messages and for faults. On failure what the descriptor holds
// is no archive.
std::int32_t ZpArchiveToDescriptor(std::int32_t argc, int fd, const std::string& shownName, const ZipNameList& names);

// ZpArchive (fd < 0) or ZpArchiveToDescriptor (fd >= 0) with the callbacks
// and options given instead of those ZpInit and ZpSetOptions keep, packed on
// the calling thread alone: no pool, no worker, no pump, and nothing shared
// with other calls, so that a pool's threads can each pack archives of
// their own side by side. The Service and Progress callbacks are never
// asked; Print runs on the calling thread. The bytes are those ZpArchive
// writes.
std::int32_t ZpArchiveAlone(std::int32_t argc, const std::string& zipFileName, int fd, const ZipNameList& names,
                            const ZipCallbacks& callbacks, const ZipOptions& options);

}  // namespace archive
