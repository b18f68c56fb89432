// Restore speed against Info-ZIP's unzip: a generated 200 MB, 5,000-file
// tree (three files in four text-like, one in four random, from a fixed
// seed) packed by `zip -r -q` as a single-archive version, restored to a new
// folder by our restore run and unpacked by `unzip -q -d`. Best of three
// runs each; the goal is a ratio of at most 1.5. Then the same archive
// enciphered as a version of its own, restored by us against
// `openssl enc -d -bf-cbc` and then `unzip -q -d` on OpenSSL's own image of
// it: medians of five paired runs, the goal a ratio of at most 0.35. Every
// restored tree must be equal.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cipher/modHEX.h"
#include "foundation/SetFile.h"
#include "platform/FileOps.h"
#include "platform/ProgramFolder.h"
#include "restore/OverwritePrompt.h"
#include "restore/RestoreRun.h"

#include "bench_data.h"
#include "bench_runs.h"

namespace {

using benchruns::bestOf;
using benchruns::collect;
using benchruns::shell;

constexpr int kFiles = 5000;
constexpr std::uint64_t kTotalBytes = 200ull * 1024 * 1024;
constexpr int kRuns = 3;
constexpr int kPairedRuns = 5;
const std::string kKeyHex = "30313233343536373839616263646566";  // kPassword's bytes, as OpenSSL's -K takes them
const std::string kPassword = "0123456789abcdef";

using benchdata::randomBytes;
using benchdata::Rng;
using benchdata::textLike;

struct NoPrompt : OverwritePrompt {
  void ask(const OverwriteQuestion&) override {}
  int answer() override { return kReplaceNo; }
};

std::vector<std::string> generateTree(const std::string& root) {
  Rng rng {0x9E3779B97F4A7C15ull};
  std::vector<std::string> files;
  const std::uint64_t average = kTotalBytes / kFiles;
  for (int i = 0; i < kFiles; ++i) {
    std::string folder = root + "/d" + std::to_string(i / 100);
    if (i % 100 == 0) ::mkdir(folder.c_str(), 0755);
    size_t size = static_cast<size_t>(average / 2 + rng.next() % average);
    std::string path = folder + "/f" + std::to_string(i) + ((i % 4 == 3) ? ".bin" : ".txt");
    std::ofstream(path, std::ios::binary) << ((i % 4 == 3) ? randomBytes(rng, size) : textLike(rng, size));
    files.push_back(path);
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::string work = benchruns::workFolder();
  if (work.empty()) return 2;
  ::setenv("QUILLON_HOME", (work + "/home").c_str(), 1);
  platform::ResetProgramFolderCache();
  const std::string tree = work + "/tree";
  const std::string version = work + "/version";
  ::mkdir(tree.c_str(), 0755);
  ::mkdir(version.c_str(), 0755);
  std::printf("generating %d files, %llu MB in %s\n", kFiles, static_cast<unsigned long long>(kTotalBytes >> 20),
              tree.c_str());
  std::vector<std::string> files = generateTree(tree);
  const std::string rest = tree.substr(1);
  if (shell("cd / && zip -r -q '" + version + "/bench.zip' '" + rest + "'") != 0) {
    std::fprintf(stderr, "zip failed\n");
    return 1;
  }
  std::string list;
  for (const auto& f : files) list += f + "\r\n";
  platform::fileops::WriteWhole(restore::RestoreRun::RestoreListPath("Bench"), list);

  RestoreRequest r;
  r.SetName = "Bench";
  r.Version.kind = "LAN";
  r.Version.folder = version;
  r.Compression = 1;
  r.ArchiveName = "bench.zip";
  r.NewFolder = work + "/ours";
  restore::RestoreStatusSink sink;
  NoPrompt prompt;
  bool oursOK = true;
  double ours = bestOf(
      kRuns, [&] { platform::fileops::RemoveTree(r.NewFolder); },
      [&] {
        platform::RunControl control;
        restore::RestoreRun run(sink, prompt, control);
        run.RestoreBackup(r);
        oursOK = oursOK && run.StatusText() == "Done!";
      });
  const std::string theirOut = work + "/theirs";
  int unzipResult = 0;
  double theirs = bestOf(
      kRuns, [&] { platform::fileops::RemoveTree(theirOut); },
      [&] { unzipResult = shell("unzip -q '" + version + "/bench.zip' -d '" + theirOut + "'"); });

  std::map<std::string, std::string> a, b;
  collect(r.NewFolder + "/" + rest, "", a, false);
  collect(theirOut + "/" + rest, "", b, false);
  bool equal = oursOK && unzipResult == 0 && a == b && a.size() == static_cast<size_t>(kFiles);
  std::printf("restoring  ours %7.3f s  unzip -q -d %7.3f s  ratio %.2fx (goal <= 1.5x)\n", ours, theirs,
              ours / theirs);

  // The enciphered version: ours in our layout, OpenSSL's in its own.
  const std::string enciphered = work + "/version-bf";
  ::mkdir(enciphered.c_str(), 0755);
  modHEX::EncryptFile(version + "/bench.zip", enciphered + "/bench.zip.bf", kPassword);
  const std::string openssl =
      "openssl enc -bf-cbc -provider legacy -provider default -K " + kKeyHex + " -iv 0000000000000000 ";
  const std::string theirImage = work + "/theirs.zip.enc", theirPlain = work + "/theirs-plain.zip";
  if (shell(openssl + "-in '" + version + "/bench.zip' -out '" + theirImage + "'") != 0) {
    std::fprintf(stderr, "openssl enc failed\n");
    return 1;
  }
  r.Version.folder = enciphered;
  r.Encryption = 1;
  r.ArchivePassword = kPassword;
  r.NewFolder = work + "/ours-bf";
  const benchruns::Paired bf = benchruns::pairedMedians(
      kPairedRuns, [&] { platform::fileops::RemoveTree(r.NewFolder); },
      [&] {
        platform::RunControl control;
        restore::RestoreRun run(sink, prompt, control);
        run.RestoreBackup(r);
        oursOK = oursOK && run.StatusText() == "Done!";
      },
      [&] {
        platform::fileops::RemoveTree(theirOut);
        ::unlink(theirPlain.c_str());
      },
      [&] {
        unzipResult = shell(openssl + "-d -in '" + theirImage + "' -out '" + theirPlain + "' && unzip -q '" +
                            theirPlain + "' -d '" + theirOut + "'");
      });
  std::map<std::string, std::string> c, d;
  collect(r.NewFolder + "/" + rest, "", c, false);
  collect(theirOut + "/" + rest, "", d, false);
  equal = equal && oursOK && unzipResult == 0 && c == a && d == a;
  std::printf(
      "enciphered one-archive restore  ours %7.3f s  openssl enc -d -bf-cbc, then unzip -q -d %7.3f s  "
      "ratio %.2fx (median of %d paired runs; goal <= 0.35x)\n",
      bf.a, bf.b, bf.ratio, kPairedRuns);
  std::printf("restored trees %s (%zu files)\n", equal ? "equal" : "DIFFER", a.size());
  platform::fileops::RemoveTree(work);
  return equal ? 0 : 1;
}
