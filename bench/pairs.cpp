// Every speed goal of packing, unpacking and deciphering as one table, each
// our whole process beside its anchor's on the same input, in one run:
//
//   bench_pairs [--runs N] [--keep] [--only ROWS]
//
// ROWS is a comma-separated choice of pack, scaling, perfile, copies, unpack,
// restore, decipher and memory (all by default); only the inputs they need
// are made. The memory row runs each mode of ours once on the 200 MB tree and
// once on a 2 GB tree of 5,000 files (one archive holds at most 7,001) and
// prints the peak resident memory of each and its growth.
//
// It generates a 200 MB, 5,000-file tree (three files in four text-like, one
// in four random, from a fixed seed), a 50 MB tree of 5,000 small files, and
// 1,000 small files for one archive per file, then times each pair as whole
// processes, ours and the anchor in turn (A B A B ...), N times (default 5),
// and prints the command of each side, the median seconds of each and the
// median of the pair-by-pair ratios A/B, with the load average before and
// after. Ours runs a backup run or a restore as this program with a
// subcommand:
//
//   bench_pairs perfile TREE FOLDER  a backup run of one archive per file
//   bench_pairs restore VERSION NEW  restore an enciphered one-archive version
//   bench_pairs copy TREE FOLDER     a backup run of plain copies (no packing)
//
// and packs, unpacks and deciphers as pairs_archive beside it
// (bench/side/archive_side.cpp), a process of the archive code alone.
//
// Plain copies are set beside `cp -a` (which flushes nothing) and beside
// `rsync -a --fsync` (each file flushed before the next): a run's copies are
// on disk before they take their place. `--only TEXT` runs only the rows
// whose title holds TEXT.
//
// The threads are QUILLON_THREADS, or one per core. Every output is checked:
// archives by `unzip -tq`, unpacked trees against the tree, deciphered files
// against the plaintext.
#include <QCoreApplication>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cipher/modHEX.h"
#include "engine/BackupRun.h"
#include "foundation/BackupItem.h"
#include "foundation/SetFile.h"
#include "platform/FileOps.h"
#include "platform/ProgramFolder.h"
#include "restore/OverwritePrompt.h"
#include "restore/RestoreRun.h"

#include "bench_data.h"
#include "bench_runs.h"

namespace {

using benchruns::filesBelow;
using benchruns::ownPeak;
using benchruns::shell;

const std::string kPassword = "0123456789abcdef";
const std::string kKeyHex = "30313233343536373839616263646566";  // kPassword's bytes, as OpenSSL's -K takes them
const std::string kOpenssl =
    "openssl enc -bf-cbc -provider legacy -provider default -K " + kKeyHex + " -iv 0000000000000000";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_pairs: %s\n", what.c_str());
  std::exit(1);
}

// ------------------------------------------------------------ our side

struct NoPrompt : OverwritePrompt {
  void ask(const OverwriteQuestion&) override {}
  int answer() override { return kReplaceNo; }
};

// VERSION holds bench.zip.bf and, beside it, files.lst: the files it holds.
int restoreVersion(int argc, char** argv, const std::string& version, const std::string& newFolder) {
  QCoreApplication app(argc, argv);
  const std::string home = newFolder + ".home";
  ::mkdir(home.c_str(), 0700);
  ::setenv("QUILLON_HOME", home.c_str(), 1);
  platform::ResetProgramFolderCache();
  std::string list;
  if (platform::fileops::ReadWhole(version + "/files.lst", list) != 0) return 1;
  platform::fileops::WriteWhole(restore::RestoreRun::RestoreListPath("Bench"), list);
  RestoreRequest r;
  r.SetName = "Bench";
  r.Version.kind = "LAN";
  r.Version.folder = version;
  r.Compression = 1;
  r.Encryption = 1;
  r.ArchivePassword = kPassword;
  r.ArchiveName = "bench.zip";
  r.NewFolder = newFolder;
  restore::RestoreStatusSink sink;
  NoPrompt prompt;
  platform::RunControl control;
  restore::RestoreRun run(sink, prompt, control);
  run.RestoreBackup(r);
  return run.StatusText() == "Done!" ? 0 : 1;
}

// One backup run of TREE into FOLDER, the program folder beside it: plain
// copies, or one archive per file; they land below FOLDER under the tree's
// own path.
int backupRun(int argc, char** argv, const std::string& tree, const std::string& folder, CompressionMode mode) {
  QCoreApplication app(argc, argv);
  const std::string home = folder + ".home";
  ::mkdir(home.c_str(), 0700);
  ::mkdir(folder.c_str(), 0755);
  ::setenv("QUILLON_HOME", home.c_str(), 1);
  platform::ResetProgramFolderCache();
  SetState s;
  benchruns::folderSet(s, "Bench", tree, folder);
  BackupItem& item = s.CurrentItem;
  item.Compression = mode;
  // The run records its outcome in the set's file, and fails when it cannot.
  std::string stored = s.ProjectData;
  if (modGeneral::SaveProject(item.ItemName, stored).failed()) {
    std::fprintf(stderr, "the set file could not be written\n");
    return 1;
  }
  engine::RunStatusSink sink;
  engine::BackupRun run(sink);
  const auto t0 = std::chrono::steady_clock::now();
  run.RunBackup(s);
  // The run alone, as the running program makes it: what its start took
  // (loading Qt and the window libraries) is no part of it.
  if (const char* times = std::getenv("QUILLON_BENCH_RUN_TIMES")) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (FILE* f = std::fopen(times, "a")) {
      std::fprintf(f, "%.6f\n", seconds);
      std::fclose(f);
    }
  }
  return run.RunOK() ? 0 : 1;
}

// ------------------------------------------------------------ the driver

using benchdata::randomBytes;
using benchdata::Rng;
using benchdata::textLike;

// `files` files averaging `total / files` bytes, 100 to a folder.
void generateTree(const std::string& root, int files, std::uint64_t total, std::uint64_t seed) {
  ::mkdir(root.c_str(), 0755);
  Rng rng {seed};
  const std::uint64_t average = total / static_cast<std::uint64_t>(files);
  for (int i = 0; i < files; ++i) {
    const std::string folder = root + "/d" + std::to_string(i / 100);
    if (i % 100 == 0) ::mkdir(folder.c_str(), 0755);
    const auto size = static_cast<size_t>(average / 2 + rng.next() % average);
    const std::string path = folder + "/f" + std::to_string(i) + ((i % 4 == 3) ? ".bin" : ".txt");
    std::ofstream(path, std::ios::binary) << ((i % 4 == 3) ? randomBytes(rng, size) : textLike(rng, size));
  }
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::string load() {
  std::string text;
  platform::fileops::ReadWhole("/proc/loadavg", text);
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

struct Row {
  std::string what, ours, anchor;
  benchruns::Paired figures;
  std::string note;
};

void printRow(const Row& r) {
  std::printf("%s\n  A: %s\n  B: %s\n  median A %.3f s, median B %.3f s, ratio A/B %.2fx%s\n\n", r.what.c_str(),
              r.ours.c_str(), r.anchor.c_str(), r.figures.a, r.figures.b, r.figures.ratio, r.note.c_str());
  std::fflush(stdout);
}

void require(bool ok, const std::string& what) {
  if (!ok) die(what);
}

// The medians of the times two sides wrote down run by run, in turn as
// they ran, and the median of their ratios pair by pair.
benchruns::Paired runAlone(const std::string& fileA, const std::string& fileB) {
  const auto read = [](const std::string& path) {
    std::vector<double> out;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
      double v = 0;
      while (std::fscanf(f, "%lf", &v) == 1) out.push_back(v);
      std::fclose(f);
    }
    return out;
  };
  const std::vector<double> a = read(fileA), b = read(fileB);
  require(!a.empty() && a.size() == b.size(), "the runs did not write down their times");
  std::vector<double> ratios;
  for (size_t i = 0; i < a.size(); ++i) ratios.push_back(a[i] / b[i]);
  return {benchruns::median(a), benchruns::median(b), benchruns::median(ratios)};
}

// The file work of one archive per file and nothing else, in this
// process: each file of `files` read whole and its bytes written to a new
// file in `folder` (every run's archives land in one folder), on `threads`
// threads, then one flush of the folder's file system, as the run makes
// its delivery durable. No packing, no records: what the file system
// alone allows `threads` threads to gain.
void fileWorkOnly(const std::vector<std::string>& files, const std::string& folder, unsigned threads) {
  ::mkdir(folder.c_str(), 0755);
  std::atomic<size_t> next {0};
  std::atomic<bool> failed {false};
  const auto work = [&] {
    std::string bytes;
    for (size_t i; (i = next++) < files.size();) {
      const std::string to = folder + "/f" + std::to_string(i) + ".zip";
      const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (platform::fileops::ReadWhole(files[i], bytes) != 0 || fd < 0 ||
          ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        failed = true;
      if (fd >= 0 && ::close(fd) != 0) failed = true;
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  for (auto& t : pool) t.join();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::syncfs(fd) != 0) failed = true;
  if (fd >= 0) ::close(fd);
  require(!failed, "the file work of one archive per file failed in " + folder);
}

std::map<std::string, std::string> treeOf(const std::string& root) {
  std::map<std::string, std::string> out;
  benchruns::collect(root, "", out, false);
  return out;
}

// Ours run once as a child process, straight (no shell between), for its
// peak resident memory in KiB, which it writes to the file named by
// QUILLON_BENCH_PEAK as it ends; -1 when it failed.
long peakOf(const std::vector<std::string>& argv, const std::string& peakFile) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envText {"QUILLON_BENCH_PEAK=" + peakFile};
  for (char** e = environ; *e; ++e) envText.emplace_back(*e);
  std::vector<char*> env;
  for (auto& e : envText) env.push_back(e.data());
  env.push_back(nullptr);
  ::unlink(peakFile.c_str());
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  std::string text;
  if (platform::fileops::ReadWhole(peakFile, text) != 0) return -1;
  return std::atol(text.c_str());
}

struct MemoryRow {
  std::string mode;
  long small = 0, large = 0;  // KiB
};

// The peak memory of each mode of ours on the 200 MB tree and on a tree of
// as many files ten times its size: what grows with the data. Our own
// pack of each tree is what the unpack and the restore read.
std::vector<MemoryRow> memoryRows(const std::string& me, const std::string& side, const std::string& work,
                                  const std::string& big, const std::string& huge) {
  std::vector<MemoryRow> rows;
  const auto measure = [&](const std::string& mode, const std::function<std::vector<std::string>(const std::string&,
                                                                                                   const std::string&)>& argv) {
    MemoryRow r {mode, 0, 0};
    for (const auto& [tree, out] : {std::pair {big, &r.small}, std::pair {huge, &r.large}}) {
      const std::string tag = tree == big ? "200" : "2000";
      *out = peakOf(argv(tree, work + "/mem-" + tag), work + "/peak.txt");
      if (*out < 0) die("failed: " + mode + " of " + tree);
    }
    std::printf("peak memory, %s: 200 MB tree %ld KiB, 2 GB tree %ld KiB, growth %ld KiB (goal < 32768 KiB)\n",
                mode.c_str(), r.small, r.large, r.large - r.small);
    std::fflush(stdout);
    rows.push_back(r);
  };
  const auto fresh = [](const std::string& path) {
    platform::fileops::RemoveTree(path);
    platform::fileops::RemoveTree(path + ".home");
  };
  const auto zipOf = [&](const std::string& tree) { return work + "/mem-" + (tree == big ? "200" : "2000") + ".zip"; };
  measure("one archive", [&](const std::string& tree, const std::string&) {
    ::unlink(zipOf(tree).c_str());
    return std::vector<std::string> {side, "pack", tree, zipOf(tree)};
  });
  measure("one archive per file", [&](const std::string& tree, const std::string& out) {
    fresh(out);
    ::mkdir(out.c_str(), 0755);
    return std::vector<std::string> {me, "perfile", tree, out};
  });
  measure("plain copies", [&](const std::string& tree, const std::string& out) {
    fresh(out);
    return std::vector<std::string> {me, "copy", tree, out};
  });
  measure("unpack", [&](const std::string& tree, const std::string& out) {
    fresh(out);
    return std::vector<std::string> {side, "unpack", zipOf(tree), out};
  });
  measure("restore an enciphered version", [&](const std::string& tree, const std::string& out) {
    fresh(out);
    const std::string version = out + ".version";
    platform::fileops::RemoveTree(version);
    ::mkdir(version.c_str(), 0755);
    modHEX::EncryptFile(zipOf(tree), version + "/bench.zip.bf", kPassword);
    std::vector<std::string> files;
    filesBelow(tree, files);
    std::string list;
    for (const auto& f : files) list += f + "\r\n";
    platform::fileops::WriteWhole(version + "/files.lst", list);
    return std::vector<std::string> {me, "restore", version, out};
  });
  for (const char* tag : {"200", "2000"}) {
    const std::string out = work + "/mem-" + tag;
    fresh(out);
    platform::fileops::RemoveTree(out + ".version");
  }
  return rows;
}

int drive(int runs, bool keep, const std::string& only) {
  const auto wanted = [&](const std::string& row) {
    return only.empty() || ("," + only + ",").find("," + row + ",") != std::string::npos;
  };
  const bool needBig = wanted("pack") || wanted("scaling") || wanted("copies") || wanted("unpack") ||
                       wanted("restore") || wanted("memory");
  const char* tmpdir = std::getenv("TMPDIR");
  std::string base = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/quillon-pairs-XXXXXX";
  if (!::mkdtemp(base.data())) die("cannot make a work folder");
  const std::string work = base;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) die("cannot find myself");
  self[n] = '\0';
  const std::string me = self;
  const std::string side = me.substr(0, me.rfind('/') + 1) + "pairs_archive";
  if (::access(side.c_str(), X_OK) != 0) die("cannot find " + side);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::string threads = std::to_string(cores);

  const std::string big = work + "/big", small = work + "/small", each = work + "/each";
  std::printf("generating the trees in %s\n", work.c_str());
  std::fflush(stdout);
  if (needBig) generateTree(big, 5000, 200ull * 1000 * 1000, 0x9E3779B97F4A7C15ull);
  if (wanted("pack")) generateTree(small, 5000, 50ull * 1000 * 1000, 0x2545F4914F6CDD1Dull);
  const std::string huge = work + "/huge";
  if (wanted("memory")) generateTree(huge, 5000, 2000ull * 1000 * 1000, 0x9E3779B97F4A7C15ull);
  if (wanted("perfile")) generateTree(each, 1000, 10ull * 1000 * 1000, 0x5851F42D4C957F2Dull);
  const std::string plain = work + "/plain.bin";
  if (wanted("decipher")) {
    Rng rng {0x14057B7EF767814Full};
    std::ofstream(plain, std::ios::binary) << randomBytes(rng, 200ull * 1000 * 1000);
  }
  shell("sync");
  std::printf("cores %u, threads %s (QUILLON_THREADS for ours unless a row says), %d paired runs a row\n", cores,
              std::getenv("QUILLON_THREADS") ? std::getenv("QUILLON_THREADS") : threads.c_str(), runs);
  std::printf("load average before: %s\n\n", load().c_str());
  std::fflush(stdout);

  const std::string zip = work + "/ours.zip", tgz = work + "/theirs.tgz";
  const auto clear = [](const std::string& path) { return [path] { platform::fileops::RemoveTree(path); }; };
  std::vector<Row> rows;
  const auto pairRow = [&](const std::string& what, const std::string& ours, const std::function<void()>& prepA,
                           const std::string& anchor, const std::function<void()>& prepB) {
    int a = 0, b = 0;
    Row r {what, ours, anchor, {}, {}};
    r.figures = benchruns::pairedMedians(
        runs, prepA, [&] { a |= shell(ours); }, prepB, [&] { b |= shell(anchor); });
    require(a == 0, "failed: " + ours);
    require(b == 0, "failed: " + anchor);
    rows.push_back(r);
    return &rows.back();
  };

  // Packing one archive against tar | pigz on every core.
  for (const auto& [tree, label] : {std::pair {big, std::string("200 MB / 5,000 files")},
                                    std::pair {small, std::string("50 MB / 5,000 small files")}}) {
    if (!wanted("pack")) break;
    const std::string ours = side + " pack " + quoted(tree) + " " + quoted(zip);
    const std::string anchor = "tar -cf - -C " + quoted(tree) + " . | pigz -6 -p " + threads + " > " + quoted(tgz);
    printRow(*pairRow("pack one archive, " + label + " (goal A/B <= 0.5)", ours, clear(zip), anchor, clear(tgz)));
    require(shell("unzip -tq " + quoted(zip) + " >/dev/null") == 0, "our archive of " + tree + " does not test clean");
  }
  // Thread scaling: the same archive on every core and on one.
  if (wanted("scaling")) {
    const std::string ours = "QUILLON_THREADS=" + threads + " " + side + " pack " + quoted(big) + " " + quoted(zip);
    const std::string one = "QUILLON_THREADS=1 " + side + " pack " + quoted(big) + " " + quoted(zip);
    Row* r = pairRow("pack one archive, 200 MB / 5,000 files, " + threads + " threads against 1 (goal A/B <= 0.2)",
                     ours, clear(zip), one, clear(zip));
    printRow(*r);
  }
  // One archive per file.
  if (wanted("perfile")) {
    const std::string out = work + "/each-out";
    // A fresh destination and program folder for each run.
    const auto prep = [&] {
      platform::fileops::RemoveTree(out);
      platform::fileops::RemoveTree(out + ".home");
    };
    // Each run also writes down how long the backup run itself took.
    const std::string timesA = work + "/each-times-a", timesB = work + "/each-times-b";
    ::unlink(timesA.c_str());
    ::unlink(timesB.c_str());
    const std::string ours = "QUILLON_THREADS=" + threads + " " + me + " perfile " + quoted(each) + " " + quoted(out);
    const std::string one = "QUILLON_THREADS=1 " + me + " perfile " + quoted(each) + " " + quoted(out);
    Row* r = pairRow("one archive per file, 1,000 files of 10 KB, " + threads + " threads against 1 (goal A/B <= 0.3)",
                     "QUILLON_BENCH_RUN_TIMES=" + quoted(timesA) + " " + ours, prep,
                     "QUILLON_BENCH_RUN_TIMES=" + quoted(timesB) + " " + one, prep);
    const benchruns::Paired alone = runAlone(timesA, timesB);
    char note[512];
    std::snprintf(note, sizeof note,
                  "; one thread: %.2f ms a file (goal <= 2); the backup run alone, without the program's start: "
                  "median A %.3f s, median B %.3f s, ratio A/B %.2fx",
                  r->figures.b * 1000 / 1000, alone.a, alone.b, alone.ratio);
    std::vector<std::string> files;
    filesBelow(each, files);
    const std::string bare = work + "/each-files";
    const auto clearBare = [&] { platform::fileops::RemoveTree(bare); };
    const benchruns::Paired floor = benchruns::pairedMedians(
        runs, clearBare, [&] { fileWorkOnly(files, bare, cores); }, clearBare, [&] { fileWorkOnly(files, bare, 1); });
    clearBare();
    const size_t used = std::strlen(note);
    std::snprintf(note + used, sizeof note - used,
                  "; the file work alone (each file read and written to one folder, one flush, no packing): "
                  "median A %.3f s, median B %.3f s, ratio A/B %.2fx",
                  floor.a, floor.b, floor.ratio);
    r->note = note;
    printRow(*r);
    require(shell("test \"$(find " + quoted(out) + " -name '*.zip' | wc -l)\" = 1000") == 0,
            "the run did not store 1,000 archives");
    require(shell("for z in $(find " + quoted(out) +
                  " -name '*.zip' | head -20); do unzip -tq \"$z\" >/dev/null || exit 1; done") == 0,
            "an archive of one file does not test clean");
  }
  // Plain copies of the 200 MB tree: beside cp -a, and beside rsync flushing
  // each file.
  for (const auto& [anchorName, goal] : {std::pair {std::string("cp -a"), std::string("2")},
                                         std::pair {std::string("rsync -a --fsync"), std::string("0.3")}}) {
    const std::string what =
        "plain copies of the 200 MB / 5,000-file tree, against " + anchorName + " (goal A/B <= " + goal + ")";
    if (!wanted("copies")) break;
    const std::string ourOut = work + "/copies-ours", theirOut = work + "/copies-theirs";
    const std::string ours = me + " copy " + quoted(big) + " " + quoted(ourOut);
    const std::string anchor = anchorName == "cp -a"
                                   ? "cp -a " + quoted(big) + " " + quoted(theirOut)
                                   : "rsync -a --fsync " + quoted(big + "/") + " " + quoted(theirOut + "/");
    const auto prepA = [&] {
      platform::fileops::RemoveTree(ourOut);
      platform::fileops::RemoveTree(ourOut + ".home");
      shell("sync");
    };
    const auto prepB = [&] {
      platform::fileops::RemoveTree(theirOut);
      shell("sync");
    };
    printRow(*pairRow(what, ours, prepA, anchor, prepB));
    require(treeOf(ourOut + big) == treeOf(big), "our copies differ from the tree");
    require(treeOf(theirOut) == treeOf(big), anchorName + "'s copies differ from the tree");
  }
  // Unpacking an Info-ZIP archive, and restoring it enciphered.
  const std::string izip = work + "/bench.zip";
  if (wanted("unpack") || wanted("restore"))
    require(shell("cd / && zip -r -q -6 " + quoted(izip) + " " + quoted(big.substr(1))) == 0, "zip failed");
  const std::string ourOut = work + "/out-ours", theirOut = work + "/out-theirs";
  if (wanted("unpack")) {
    const std::string ours = side + " unpack " + quoted(izip) + " " + quoted(ourOut);
    const std::string anchor = "unzip -q " + quoted(izip) + " -d " + quoted(theirOut);
    printRow(*pairRow("unpack an Info-ZIP archive of the 200 MB tree (goal A/B <= 0.25)", ours, clear(ourOut), anchor,
                      clear(theirOut)));
    const auto reference = treeOf(big);
    require(treeOf(ourOut + big) == reference, "our unpacked tree differs");
    require(treeOf(theirOut + big) == reference, "unzip's unpacked tree differs");
  }
  if (wanted("restore")) {
    const std::string version = work + "/version", theirImage = work + "/theirs.zip.enc";
    const std::string theirPlain = work + "/theirs-plain.zip";
    ::mkdir(version.c_str(), 0755);
    modHEX::EncryptFile(izip, version + "/bench.zip.bf", kPassword);
    std::vector<std::string> files;
    filesBelow(big, files);
    std::string list;
    for (const auto& f : files) list += f + "\r\n";
    platform::fileops::WriteWhole(version + "/files.lst", list);
    require(shell(kOpenssl + " -in " + quoted(izip) + " -out " + quoted(theirImage)) == 0, "openssl enc failed");
    const std::string ours = me + " restore " + quoted(version) + " " + quoted(ourOut);
    const std::string anchor = kOpenssl + " -d -in " + quoted(theirImage) + " -out " + quoted(theirPlain) +
                               " && unzip -q " + quoted(theirPlain) + " -d " + quoted(theirOut);
    const auto prepA = [&] {
      platform::fileops::RemoveTree(ourOut);
      platform::fileops::RemoveTree(ourOut + ".home");
    };
    const auto prepB = [&] {
      platform::fileops::RemoveTree(theirOut);
      ::unlink(theirPlain.c_str());
    };
    printRow(*pairRow("restore the enciphered one-archive version of the 200 MB tree (goal A/B <= 0.25)", ours, prepA,
                      anchor, prepB));
    require(treeOf(ourOut + big) == treeOf(big), "our restored tree differs");
  }
  // Deciphering a file to a file: both outputs flushed to disk before the end.
  if (wanted("decipher")) {
    const std::string ourImage = work + "/plain.bin.bf", theirImage = work + "/plain.bin.enc";
    const std::string ourBack = work + "/back-ours.bin", theirBack = work + "/back-theirs.bin";
    modHEX::EncryptFile(plain, ourImage, kPassword);
    require(shell(kOpenssl + " -in " + quoted(plain) + " -out " + quoted(theirImage)) == 0, "openssl enc failed");
    const std::string ours = side + " decipher " + quoted(ourImage) + " " + quoted(ourBack);
    const std::string anchor =
        kOpenssl + " -d -in " + quoted(theirImage) + " -out " + quoted(theirBack) + " && sync " + quoted(theirBack);
    Row* r = pairRow(
        "decipher a 200 MB .bf file to a file, output flushed to disk on both sides (goal A/B <= 0.25)", ours,
        [&] { ::unlink(ourBack.c_str()); }, anchor, [&] { ::unlink(theirBack.c_str()); });
    printRow(*r);
    require(shell("cmp -s " + quoted(plain) + " " + quoted(ourBack)) == 0, "our deciphered file differs");
    require(shell("cmp -s " + quoted(plain) + " " + quoted(theirBack)) == 0, "openssl's deciphered file differs");
  }
  std::vector<MemoryRow> memory;
  if (wanted("memory")) memory = memoryRows(me, side, work, big, huge);
  std::printf("load average after: %s\n\n", load().c_str());
  std::printf("| measurement | A median | B median | A/B |\n|---|---|---|---|\n");
  for (const auto& r : rows)
    std::printf("| %s | %.3f s | %.3f s | %.2fx%s |\n", r.what.c_str(), r.figures.a, r.figures.b, r.figures.ratio,
                r.note.c_str());
  if (!memory.empty())
    std::printf("\n| peak memory | 200 MB / 5,000 files | 2 GB / 5,000 files | growth (goal < 32 MB) |\n|---|---|---|---|\n");
  for (const auto& m : memory)
    std::printf("| %s | %.1f MB | %.1f MB | %.1f MB |\n", m.mode.c_str(), m.small / 1024.0, m.large / 1024.0,
                (m.large - m.small) / 1024.0);
  if (!keep) platform::fileops::RemoveTree(work);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string sub = argc > 1 ? argv[1] : "";
  if (argc == 4) {
    int r = -1;
    if (sub == "perfile") r = backupRun(argc, argv, argv[2], argv[3], compressArchivePerFile);
    else if (sub == "restore") r = restoreVersion(argc, argv, argv[2], argv[3]);
    else if (sub == "copy") r = backupRun(argc, argv, argv[2], argv[3], compressNone);
    if (r >= 0) {
      if (const char* peak = std::getenv("QUILLON_BENCH_PEAK"))
        platform::fileops::WriteWhole(peak, std::to_string(ownPeak()) + "\n");
      return r;
    }
  }
  int runs = 5;
  bool keep = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (opt == "--keep") keep = true;
    else if (opt == "--only" && i + 1 < argc) only = argv[++i];
    else die("usage: bench_pairs [--runs N] [--keep] [--only ROWS] | perfile|restore|copy ARG ARG");
  }
  if (runs < 1) die("--runs must be positive");
  return drive(runs, keep, only);
}
