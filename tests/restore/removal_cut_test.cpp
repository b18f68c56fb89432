// A rotation killed once it began to remove a version: the picker offers
// only the versions that are there to restore, each restores whole, and the
// next rotation ends the removal.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <optional>

#include "storage/Journal.h"

#include <gtest/gtest.h>

#include "common/child_exit.h"
#include "common/kill_child.h"
#include "common/patience.h"
#include "common/test_set.h"
#include "engine/run_support.h"
#include "foundation/SetFile.h"
#include "foundation/VersionLines.h"
#include "ftp/ftp_support.h"
#include "platform/SerialWriter.h"
#include "restore/VersionRows.h"
#include "restore_support.h"

namespace {

using namespace runtest;

class RemovalCut : public RunFixture {
 protected:
  std::vector<restore::VersionRow> PickerRows() {
    return restore::ParseVersionRows(modGeneral::ReadVersions(modGeneral::SetFilePath("Docs")));
  }
};

TEST_F(RemovalCut, AVersionWhoseRemovalBeganIsNotOffered) {
  const struct {
    const char* name;
    bool ftp;
    const char* step;  // where the rotation is killed
    bool byRun;        // the next run's delivery settles the record, not a rotation alone
    const char* after = nullptr;  // the step is the first of its name after this one
  } cases[] = {
      {"folder, renamed aside", false, "rotate-renamed", false},
      {"folder, at the save of the set without its line", false, "committing", false, "rotate-renamed"},
      {"FTP, recorded before the rename", true, "rotate-recorded", false},
      {"FTP, renamed aside", true, "rotate-renamed", false},
      {"FTP, renamed aside, settled by the next run's delivery", true, "rotate-renamed", true},
      {"FTP, removed before the set was saved without its line", true, "rotate-removed", false},
      {"FTP, removed, at the save of the set without its line", true, "committing", false, "rotate-removed"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshState();
    shell.rotateAfterRun = false;
    std::optional<ftptest::PyFtpd> server;
    const std::string dest = Dest("dest" + std::to_string(++n));
    SetPlan plan = BasicSet(dest);
    if (c.ftp) {
      server.emplace();
      FTP_PEER_OR_SKIP(*server);
      ::mkdir((server->root() + "/bk").c_str(), 0700);
      plan = FtpSet();
    }
    plan.deleteBackups = 1;
    plan.keep = 1;
    InstallSet(plan);
    if (c.ftp) {
      UseLocalFtp(1, server->port(), server->password());
      SaveLocalFtp();
    }
    platform::SetNow({2026, 12, 8, 21, 5, 0});
    Run();
    ASSERT_TRUE(lastRunOK) << lastStatusText;
    const std::string first = VersionLines(modGeneral::ReadSetText("Docs")).at(0);
    const std::string firstFolder = modGeneral::ParseVersionLine(first).folder;

    platform::SetNow({2026, 12, 9, 21, 5, 0});
    // Checkpoints come from the copy workers too.
    std::atomic<bool> past = c.after == nullptr;
    const std::string step = killtest::RunKilledWhen(
        [&](const char* at) {
          if (past && std::string(at) == c.step) return true;
          if (c.after && std::string(at) == c.after) past = true;
          return false;
        },
        [this] {
                                                       shell.rotateAfterRun = true;
                                                       Run();
                                                     });
    ASSERT_EQ(step, c.step) << ReadLog();
    const auto cut = VersionLines(modGeneral::ReadSetText("Docs"));
    ASSERT_EQ(cut.size(), 2u) << "the kill left the line of the version";
    ASSERT_EQ(cut[1], first);
    const std::string second = cut[0];
    // The removal is recorded in the journal alone, naming the line.
    const auto records = storage::Journal::All();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].record.step, storage::JournalStep::Remove);
    EXPECT_EQ(records[0].record.own, first);
    EXPECT_EQ(modGeneral::ReadRemovalRecord(first), "");

    // Offered: the new version alone, and it restores whole.
    auto rows = PickerRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].Request.Version.folder, firstFolder);
    auto r = restore_test::NewestVersionRequest("Docs", m_base + "/new" + std::to_string(n));
    ASSERT_TRUE(r);
    restore_test::WindowlessRestore restoring;
    restoring.Run(*r);
    EXPECT_EQ(restoring.status, "Done!");
    EXPECT_EQ(testenv::Run("diff -r " + testenv::Quote(m_src) + " " +
                           testenv::Quote(r->NewFolder + "/" + restore_test::Rest(m_src))),
              0);

    // The next rotation ends the removal, and its record goes with the line.
    shell.rotateAfterRun = true;
    std::string kept = second;
    if (c.byRun) {
      platform::SetNow({2026, 12, 10, 21, 5, 0});
      Run();
      ASSERT_TRUE(lastRunOK) << lastStatusText;
      const auto now = VersionLines(modGeneral::ReadSetText("Docs"));
      ASSERT_FALSE(now.empty());
      kept = now[0];
      EXPECT_NE(kept, second);
    } else {
      shell.SetRecorded("Docs");
    }
    EXPECT_EQ(VersionLines(modGeneral::ReadSetText("Docs")), std::vector<std::string> {kept}) << ReadLog();
    EXPECT_EQ(modGeneral::ReadRemovalRecord(first), "");
    EXPECT_TRUE(storage::Journal::All().empty());
    EXPECT_EQ(PickerRows().size(), 1u);
    const std::string root = c.ftp ? server->root() + "/bk" : dest;
    const std::string keptFolder = modGeneral::ParseVersionLine(kept).folder;
    EXPECT_EQ(Names(root), std::vector<std::string> {keptFolder.substr(keptFolder.rfind('/') + 1)}) << ReadLog();
    const std::string log = ReadLog();
    EXPECT_NE(log.find("Version removed: "), std::string::npos) << log;
    // A version renamed aside whole gets its name back before it goes.
    if (c.ftp && std::string(c.step) == "rotate-renamed") {
      const std::string said =
          std::string(c.byRun ? "FTP: " : "") + "Gave the version whose removal was cut short its name back";
      EXPECT_NE(log.find(said), std::string::npos) << log;
    }
  }
}

// A same-day replacement cut just after its new version took the name:
// the set still lists the version replaced, whose folder now holds the new
// run's files. Neither the picker nor a restore picked before offers them
// as that version.
TEST_F(RemovalCut, AVersionReplacedUnderItsLineIsNeitherOfferedNorRestored) {
  shell.rotateAfterRun = false;
  const std::string dest = Dest("dest");
  InstallSet(BasicSet(dest));
  platform::SetNow({2026, 12, 8, 21, 5, 0});
  Run();
  ASSERT_TRUE(lastRunOK) << lastStatusText;
  const auto picked = restore_test::NewestVersionRequest("Docs", m_base + "/new");
  ASSERT_TRUE(picked);
  testenv::WriteFile(m_src + "/a.txt", "changed by the second run of the day");
  platform::SetNow({2026, 12, 8, 21, 7, 0});
  // Checkpoints come from the copy workers too.
  std::atomic<bool> aside = false;
  ASSERT_EQ(killtest::RunKilledWhen(
                [&](const char* at) {
                  if (std::string(at) == "set-aside") aside = true;
                  return aside && std::string(at) == "renamed";
                },
                [this] { Run(); }),
            "renamed");
  // The own line left the saved set before the new version took its name.
  ASSERT_TRUE(VersionLines(modGeneral::ReadSetText("Docs")).empty());
  EXPECT_TRUE(PickerRows().empty());
  restore_test::WindowlessRestore restoring;
  restoring.Run(*picked);
  EXPECT_NE(restoring.status, "Done!");
  ASSERT_FALSE(restoring.failures.empty());
  EXPECT_NE(restoring.failures[0].reason.find("a change of its folder is under way"), std::string::npos)
      << restoring.failures[0].reason;
  EXPECT_FALSE(testenv::Exists(m_base + "/new/" + restore_test::Rest(m_src) + "/a.txt"));
}

// Each step that changes a version's folder hides its lines, whether the
// record's holder still runs or is gone; a working folder being filled, or
// a version replaced whose new line is saved, hides nothing.
TEST_F(RemovalCut, ThePickerOffersNoVersionAChangeUnderWayNames) {
  shell.rotateAfterRun = false;
  const std::string dest = Dest("dest");
  InstallSet(BasicSet(dest));
  for (int day : {8, 9}) {
    platform::SetNow({2026, 12, day, 21, 5, 0});
    Run();
    ASSERT_TRUE(lastRunOK) << lastStatusText;
  }
  const auto lines = VersionLines(modGeneral::ReadSetText("Docs"));
  ASSERT_EQ(lines.size(), 2u);
  const std::string older = lines[1];
  const std::string folder = modGeneral::ParseVersionLine(older).folder;
  ASSERT_EQ(PickerRows().size(), 2u);

  const struct {
    storage::JournalStep step;
    bool hides;
  } cases[] = {
      {storage::JournalStep::SetAside, true},  {storage::JournalStep::IntoPlace, true},
      {storage::JournalStep::NameBack, true},  {storage::JournalStep::Remove, true},
      {storage::JournalStep::Fill, false},     {storage::JournalStep::LineSaved, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(storage::JournalStepWord(c.step));
    storage::JournalRecord r;
    r.step = c.step;
    r.place.folder = dest;
    r.set = "Docs";
    r.version = folder.substr(folder.rfind('/') + 1);
    if (c.step != storage::JournalStep::Remove)
      r.work = modGeneral::OwnWorkingPrefix(modGeneral::kDeliveryPrefix) + "abc123";
    if (c.step == storage::JournalStep::IntoPlace) r.line = older;
    if (c.step != storage::JournalStep::Fill && c.step != storage::JournalStep::IntoPlace) {
      r.aside = modGeneral::OwnWorkingPrefix(".quillon-removed-") + "xyz789";
      r.own = older;
    }
    // Written by a child that holds it until it is killed.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    platform::DrainWriter();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      platform::Failure why;
      std::unique_ptr<storage::Journal> j = storage::Journal::Begin(r, why);
      platform::DrainWriter();
      (void)!::write(ready[1], j ? "r" : "x", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char said = 0;
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    ::close(ready[0]);
    const auto found = storage::Journal::All();
    ASSERT_EQ(found.size(), 1u);
    for (bool held : {true, false}) {
      SCOPED_TRACE(held ? "held" : "its holder gone");
      if (!held) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_TRUE(childexit::WaitExit(pid, status, testenv::Patience()));
      }
      ASSERT_EQ(said, 'r');
      EXPECT_EQ(storage::Journal::All().at(0).held, held);
      const auto rows = PickerRows();
      ASSERT_EQ(rows.size(), c.hides ? 1u : 2u);
      EXPECT_EQ(rows[0].Request.Version.folder, modGeneral::ParseVersionLine(lines[0]).folder);
      EXPECT_EQ(restore::VersionUnderChange(modGeneral::ParseVersionLine(older)).empty(), !c.hides);
    }
    platform::fileops::RemoveFile(found[0].path);
  }
}

}  // namespace
