// Each version offers its own files: a tree backed up, one file deleted and
// another renamed, backed up again, and the first version restored through
// the windows into a new folder must equal the first tree, from the list the
// backup kept and, for versions made before lists were kept, from the
// version itself.
#include <optional>
#include <ostream>
#include <vector>

#include <QPlainTextEdit>
#include <QtCore/qtestsupport_core.h>
#include <QLineEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "common/patience.h"
#include "common/test_set.h"
#include "engine/run_support.h"
#include "foundation/SetFile.h"
#include "foundation/VersionLines.h"
#include "foundation/modLanguages.h"
#include "ftp/ftp_support.h"
#include "platform/FormModel.h"
#include "restoreview/RestoreHost.h"
#include "restoreview/RestoreWindows.h"
#include "restore/VersionRows.h"
#include "restoreview/WindowText.h"
#include "restoreview/frmRestoreToNew.h"
#include "restoreview/frmRestoring.h"
#include "restoreview/frmSelectFiles.h"
#include "restoreview/frmVersions.h"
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
    // A silent server is given up quickly here.
    FtpWatchdog(20, std::chrono::milliseconds(50));
  }
  void TearDown() override {
    restore::DestroyWindows();
    restore::SetHost(nullptr);
    platform::Forms::Reset();
    restore_test::ResetRunState();
    RunFixture::TearDown();
  }

  static bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, testenv::PatienceMs()); }

  // Points the loaded set's first destination at `folder` on the server,
  // and makes the folder there.
  static void ToServer(const ftptest::PyFtpd& server, const std::string& folder) {
    DestinationInfo& d = TestSet().CurrentItem.Destinations[1];
    d.FTPHost = "127.0.0.1";
    d.FTPPort = std::to_string(server.port());
    d.FTPUser = "quillon";
    d.FTPPass = server.password();
    d.FTPPassive = -1;
    d.FTPFolder = folder;
    ::mkdir((server.root() + folder).c_str(), 0700);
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
      if (restore::ss(v.lvArchives->topLevelItem(i)->text(1)).rfind("2026-12-08", 0) == 0)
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
    return restore::ss(r.lblStatus->toPlainText());
  }

  Host host;
};

// One way of storing a version a case, so CTest runs them side by side.
struct Stored {
  int compression;
  int protect;
  bool ftp;
  bool ownList;  // false: a version made before lists were kept
};

std::string RowName(const Stored& c) {
  return "compression" + std::to_string(c.compression) + (c.protect ? "_enciphered" : "") +
         (c.ftp ? "_ftp" : "_folder") + (c.ownList ? "_own_list" : "_read_from_the_version");
}

void PrintTo(const Stored& c, std::ostream* os) { *os << RowName(c); }

std::vector<Stored> StoredRows() {
  const Stored ways[] = {{1, 0, false, true}, {1, 1, false, true}, {0, 0, false, true},
                         {2, 1, false, true}, {0, 0, true, true},  {1, 1, true, true}};
  std::vector<Stored> out;
  for (const Stored& way : ways)
    for (bool ownList : {true, false}) out.push_back({way.compression, way.protect, way.ftp, ownList});
  return out;
}

class VersionFilesStored : public VersionFiles, public testing::WithParamInterface<Stored> {};

TEST_P(VersionFilesStored, TheFirstVersionComesBackWhole) {
  const Stored& c = GetParam();
  std::optional<ftptest::PyFtpd> server;
  if (c.ftp) {
    server.emplace();
    FTP_PEER_OR_SKIP(*server);
    ::mkdir((server->root() + "/bk").c_str(), 0700);
  }
  runtest::SetPlan plan = c.ftp ? FtpSet() : BasicSet(Dest("dest"));
  plan.compression = c.compression;
  plan.protect = c.protect;
  runtest::InstallSet(plan);
  if (c.ftp) ToServer(*server, "/bk/1");
  const std::string first = TwoBackups();
  for (const std::string& line : runtest::VersionLines(modGeneral::ReadSetText("Docs")))
    EXPECT_TRUE(testenv::Exists(modGeneral::VersionListPath(line))) << line;
  // A version made before lists were kept has none.
  if (!c.ownList) fo::RemoveTree(modGeneral::DataFolder() + "/versions");
  const std::string into = m_base + "/new";
  EXPECT_EQ(RestoreFirstVersion(into), "Done!");
  EXPECT_EQ(testenv::Run("diff -r " + Quote(first) + " " + Quote(into + "/" + restore_test::Rest(m_src))), 0);
  EXPECT_TRUE(restore_test::NoRestoreFolderLeft());
}

INSTANTIATE_TEST_SUITE_P(, VersionFilesStored, testing::ValuesIn(StoredRows()),
                         [](const testing::TestParamInfo<Stored>& info) { return RowName(info.param); });

// A stored file that changed after the backup (the server announces the
// new length, and sends all of it) is caught by the length the version's
// list recorded; a list from before lengths were kept restores it as found.
TEST_F(VersionFiles, AStoredFileChangedSinceTheBackupIsNotRestored) {
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  ::mkdir((server.root() + "/bk").c_str(), 0700);
  struct Case {
    int compression;
    bool ftp;
  } cases[] = {{0, false}, {0, true}, {2, true}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string tag = std::to_string(++n);
    runtest::SetPlan plan = c.ftp ? FtpSet() : BasicSet(Dest("dest" + tag));
    plan.compression = c.compression;
    runtest::InstallSet(plan);
    if (c.ftp) ToServer(server, "/bk/" + tag);
    Run();
    ASSERT_TRUE(lastRunOK) << lastStatusText;
    const std::string setPath = modGeneral::SetFilePath("Docs");
    const auto rows = restore::ParseVersionRows(modGeneral::ReadVersions(setPath));
    ASSERT_EQ(rows.size(), 1u);
    RestoreRequest r = rows.front().Request;
    r.SetName = "Docs";
    const std::string changed = m_src + "/a.txt";
    const std::string suffix = c.compression == 2 ? ".zip" : "";
    const std::string stored =
        (c.ftp ? server.root() : std::string()) + r.Version.folder + "/" + restore_test::Rest(changed) + suffix;
    const std::string list = testenv::ReadFile(r.FileList);
    ASSERT_EQ(list.rfind("#\tbytes\r\n", 0), 0u) << list;
    // The length, then the file's mode and time.
    EXPECT_NE(list.find("\r\n" + changed + "\t" + std::to_string(fo::FileLength(stored)) + " 6"), std::string::npos)
        << list;
    // The same name, another length: what the backup stored is gone.
    std::string replacement = "changed on the server since the backup\n";
    if (c.compression == 2) {
      const std::string other = m_base + "/other" + tag;
      const std::string inside = other + "/" + restore_test::Rest(changed);
      ASSERT_EQ(testenv::Run("mkdir -p " + Quote(inside.substr(0, inside.rfind('/')))), 0);
      testenv::WriteFile(inside, replacement);
      ASSERT_EQ(testenv::Run("cd " + Quote(other) + " && zip -q -X " + Quote(other + ".zip") + " " +
                             Quote(restore_test::Rest(changed))),
                0);
      replacement = testenv::ReadFile(other + ".zip");
    }
    ASSERT_NE(static_cast<std::int64_t>(replacement.size()), fo::FileLength(stored));
    testenv::WriteFile(stored, replacement);
    testenv::WriteFile(restore::RestoreRun::RestoreListPath("Docs"), changed + "\r\n" + m_src + "/report.doc\r\n");

    for (bool lengths : {true, false}) {
      SCOPED_TRACE("compression " + std::to_string(c.compression) + (c.ftp ? " FTP" : " folder") +
                   (lengths ? " list with lengths" : " list of names only"));
      // A list as versions had it before lengths were kept.
      if (!lengths) testenv::WriteFile(r.FileList, changed + "\r\n" + m_src + "/report.doc\r\n");
      r.NewFolder = m_base + "/new" + tag + (lengths ? "a" : "b");
      restore_test::WindowlessRestore restoring;
      restoring.Run(r);
      const std::string back = r.NewFolder + "/" + restore_test::Rest(changed);
      EXPECT_EQ(testenv::ReadFile(r.NewFolder + "/" + restore_test::Rest(m_src) + "/report.doc"),
                testenv::ReadFile(m_src + "/report.doc"));
      if (lengths) {
        EXPECT_EQ(restoring.status.rfind("Restore incomplete.", 0), 0u) << restoring.status;
        ASSERT_EQ(restoring.failures.size(), 1u);
        EXPECT_EQ(restoring.failures[0].path, changed);
        EXPECT_EQ(restoring.failures[0].reason.rfind("is not as the backup stored it (fetched " +
                                                         std::to_string(replacement.size()) +
                                                         " bytes; the version's list records ",
                                                     0),
                  0u)
            << restoring.failures[0].reason;
        EXPECT_FALSE(testenv::Exists(back)) << "nothing is placed for it";
      } else {
        EXPECT_EQ(restoring.status, "Done!");
        EXPECT_EQ(testenv::ReadFile(back), "changed on the server since the backup\n");
      }
      EXPECT_TRUE(restoring.noFolderLeft);
    }
  }
}

}  // namespace
