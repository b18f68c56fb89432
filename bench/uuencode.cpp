// UU-encoding speed and memory against uuencode (sharutils) on one 64 MB
// random file, in one run. Goals: at most 2x uuencode's time, and a peak
// resident size of at most 2.5x the file (the encoded block is held whole).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "mail/modUUEncode.h"
#include "platform/FileOps.h"

#include "bench_data.h"

namespace {

constexpr std::size_t kFileBytes = 64ull * 1024 * 1024;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillon-bench-uu-XXXXXX";
  if (!::mkdtemp(dir.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string file = dir + "/random.bin";
  {
    // Written in pieces, so generating it adds nothing to the peak below.
    std::ofstream out(file, std::ios::binary);
    benchdata::Rng rng {0x2545F4914F6CDD1Dull};
    for (std::size_t done = 0; done < kFileBytes; done += 1 << 20) out << benchdata::randomBytes(rng, 1 << 20);
  }

  const auto t0 = std::chrono::steady_clock::now();
  const std::string block = modUUEncode::UUEncodeFile(file);
  const double ours = seconds(std::chrono::steady_clock::now() - t0);
  rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  const double peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;

  const std::string theirsOut = dir + "/random.uu";
  const auto t1 = std::chrono::steady_clock::now();
  const int rc = std::system(("uuencode '" + file + "' random.bin > '" + theirsOut + "'").c_str());
  const double theirs = seconds(std::chrono::steady_clock::now() - t1);
  platform::fileops::RemoveTree(dir);
  if (rc != 0) {
    std::fprintf(stderr, "uuencode failed (is sharutils installed?)\n");
    return 1;
  }

  const double fileMiB = static_cast<double>(kFileBytes) / (1024.0 * 1024.0);
  std::printf("UUEncodeFile  %.3f s (%zu bytes of text)\n", ours, block.size());
  std::printf("uuencode      %.3f s\n", theirs);
  std::printf("ratio         %.2f (goal <= 2.0)\n", ours / theirs);
  std::printf("peak RSS      %.1f MiB = %.2f x the file (goal <= 2.5)\n", peakMiB, peakMiB / fileMiB);
  return 0;
}
