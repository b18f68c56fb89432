#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "common/patience.h"
#include "platform/RunControl.h"

using platform::RunControl;

// A cancel reaches the run it was given to and no other run; the next
// arming clears it.
TEST(RunControl, ACancelReachesItsOwnRunAloneUntilTheNextArming) {
  RunControl run;
  RunControl other;
  run.Cancel();
  EXPECT_TRUE(run.Cancelled());
  EXPECT_FALSE(other.Cancelled());
  run.Clear();
  EXPECT_FALSE(run.Cancelled());
}

// A worker passing the gate its run handed it waits while the run holds it,
// and goes on once it is let go; another run's hold does not stop it.
TEST(RunControl, APauseHoldsOnlyTheRunsOwnWorkers) {
  RunControl run;
  RunControl other;
  other.Pause().Hold();
  std::atomic<bool> passed {false};
  {
    run.Pause().Hold();
    const platform::PauseGate& handed = run.Pause();
    // The gate asks its stop at once and after each wait: a second ask
    // shows the worker waited at the held gate.
    std::atomic<int> asked {0};
    std::thread worker([&] {
      handed.Pass([&] {
        ++asked;
        return false;
      });
      passed = true;
    });
    testenv::PollUntil([&] { return asked >= 2; });
    EXPECT_GE(asked.load(), 2) << "the worker never came to the gate";
    EXPECT_FALSE(passed) << "the worker went on through a held gate";
    run.Pause().Release();
    worker.join();
    EXPECT_TRUE(passed);
  }
  other.Pause().Release();
}

// A worker that may outlive its run (a mail's, stopped but not yet joined)
// keeps the gate it was handed: held while the run holds it, and let go, not
// gone, once the run has ended.
TEST(RunControl, ASharedGateOutlivesItsRun) {
  std::shared_ptr<const platform::PauseGate> kept;
  {
    RunControl run;
    kept = run.SharedPause();
    EXPECT_EQ(kept.get(), &run.Pause());
    const platform::PauseGate::Holding hold(run.Pause());
    EXPECT_TRUE(kept->Held());
  }
  EXPECT_FALSE(kept->Held());
  kept->Pass();
}
