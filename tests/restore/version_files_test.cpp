// Each version offers its own files: a tree backed up, one file deleted and
// another renamed, backed up again, and the first version restored through
// the windows into a new folder must equal the first tree, from the list the
// backup kept and, for versions made before lists were kept, from the
// version itself.
#include <QPlainTextEdit>
#include <QtCore/qtestsupport_core.h>
#include <QLineEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "engine/run_support.h"
#include "foundation/SetFile.h"
#include "foundation/VersionLines.h"
#include "foundation/modLanguages.h"
#include "ftp/ftp_support.h"
#include "platform/FormModel.h"
#include "restore/RestoreHost.h"
#include "restore/RestoreWindows.h"
#include "restore/VersionRows.h"
#include "restore/WindowText.h"
#include "restore/frmRestoreToNew.h"
#include "restore/frmRestoring.h"
#include "restore/frmSelectFiles.h"
#include "restore/frmVersions.h"
#include "restore_support.h"

namespace {

using runtest::Quote;
namespace fo = platform::fileops;

struct Host : RestoreHost {
  std::string selectedSetName() const override { return "Docs"; }
  int mainWindowState() const override { return 0; }
  bool mainWindowMinimized() const override { return false; }
  void restoreMainWindow() override {}
  void minimizeAndHideMainWindow() override {}
  bool runInProgress() const override { return false; }
  void holdRuns(bool) override {}
};

class VersionFiles : public runtest::RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    restore_test::ResetRunState();
    modLanguages::LoadDefaultMessages();
    platform::Forms::Reset();
    restore::SetHost(&host);
    fo::RemoveTree(modGeneral::DataFolder() + "/versions");
  }
  void TearDown() override {
    restore::DestroyWindows();
    restore::SetHost(nullptr);
    platform::Forms::Reset();
    restore_test::ResetRunState();
    RunFixture::TearDown();
  }

  static bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i) QTest::qWait(10);
    return done();
  }

  // Two backups a day apart; between them one file goes and another is
  // renamed. Returns a copy of the tree as the first backup found it.
  std::string TwoBackups() {
    const std::string first = m_base + "/first";
    EXPECT_EQ(testenv::Run("rm -rf " + Quote(first) + " && cp -a " + Quote(m_src) + " " + Quote(first)), 0);
    platform::SetNow({2026, 12, 8, 21, 5, 0});
    Run();
    EXPECT_TRUE(lastRunOK) << lastStatusText;
    fo::RemoveFile(m_src + "/a.txt");
    fo::Rename(m_src + "/report.doc", m_src + "/renamed.doc");
    platform::SetNow({2026, 12, 9, 21, 5, 0});
    Run();
    EXPECT_TRUE(lastRunOK) << lastStatusText;
    // The next case starts from the first tree again.
    EXPECT_EQ(testenv::Run("rm -rf " + Quote(m_src) + " && cp -a " + Quote(first) + " " + Quote(m_src)), 0);
    return first;
  }

  // Picker, new folder, file selection, restore window: what a user does.
  std::string RestoreFirstVersion(const std::string& into) {
    restore::openVersionPicker();
    frmVersions& v = restore::Versions();
    EXPECT_EQ(v.lvArchives->topLevelItemCount(), 2);
    QTreeWidgetItem* oldest = nullptr;
    for (int i = 0; i < v.lvArchives->topLevelItemCount(); ++i)
      if (restore::str(v.lvArchives->topLevelItem(i)->text(1)).rfind("2026-12-08", 0) == 0)
        oldest = v.lvArchives->topLevelItem(i);
    if (!oldest) return "no row of the first version";
    v.lvArchives->setCurrentItem(oldest);
    v.cmdRestoreToNewLocation_Click();
    frmRestoreToNew& n = restore::RestoreToNew();
    n.txtnewFolder->setText(restore::qs(into));
    n.cmdOK_Click();
    frmSelectFiles& s = restore::SelectFiles();
    if (!platform::Forms::IsLoaded(s)) return "no file selection";
    s.cmdOK_Click();
    frmRestoring& r = restore::Restoring();
    if (!WaitFor([&] { return !r.Busy() && !r.Run().Running(); })) return "the restore did not end";
    return restore::str(r.lblStatus->toPlainText());
  }

  Host host;
};

TEST_F(VersionFiles, TheFirstVersionComesBackWhole) {
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  ::mkdir((server.root() + "/bk").c_str(), 0700);
  engine::BackupRun::SetFtpWatchdog(20, std::chrono::milliseconds(50));
  struct Case {
    int compression;
    int protect;
    bool ftp;
  } cases[] = {{1, 0, false}, {1, 1, false}, {0, 0, false}, {2, 1, false}, {0, 0, true}, {1, 1, true}};
  int n = 0;
  for (const Case& c : cases) {
    for (bool ownList : {true, false}) {
      SCOPED_TRACE("compression " + std::to_string(c.compression) + " protect " + std::to_string(c.protect) +
                   (c.ftp ? " FTP" : " folder") + (ownList ? " own list" : " read from the version"));
      const std::string tag = std::to_string(++n);
      runtest::SetPlan plan = BasicSet(Dest("dest" + tag));
      plan.compression = c.compression;
      plan.protect = c.protect;
      if (c.ftp) plan.dests = {{2, ""}};
      runtest::InstallSet(plan);
      if (c.ftp) {
        DestinationInfo& d = Sets().CurrentItem.Destinations[1];
        d.FTPHost = "127.0.0.1";
        d.FTPPort = std::to_string(server.port());
        d.FTPUser = "quillon";
        d.FTPPass = server.password();
        d.FTPPassive = -1;
        d.FTPFolder = "/bk/" + tag;
        ::mkdir((server.root() + "/bk/" + tag).c_str(), 0700);
      }
      const std::string first = TwoBackups();
      for (const std::string& line : runtest::VersionLines(modGeneral::ReadSetText("Docs")))
        EXPECT_TRUE(testenv::Exists(modGeneral::VersionListPath(line))) << line;
      // A version made before lists were kept has none.
      if (!ownList) fo::RemoveTree(modGeneral::DataFolder() + "/versions");
      const std::string into = m_base + "/new" + tag;
      EXPECT_EQ(RestoreFirstVersion(into), "Done!");
      EXPECT_EQ(testenv::Run("diff -r " + Quote(first) + " " + Quote(into + "/" + restore_test::Rest(m_src))), 0);
      EXPECT_TRUE(restore_test::NoRestoreFolderLeft());
      restore::DestroyWindows();
      platform::Forms::Reset();
    }
  }
  engine::BackupRun::SetFtpWatchdog(31, std::chrono::milliseconds(1000));
}

}  // namespace
