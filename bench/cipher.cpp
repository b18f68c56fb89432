// The archive cipher against OpenSSL's Blowfish-CBC, each row the same work
// on both sides. First the speed in memory on one core beside `openssl speed
// -evp bf-cbc` (16 KiB blocks), in alternating rounds: enciphering against
// its enciphering, deciphering against its deciphering (`-decrypt`); our
// deciphering on every core is printed alone, as OpenSSL has no such mode.
// Then one large random file, enciphered and deciphered file to file by the
// driver and by `openssl enc`, side by side, in alternating rounds, and its
// plaintext read by the deciphering reader on every core without writing it
// (printed alone: no file is written).
//
//   bench_cipher [--size-mb N] [--rounds N] [--tool PATH]
//
// Ours runs as the bftool test driver (enc|dec), which fsyncs its output
// before the rename; OpenSSL's time therefore includes an fsync of its output
// file. Prints the median times, our time as a ratio of OpenSSL's, and our
// peak resident memory, once for the large file and once for a small one, to
// show it does not grow with the file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "cipher/BfImage.h"
#include "cipher/BfReader.h"
#include "cipher/DecipherCrew.h"

extern char** environ;

namespace {

const std::string kPassword = "0123456789abcdef";  // 16 bytes, as OpenSSL's -K takes them

struct RunResult {
  double seconds = 0;
  long peakKiB = 0;
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_cipher: %s\n", what.c_str());
  std::exit(1);
}

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Runs a program and returns its wall time and peak resident memory.
RunResult run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const double start = now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) die("cannot start " + argv[0]);
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) die("wait failed");
  RunResult r;
  r.seconds = now() - start;
  r.peakKiB = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(argv[0] + " " + argv[1] + " failed");
  return r;
}

double fsyncFile(const std::string& path) {
  const double start = now();
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0 || ::fsync(fd) != 0) die("cannot sync " + path);
  ::close(fd);
  return now() - start;
}

void writeRandomFile(const std::string& path, std::size_t bytes) {
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  if (fd < 0) die("cannot create " + path);
  std::vector<char> buf(1 << 20);
  while (bytes > 0) {
    const std::size_t n = std::min(bytes, buf.size());
    for (std::size_t got = 0; got < n;) {
      ssize_t r = ::getrandom(buf.data() + got, n - got, 0);
      if (r < 0) die("getrandom failed");
      got += static_cast<std::size_t>(r);
    }
    if (::write(fd, buf.data(), n) != static_cast<ssize_t>(n)) die("cannot write " + path);
    bytes -= n;
  }
  ::fsync(fd);
  ::close(fd);
}

bool sameContent(const std::string& a, const std::string& b) {
  FILE* fa = std::fopen(a.c_str(), "rb");
  FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa && fb;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (same) {
    const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) same = false;
    if (na == 0) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

std::string hexOf(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::vector<std::string> openssl(bool decipher, const std::string& in, const std::string& out) {
  std::vector<std::string> argv = {"openssl",          "enc",     "-bf-cbc", "-provider",      "legacy",
                                   "-provider",        "default", "-K",      hexOf(kPassword), "-iv",
                                   "0000000000000000", "-in",     in,        "-out",           out};
  if (decipher) argv.insert(argv.begin() + 2, "-d");
  return argv;
}

// OpenSSL's one-core Blowfish-CBC speed in bytes per second, from a run of
// `openssl speed` over 16 KiB blocks.
double opensslSpeed(const std::string& dir, int seconds, bool decipher) {
  const std::string out = dir + "/speed.txt";
  const std::string command = std::string("openssl speed ") + (decipher ? "-decrypt " : "") +
                              "-provider legacy -provider default -evp bf-cbc -bytes 16384 -seconds " +
                              std::to_string(seconds) + " >" + out + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) die("openssl speed failed");
  FILE* f = std::fopen(out.c_str(), "r");
  if (!f) die("no output from openssl speed");
  char line[512];
  double kilobytes = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "BF-CBC", 6) == 0) kilobytes = std::strtod(line + 6, nullptr);
  }
  std::fclose(f);
  ::unlink(out.c_str());
  if (kilobytes <= 0) die("no BF-CBC figure from openssl speed");
  return kilobytes * 1000;
}

void useThreads(unsigned n) { ::setenv("QUILLON_THREADS", std::to_string(n).c_str(), 1); }

struct SpeedFigures {
  std::vector<double> encipher, decipherOne, decipherAll, openssl, opensslDecipher;
};

// Our speeds in bytes per second over one in-memory image of `bytes`, as the
// program transforms it, and OpenSSL's alternately.
SpeedFigures measureSpeed(const std::string& dir, std::size_t bytes, int rounds, unsigned threads) {
  blowfish::Tables tables;
  blowfish::ScheduleKey(tables, kPassword);
  const blowfish::Tables* order[] = {&tables};
  std::vector<std::uint8_t> data(bytes);
  for (std::size_t got = 0; got < bytes;) {
    const ssize_t r = ::getrandom(data.data() + got, std::min<std::size_t>(bytes - got, 1 << 20), 0);
    if (r < 0) die("getrandom failed");
    got += static_cast<std::size_t>(r);
  }
  const std::vector<std::uint8_t> plain = data;
  SpeedFigures f;
  auto timed = [&](auto&& fn) {
    const double start = now();
    fn();
    return static_cast<double>(bytes) / (now() - start);
  };
  for (int round = 0; round < rounds; ++round) {
    f.openssl.push_back(opensslSpeed(dir, 2, false));
    f.opensslDecipher.push_back(opensslSpeed(dir, 2, true));
    f.encipher.push_back(timed([&] {
      if (bfimage::EncipherBytes(tables, data, {}).failed()) die("enciphering refused");
    }));
    const std::vector<std::uint8_t> image = data;
    useThreads(1);
    f.decipherOne.push_back(timed([&] {
      if (bfimage::DecipherBytes(order, data, {}).failed()) die("deciphering refused");
    }));
    if (data != plain) die("our round trip changed the bytes");
    data = image;
    useThreads(threads);
    f.decipherAll.push_back(timed([&] {
      if (bfimage::DecipherBytes(order, data, {}).failed()) die("deciphering refused");
    }));
    if (data != plain) die("our round trip on " + std::to_string(threads) + " threads changed the bytes");
  }
  return f;
}

struct Figures {
  std::vector<double> oursEnc, oursDec, sslEnc, sslDec;
  long peakKiB = 0;
};

Figures measure(const std::string& tool, const std::string& dir, std::size_t bytes, int rounds) {
  const std::string src = dir + "/source", ours = dir + "/ours.bf", back = dir + "/ours.back";
  const std::string ssl = dir + "/openssl.bf", sslBack = dir + "/openssl.back";
  writeRandomFile(src, bytes);
  Figures f;
  auto oursRun = [&](bool decipher) {
    RunResult r = decipher ? run({tool, "dec", ours, back, kPassword}) : run({tool, "enc", src, ours, kPassword});
    f.peakKiB = std::max(f.peakKiB, r.peakKiB);
    (decipher ? f.oursDec : f.oursEnc).push_back(r.seconds);
  };
  auto sslRun = [&](bool decipher) {
    const std::string out = decipher ? sslBack : ssl;
    RunResult r = run(openssl(decipher, decipher ? ssl : src, out));
    (decipher ? f.sslDec : f.sslEnc).push_back(r.seconds + fsyncFile(out));
  };
  for (int round = 0; round < rounds; ++round) {
    // Alternate who goes first, so neither always meets a warmer cache.
    if (round % 2 == 0) {
      oursRun(false), sslRun(false), oursRun(true), sslRun(true);
    } else {
      sslRun(false), oursRun(false), sslRun(true), oursRun(true);
    }
  }
  if (!sameContent(src, back)) die("our round trip changed the file");
  if (!sameContent(src, sslBack)) die("OpenSSL's round trip changed the file");
  for (const auto& p : {back, ssl, sslBack}) ::unlink(p.c_str());
  return f;
}

// Run after every spawn: a spawned child's peak memory counts this
// process's peak up to the spawn.
std::vector<double> measureReader(const std::string& dir, int rounds) {
  const std::string src = dir + "/source", ours = dir + "/ours.bf";
  std::vector<double> times;
  // The plaintext read straight from the image by the deciphering reader, in
  // 1 MiB ranges shared out over the threads, nothing written: once checked
  // against the source, then timed.
  blowfish::Tables tables;
  blowfish::ScheduleKey(tables, kPassword);
  const blowfish::Tables* order[] = {&tables};
  platform::Failure failure;
  const auto opened = bfimage::BfReader::Open(order, ours, {53, "File not found"}, failure);
  if (!opened) die("the deciphering reader could not open the image: " + failure.what);
  const bfimage::BfReader& reader = *opened;
  const unsigned threads = bfimage::CipherThreads();
  auto readAll = [&](bool check) {
    std::vector<std::thread> crew;
    bool same = true;
    for (unsigned k = 0; k < threads; ++k) {
      crew.emplace_back([&, k] {
        std::vector<std::uint8_t> buf(1 << 20), want(check ? 1 << 20 : 0);
        const int fd = check ? ::open(src.c_str(), O_RDONLY) : -1;
        for (std::uint64_t at = std::uint64_t {k} << 20; at < reader.Size(); at += std::uint64_t {threads} << 20) {
          const std::int64_t read = reader.ReadAt(at, buf.data(), buf.size());
          if (read < 0) {
            same = false;
            break;
          }
          const auto got = static_cast<std::size_t>(read);
          if (check && (::pread(fd, want.data(), got, static_cast<off_t>(at)) != static_cast<ssize_t>(got) ||
                        std::memcmp(buf.data(), want.data(), got) != 0))
            same = false;
        }
        if (fd >= 0) ::close(fd);
      });
    }
    for (auto& t : crew) t.join();
    if (!same) die("the deciphering reader read other bytes");
  };
  readAll(true);
  for (int round = 0; round < rounds; ++round) {
    const double start = now();
    readAll(false);
    times.push_back(now() - start);
  }
  for (const auto& p : {src, ours}) ::unlink(p.c_str());
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t sizeMb = 200;
  int rounds = 5;
  std::string tool;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--size-mb") sizeMb = std::strtoul(argv[i + 1], nullptr, 10);
    else if (opt == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (opt == "--tool") tool = argv[i + 1];
    else die("unknown option " + opt);
  }
  if (tool.empty()) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) die("cannot find myself");
    self[n] = '\0';
    std::string folder(self);
    folder = folder.substr(0, folder.rfind('/'));
    tool = folder + "/../bftool";
  }
  if (::access(tool.c_str(), X_OK) != 0) die("no test driver at " + tool + " (build target bftool, or pass --tool)");
  if (sizeMb == 0 || rounds < 1) die("size and rounds must be positive");

  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-cipher-XXXXXX";
  if (!::mkdtemp(templ.data())) die("cannot create a work folder");

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned threads = bfimage::CipherThreads();  // every core, or QUILLON_THREADS
  // The files first: a spawned child's peak memory counts this process's
  // peak up to the spawn, and the speeds in memory take 200 MB.
  const Figures small = measure(tool, templ, 2 * 1000 * 1000, 1);
  const Figures big = measure(tool, templ, sizeMb * 1000 * 1000, rounds);
  const std::vector<double> reading = measureReader(templ, rounds);
  const SpeedFigures speed = measureSpeed(templ, 64 * 1000 * 1000, rounds, threads);
  ::rmdir(templ.c_str());

  const double ssl = median(speed.openssl), sslDec = median(speed.opensslDecipher);
  std::printf("Blowfish-CBC in memory on %u cores, 64 MB, %d alternating rounds, median MB/s;\n", cores, rounds);
  std::printf("openssl: `openssl speed -evp bf-cbc` (with -decrypt to decipher), one core, 16 KiB blocks;\n");
  std::printf("ratio: our speed / openssl's doing the same on one core\n");
  std::printf("%-22s %10s %10s %8s\n", "", "ours", "openssl", "ratio");
  const auto speedRow = [&](const char* what, const std::vector<double>& ours, double theirs) {
    const double o = median(ours);
    std::printf("%-22s %10.0f %10.0f %7.2fx\n", what, o / 1e6, theirs / 1e6, o / theirs);
  };
  speedRow("encipher, 1 thread", speed.encipher, ssl);
  speedRow("decipher, 1 thread", speed.decipherOne, sslDec);
  std::printf("%-22s %10.0f %10s %8s  (ours alone: no anchor deciphers on several cores)\n",
              ("decipher, " + std::to_string(threads) + " threads").c_str(), median(speed.decipherAll) / 1e6, "-", "-");

  std::printf("\nBlowfish-CBC, a %zu MB random file to a file, %d alternating rounds, median seconds;\n", sizeMb,
              rounds);
  std::printf("ours: the cipher's file transform (bftool enc|dec; it deciphers on %u threads), which flushes its\n",
              threads);
  std::printf("output to disk before the rename; openssl: `openssl enc [-d] -bf-cbc -in F -out G`, then an fsync\n");
  std::printf("of G; ratio: our time / openssl's\n");
  std::printf("%-10s %10s %10s %8s\n", "", "ours", "openssl", "ratio");
  const double oe = median(big.oursEnc), se = median(big.sslEnc), od = median(big.oursDec), sd = median(big.sslDec);
  std::printf("%-10s %10.3f %10.3f %7.2fx\n", "encipher", oe, se, oe / se);
  std::printf("%-10s %10.3f %10.3f %7.2fx\n", "decipher", od, sd, od / sd);
  std::printf("%-10s %10.3f %10s %8s  (ours alone: the deciphering reader in memory, nothing written)\n", "read",
              median(reading), "-", "-");
  std::printf("our peak memory: %ld KiB on %zu MB, %ld KiB on 2 MB\n", big.peakKiB, sizeMb, small.peakKiB);
  return 0;
}
