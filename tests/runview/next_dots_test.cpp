#include <string>

#include <gtest/gtest.h>

#include "runview/RunStatus.h"

namespace {

// The waiting dots of both runs' status lines: every dot in the line takes
// the step, so a name holding dots steps with them.
TEST(NextDots, StepsEveryDotOfTheLine) {
  const struct {
    const char* status;
    const char* next;
  } cases[] = {
      {"[Creating Index File]", "[Creating Index File]."},
      {"[Creating Index File].", "[Creating Index File].."},
      {"[Creating Index File]..", "[Creating Index File]..."},
      {"[Creating Index File]...", "[Creating Index File]"},
      {"", "."},
      {"a.b", "a..b"},
      {"a..b.", "a...b."},
      {"a...b..", "ab.."},
      {"....", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(runview::NextDots(c.status), c.next) << c.status;
}

}  // namespace
