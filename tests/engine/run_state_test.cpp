#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/RunState.h"
#include "platform/Failure.h"

// The run's end carries its failure whole; the heading's text made from it
// is what the run window and the listeners have always shown.
TEST(RunStateEnd, TheOutcomeTextComesFromTheFailure) {
  struct Case {
    platform::Failure failure;
    bool ok;
    std::string outcome;
  } cases[] = {
      {{}, true, "The backup was completed successfully."},
      {{.code = 0, .what = "No source of the set was found", .path = "", .err = 0, .target = false},
       false,
       "The backup could not be completed successfully: No source of the set was found"},
      {{.code = 61, .what = "Disk full", .path = "/dest/x", .err = 28, .target = true},
       false,
       "The backup could not be completed successfully: Error 61 Disk full"},
      {{.code = platform::kServerReplyBase + 550, .what = "Requested action not taken.", .path = "", .err = 0,
        .target = false},
       false,
       "The backup could not be completed successfully: 550 Requested action not taken."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    engine::RunState state;
    std::vector<std::string> heard;
    QObject::connect(&state, &engine::RunState::ended, [&](const std::string& name, bool ok, const std::string& text) {
      heard.push_back(name + (ok ? " ok " : " failed ") + text);
    });
    int finished = 0;
    QObject::connect(&state, &engine::RunState::finished, [&] { ++finished; });
    state.Begin("Docs");
    state.End(c.failure);
    EXPECT_EQ(state.Succeeded(), c.ok);
    EXPECT_EQ(state.Outcome(), c.outcome);
    EXPECT_EQ(state.Failure().path, c.failure.path);
    EXPECT_EQ(state.Failure().err, c.failure.err);
    EXPECT_EQ(state.Phase(), engine::RunPhase::Ended);
    EXPECT_EQ(heard, std::vector<std::string> {"Docs" + std::string(c.ok ? " ok " : " failed ") + c.outcome});
    // The arming ends apart from the outcome, once the window has taken it.
    EXPECT_EQ(finished, 0);
    state.Finish();
    EXPECT_EQ(finished, 1);
  }
}
