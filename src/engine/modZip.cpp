#include "engine/modZip.h"

#include <algorithm>
#include <cstring>

#include "platform/DoEvents.h"

namespace modZip {

int ZipPrintCallback(std::string& printed, const char* buffer, unsigned long length) {
  if (buffer) {
    // Bytes 0 to length inclusive, never past index 4096.
    size_t limit = std::min<unsigned long>(length, 4096) + 1;
    const void* nul = std::memchr(buffer, '\0', limit);
    size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - buffer) : limit;
    printed.append(buffer, n);
  }
  platform::DoEvents();
  return 0;
}

int ZipPasswordCallback(char*, int, const char*, const char*) { return 1; }

char* ZipCommentCallback(char* buffer) { return buffer; }

std::int32_t CallZipDll(std::int32_t argc, const std::string& zipName, const archive::ZipNameList& names,
                        std::int16_t junk, std::int16_t recurse, std::int16_t update, std::int16_t freshen,
                        const std::string& rootFolder, std::int16_t encrypt, std::int16_t systemFiles,
                        std::int16_t noFolderEntries, std::int16_t verbose, std::int16_t quiet, std::int16_t crlfToLf,
                        std::int16_t lfToCrlf, std::int16_t grow, std::int16_t force, std::int16_t move,
                        std::int16_t deleteEntries, std::string& printed, const archive::ZipProgressFn& progress, int fd,
                        const ZipRun& run) {
  printed.clear();

  archive::ZipCallbacks callbacks;
  callbacks.Print = [&printed](const char* buffer, unsigned long length) {
    return ZipPrintCallback(printed, buffer, length);
  };
  callbacks.Password = ZipPasswordCallback;
  callbacks.Comment = ZipCommentCallback;
  // Asked at each block and while the archive waits for its packing threads:
  // Pause holds it there, Cancel stops it.
  callbacks.Service = [&point = run.point](const char*, std::uint64_t) { return point && point() ? 1 : 0; };
  callbacks.Progress = progress;
  callbacks.Pause = run.pause;
  callbacks.Pool = run.pool;

  archive::ZipOptions options;
  options.Encrypt = encrypt;
  options.IncludeSystemFiles = systemFiles;
  options.NoFolderEntries = noFolderEntries;
  options.Verbose = verbose;
  options.Quiet = quiet;
  options.CRLFToLF = crlfToLf;
  options.LFToCRLF = lfToCrlf;
  options.JunkFolderNames = junk;
  options.RecurseFolders = recurse;
  options.Grow = grow;
  options.ForceDosNames = force;
  options.Move = move;
  options.DeleteEntries = deleteEntries;
  options.Update = update;
  options.Freshen = freshen;
  options.Level = 0;
  // Paths are case-sensitive here, so the root folder is passed as it is.
  options.RootFolder = rootFolder;

  archive::ZpInit(callbacks);
  archive::ZpSetOptions(options);
  // The gate, point and pool are the run's, lent for this call only: the library keeps none
  // of these callbacks afterwards, also when a stop of the run's leaves the
  // call (the next call gives its own).
  struct Lent {
    ~Lent() { archive::ZpInit({}); }
  } lent;
  if (fd >= 0) return archive::ZpArchiveToDescriptor(argc, fd, zipName, names);
  return archive::ZpArchive(argc, zipName, names);
}

}  // namespace modZip
