// A run packs every archive on one set of threads: made with its first
// archive, kept for the rest (one archive per file), ended with the run,
// also when the run is cancelled or a file fails while packing.
#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "archive/WorkerPool.h"
#include "common/threads.h"
#include "foundation/AppState.h"
#include "platform/Checkpoint.h"
#include "platform/FileOps.h"
#include "run_support.h"

using namespace runtest;

namespace {

class RunPoolTest : public HookedRunFixture {
 protected:
  struct Seen {
    std::set<const archive::WorkerPool*> pools;
    int archives = 0;
    int mostStarted = 0;
    int mostRunning = 0;
  };

  // Runs the installed set, noting at each packed archive the run's pool;
  // `atArchive` may act there (given the count so far).
  Seen RunWatching(const std::function<void(int)>& atArchive = {}) {
    Seen seen;
    platform::SetCheckpointHook([&](const char* step) {
      if (std::string(step) != "packed") return;
      ++seen.archives;
      const archive::WorkerPool* pool = running ? running->Packing().pool : nullptr;
      seen.pools.insert(pool);
      if (pool) seen.mostStarted = std::max(seen.mostStarted, pool->Started());
      seen.mostRunning = std::max(seen.mostRunning, testthreads::WorkersRunning());
      if (atArchive) atArchive(seen.archives);
    });
    Run();
    platform::SetCheckpointHook({});
    return seen;
  }
};

TEST_F(RunPoolTest, OneArchivePerFileStartsTheThreadsOnceForTheRun) {
  testthreads::Threads four(4);
  ASSERT_EQ(::mkdir((m_src + "/more").c_str(), 0700), 0);
  // Each more than a block, so that no archive is packed on the run's own
  // thread alone.
  for (int i = 0; i < 12; ++i)
    testenv::WriteFile(m_src + "/more/f" + std::to_string(i) + ".txt",
                       std::string(160 * 1024, static_cast<char>('a' + i)) + "text " + std::to_string(i));
  struct Case {
    const char* what;
    std::function<void(int)> atArchive;
    bool ok;
    std::string unreadable = "";  // a file that fails when it is read
  };
  const std::string failing = m_src + "/more/f7.txt";
  const std::vector<Case> cases = {
      {"whole", {}, true},
      {"cancelled at the third archive, or the first after it once the threads run",
       [this](int n) {
         const archive::WorkerPool* pool = running ? running->Packing().pool : nullptr;
         if (n >= 3 && pool && pool->Started() > 0) CancelRun();
       },
       false},
      // Set before the run: the files ahead are packed side by side, so
      // one in the middle may be packed before the first is stored.
      {"a file that cannot be read", {}, false, failing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshState();
    sink = RecordingSink {};
    SetPlan s = BasicSet(Dest(std::string("dest-") + std::to_string(&c - cases.data())));
    s.compression = 2;
    InstallSet(s);
    if (!c.unreadable.empty()) platform::fileops::InjectFault("read", c.unreadable, EIO);
    const Seen seen = RunWatching(c.atArchive);
    platform::fileops::ClearFaults();
    EXPECT_EQ(lastRunOK, c.ok) << lastStatusText;
    EXPECT_GE(seen.archives, 3);
    // One pool, the run's, for every archive, its threads started once.
    ASSERT_EQ(seen.pools.size(), 1u);
    EXPECT_NE(*seen.pools.begin(), nullptr);
    EXPECT_EQ(seen.mostStarted, 4);
    EXPECT_EQ(seen.mostRunning, 4);
    // None outlives the run.
    EXPECT_EQ(testthreads::WorkersRunning(), 0);
  }
}

}  // namespace
