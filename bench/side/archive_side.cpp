// Our side of the packing, unpacking and deciphering rows of bench_pairs,
// as a process that holds only the archive and cipher code: a backup packs
// inside the running program, which loaded Qt and its window libraries once,
// so the time to load them is no part of the work these rows compare. The
// backup-run rows (one archive per file, plain copies, restore) run the
// engine and stay in bench_pairs.
//
//   pairs_archive pack TREE ZIP       one archive of TREE, as a backup packs it
//   pairs_archive unpack ZIP FOLDER   unpack a zip archive
//   pairs_archive decipher BF FILE    decipher a .bf file to a file
//
// With QUILLON_BENCH_PEAK set, it writes its peak resident memory (KiB) to
// that file as it ends.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/ZipLib.h"
#include "cipher/modHEX.h"
#include "platform/AppError.h"
#include "platform/DoEvents.h"
#include "platform/FileOps.h"

#include "../bench_runs.h"

namespace platform {
// This process runs no event loop, so the library's event pump would return
// at once (it has no application object to pump). Defined here, it keeps the
// process from loading Qt for that call alone: the running program loaded Qt
// once when it started, and a pack in it loads nothing.
void DoEvents() {}
}  // namespace platform

namespace {

using benchruns::filesBelow;
using benchruns::ownPeak;

const std::string kPassword = "0123456789abcdef";

int pack(const std::string& tree, const std::string& zip) {
  std::vector<std::string> files;
  filesBelow(tree, files);
  archive::ZpInit(archive::ZipCallbacks {});
  archive::ZpSetOptions(archive::ZipOptions {});
  const archive::ZipNameList list {files};
  return archive::ZpArchive(static_cast<int>(files.size()), zip, list) == 0 ? 0 : 1;
}

int unpack(const std::string& zip, const std::string& folder) {
  return benchruns::unpackWhole(zip, folder) == 0 ? 0 : 1;
}

int decipher(const std::string& from, const std::string& to) {
  try {
    modHEX::DecryptFile(from, to, kPassword);
  } catch (const AppError& e) {
    std::fprintf(stderr, "error %d: %s\n", static_cast<int>(e.number), e.description.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pairs_archive pack|unpack|decipher ARG ARG\n");
    return 2;
  }
  const std::string sub = argv[1];
  int r = 2;
  if (sub == "pack") r = pack(argv[2], argv[3]);
  else if (sub == "unpack") r = unpack(argv[2], argv[3]);
  else if (sub == "decipher") r = decipher(argv[2], argv[3]);
  else std::fprintf(stderr, "pairs_archive: no such work: %s\n", sub.c_str());
  if (r == 0)
    if (const char* peak = std::getenv("QUILLON_BENCH_PEAK"))
      platform::fileops::WriteWhole(peak, std::to_string(ownPeak()) + "\n");
  return r;
}
