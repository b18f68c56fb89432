// One backup run of a set packed into one enciphered archive and delivered
// to a local folder, against Info-ZIP's zip plus OpenSSL's Blowfish-CBC on
// the same generated tree (200 MB in 5,000 files: three in four text-like,
// one in four random, from a fixed seed). Medians of five paired runs; the
// goal is a ratio of at most 1.0. Beside it the run's floor: the same run
// packing without the cipher, plus one `openssl enc -bf-cbc` pass over the
// archive it made (the length field in the image's second block keeps the
// cipher from starting before the archive is complete); the goal is a ratio
// to the floor of at most 1.0. Then the run's peak resident memory on a 50 MB
// and on the 200 MB tree (goal: a growth below 32 MB), and on a tree of one
// 2 GB file (goal: below 64 MB; `--no-big-file` leaves it out).
//
// Every run of ours is a child process of this program (the same executable
// with --run), so its wall time and peak memory are its own.
//
//   bench_engine_backup
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "engine/BackupRun.h"
#include "foundation/AppState.h"
#include "foundation/BackupItem.h"
#include "foundation/SetFile.h"
#include "platform/FileOps.h"
#include "platform/ProgramFolder.h"
#include "archive/WorkerThreads.h"

#include "bench_data.h"
#include "bench_runs.h"

extern char** environ;

namespace {

constexpr int kRuns = 5;
const std::string kKeyHex = "30313233343536373839616263646566";  // "0123456789abcdef"
const std::string kPassword = "0123456789abcdef";

using benchdata::randomBytes;
using benchdata::Rng;
using benchdata::textLike;
using benchruns::median;

// OpenSSL enciphering an archive into the same name with ".bf" added.
std::string opensslEncipher(const std::string& zip) {
  return "openssl enc -bf-cbc -provider legacy -provider default -K " + kKeyHex + " -iv 0000000000000000 -in '" + zip +
         "' -out '" + zip + ".bf'";
}

void generateTree(const std::string& root, int files, std::uint64_t totalBytes) {
  ::mkdir(root.c_str(), 0755);
  Rng rng {0x9E3779B97F4A7C15ull};
  const std::uint64_t average = totalBytes / static_cast<std::uint64_t>(files);
  for (int i = 0; i < files; ++i) {
    std::string folder = root + "/d" + std::to_string(i / 100);
    if (i % 100 == 0) ::mkdir(folder.c_str(), 0755);
    size_t size = static_cast<size_t>(average / 2 + rng.next() % average);
    std::ofstream f(folder + "/f" + std::to_string(i) + ((i % 4 == 3) ? ".bin" : ".txt"), std::ios::binary);
    f << ((i % 4 == 3) ? randomBytes(rng, size) : textLike(rng, size));
  }
}

// One file of 2,000,000,000 text-like bytes, written in pieces.
void generateBigFile(const std::string& root) {
  ::mkdir(root.c_str(), 0755);
  Rng rng {0x2545F4914F6CDD1Dull};
  std::ofstream f(root + "/big.txt", std::ios::binary);
  constexpr std::uint64_t kTotal = 2000000000ull;
  constexpr size_t kPiece = 16u << 20;
  for (std::uint64_t done = 0; done < kTotal; done += kPiece)
    f << textLike(rng, static_cast<size_t>(std::min<std::uint64_t>(kPiece, kTotal - done)));
}

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Measured {
  double seconds = 0;
  long peakKiB = 0;
  int status = -1;
};

Measured spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {}) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) envText.emplace_back(*e);
  envText.insert(envText.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> env;
  for (auto& e : envText) env.push_back(e.data());
  env.push_back(nullptr);
  Measured m;
  const double start = now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) return m;
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return m;
  m.seconds = now() - start;
  m.peakKiB = usage.ru_maxrss;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

// The child: one run of a set named Bench over `tree` into `dest`, with the
// program folder in $QUILLON_HOME. Exits 0 when the run succeeded.
int runOnce(const std::string& tree, const std::string& dest, bool enciphered) {
  int argc = 1;
  char name[] = "bench_engine_backup";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  SetState s;
  benchruns::folderSet(s, "Bench", tree, dest);
  BackupItem& item = s.CurrentItem;
  item.Compression = 1;
  item.ProtectData = enciphered ? 1 : 0;
  item.BFPassword = kPassword;
  item.ZIPName = "Bench.zip";
  // The run records its outcome in the set's file, and fails when it cannot.
  std::string stored = s.ProjectData;
  if (const platform::Failure f = modGeneral::SaveProject(item.ItemName, stored); f.failed()) {
    std::fprintf(stderr, "the set file could not be written: %s\n", f.what.c_str());
    return 1;
  }
  engine::RunStatusSink sink;
  engine::BackupRun run(sink);
  run.RunBackup(s);
  if (!run.RunOK()) std::fprintf(stderr, "the run failed: %s\n", run.StatusText().c_str());
  return run.RunOK() ? 0 : 1;
}

std::string makeTemp() {
  std::string work = benchruns::workFolder();
  if (work.empty()) std::exit(2);
  return work;
}

Measured ours(const std::string& self, const std::string& work, const std::string& tree, bool enciphered = true) {
  const std::string dest = work + "/dest";
  platform::fileops::RemoveTree(dest);
  ::mkdir(dest.c_str(), 0755);
  return spawn({self, enciphered ? "--run" : "--run-plain", tree, dest}, {"QUILLON_HOME=" + work + "/home"});
}

// The path of the first file called `name` below root, or "".
std::string findFile(const std::string& root, const std::string& name) {
  std::vector<platform::fileops::Entry> entries;
  platform::fileops::ListFolder(root, entries);
  for (const auto& e : entries) {
    const std::string path = root + "/" + e.name;
    if (!e.isFolder && e.name == name) return path;
    if (e.isFolder)
      if (std::string found = findFile(path, name); !found.empty()) return found;
  }
  return {};
}

// The floor: our run without the cipher, then OpenSSL enciphering its archive.
Measured floorOf(const std::string& self, const std::string& work, const std::string& tree) {
  Measured packed = ours(self, work, tree, false);
  const std::string zip = findFile(work + "/dest", "Bench.zip");
  if (packed.status != 0 || zip.empty()) return packed;
  Measured cipher = spawn({"/bin/sh", "-c", opensslEncipher(zip)});
  cipher.seconds += packed.seconds;
  return cipher;
}

Measured theirs(const std::string& work, const std::string& tree) {
  const std::string zip = work + "/theirs.zip";
  ::unlink(zip.c_str());
  ::unlink((zip + ".bf").c_str());
  return spawn({"/bin/sh", "-c", "cd '" + tree + "' && zip -r -q '" + zip + "' . && " + opensslEncipher(zip)});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--run") return runOnce(argv[2], argv[3], true);
  if (argc == 4 && std::string(argv[1]) == "--run-plain") return runOnce(argv[2], argv[3], false);
  const bool bigFile = !(argc == 2 && std::string(argv[1]) == "--no-big-file");
  const std::string self = platform::ExecutablePath();
  const std::string work = makeTemp();
  ::mkdir((work + "/home").c_str(), 0700);

  const std::string big = work + "/tree200";
  const std::string small = work + "/tree50";
  std::printf("generating 5000 files, 200 MB and 1250 files, 50 MB in %s\n", work.c_str());
  generateTree(big, 5000, 200ull << 20);
  generateTree(small, 1250, 50ull << 20);

  std::vector<double> oursTimes, theirTimes, floorTimes, toTheirs, toFloor;
  long peakSmall = 0, peakBig = 0;
  for (int r = 0; r < kRuns; ++r) {
    Measured o = ours(self, work, big);
    Measured t = theirs(work, big);
    Measured f = floorOf(self, work, big);
    if (o.status != 0 || t.status != 0 || f.status != 0) {
      std::fprintf(stderr, "a run failed: ours %d, zip+openssl %d, floor %d\n", o.status, t.status, f.status);
      platform::fileops::RemoveTree(work);
      return 1;
    }
    oursTimes.push_back(o.seconds);
    theirTimes.push_back(t.seconds);
    floorTimes.push_back(f.seconds);
    toTheirs.push_back(o.seconds / t.seconds);
    toFloor.push_back(o.seconds / f.seconds);
    peakBig = std::max(peakBig, o.peakKiB);
  }
  Measured s = ours(self, work, small);
  peakSmall = s.peakKiB;

  std::printf("packing threads %d of %u cores (QUILLON_THREADS)\n", archive::ZipThreads(),
              std::thread::hardware_concurrency());
  std::printf(
      "enciphered one-archive run, 200 MB (medians of %d paired runs): ours %7.3f s  zip -r -q + openssl enc "
      "-bf-cbc %7.3f s  ratio %.2fx\n",
      kRuns, median(oursTimes), median(theirTimes), median(toTheirs));
  std::printf(
      "  its floor, our run unenciphered + openssl enc -bf-cbc over its archive %7.3f s  ratio %.2fx (goal <= "
      "1.0x)\n",
      median(floorTimes), median(toFloor));
  std::printf("peak resident memory: 50 MB tree %ld KiB, 200 MB tree %ld KiB, growth %ld KiB (goal < 32768 KiB)\n",
              peakSmall, peakBig, peakBig - peakSmall);
  int status = s.status;
  if (bigFile) {
    platform::fileops::RemoveTree(big);
    platform::fileops::RemoveTree(small);
    const std::string one = work + "/tree2g";
    generateBigFile(one);
    Measured b = ours(self, work, one);
    std::printf(
        "one 2 GB file, enciphered one-archive run: %7.3f s, peak resident memory %ld KiB (goal < 65536 KiB)%s\n",
        b.seconds, b.peakKiB, b.status == 0 ? "" : " (the run failed)");
    if (status == 0) status = b.status;
  }
  platform::fileops::RemoveTree(work);
  return status == 0 ? 0 : 1;
}
