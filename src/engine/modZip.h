#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archive/ZipLib.h"

// The zip library's calls and the callbacks it makes into the program.
namespace modZip {

// What a run hands each archive it packs, borrowed for the call. None of
// it: nothing holds or cancels the packing, which makes its own threads.
struct ZipRun {
  // The run's gate its packing threads wait at.
  const platform::PauseGate* pause = nullptr;
  // The run's point: asked on the packing's calling thread at each block it
  // takes and while it waits for its workers, it waits there while the user
  // holds the run and answers whether the run is cancelled.
  std::function<bool()> point;
  // The run's packing threads, started with its first archive.
  archive::WorkerPool* pool = nullptr;
};

// Fills the library's callback and option records, initialises it and packs
// names[0 .. argc-1] into zipName. Flags are 1 or 0. What the library
// prints during the call goes to `printed`, emptied first. Returns ZpArchive's
// result (0 on success). `progress` is told the entries and bytes packed.
// With `fd` (>= 0) the archive is written fresh into that open descriptor
// and never under a name (ZpArchiveToDescriptor); zipName only names it.
// `run` is what the run the archive is packed for hands it.
std::int32_t CallZipDll(std::int32_t argc, const std::string& zipName, const archive::ZipNameList& names,
                        std::int16_t junk, std::int16_t recurse, std::int16_t update, std::int16_t freshen,
                        const std::string& rootFolder, std::int16_t encrypt, std::int16_t systemFiles,
                        std::int16_t noFolderEntries, std::int16_t verbose, std::int16_t quiet, std::int16_t crlfToLf,
                        std::int16_t lfToCrlf, std::int16_t grow, std::int16_t force, std::int16_t move,
                        std::int16_t deleteEntries, std::string& printed, const archive::ZipProgressFn& progress = {},
                        int fd = -1,
                        const ZipRun& run = {});

// Appends the text (up to its first NUL, at most 4097 bytes) to `printed`
// and lets pending window messages run once. Returns 0.
int ZipPrintCallback(std::string& printed, const char* buffer, unsigned long length);
// Offers no password: returns 1.
int ZipPasswordCallback(char* buffer, int size, const char* prompt, const char* name);
// Returns the buffer it is given.
char* ZipCommentCallback(char* buffer);

}  // namespace modZip
