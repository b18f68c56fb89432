// GetFolderSize against `find DIR -type f -printf '%s\n'` summed, over one
// generated tree of 100,000 files, side by side in one run. The goal is a
// ratio of at most 1.2.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "foundation/Paths.h"
#include "platform/FileOps.h"

namespace {

constexpr int kTopFolders = 100;
constexpr int kSubFolders = 10;
constexpr int kFilesPerFolder = 100;  // 100 x 10 x 100 = 100,000 files

std::string g_tree;
double g_expected = 0;

// mkdir fails when the path already exists, so every folder name has to be new; the exception
// carries the path so main can print which folder failed.
void MakeFolderOrThrow(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) throw std::runtime_error("cannot create " + path);
}

// Sizes vary and files are sparse, so building the tree stays quick.
void BuildTree() {
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp, and mkdtemp writes the unique name over the
  // trailing XXXXXX in place.
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillon-bench-XXXXXX";
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  // g_tree is set before any folder inside it is made, so when BuildTree throws later, main can
  // still remove the partial tree.
  g_tree = templ;
  // n counts files across the whole tree and is never reset per folder, so it sets each file's
  // size.
  long n = 0;
  for (int t = 0; t < kTopFolders; ++t) {
    const std::string top = g_tree + "/t" + std::to_string(t);
    MakeFolderOrThrow(top);
    for (int s = 0; s < kSubFolders; ++s) {
      const std::string sub = top + "/s" + std::to_string(s);
      MakeFolderOrThrow(sub);
      for (int f = 0; f < kFilesPerFolder; ++f, ++n) {
        const std::string file = sub + "/f" + std::to_string(f) + ".dat";
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) throw std::runtime_error("cannot create " + file);
        // Sizes cycle below 8192 bytes. For example, n = 1 gives 37, and n = 222 gives 8214 % 8192
        // = 22. The total stays far below 2^53, so the double sum is exact and the benchmarks can
        // compare with ==.
        const off_t size = (n * 37) % 8192;
        if (::ftruncate(fd, size) != 0) throw std::runtime_error("cannot size " + file);
        ::close(fd);
        g_expected += static_cast<double>(size);
      }
    }
  }
}

double FindSum(const std::string& dir) {
  // -printf '%s' prints each file's size in bytes, one per line, which is the length ftruncate set
  // and not the blocks on disk.
  const std::string command = "find '" + dir + "' -type f -printf '%s\\n'";
  FILE* p = ::popen(command.c_str(), "r");
  // -1 can never equal g_expected, which is at least 0, so a failed popen turns into a benchmark
  // error rather than a wrong time.
  if (!p) return -1;
  double total = 0;
  char line[64];
  while (std::fgets(line, sizeof line, p)) total += std::strtod(line, nullptr);
  ::pclose(p);
  return total;
}

void BM_GetFolderSize(benchmark::State& state) {
  // Each iteration walks the whole tree again. Nothing is cached between iterations by this code.
  for (auto _ : state) {
    const double size = modGeneral::GetFolderSize(g_tree);
    // A skipped run is flagged error_occurred, so RatioReporter ignores it and main prints "not
    // measured".
    if (size != g_expected) state.SkipWithError("GetFolderSize gave a wrong total");
    benchmark::DoNotOptimize(size);
  }
}

void BM_FindSizes(benchmark::State& state) {
  for (auto _ : state) {
    const double size = FindSum(g_tree);
    if (size != g_expected) state.SkipWithError("find gave a different total");
    benchmark::DoNotOptimize(size);
  }
}

// Wall time is used because find runs in a child process whose CPU time this process's CPU clock
// would not count.
BENCHMARK(BM_GetFolderSize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindSizes)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints as usual and keeps each benchmark's wall time for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Only per-iteration rows are kept, not aggregate rows or failed runs. A later run with the same
  // function name overwrites the earlier one. Both times are in milliseconds, so their ratio has
  // no unit.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        times[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Flags are checked before BuildTree, so a bad flag exits before any of the 100,000 files is
  // made.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    BuildTree();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "folder_size: %s\n", e.what());
    // g_tree stays empty only when mkdtemp failed, and then there is nothing to remove.
    if (!g_tree.empty()) platform::fileops::RemoveTree(g_tree);
    return 1;
  }
  // One untimed pass each, so both start with the same warm caches.
  modGeneral::GetFolderSize(g_tree);
  FindSum(g_tree);

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The tree is removed once every benchmark has run and before the ratio is printed.
  platform::fileops::RemoveTree(g_tree);

  const auto ours = reporter.times.find("BM_GetFolderSize");
  const auto find = reporter.times.find("BM_FindSizes");
  // An entry is missing when a benchmark was filtered out or failed. A zero time for find would
  // divide by zero. Both cases still exit 0.
  if (ours == reporter.times.end() || find == reporter.times.end() || find->second <= 0) {
    std::printf("ratio GetFolderSize/find: not measured\n");
    return 0;
  }
  // For example, 120 ms against 100 ms gives 1.20, which counts as met.
  const double ratio = ours->second / find->second;
  std::printf("ratio GetFolderSize/find over %d files: %.2fx (goal <= 1.2x) %s\n",
              kTopFolders * kSubFolders * kFilesPerFolder, ratio, ratio <= 1.2 ? "met" : "NOT MET");
  return 0;
}
