// What a run tells its window about its progress: the count of files and
// bytes handled, in every packing mode, and never a working path of its own.
#include <gtest/gtest.h>

#include "run_support.h"

using namespace runtest;

namespace {

class RunProgress : public RunFixture {};

TEST_F(RunProgress, CountsFollowEachFileAndNoWorkingPathIsShown) {
  struct Case {
    const char* name;
    int compression;
    int protect;
    bool perFile;  // one count per file delivered, or the whole archive at once
  } cases[] = {
      {"plain copies", 0, 0, true},
      {"zipped and enciphered copies", 2, 1, true},
      {"one enciphered archive", 1, 1, false},
  };
  std::int64_t bytes = 0;
  for (const std::string& f : FilesBelow(m_src))
    bytes += static_cast<std::int64_t>(testenv::ReadFile(m_src + "/" + f).size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshState();
    platform::SetNow(kRunTime);
    SetPlan s = BasicSet(Dest(std::string("dest-") + std::to_string(c.compression)));
    s.compression = c.compression;
    s.protect = c.protect;
    InstallSet(s);
    sink = RecordingSink {};
    Run();
    ASSERT_TRUE(lastRunOK) << lastStatusText;
    ASSERT_FALSE(sink.counts.empty());
    EXPECT_EQ(sink.counts.front(), (RecordingSink::Counts {0, 5, 0, bytes}));
    EXPECT_EQ(sink.counts.back(), (RecordingSink::Counts {5, 5, bytes, bytes}));
    if (c.perFile) {
      // The list's count, then the destination's own count from 0 to 5.
      ASSERT_EQ(sink.counts.size(), 7u);
      for (std::size_t i = 0; i <= 5; ++i) EXPECT_EQ(sink.counts[i + 1].done, i);
    }
    for (const std::string& t : sink.statuses)
      EXPECT_EQ(t.find(platform::ProgramFolder() + "/tmp"), std::string::npos) << t;
  }
}

}  // namespace
