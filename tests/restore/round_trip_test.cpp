// Round trips: a tree backed up by real backup runs in every packing and
// cipher mode, then restored from the picker's row into a new folder.
#include <random>

#include <gtest/gtest.h>

#include "engine/run_support.h"
#include "foundation/SetFile.h"
#include "restore/VersionRows.h"
#include "restore_support.h"

namespace {

class RoundTrip : public runtest::RunFixture {
 protected:
  // Nested folders, an empty file, a blank and a non-UTF-8 byte in names,
  // and 1 MB of random bytes.
  void AddAwkwardFiles() {
    testenv::Run("mkdir -p " + testenv::Quote(m_src + "/one/two/three"));
    testenv::WriteFile(m_src + "/one/two/three/empty.txt", "");
    testenv::WriteFile(m_src + "/one/with blank.txt", "blank in the name");
    testenv::WriteFile(m_src + "/one/caf\xe9.txt", "latin-1 name");
    std::mt19937 gen(7);
    std::string random(1 << 20, '\0');
    for (char& c : random) c = static_cast<char>(gen());
    testenv::WriteFile(m_src + "/one/two/random.bin", random);
  }
};

TEST_F(RoundTrip, EveryModeRestoresTheTreeAsItWas) {
  AddAwkwardFiles();
  int n = 0;
  for (int compression : {0, 1, 2}) {
    for (int protect : {0, 1}) {
      SCOPED_TRACE("Compression " + std::to_string(compression) + " ProtectData " + std::to_string(protect));
      const std::string tag = std::to_string(++n);
      runtest::SetPlan plan = BasicSet(Dest("dest" + tag));
      plan.compression = compression;
      plan.protect = protect;
      runtest::InstallSet(plan);
      Run();
      ASSERT_TRUE(lastRunOK) << lastStatusText << " " << lastCopyErrors;

      auto rows = restore::ParseVersionRows(modGeneral::ReadVersions(modGeneral::SetFilePath("Docs")));
      ASSERT_FALSE(rows.empty());
      RestoreRequest r = rows.front().Request;
      r.SetName = "Docs";
      r.NewFolder = m_base + "/new" + tag;
      // Every file of the run, as the selection window writes them.
      testenv::WriteFile(restore::RestoreRun::RestoreListPath("Docs"),
                         testenv::ReadFile(modGeneral::DataFolder() + "/Docs.lst"));

      restore_test::RecordingSink sink;
      restore_test::ScriptedPrompt prompt;
      restore::RestoreRun run(sink, prompt);
      run.RestoreBackup(r);
      EXPECT_EQ(run.StatusText(), "Done!");
      EXPECT_EQ(testenv::Run("diff -r " + testenv::Quote(m_src) + " " +
                             testenv::Quote(r.NewFolder + "/" + restore_test::Rest(m_src))),
                0);
      EXPECT_TRUE(restore_test::NoRestoreFolderLeft());
    }
  }
}

}  // namespace
