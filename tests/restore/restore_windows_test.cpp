// The restore's windows, driven offscreen: the picker's rows, the file
// selection's hand-over, the overwrite question, the restore window and the
// two tools.
#include <chrono>
#include <filesystem>

#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QColor>
#include <QCoreApplication>
#include <QFileIconProvider>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QtCore/qtestsupport_core.h>
#include <QMessageBox>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QHeaderView>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "common/patience.h"
#include "common/translation_file.h"
#include "common/icon_theme.h"
#include "common/threads.h"
#include "foundation/ErrorIn.h"
#include "foundation/SetText.h"
#include "foundation/StatusLog.h"
#include "foundation/modLanguages.h"
#include "foundation/modRegistry.h"
#include "ftp/ftp_support.h"
#include "platform/MsgBox.h"
#include "platform/PumpUntil.h"
#include "restoreview/RestoreHost.h"
#include "restoreview/RestoreWindows.h"
#include "restore/VersionRows.h"
#include "restoreview/WindowText.h"
#include "restoreview/frmDecrypt.h"
#include "restoreview/frmExtract.h"
#include "restoreview/frmRestoreToNew.h"
#include "restoreview/frmRestoring.h"
#include "restoreview/frmSelectFiles.h"
#include "restoreview/frmVersions.h"
#include "restoreview/frmWarning.h"
#include "storage/Storage.h"
#include "restore_support.h"

namespace {

using namespace restore_test;
namespace mb = platform::msgbox_test;

std::string Text(const QString& s) { return restore::ss(s); }

struct StubHost : RestoreHost {
  std::string set = "Docs";
  bool running = false;
  std::vector<bool> holds;
  std::string selectedSetName() const override { return set; }
  int mainWindowState() const override { return 0; }
  bool mainWindowMinimized() const override { return false; }
  void restoreMainWindow() override {}
  void minimizeAndHideMainWindow() override {}
  bool runInProgress() const override { return running; }
  bool rotationInProgress() const override { return rotating; }
  bool rotating = false;
  void holdRuns(bool hold) override { holds.push_back(hold); }
};

class RestoreWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunState();
    modLanguages::LoadDefaultMessages();
    platform::Forms::Reset();
    restore::SetHost(&host);
    App().LoggingEnabled = true;
  }
  void TearDown() override {
    restore::DestroyWindows();
    restore::SetHost(nullptr);
    platform::Forms::Reset();
    App().LoggingEnabled = false;
    ResetRunState();
  }
  static std::string LogTail() {
    const std::string path = platform::ProgramFolder() + "/status.log";
    return testenv::Exists(path) ? testenv::ReadFile(path) : std::string();
  }
  // Waits, pumping events, until done() or five seconds have passed.
  static bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, testenv::PatienceMs()); }
  StubHost host;
};

// ------------------------------------------------------------ picker rows

// Where a row's version lies, as its storage reads the line.
storage::VersionPlace PlaceOf(const RestoreRequest& r) { return storage::StorageOf(r.Version)->Place(r.Version); }

TEST(VersionRows, OnlyWellFormedFolderAndFtpLinesBecomeRows) {
  std::string scrambled = "pa ss";
  modRegistry::ToggleCharHighBit(scrambled);
  const std::string text =
      "<VERSIONS>\r\n"
      "LAN|/backup/v2|/backup/v2/My Backup.zip.bf|2026-12-02 10:00:00|12|1|1|arch pw\r\n"
      "EMAIL|someone@example.org|2026-12-02\r\n"
      "   \r\n"
      "LAN|/backup/v1|/backup/v1/My Backup.zip|2026-12-01 10:00:00|12|2|0|\r\n"
      "FTP|bob|" +
      scrambled +
      "|ftp.example|0021|/remote/v|/remote/v/x y.zip|2026-11-30 09:00:00|5|1|0|z\r\n"
      " LAN|/backup/v0|/backup/v0/a.zip|2026-11-01|1|0|0|\r\n"
      "FTP|bob|x|host|40021|/r|/r/a.zip|2026-11-01|1|0|0|\r\n"
      "FTP|bob|x|host|70000|/r|/r/a.zip|2026-11-01|1|0|0|\r\n"
      "FTP|bob|x|host|21x|/r|/r/a.zip|2026-11-01|1|0|0|\r\n"
      "LAN|/short|only\r\n"
      "LAN|/backup/v9|/backup/v9/a.zip|2026-11-01|1|3|0|\r\n"
      "\r\n</VERSIONS>";
  std::vector<std::string> skipped;
  auto rows = restore::ParseVersionRows(text, &skipped);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].TypeText, "LAN/Local Folder");
  EXPECT_EQ(rows[0].Created, "2026-12-02 10:00:00");
  EXPECT_EQ(rows[0].Details, "/backup/v2");
  EXPECT_EQ(rows[0].CompressionText, "Zip Single");
  EXPECT_EQ(rows[0].EncryptionText, "Blowfish");
  EXPECT_EQ(rows[0].Request.ArchiveName, "My_Backup.zip");
  EXPECT_EQ(rows[0].Request.ArchivePassword, "arch pw");
  EXPECT_EQ(rows[1].CompressionText, "Zip Multi");
  EXPECT_EQ(rows[1].Request.ArchiveName, "My_Backup.zip");

  const RestoreRequest& ftp = rows[2].Request;
  EXPECT_EQ(rows[2].TypeText, "FTP");
  EXPECT_EQ(rows[2].Details, "ftp.example/remote/v");
  EXPECT_EQ(rows[3].Details, "host:40021/r");
  EXPECT_TRUE(ftp.Version.IsFtp());
  EXPECT_EQ(PlaceOf(ftp).port, 21);
  EXPECT_EQ(PlaceOf(ftp).password, "pa ss");
  EXPECT_EQ(ftp.Version.folder, "/remote/v");
  EXPECT_EQ(ftp.ArchiveName, "x_y.zip");
  EXPECT_EQ(ftp.ArchivePassword, "z");
  EXPECT_EQ(PlaceOf(rows[3].Request).port, 40021);

  ASSERT_EQ(skipped.size(), 4u);  // " LAN" is no folder line at all
  for (const auto& s : skipped) EXPECT_EQ(s.find("pa ss"), std::string::npos) << s;
}

// Every value of a version line comes back as it was stored, whatever it
// holds; before, a "|" cut it and hid the version or broke the restore.
TEST(VersionRows, EveryValueRoundTrips) {
  using Get = std::string (*)(const restore::VersionRow&);
  struct Case {
    const char* field;
    int type;
    void (*set)(BackupItem&, const std::string&);
    Get get;
  } cases[] = {
      {"folder", 1, [](BackupItem& i, const std::string& v) { i.ActiveDestination.LocalFolder = "/b/" + v; },
       [](const restore::VersionRow& r) { return r.Request.Version.folder.substr(3); }},
      {"zip name", 1, [](BackupItem& i, const std::string& v) { i.ZIPName = v; },
       [](const restore::VersionRow& r) { return r.Request.ArchiveName; }},
      {"archive password", 1, [](BackupItem& i, const std::string& v) { i.BFPassword = v; },
       [](const restore::VersionRow& r) { return r.Request.ArchivePassword; }},
      {"FTP user", 2, [](BackupItem& i, const std::string& v) { i.ActiveDestination.FTPUser = v; },
       [](const restore::VersionRow& r) { return r.Request.Version.user; }},
      {"FTP password", 2, [](BackupItem& i, const std::string& v) { i.ActiveDestination.FTPPass = v; },
       [](const restore::VersionRow& r) { return PlaceOf(r.Request).password; }},
      {"FTP host", 2, [](BackupItem& i, const std::string& v) { i.ActiveDestination.FTPHost = v; },
       [](const restore::VersionRow& r) { return r.Request.Version.host; }},
      {"FTP folder", 2, [](BackupItem& i, const std::string& v) { i.ActiveDestination.FTPFolder = "/r/" + v; },
       [](const restore::VersionRow& r) { return r.Request.Version.folder.substr(3); }},
      {"FTP zip name", 2, [](BackupItem& i, const std::string& v) { i.ZIPName = v; },
       [](const restore::VersionRow& r) { return r.Request.ArchiveName; }},
      {"FTP archive password", 2, [](BackupItem& i, const std::string& v) { i.BFPassword = v; },
       [](const restore::VersionRow& r) { return r.Request.ArchivePassword; }},
  };
  // The password's scrambled form of "\xA5" is "%".
  for (const std::string value : {"a|b", "50%", "%7C|%25", "|", "p\xC2\xA5w"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.field) + " " + value);
      BackupItem item;
      item.ZIPName = "Docs.zip";
      item.Compression = 1;
      item.BFPassword = "pw";
      item.ActiveDestination = {static_cast<std::int16_t>(c.type), "/b/v", "host", "user", "pass", "/r/v", "21"};
      c.set(item, value);
      const std::string line = c.type == 1 ? modGeneral::LanVersionLine(item, {2026, 12, 9, 0, 0, 0}, 0)
                                           : modGeneral::FtpVersionLine(item, {2026, 12, 9, 0, 0, 0}, 0);
      auto rows = restore::ParseVersionRows("<VERSIONS>\r\n" + line + "\r\n</VERSIONS>");
      ASSERT_EQ(rows.size(), 1u) << line;
      EXPECT_EQ(c.get(rows[0]), value);
      EXPECT_EQ(rows[0].Request.Compression, 1);
    }
  }
}

// Lines written before values were escaped read as they always did, "%"
// and all.
TEST(VersionRows, EarlierLinesReadAsBefore) {
  const std::string text =
      "<VERSIONS>\r\n"
      "LAN|/b/50%7C|/b/50%7C/a%25.zip|2026-12-01|1|1|0|pw%\r\n"
      "FTP|u%7C|x|h%|21|/r%25|/r%25/a.zip|2026-12-01|1|1|0|%\r\n"
      "</VERSIONS>";
  auto rows = restore::ParseVersionRows(text);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Request.Version.folder, "/b/50%7C");
  EXPECT_EQ(rows[0].Request.ArchiveName, "a%25.zip");
  EXPECT_EQ(rows[0].Request.ArchivePassword, "pw%");
  EXPECT_EQ(rows[1].Request.Version.user, "u%7C");
  EXPECT_EQ(rows[1].Request.Version.host, "h%");
  EXPECT_EQ(rows[1].Request.Version.folder, "/r%25");
  EXPECT_EQ(rows[1].Request.ArchivePassword, "%");
}

TEST(VersionRows, PassiveComesFromTheMatchingFtpDestination) {
  const std::string set =
      "<DEST1>\r\nType=1\r\nLocalFolder=/b\r\n</DEST1>\r\n"
      "<DEST2>\r\nType=2\r\nFTPHost=h\r\nFTPPort=2121\r\nFTPUser=u\r\nFTPPassive=False\r\n</DEST2>\r\n";
  EXPECT_FALSE(storage::PassiveFor(set, "h", 2121, "u"));
  EXPECT_TRUE(storage::PassiveFor(set, "h", 21, "u"));
  EXPECT_TRUE(storage::PassiveFor(set, "other", 2121, "u"));
  // The value read as the set reader reads it; one it cannot read keeps passive.
  for (const auto& [stored, passive] : std::vector<std::pair<std::string, bool>> {
           {"FALSE", false}, {"0", false}, {" false ", false}, {"True", true}, {"-1", true}, {"maybe", true}}) {
    SCOPED_TRACE(stored);
    EXPECT_EQ(storage::PassiveFor("<DEST1>\r\nType=2\r\nFTPHost=h\r\nFTPPort=21\r\nFTPUser=u\r\nFTPPassive=" + stored +
                                      "\r\n</DEST1>\r\n",
                                  "h", 21, "u"),
              passive);
  }
}

TEST_F(RestoreWindows, ThePickerListsTheSelectedSetsVersions) {
  Scene s;
  testenv::WriteFile(modGeneral::SetFilePath("Docs"),
                     "<GENERAL>\r\nItemName=Docs\r\n</GENERAL>\r\n<VERSIONS>\r\n"
                     "LAN|" +
                         s.version + "|" + s.version +
                         "/My Backup.zip|2026-12-01 10:00:00|1|1|0|\r\n"
                         "EMAIL|x\r\n</VERSIONS>\r\n");
  restore::openVersionPicker();
  frmVersions& v = restore::Versions();
  ASSERT_TRUE(platform::Forms::IsLoaded(v));
  ASSERT_EQ(v.lvArchives->topLevelItemCount(), 1);
  EXPECT_EQ(Text(v.lvArchives->topLevelItem(0)->text(1)), "2026-12-01 10:00:00");
  EXPECT_EQ(Text(v.lvArchives->topLevelItem(0)->text(2)), s.version);
  // As it opens, every column is in sight, the details last of all, and the
  // date is shown whole: as wide as a full date in the list's font.
  QCoreApplication::processEvents();
  const QHeaderView* header = v.lvArchives->header();
  const int inSight = v.lvArchives->viewport()->width();
  for (int c = 0; c < v.lvArchives->columnCount(); ++c) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(header->isSectionHidden(c));
    EXPECT_GT(header->sectionSize(c), 0);
    if (header->visualIndex(c) < header->count() - 1) {
      EXPECT_LE(header->sectionViewportPosition(c) + header->sectionSize(c), inSight);
    }
  }
  EXPECT_EQ(header->visualIndex(2), header->count() - 1);
  EXPECT_GE(header->sectionSize(1), QFontMetrics(v.lvArchives->font()).horizontalAdvance("2026-12-01 10:00:00"));
  // Every column is as wide as what it shows: nothing is cut.
  v.resize(640, 320);
  QCoreApplication::processEvents();
  const QFontMetrics metrics(v.lvArchives->font());
  for (int c = 0; c < v.lvArchives->columnCount(); ++c)
    EXPECT_GT(v.lvArchives->columnWidth(c), metrics.horizontalAdvance(v.lvArchives->topLevelItem(0)->text(c))) << c;

  // No row selected: the picker says so and stays.
  mb::QueueAnswer(platform::vbOK);
  v.cmdContinue_Click();
  EXPECT_EQ(mb::Records().back().prompt, "Please select a version to restore");
  EXPECT_TRUE(platform::Forms::IsLoaded(v));

  // New location: the folder window gets the picked set's version.
  v.lvArchives->setCurrentItem(v.lvArchives->topLevelItem(0));
  v.cmdRestoreToNewLocation_Click();
  EXPECT_FALSE(platform::Forms::IsLoaded(v));
  frmRestoreToNew& n = restore::RestoreToNew();
  ASSERT_TRUE(platform::Forms::IsLoaded(n));
  EXPECT_EQ(n.Request().SetName, "Docs");
  EXPECT_EQ(n.Request().ArchiveName, "My_Backup.zip");

  // An empty, relative or climbing folder gets a message that says what is
  // wanted; the window stays.
  for (const char* bad : {"", "restored", "/a/../b"}) {
    SCOPED_TRACE(bad);
    n.txtnewFolder->setText(bad);
    mb::QueueAnswer(platform::vbOK);
    const size_t shown = mb::Records().size();
    n.cmdOK_Click();
    ASSERT_EQ(mb::Records().size(), shown + 1);
    EXPECT_EQ(mb::Records().back().prompt,
              "Please enter the full path of the folder to restore into, beginning with \"/\" and without \"..\" "
              "(or choose one with Browse...).");
    EXPECT_TRUE(platform::Forms::IsLoaded(n));
  }
  // Cancel opens no restore window.
  n.cmdCancel_Click();
  EXPECT_FALSE(platform::Forms::IsLoaded(restore::Restoring()));
}

// The folder button says what it does, each Browse replaces the box (a
// cancelled one leaves it), and an absolute folder goes on to the selection.
TEST_F(RestoreWindows, BrowseFillsTheNewFolderAndAnAbsoluteOneIsTaken) {
  Scene s;
  s.Store(0, 0);
  RestoreRequest r = s.Request(0, 0, false);
  restore::RestoreToNew().Open(r);
  frmRestoreToNew& n = restore::RestoreToNew();
  auto* button = qobject_cast<QToolButton*>(n.tbSearchFolder->widgetForAction(n.tbSearchFolder->actions().at(0)));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(Text(button->text()), "Browse...");
  EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextOnly);
  n.txtnewFolder->setText("typed");
  for (const auto& [chosen, shown] :
       std::vector<std::pair<std::optional<std::string>, std::string>> {{s.root + "/first", s.root + "/first"},
                                                                        {s.root + "/second", s.root + "/second"},
                                                                        {std::nullopt, s.root + "/second"}}) {
    mb::QueueFolder(chosen);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(Text(n.txtnewFolder->text()), shown);
  }
  n.cmdOK_Click();
  EXPECT_FALSE(platform::Forms::IsLoaded(n));
  ASSERT_TRUE(platform::Forms::IsLoaded(restore::SelectFiles()));
  EXPECT_EQ(restore::SelectFiles().Request().NewFolder, s.root + "/second");
}

// Counts the times a window is lifted over the others.
struct RaiseCounter : QObject {
  int raised = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::ZOrderChange) ++raised;
    return false;
  }
};

// The new-folder window's close lets a loaded restore window lift itself
// again; it neither loads one nor covers an open overwrite question.
TEST_F(RestoreWindows, ClosingTheNewFolderWindowRestartsTheKeepOnTopTimer) {
  Scene s;
  s.Store(0, 0);
  const RestoreRequest version = s.Request(0, 0, false);
  frmRestoring& r = restore::Restoring();
  RaiseCounter counter;
  r.installEventFilter(&counter);

  // After Cancel with no restore window loaded: nothing is loaded or shown.
  restore::RestoreToNew().Open(version);
  restore::RestoreToNew().cmdCancel_Click();
  EXPECT_FALSE(platform::Forms::IsLoaded(r));
  EXPECT_FALSE(r.Timer3->isActive());
  EXPECT_FALSE(platform::Forms::IsLoaded(restore::SelectFiles()));

  platform::Forms::Load(r);
  r.show();
  // An open question keeps the timer off.
  r.turnOffOnTopTimer();
  platform::Forms::Load(restore::Warning());
  restore::RestoreToNew().Open(version);
  restore::RestoreToNew().cmdCancel_Click();
  EXPECT_FALSE(r.Timer3->isActive());
  platform::Forms::Unload(restore::Warning());

  restore::RestoreToNew().Open(version);
  restore::RestoreToNew().cmdCancel_Click();
  EXPECT_TRUE(r.Timer3->isActive());
  counter.raised = 0;
  EXPECT_TRUE(QTest::qWaitFor([&] { return counter.raised > 0; }, testenv::PatienceMs()))
      << "lifted at the timer's tick";
  EXPECT_TRUE(r.isVisible());
  r.removeEventFilter(&counter);
}

// ------------------------------------------------------------ file selection

// A row per path, cut at the TAB, with the theme's icon of it or, without
// one, the folder icon for a folder or a name with no ".", else the file icon.
TEST_F(RestoreWindows, StickIconAddsARowWithThePathsIcon) {
  const std::string dir = testenv::MakeScratchFolder("icons");
  testenv::WriteFile(dir + "/notes.txt", "x");
  IconThemeScope themes;
  struct Case {
    const char* theme;
    std::string given;
    std::string row;
    QString themeIcon;  // empty: the generic icon
    QAbstractFileIconProvider::IconType generic;
  };
  const Case cases[] = {
      {"Adwaita", dir, dir, "inode-directory", QAbstractFileIconProvider::Folder},
      {"Adwaita", dir + "/notes.txt\t12 KB", dir + "/notes.txt", "text-x-generic", QAbstractFileIconProvider::File},
      {"quillon-no-such-theme", dir, dir, "", QAbstractFileIconProvider::Folder},
      {"quillon-no-such-theme", "/no/such/name", "/no/such/name", "", QAbstractFileIconProvider::Folder},
      {"quillon-no-such-theme", "/no/such/file.zzqq", "/no/such/file.zzqq", "", QAbstractFileIconProvider::File},
  };
  const auto image = [](const QIcon& icon) { return icon.pixmap(16, 16).toImage(); };
  frmSelectFiles& w = restore::SelectFiles();
  w.List1->clear();
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theme + (" " + c.given));
    themes.Use(c.theme);
    w.StickIconOntoListView(c.given, true, true, true);
    ASSERT_EQ(w.List1->topLevelItemCount(), row + 1);
    QTreeWidgetItem* item = w.List1->topLevelItem(row++);
    EXPECT_EQ(Text(item->text(0)), c.row);
    EXPECT_EQ(item->checkState(0), Qt::Unchecked);
    if (!c.themeIcon.isEmpty()) EXPECT_EQ(item->icon(0).name(), c.themeIcon);
    else EXPECT_EQ(image(item->icon(0)), image(QFileIconProvider().icon(c.generic)));
  }
  EXPECT_TRUE(w.TickedLines().empty());
}

class SelectionTest : public RestoreWindows {
 protected:
  void SetUp() override {
    RestoreWindows::SetUp();
    s.Store(0, 0);
    std::string lst;
    for (const auto& f : s.files) lst += f + "\r\n";
    lst += "/  \r\n \r\n";
    testenv::WriteFile(ownList, lst);
  }
  frmSelectFiles& Open() {
    RestoreRequest r = s.Request(0, 0);
    r.FileList = ownList;
    restore::SelectFiles().Open(r);
    return restore::SelectFiles();
  }
  Scene s;
  std::string ownList = s.root + "/version.lst";
};

TEST_F(SelectionTest, TickedRowsBecomeTheRestoreListAndTheRestoreRuns) {
  frmSelectFiles& w = Open();
  ASSERT_TRUE(platform::Forms::IsLoaded(w));
  // Four files and the name of two blanks; the one-blank line is no row.
  ASSERT_EQ(w.List1->topLevelItemCount(), 5);
  EXPECT_EQ(Text(w.List1->topLevelItem(4)->text(0)), "/  ");
  w.cmdSelInv_Click();
  w.List1->topLevelItem(1)->setCheckState(0, Qt::Checked);
  w.List1->topLevelItem(3)->setCheckState(0, Qt::Checked);
  restore::Restoring().Control().Cancel();  // left over from the restore before
  w.cmdOK_Click();
  EXPECT_EQ(testenv::ReadFile(restore::RestoreRun::RestoreListPath("Docs")), s.files[1] + "\r\n" + s.files[3] + "\r\n");
  EXPECT_FALSE(platform::Forms::IsLoaded(w));
  frmRestoring& r = restore::Restoring();
  ASSERT_TRUE(platform::Forms::IsLoaded(r));
  EXPECT_TRUE(r.Timer1->isActive());
  EXPECT_EQ(host.holds, std::vector<bool>({true}));
  ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }));
  EXPECT_EQ(host.holds, std::vector<bool>({true, false}));
  EXPECT_EQ(Text(r.lblStatus->toPlainText()), "Done!");
  EXPECT_EQ(Text(r.lblTime->text()), "14");
  EXPECT_EQ(Text(r.cmdClose->text()), "Close (14)");
  EXPECT_TRUE(testenv::Exists(s.Restored(s.files[1])));
  EXPECT_FALSE(testenv::Exists(s.Restored(s.files[0])));
}

TEST_F(SelectionTest, NothingTickedPlacesNothing) {
  frmSelectFiles& w = Open();
  w.cmdSelInv_Click();
  w.cmdOK_Click();
  EXPECT_EQ(testenv::ReadFile(restore::RestoreRun::RestoreListPath("Docs")), "");
  ASSERT_TRUE(WaitFor([] { return !restore::Restoring().Busy(); }));
  EXPECT_FALSE(testenv::Exists(s.fresh));
}

TEST_F(SelectionTest, ARunningBackupOrAnUnreadableVersionStopsTheHandOver) {
  frmSelectFiles& w = Open();
  host.running = true;
  mb::QueueAnswer(platform::vbOK);
  w.cmdOK_Click();
  EXPECT_EQ(mb::Records().back().prompt, "A backup is running. Start the restore after it has ended.");
  EXPECT_TRUE(platform::Forms::IsLoaded(w));
  EXPECT_FALSE(platform::Forms::IsLoaded(restore::Restoring()));
  EXPECT_TRUE(host.holds.empty());
  // Nor while old versions are being removed: one of them may be the one.
  host.running = false;
  host.rotating = true;
  mb::QueueAnswer(platform::vbOK);
  w.cmdOK_Click();
  EXPECT_EQ(mb::Records().back().prompt, "Old versions are being removed. Start the restore after that has ended.");
  EXPECT_FALSE(platform::Forms::IsLoaded(restore::Restoring()));
  host.rotating = false;

  // Neither the version's list nor the version itself: nothing to offer.
  platform::fileops::RemoveFile(ownList);
  platform::fileops::RemoveTree(s.version);
  mb::QueueAnswer(platform::vbOK);
  Open();
  EXPECT_EQ(mb::Records().back().prompt,
            "The files of this version could not be read: the version folder " + s.version + " is missing");
  EXPECT_FALSE(platform::Forms::IsLoaded(restore::SelectFiles()));
}

// ------------------------------------------------------------ the overwrite question

// Puts the question and takes events until it is answered, as the restore
// run does while it waits.
int Asked(frmWarning& w, const OverwriteQuestion& q) {
  w.Open(q);
  EXPECT_TRUE(platform::pumpUntil([&] { return w.Answer() != 0; }, testenv::Patience()));
  return w.Answer();
}

TEST_F(RestoreWindows, EachButtonAnswersAndLogs) {
  struct Case {
    QPushButton* frmWarning::*button;
    int answer;
    const char* line;
  } cases[] = {
      {&frmWarning::cmdYes, 6, "REPLACE? Yes Clicked"},
      {&frmWarning::cmdYesAll, 8, "REPLACE? YES TO ALL Clicked"},
      {&frmWarning::cmdNo, 7, "REPLACE? No Clicked"},
      {&frmWarning::Command1, 9, "REPLACE? NO TO ALL Clicked"},
      {&frmWarning::cmdCancel, 2, "REPLACE? CANCEL Clicked"},
  };
  frmWarning& w = restore::Warning();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The question opens no loop: it is up and unanswered when Open returns.
    w.Open({"/t/file", "10", "20", "d1", "d2"});
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.Answer(), 0);
    (w.*(c.button))->click();
    EXPECT_EQ(w.Answer(), c.answer);
    EXPECT_FALSE(platform::Forms::IsLoaded(w));
    const std::string log = LogTail();
    EXPECT_EQ(log.substr(log.size() - std::string(c.line).size() - 2), std::string(c.line) + "\r\n");
  }
}

TEST_F(RestoreWindows, TheQuestionShowsBothFilesAndCountsDownToNo) {
  frmWarning& w = restore::Warning();
  int answer = 0;
  QTimer::singleShot(0, [&] {
    EXPECT_EQ(Text(w.lblFile->text()), "/t/file");
    EXPECT_EQ(Text(w.lblSize1->text()), "Size: 10 bytes.");
    EXPECT_EQ(Text(w.lblSize2->text()), "Size: 20 bytes");
    EXPECT_EQ(Text(w.lblDate1->text()), "Modified: d1");
    EXPECT_TRUE(w.imgAction->isVisible());
    EXPECT_FALSE(w.imgAction->pixmap().isNull()) << "the warning picture beside the question";
    EXPECT_EQ(Text(w.windowTitle()), "File exists... (closing in  30  seconds)");
    EXPECT_TRUE(w.tmr30->isActive());
    w.lblTime->setText("3");
    w.tmr30_Timer();
    EXPECT_EQ(Text(w.windowTitle()), "File exists... (closing in 2 seconds)");
    EXPECT_EQ(Text(w.cmdNo->text()), "&No (2)");
    w.tmr30_Timer();
    EXPECT_EQ(Text(w.windowTitle()), "File exists... (closing in 1 second)");
    w.tmr30_Timer();
  });
  answer = Asked(w, {"/t/file", "10", "20", "d1", "d2"});
  EXPECT_EQ(answer, kReplaceNo);

  // The close box and Escape answer No too.
  QTimer::singleShot(0, [&] { w.close(); });
  EXPECT_EQ(Asked(w, {"/t/file", "1", "2", "", ""}), kReplaceNo);
  QTimer::singleShot(0, [&] {
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &escape);
  });
  EXPECT_EQ(Asked(w, {"/t/file", "1", "2", "", ""}), kReplaceNo);

  // A click on the background stops the countdown.
  QTimer::singleShot(0, [&] {
    w.Form_Click();
    EXPECT_FALSE(w.tmr30->isActive());
    EXPECT_EQ(Text(w.windowTitle()), "File exists...");
    w.cmdYes_Click();
  });
  EXPECT_EQ(Asked(w, {"/t/file", "1", "2", "", ""}), kReplaceYes);
}

// In place over edited files: Cancel of the restore window while the
// question is open ends the restore by its cancel exit.
TEST_F(RestoreWindows, CancelDuringAQuestionTakesTheCancelExit) {
  Scene s;
  s.Store(0, 0);
  s.WriteList();
  for (const auto& f : s.files) testenv::WriteFile(f, "edited");
  frmRestoring& r = restore::Restoring();
  // The question waits inside the restore's own loop: Cancel comes from a
  // timer there, as a click would.
  std::string work;
  bool onTopWhileAsking = true;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!platform::Forms::IsLoaded(restore::Warning())) return;
    poll.stop();
    // The restore window stops lifting itself over the question.
    onTopWhileAsking = r.Timer3->isActive();
    work = r.Run().WorkFolder();
    r.cmdClose_Click();
  });
  poll.start(10);
  r.Start(s.Request(0, 0, false));
  ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }));
  EXPECT_EQ(r.Run().Ending(), restore::RestoreRun::End::Cancelled);
  EXPECT_FALSE(onTopWhileAsking);
  ASSERT_FALSE(work.empty());
  EXPECT_FALSE(testenv::Exists(work));
  EXPECT_FALSE(platform::Forms::IsLoaded(r));
  EXPECT_FALSE(platform::Forms::IsLoaded(restore::Warning()));
  EXPECT_EQ(testenv::ReadFile(s.files[0]), "edited");
  EXPECT_NE(LogTail().find("============RESTORE CANCEL/STOP BUTTON PRESSED==============="), std::string::npos);
}

// At the end the window names the set, says in its heading how the restore
// ended (red when files were left out), and offers no Pause and no stray count.
TEST_F(RestoreWindows, TheEndedWindowNamesTheSetAndItsOutcome) {
  struct Case {
    bool listMissingFile;
    std::string heading;
    bool red;
  };
  for (const Case& c :
       {Case {false, "The restore was completed successfully.", false}, Case {true, "Restore incomplete.", true}}) {
    Scene s;
    s.Store(0, 0);
    std::vector<std::string> list = s.files;
    if (c.listMissingFile) list.push_back(s.src + "/not in the version.txt");
    s.WriteList(list);
    frmRestoring& r = restore::Restoring();
    r.Start(s.Request(0, 0));
    EXPECT_EQ(Text(r.windowTitle()).rfind("Docs - ", 0), 0u) << Text(r.windowTitle());
    ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }));
    ASSERT_TRUE(platform::Forms::IsLoaded(r));
    EXPECT_EQ(Text(r.windowTitle()), "Docs (closing in 14 seconds)");
    EXPECT_EQ(Text(r.lblLabel->text()), c.heading);
    EXPECT_EQ(r.lblLabel->palette().color(QPalette::WindowText) == QColor(192, 0, 0), c.red) << c.heading;
    EXPECT_FALSE(r.cmdPause->isEnabled());
    EXPECT_TRUE(r.lblTime->isHidden());
    r.cmdClose_Click();
    EXPECT_FALSE(r.Control().Cancelled());
  }
}

// Pause holds the restore between files, workers included: a file a worker
// had already begun when the pause came may still be finished (one a
// worker at most), then no file appears (under its own name or a working
// one); a box over the window says so with OK alone, and the window's title;
// after OK every file comes back. One row a packing mode; the single archive
// is unpacked on worker threads.
TEST_F(RestoreWindows, PauseHoldsTheRestoreUntilOk) {
  constexpr size_t kWorkers = 4;
  const testthreads::Threads threads(static_cast<int>(kWorkers));
  for (int compression : {1, 0, 2}) {
    SCOPED_TRACE("mode " + std::to_string(compression));
    Scene s;
    for (int i = 0; i < 400; ++i) s.Add("many/f" + std::to_string(i) + ".txt", std::string(3000 + i, 'a' + i % 26));
    s.Store(compression, 0);
    s.WriteList();
    frmRestoring& r = restore::Restoring();
    // Files below the new folder: those under their own names, and all.
    const auto count = [&] {
      std::pair<size_t, size_t> n {0, 0};
      std::error_code ec;
      for (auto it = std::filesystem::recursive_directory_iterator(s.fresh, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        ++n.second;
        if (it->path().filename().string().rfind(".quillon-", 0) != 0) ++n.first;
      }
      return n;
    };
    // The restore runs inside the window's start tick: the steps are taken
    // from a timer there, as clicks would be.
    int step = 0;
    std::pair<size_t, size_t> held;
    std::pair<size_t, size_t> settled;
    std::chrono::steady_clock::time_point heldAt;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (step == 0 && count().second > 0) {
        r.cmdPause_Click();
        step = 1;
      } else if (step == 1 && LogTail().find("Restore paused") != std::string::npos) {
        held = count();
        heldAt = std::chrono::steady_clock::now();
        QMessageBox* box = r.PauseBox();
        EXPECT_NE(box, nullptr);
        if (!box) return r.cmdClose_Click();
        EXPECT_EQ(Text(box->text()), "Paused.  Click OK to continue.");
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_NE(Text(r.windowTitle()).find("Paused"), std::string::npos) << Text(r.windowTitle());
        settled = held;
        step = 2;
      } else if (step == 2 && std::chrono::steady_clock::now() - heldAt > std::chrono::milliseconds(100)) {
        // The files the workers had begun settle; then nothing more comes.
        const std::pair<size_t, size_t> now = count();
        heldAt = std::chrono::steady_clock::now();
        if (now != settled) {
          settled = now;
          return;
        }
        EXPECT_LE(settled.first, held.first + kWorkers) << "more files came than the workers had begun";
        EXPECT_LE(settled.second, held.second + kWorkers) << "more files came than the workers had begun";
        step = 21;
      } else if (step == 21 && std::chrono::steady_clock::now() - heldAt > std::chrono::milliseconds(300)) {
        EXPECT_EQ(count(), settled) << "a file appeared while the restore was paused";
        EXPECT_LT(settled.first, s.files.size());
        EXPECT_TRUE(r.PauseHeld());
        if (QMessageBox* box = r.PauseBox()) QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        EXPECT_FALSE(r.PauseHeld());
        EXPECT_EQ(r.PauseBox(), nullptr);
        EXPECT_EQ(Text(r.lblLabel->text()), "Please wait while restoring the backup set...");
        step = 3;
      }
    });
    poll.start(1);
    r.Start(s.Request(compression, 0));
    ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }));
    poll.stop();
    EXPECT_EQ(step, 3);
    EXPECT_EQ(r.Run().StatusText(), "Done!");
    EXPECT_EQ(Sh("diff -r " + Quote(s.src) + " " + Quote(s.fresh + "/" + Rest(s.src))), 0);
    EXPECT_NE(LogTail().find("Restore resumed"), std::string::npos);
    r.cmdClose_Click();
    EXPECT_FALSE(r.Control().Cancelled());
  }
}

// 200 small files stored unpacked, all on the restore list: a restore that
// takes long enough to be paused.
void StoreManySmallFiles(Scene& s) {
  for (int i = 0; i < 200; ++i) s.Add("many/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
  s.Store(0, 0);
  s.WriteList();
}

// Cancel ends a paused restore by its cancel exit; the countdown of an
// ended one closes the window and cancels nothing.
TEST_F(RestoreWindows, CancelEndsAPausedRestoreAndTheCountdownCloses) {
  Scene s;
  StoreManySmallFiles(s);
  frmRestoring& r = restore::Restoring();
  bool paused = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!paused && r.Run().Running()) {
      r.cmdPause_Click();
      paused = true;
    } else if (paused && LogTail().find("Restore paused") != std::string::npos) {
      poll.stop();
      r.cmdClose_Click();
    }
  });
  poll.start(1);
  r.Start(s.Request(0, 0));
  ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }));
  EXPECT_EQ(r.Run().Ending(), restore::RestoreRun::End::Cancelled);
  EXPECT_FALSE(platform::Forms::IsLoaded(r));
  EXPECT_TRUE(NoRestoreFolderLeft());

  r.Control().Clear();
  platform::Forms::Load(r);
  EXPECT_TRUE(r.cmdPause->isEnabled());
  r.lblTime->setText("2");
  const size_t logged = LogTail().size();
  r.tmrClose_Timer();
  EXPECT_EQ(Text(r.windowTitle()), "Docs (closing in 1 second)");
  r.tmrClose_Timer();
  EXPECT_FALSE(platform::Forms::IsLoaded(r));
  // The countdown closes the window; it cancels nothing.
  EXPECT_FALSE(r.Control().Cancelled());
  EXPECT_EQ(LogTail().find("RESTORE CANCEL/STOP BUTTON PRESSED", logged), std::string::npos);
}

// Escape and the close box of a running restore ask first (No by default);
// No lets it go on, Yes takes the cancel exit. The restore is held by
// Pause meanwhile, so it cannot end under the questions.
TEST_F(RestoreWindows, EscapeAndTheCloseBoxAskBeforeTheyCancelARestore) {
  Scene s;
  StoreManySmallFiles(s);
  frmRestoring& r = restore::Restoring();
  const auto question = [&]() -> QMessageBox* {
    for (QMessageBox* b : r.findChildren<QMessageBox*>())
      if (b->isVisible() && b != r.PauseBox()) return b;
    return nullptr;
  };
  int step = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (step == 0 && r.Run().Running()) {
      r.cmdPause_Click();
      step = 1;
    } else if (step == 1 && LogTail().find("Restore paused") != std::string::npos) {
      QTest::keyClick(&r, Qt::Key_Escape);
      step = 2;
    } else if (step == 2) {
      QMessageBox* q = question();
      EXPECT_NE(q, nullptr);
      if (!q) return r.cmdClose_Click();
      EXPECT_EQ(Text(q->text()), "Cancel the running restore?");
      EXPECT_EQ(q->defaultButton(), q->button(QMessageBox::No));
      q->button(QMessageBox::No)->click();
      EXPECT_FALSE(r.Control().Cancelled());
      EXPECT_TRUE(platform::Forms::IsLoaded(r));
      r.close();
      step = 3;
    } else if (step == 3) {
      QMessageBox* q = question();
      EXPECT_NE(q, nullptr) << "the close box asks too";
      if (!q) return r.cmdClose_Click();
      EXPECT_TRUE(platform::Forms::IsLoaded(r));
      q->button(QMessageBox::Yes)->click();
      step = 4;
      poll.stop();
    }
  });
  poll.start(1);
  r.Start(s.Request(0, 0));
  ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }));
  EXPECT_EQ(step, 4);
  EXPECT_EQ(r.Run().Ending(), restore::RestoreRun::End::Cancelled);
  EXPECT_FALSE(platform::Forms::IsLoaded(r));
  EXPECT_EQ(question(), nullptr);
  EXPECT_TRUE(NoRestoreFolderLeft());
}

// Every text the restore window shows comes from the loaded language: its
// design captions by the window's keys, everything it sets while the
// restore goes (the title, the pause, the cancel question, the download's
// progress, the heading at the end, the countdown) by the message table's
// keys, which a translation file replaces like the table's first ones.
TEST_F(RestoreWindows, EveryTextComesFromTheLoadedLanguage) {
  const std::vector<std::string> keys = {
      "MSG_RESTORING",   "MSG_PAUSED",     "MSG_PAUSED_TITLE",   "MSG_CANCEL_RESTORE",
      "MSG_CLOSE",       "MSG_CLOSING1",   "MSG_CLOSING2",       "MSG_CLOSING3",         "MSG_DOWNLOADING",
      "MSG_DOWNLOADING_OF", "MSG_RESTORE_DONE", "MSG_RESTORE_INCOMPLETE"};
  auto items = testenv::MarkedMessages(keys, "X-");
  for (const char* control : {"LBLLABEL", "CMDPAUSE", "CMDMIN", "CMDCLOSE"})
    items.emplace_back(std::string("FRMRESTORING_") + control, std::string("X-") + control);
  testenv::WriteTranslationFile("Pseudo", items);
  App().CurrentLanguage = "Pseudo";

  for (const bool complete : {true, false}) {
    SCOPED_TRACE(complete ? "complete" : "incomplete");
    Scene s;
    s.Store(0, 0);
    std::vector<std::string> list = s.files;
    if (!complete) list.push_back(s.src + "/not in the version.txt");
    s.WriteList(list);
    frmRestoring& r = restore::Restoring();
    std::string asked;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      for (QMessageBox* b : r.findChildren<QMessageBox*>()) {
        if (!b->isVisible()) continue;
        asked = Text(b->text());
        b->button(QMessageBox::No)->click();
      }
    });
    poll.start(1);
    r.Start(s.Request(0, 0));
    EXPECT_EQ(Text(r.windowTitle()), "Docs - X-Restoring backup, please wait...");
    EXPECT_EQ(Text(r.lblLabel->text()), "X-LBLLABEL");
    EXPECT_EQ(Text(r.cmdPause->text()), "X-CMDPAUSE");
    EXPECT_EQ(Text(r.cmdMin->text()), "X-CMDMIN");
    EXPECT_EQ(Text(r.cmdClose->text()), "X-CMDCLOSE");
    // Before the restore's start tick: it goes, so Escape asks first.
    QTest::keyClick(&r, Qt::Key_Escape);
    r.cmdPause_Click();
    ASSERT_NE(r.PauseBox(), nullptr);
    EXPECT_EQ(Text(r.PauseBox()->text()), "X-Paused.  Click OK to continue.");
    EXPECT_EQ(Text(r.windowTitle()), "Docs - X-Paused");
    r.PauseBox()->button(QMessageBox::Ok)->click();
    EXPECT_EQ(Text(r.lblLabel->text()), "X-LBLLABEL");
    EXPECT_EQ(Text(r.windowTitle()), "Docs - X-Restoring backup, please wait...");
    ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }));
    poll.stop();
    EXPECT_EQ(asked, "X-Cancel the running restore?");
    ASSERT_TRUE(platform::Forms::IsLoaded(r));
    EXPECT_EQ(Text(r.lblLabel->text()),
              complete ? "X-The restore was completed successfully." : "X-Restore incomplete.");
    EXPECT_EQ(Text(r.windowTitle()), "DocsX- (closing in 14X- seconds)");
    EXPECT_EQ(Text(r.cmdClose->text()), "X-Close (14)");
    r.mFTP_FileTransferProgress(5 * 1024, 9 * 1024);
    EXPECT_EQ(Text(r.lblStatus->toPlainText()), "X-Downloading file... (5Kb of 9Kb)");
    r.mFTP_FileTransferProgress(2048, -1);
    EXPECT_EQ(Text(r.lblStatus->toPlainText()), "X-Downloading file... (2Kb)");
    r.lblTime->setText("2");
    r.tmrClose_Timer();
    EXPECT_EQ(Text(r.windowTitle()), "DocsX- (closing in 1X- second)");
    r.cmdClose_Click();
    EXPECT_FALSE(r.Control().Cancelled());
  }
}

// ------------------------------------------------------------ tools

TEST_F(RestoreWindows, TheExtractorMatchesUnzipAndReportsFailures) {
  Scene s;
  s.Store(1, 0);
  const std::string zip = s.version + "/My_Backup.zip";
  frmExtract& w = restore::Extract();
  restore::openExtractor();
  // Only the trailing ".zip" of the chosen file goes.
  for (const auto& [picked, proposed] : std::vector<std::pair<std::string, std::string>> {
           {"/a.zip/b.zip.old.ZIP", "/a.zip/b.zip.old"}, {"/x/plain", "/x/plain"}, {zip, s.version + "/My_Backup"}}) {
    mb::QueueFile(picked);
    w.Command1_Click();
    EXPECT_EQ(Text(w.Text2->text()), proposed);
  }
  w.Text2->setText(QString::fromStdString(s.root + "/ours/deeper"));
  w.Command2_Click();
  EXPECT_EQ(Text(w.lblStatus->text()), "Status: Finished Extracting My_Backup.zip");
  ASSERT_EQ(Sh("unzip -q -o " + Quote(zip) + " -d " + Quote(s.root + "/theirs")), 0);
  EXPECT_EQ(Sh("diff -r " + Quote(s.root + "/ours/deeper") + " " + Quote(s.root + "/theirs")), 0);

  const std::string hostile = s.root + "/hostile.zip";
  unzip_test::Fixture("craft " + Quote(hostile) + " ../x=evil ok=fine");
  w.Text1->setText(QString::fromStdString(hostile));
  w.Text2->setText(QString::fromStdString(s.root + "/out"));
  w.Command2_Click();
  EXPECT_EQ(Text(w.lblStatus->text()).rfind("Status: Not all files were extracted (code ", 0), 0u)
      << Text(w.lblStatus->text());
  EXPECT_FALSE(testenv::Exists(s.root + "/x"));

  Sh("cd / && zip -q -P secret " + Quote(s.root + "/locked.zip") + " " + Quote(Rest(s.files[0])));
  w.Text1->setText(QString::fromStdString(s.root + "/locked.zip"));
  w.Command2_Click();
  EXPECT_EQ(Text(w.lblStatus->text()).rfind("Status: Not all files were extracted", 0), 0u);

  w.Text1->setText(QString::fromStdString(s.root + "/missing.zip"));
  w.Command2_Click();
  EXPECT_EQ(Text(w.lblStatus->text()), "Status: Zip file does not exists");
}

// While an extraction runs (it lets the window's events run) its buttons
// are off, and a click that still reaches them runs nothing inside it: no
// second extraction, no file picker.
TEST_F(RestoreWindows, ASecondClickOnExtractWhileItExtractsDoesNothing) {
  Scene s;
  s.Store(1, 0);
  const std::string zip = s.version + "/My_Backup.zip";
  frmExtract& w = restore::Extract();
  restore::openExtractor();
  w.Text1->setText(QString::fromStdString(zip));
  w.Text2->setText(QString::fromStdString(s.root + "/out"));
  int clicks = 0;
  QTimer::singleShot(0, &w, [&] {
    ++clicks;
    EXPECT_TRUE(w.Busy());
    EXPECT_FALSE(w.Command1->isEnabled());
    EXPECT_FALSE(w.Command2->isEnabled());
    w.Command2->click();
    // An extraction run in here would end before this returns, with its
    // status: a missing archive's at once.
    w.Text1->setText(QString::fromStdString(s.root + "/missing.zip"));
    w.Command2_Click();
    w.Command1_Click();
    EXPECT_EQ(Text(w.lblStatus->text()), "Status: Unzipping Files...");
    w.Text1->setText(QString::fromStdString(zip));
  });
  w.Command2_Click();
  EXPECT_EQ(clicks, 1) << "the extraction let no events run";
  EXPECT_EQ(Text(w.lblStatus->text()), "Status: Finished Extracting My_Backup.zip");
  EXPECT_FALSE(w.Busy());
  EXPECT_TRUE(w.Command1->isEnabled());
  EXPECT_TRUE(w.Command2->isEnabled());
  EXPECT_TRUE(mb::Records().empty()) << "no picker and no box";
  ASSERT_EQ(Sh("unzip -q -o " + Quote(zip) + " -d " + Quote(s.root + "/theirs")), 0);
  EXPECT_EQ(Sh("diff -r " + Quote(s.root + "/out") + " " + Quote(s.root + "/theirs")), 0);
}

TEST_F(RestoreWindows, TheDecryptorUsesThePasswordAndAsksBeforeReplacing) {
  Scene s;
  s.Store(1, 1, "My_Backup.zip", "right");
  const std::string bf = s.version + "/My_Backup.zip.bf";
  const std::string out = s.version + "/My_Backup.zip";
  frmDecrypt& w = restore::Decrypt();
  restore::openDecryptor();
  EXPECT_TRUE(w.Text3->isVisible());
  EXPECT_EQ(w.Text3->echoMode(), QLineEdit::Password);
  w.Text1->setText(QString::fromStdString(bf));

  w.Text3->setText("wrong");
  w.Command2_Click();
  EXPECT_EQ(Text(w.lblStatus->text()).rfind("Status: Decryption failed: ", 0), 0u) << Text(w.lblStatus->text());
  EXPECT_FALSE(testenv::Exists(out));

  w.Text3->setText("right");
  w.Command2_Click();
  EXPECT_EQ(Text(w.lblStatus->text()), "Status: Finished Decrypting My_Backup.zip.bf");
  EXPECT_TRUE(w.Command2->isEnabled());
  EXPECT_EQ(Sh("unzip -tq " + Quote(out)), 0);

  // An existing output stays unless the user says Yes.
  testenv::WriteFile(out, "keep me");
  mb::QueueAnswer(platform::vbNo);
  w.Command2_Click();
  EXPECT_EQ(testenv::ReadFile(out), "keep me");
  EXPECT_EQ(mb::Records().back().buttons & 0xF00, platform::vbDefaultButton2);
}

}  // namespace

namespace {

using restore_test::Scene;

// The restore window's own helpers: the first folder of a path, whether a
// folder exists, deleting only its working folders, and a download's
// progress shown.
TEST_F(RestoreWindows, TheRestoreWindowsFolderAndDownloadHelpers) {
  for (const auto& [full, first] : std::vector<std::pair<std::string, std::string>> {
           {"/home/me/x.txt", "/home"}, {"/top", "/top"}, {"/", "/"}, {"", ""}, {"a/b", "a"}}) {
    EXPECT_EQ(frmRestoring::Firstdir(full), first) << full;
  }

  Scene s;
  ::symlink(s.src.c_str(), (s.root + "/link").c_str());
  for (const auto& [path, exists] : std::vector<std::pair<std::string, bool>> {
           {s.src, true}, {s.root + "/link", true}, {s.files[0], false}, {s.root + "/missing", false}, {"", false}}) {
    EXPECT_EQ(frmRestoring::DirExists(path), exists) << path;
  }

  frmRestoring& w = restore::Restoring();
  const std::string work = platform::ProgramFolder() + "/tmp/restore-helper";
  ASSERT_EQ(Sh("mkdir -p " + Quote(work + "/sub") + " && touch " + Quote(work + "/sub/f")), 0);
  w.RemoveDir(work);
  EXPECT_FALSE(testenv::Exists(work));
  for (const std::string& outside :
       {s.src, platform::ProgramFolder() + "/tmp", platform::ProgramFolder() + "/tmp/../data"}) {
    SCOPED_TRACE(outside);
    ResetErrorState();
    w.RemoveDir(outside);
    EXPECT_TRUE(testenv::Exists(outside));
    EXPECT_NE(LastErrorReport().find("frmRestoring.RemoveDir"), std::string::npos) << LastErrorReport();
  }

  // A download's progress, with and without the size the server announced.
  // It only shows: an event posted before it (a click, a timer's call) runs
  // only once the transfer that told it has gone back to its own wait.
  bool postedRan = false;
  QMetaObject::invokeMethod(&w, [&] { postedRan = true; }, Qt::QueuedConnection);
  w.mFTP_FileTransferProgress(150 * 1024, 300 * 1024);
  EXPECT_EQ(Text(w.lblStatus->toPlainText()), "Downloading file... (150Kb of 300Kb)");
  w.mFTP_FileTransferProgress(2048, -1);
  EXPECT_EQ(Text(w.lblStatus->toPlainText()), "Downloading file... (2Kb)");
  EXPECT_FALSE(postedRan) << "an event ran inside the progress";
  EXPECT_TRUE(WaitFor([&] { return postedRan; }));
}

}  // namespace
