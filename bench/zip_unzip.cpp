// Packing and unpacking speed against Info-ZIP's zip and unzip on a
// generated 200 MB, 5,000-file tree (three files in four text-like, one in
// four random, from a fixed seed), and beside the parallel peers on every
// core: `tar | pigz` (unpacked by `pigz -d | tar -x`) and 7-Zip writing and
// unpacking zip. Best of three runs each; the goal is a ratio of at most
// 1.0. Then the goals against the parallel peers as medians of five paired
// runs: packing at most 0.9x of `tar | pigz`, unpacking at most 0.3x of
// `unzip -q`. Every unpacked tree must be equal.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileOps.h"
#include "archive/WorkerThreads.h"
#include "archive/ZipLib.h"

#include "bench_data.h"
#include "bench_runs.h"

namespace {

using benchruns::bestOf;
using benchruns::collect;
using benchruns::shell;

// Kept in folders of 100 files: d0 to d49.
constexpr int kFiles = 5000;
// The average is 209,715,200 / 5,000 = 41,943 bytes, so each file's size runs from 20,971 to
// 62,913 bytes, and the total comes near 200 MiB without hitting it exactly.
constexpr std::uint64_t kTotalBytes = 200ull * 1024 * 1024;
constexpr int kRuns = 3;
constexpr int kPairedRuns = 5;

using benchdata::randomBytes;
using benchdata::Rng;
using benchdata::textLike;

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

// A fixed seed gives the same tree on every run. Files with i % 4 == 3 are random .bin, and the
// rest are text-like .txt. A folder is made at the first file of its hundred, before that file is
// written. The returned paths keep the order in which the files were made.
std::vector<std::string> generateTree(const std::string& root) {
  Rng rng {0x9E3779B97F4A7C15ull};
  std::vector<std::string> files;
  const std::uint64_t average = kTotalBytes / kFiles;
  for (int i = 0; i < kFiles; ++i) {
    std::string folder = root + "/d" + std::to_string(i / 100);
    if (i % 100 == 0) ::mkdir(folder.c_str(), 0755);
    size_t size = static_cast<size_t>(average / 2 + rng.next() % average);
    std::string path = folder + "/f" + std::to_string(i) + ((i % 4 == 3) ? ".bin" : ".txt");
    writeFile(path, (i % 4 == 3) ? randomBytes(rng, size) : textLike(rng, size));
    files.push_back(path);
  }
  return files;
}

}  // namespace

int main() {
  // An empty name ends the run with 2, apart from the 1 that a failed step gives.
  const std::string work = benchruns::workFolder();
  if (work.empty()) return 2;
  const std::string tree = work + "/tree";
  ::mkdir(tree.c_str(), 0755);
  std::printf("generating %d files, %llu MB in %s\n", kFiles, static_cast<unsigned long long>(kTotalBytes >> 20),
              tree.c_str());
  std::vector<std::string> files = generateTree(tree);

  const std::string ourZip = work + "/ours.zip";
  const std::string theirZip = work + "/theirs.zip";

  // Packing: the backup run hands every file by its absolute path.
  archive::ZpInit(archive::ZipCallbacks {});
  archive::ZpSetOptions(archive::ZipOptions {});
  auto names = std::make_unique<archive::ZipNameList>();
  for (size_t i = 0; i < files.size(); ++i) names->Names[i] = files[i];
  int packResult = 0;
  // Each run overwrites packResult, so the status that gets checked is the last run's.
  const auto packOurs = [&] { packResult = archive::ZpArchive(static_cast<int>(files.size()), ourZip, *names); };
  // The first lambda deletes the previous archive, so no run adds to an archive left by the one
  // before.
  double oursPack = bestOf(
      kRuns, [&] { ::unlink(ourZip.c_str()); }, packOurs);
  // The same with one packing thread, for the gain of the others.
  int oneResult = 0;
  const std::string oneZip = work + "/one.zip";
  // Read before QUILLON_THREADS is forced to 1, so it reports the count used for the timed runs
  // above.
  const int threads = archive::ZipThreads();
  const char* setting = std::getenv("QUILLON_THREADS");
  // The value is copied because the next setenv may overwrite the text that getenv returned. The
  // original setting, or its absence, is restored below.
  const std::string kept = setting ? setting : "";
  ::setenv("QUILLON_THREADS", "1", 1);
  double onePack = bestOf(
      kRuns, [&] { ::unlink(oneZip.c_str()); },
      [&] { oneResult = archive::ZpArchive(static_cast<int>(files.size()), oneZip, *names); });
  if (setting) ::setenv("QUILLON_THREADS", kept.c_str(), 1);
  else ::unsetenv("QUILLON_THREADS");
  int zipResult = 0;
  double theirsPack = bestOf(
      kRuns, [&] { ::unlink(theirZip.c_str()); },
      [&] { zipResult = shell("cd '" + tree + "' && zip -r -q -6 '" + theirZip + "' ."); });
  // The parallel peers on every core: pigz under tar, and 7-Zip writing zip.
  const std::string cores = std::to_string(std::thread::hardware_concurrency());
  const std::string pigzOut = work + "/theirs.tar.gz", sevenZip = work + "/seven.zip";
  int pigzResult = 0, sevenResult = 0;
  const auto packPigz = [&] {
    pigzResult = shell("cd '" + tree + "' && tar -cf - . | pigz -6 -p " + cores + " > '" + pigzOut + "'");
  };
  double pigzPack = bestOf(
      kRuns, [&] { ::unlink(pigzOut.c_str()); }, packPigz);
  double sevenPack = bestOf(
      kRuns, [&] { ::unlink(sevenZip.c_str()); },
      [&] {
        sevenResult = shell("cd '" + tree + "' && 7z a -tzip -mx=5 -mmt=" + cores + " -bd -bso0 -bsp0 '" + sevenZip +
                            "' . >/dev/null");
      });
  // Any failed packer ends the run before unpacking, since the unpack timings and tree comparisons
  // need every archive.
  if (packResult != 0 || oneResult != 0 || zipResult != 0 || pigzResult != 0 || sevenResult != 0) {
    std::fprintf(stderr, "packing failed: ours %d, ours on one thread %d, zip %d, tar | pigz %d, 7z %d\n", packResult,
                 oneResult, zipResult, pigzResult, sevenResult);
    return 1;
  }
  struct stat ourSt {
  }, theirSt {};
  ::stat(ourZip.c_str(), &ourSt);
  ::stat(theirZip.c_str(), &theirSt);

  // Unpacking zip's archive.
  const std::string ourOut = work + "/unpacked-ours";
  const std::string theirOut = work + "/unpacked-theirs";
  int unzipStatus = 0;
  // We unpack zip's archive, the same input unzip gets, so the two unpacked trees can be compared.
  const auto unpackOurs = [&] { unzipStatus = benchruns::unpackWhole(theirZip, ourOut); };
  double oursUnpack = bestOf(
      kRuns, [&] { platform::fileops::RemoveTree(ourOut); }, unpackOurs);
  int unzipResult = 0;
  const auto unpackTheirs = [&] { unzipResult = shell("unzip -q '" + theirZip + "' -d '" + theirOut + "'"); };
  double theirsUnpack = bestOf(
      kRuns, [&] { platform::fileops::RemoveTree(theirOut); }, unpackTheirs);

  const std::string pigzTree = work + "/unpacked-pigz", sevenTree = work + "/unpacked-7z";
  int pigzUnpackResult = 0, sevenUnpackResult = 0;
  double pigzUnpack = bestOf(
      kRuns, [&] { platform::fileops::RemoveTree(pigzTree); },
      [&] {
        ::mkdir(pigzTree.c_str(), 0755);
        pigzUnpackResult = shell("pigz -dc -p " + cores + " '" + pigzOut + "' | tar -xf - -C '" + pigzTree + "'");
      });
  double sevenUnpack = bestOf(
      kRuns, [&] { platform::fileops::RemoveTree(sevenTree); },
      [&] {
        sevenUnpackResult =
            shell("7z x -tzip -mmt=" + cores + " -bd -bso0 -bsp0 -o'" + sevenTree + "' '" + theirZip + "' >/dev/null");
      });

  std::map<std::string, std::string> a, b;
  collect(ourOut, "", a, true);
  collect(theirOut, "", b, true);
  // The count must be above kFiles, so two trees that are equally empty or equally short do not
  // pass as equal.
  bool equal = unzipStatus == 0 && unzipResult == 0 && a == b && a.size() > static_cast<size_t>(kFiles);
  std::map<std::string, std::string> c, d;
  collect(pigzTree, "", c, true);
  collect(sevenTree, "", d, true);
  // Both peers' trees are compared against unzip's tree.
  const bool peersEqual = pigzUnpackResult == 0 && sevenUnpackResult == 0 && c == b && d == b;

  std::printf("packing threads %d of %u cores (QUILLON_THREADS)\n", threads, std::thread::hardware_concurrency());
  std::printf("packing    ours %7.3f s  zip -r -q -6 %7.3f s  ratio %.2fx  (archives %lld / %lld bytes)\n", oursPack,
              theirsPack, oursPack / theirsPack, static_cast<long long>(ourSt.st_size),
              static_cast<long long>(theirSt.st_size));
  std::printf("packing    ours on one thread %7.3f s  ratio to zip %.2fx\n", onePack, onePack / theirsPack);
  std::printf("unpacking  ours %7.3f s  unzip -q     %7.3f s  ratio %.2fx\n", oursUnpack, theirsUnpack,
              oursUnpack / theirsUnpack);
  std::printf("unpacked trees %s (%zu entries)\n", equal ? "equal" : "DIFFER", a.size());
  std::printf("\nbeside the parallel peers on %s cores (best of %d, seconds; ratio: our time / theirs)\n",
              cores.c_str(), kRuns);
  std::printf("%-10s %8s %26s %8s %26s %8s\n", "", "ours", "tar | pigz -6 -p N", "ratio", "7z -tzip -mx=5 -mmt=N",
              "ratio");
  std::printf("%-10s %8.3f %26.3f %7.2fx %26.3f %7.2fx\n", "packing", oursPack, pigzPack, oursPack / pigzPack,
              sevenPack, oursPack / sevenPack);
  std::printf("%-10s %8.3f %26.3f %7.2fx %26.3f %7.2fx\n", "unpacking", oursUnpack, pigzUnpack, oursUnpack / pigzUnpack,
              sevenUnpack, oursUnpack / sevenUnpack);
  std::printf("peers' unpacked trees %s\n", peersEqual ? "equal" : "DIFFER");

  // The goals, taken as medians of paired runs (ours and the peer in turn),
  // so that other work on the machine slows both alike.
  const benchruns::Paired pack = benchruns::pairedMedians(
      kPairedRuns, [&] { ::unlink(ourZip.c_str()); }, packOurs, [&] { ::unlink(pigzOut.c_str()); }, packPigz);
  // Unpacking is paired with unzip -q and not with a parallel peer, matching the 0.3x goal printed
  // below.
  const benchruns::Paired unpack = benchruns::pairedMedians(
      kPairedRuns, [&] { platform::fileops::RemoveTree(ourOut); }, unpackOurs,
      [&] { platform::fileops::RemoveTree(theirOut); }, unpackTheirs);
  // These results hold the status from the last paired run, since the paired runs call the same
  // lambdas.
  const bool pairedOK = packResult == 0 && pigzResult == 0 && unzipStatus == 0 && unzipResult == 0;
  std::printf("\nmedians of %d paired runs (ratio: median of our time / theirs, pair by pair)\n", kPairedRuns);
  std::printf("packing    ours %7.3f s  tar | pigz -6 -p %s %7.3f s  ratio %.2fx (goal <= 0.9x)\n", pack.a,
              cores.c_str(), pack.b, pack.ratio);
  std::printf("unpacking  ours %7.3f s  unzip -q %7.3f s  ratio %.2fx (goal <= 0.3x)\n", unpack.a, unpack.b,
              unpack.ratio);
  if (!pairedOK) std::fprintf(stderr, "a paired run failed\n");

  platform::fileops::RemoveTree(work);
  // The exit status depends only on the runs succeeding and the trees matching. The goal ratios
  // are printed and never checked.
  return equal && peersEqual && pairedOK ? 0 : 1;
}
