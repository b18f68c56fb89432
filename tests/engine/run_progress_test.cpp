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
    bool perFile;  // one count per file delivered, or the one archive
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
    // The list's count, then the destination's own count: from 0 to 5 files,
    // or the one archive, whole once delivered.
    std::vector<RecordingSink::Counts> listed, delivered;
    for (const auto& p : sink.phasedCounts) {
      if (p.phase == engine::RunPhase::Listing) listed.push_back(p.counts);
      if (p.phase == engine::RunPhase::Delivering) delivered.push_back(p.counts);
    }
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.back(), (RecordingSink::Counts {0, 5, 0, bytes}));
    if (c.perFile) {
      ASSERT_EQ(delivered.size(), 6u);
      for (std::size_t i = 0; i <= 5; ++i) EXPECT_EQ(delivered[i].done, i);
      EXPECT_EQ(delivered.back(), (RecordingSink::Counts {5, 5, bytes, bytes}));
    } else {
      ASSERT_EQ(delivered.size(), 2u);
      EXPECT_EQ(delivered.front().done, 0u);
      EXPECT_EQ(delivered.back().done, 1u);
      EXPECT_EQ(delivered.back().files, 1u);
      EXPECT_EQ(delivered.back().bytesDone, delivered.back().bytes);
      EXPECT_GT(delivered.back().bytes, 0);
    }
    for (const std::string& t : sink.statuses)
      EXPECT_EQ(t.find(platform::ProgramFolder() + "/tmp"), std::string::npos) << t;
  }
}

}  // namespace
