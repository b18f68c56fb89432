// Pause while the run packs or enciphers: the run's thread waits at its next
// block and every worker at its own, so nothing the run writes grows while
// paused; Resume does the rest and the run ends with its version whole.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include <QTimer>
#include <gtest/gtest.h>

#include "common/infozip.h"
#include "common/random_bytes.h"
#include "common/threads.h"
#include "platform/ProgramFolder.h"
#include "run_support.h"

using namespace runtest;

namespace {

struct PackCase {
  const char* name;
  int compression;
  int files;
  std::size_t fileBytes;
  int protect = 0;
};

const PackCase kCases[] = {
    {"OneArchive", compressOneArchive, 3, 6u << 20},
    // Files this small are packed on the workers alone, side by side.
    {"ArchivePerFile", compressArchivePerFile, 16, 1u << 20},
    // Packed unnamed, so the first MiB seen is the cipher's, on its threads.
    {"OneArchiveEnciphered", compressOneArchive, 3, 6u << 20, cipherBlowfish},
};

void PrintTo(const PackCase& c, std::ostream* os) { *os << c.name; }

class PackPause : public RunFixture, public testing::WithParamInterface<PackCase> {
 protected:
  // The bytes of every file below the folders, what the run has written so far.
  static std::int64_t BytesBelow(const std::vector<std::string>& roots) {
    std::int64_t total = 0;
    for (const std::string& root : roots)
      for (const std::string& f : FilesBelow(root)) {
        struct stat st {};
        if (::stat((root + "/" + f).c_str(), &st) == 0) total += st.st_size;
      }
    return total;
  }
};

TEST_P(PackPause, NothingGrowsWhilePausedAndResumeFinishesThePacking) {
  const PackCase& c = GetParam();
  testthreads::Threads four(4);
  const std::string folder = m_base + "/big";
  ::mkdir(folder.c_str(), 0700);
  for (int i = 0; i < c.files; ++i)
    testenv::WriteFile(folder + "/f" + std::to_string(i) + ".bin",
                       testdata::RandomBytes(c.fileBytes, static_cast<unsigned>(i + 1)));
  const std::string dest = Dest("dest");
  SetPlan s = BasicSet(dest);
  s.files = {folder};
  s.compression = c.compression;
  s.protect = c.protect;
  InstallSet(s);
  const std::vector<std::string> written {platform::ProgramFolder() + "/tmp", dest};

  // Held once a first MiB is written. A block under way when the hold came
  // ends (an archive packed alone on a worker may be written whole), so the
  // hold is watched from its tenth sample on, for 25 more, 20 ms apart.
  enum { Going, Pausing, Held, Resumed } stage = Going;
  int settling = 0;
  std::int64_t atHold = -1;
  std::vector<std::int64_t> whileHeld;
  QTimer probe;
  probe.setInterval(20);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const std::int64_t now = BytesBelow(written);
    if (stage == Going && now >= (1 << 20)) {
      sink.paused = true;
      stage = Pausing;
    } else if (stage == Pausing && RunHeld() && ++settling == 10) {
      atHold = now;
      stage = Held;
    } else if (stage == Held) {
      whileHeld.push_back(now);
      if (whileHeld.size() == 25) {
        sink.paused = false;
        stage = Resumed;
        probe.stop();
      }
    }
  });
  sink.onLog = [&](const std::string&) {
    if (!probe.isActive() && stage == Going) probe.start();
  };
  Run();

  ASSERT_EQ(stage, Resumed) << "the packing ended before it was held";
  EXPECT_GT(atHold, 0);
  for (std::int64_t n : whileHeld) EXPECT_EQ(n, atHold) << "what the run writes grew while paused";
  EXPECT_FALSE(lastPauseHeld);
  EXPECT_TRUE(lastRunOK) << StoredStatus("Docs") << "\n" << ReadLog();
  const std::vector<std::string> stored = FilesBelow(dest);
  if (c.compression == compressOneArchive) {
    ASSERT_EQ(stored.size(), 1u);
    if (!c.protect) infozip::ExpectTestsClean(dest + "/" + stored.front());
  } else {
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(c.files));
  }
  EXPECT_EQ(VersionLines(modGeneral::ReadSetText("Docs")).size(), 1u);
  EXPECT_TRUE(TmpEntries().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, PackPause, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
