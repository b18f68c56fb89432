/*
 * Drives the new-set wizard through its seven pages as a user would: button clicks, queued dialog
 * and menu answers, and real key and mouse events. The tests check the set file it writes and the
 * inputs it refuses. The fixture creates src and dest folders with one file and loads a fresh
 * frmWizard. The helpers queue menu choices, folders and modal-dialog actions before the click
 * that uses them. Several tests then load the written set and run a BackupRun on it to see what
 * reaches the destination.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "editor/DestinationsPage.h"
#include "editor/OptionsPages.h"
#include "editor/SourcesPage.h"
#include "editor/frmLanAdd.h"
#include "editor/frmSettings.h"
#include "editor/frmTimeStampSettings.h"
#include "editor/frmWizard.h"
#include "editor_support.h"
#include "engine/run_support.h"
#include "platform/TextUtil.h"

using namespace editortest;

namespace {

// Folder holding the golden set files, given by the QUILLON_FIXTURES macro.
const std::string kFixtures = QUILLON_FIXTURES;

class Wizard : public EditorWindowTest {
 protected:
  void SetUp() override {
    EditorWindowTest::SetUp();
    m_src = m_base + "/src";
    m_dest = m_base + "/dest";
    // The source gets one file, so a later run has exactly one thing to deliver.
    for (const auto& d : {m_src, m_dest}) ::mkdir(d.c_str(), 0700);
    testenv::WriteFile(m_src + "/notes.txt", "notes");
    m_wizard = std::make_unique<frmWizard>(m_host);
    platform::Forms::Load(*m_wizard);
  }
  void TearDown() override {
    m_wizard.reset();
    EditorWindowTest::TearDown();
  }

  frmWizard& w() { return *m_wizard; }
  // pages is zero-based; page() returns the one-based step number used in the window titles.
  int page() const { return m_wizard->pages->currentIndex() + 1; }

  // The menu choice and folder answers are queued before cmdAdd_Click, because that call consumes
  // them in order while it runs.
  void addSource(const std::string& path) {
    platform::msgbox_test::QueueMenuChoice("mnuFolder");
    platform::msgbox_test::QueueFolder(path);
    w().sources->cmdAdd_Click();
  }
  // The queued callback runs on the frmLanAdd dialog when it opens: it types the folder and
  // presses OK, and the row is added after that.
  void addFolderDestination(const std::string& folder) {
    platform::msgbox_test::QueueMenuChoice("mnuLocalLanFolder");
    platform::msgbox_test::QueueModal([folder](QDialog& d) {
      auto& dialog = dynamic_cast<frmLanAdd&>(d);
      dialog.txtFolderBackup->setText(QString::fromStdString(folder));
      dialog.cmdOK->click();
    });
    w().destinations->cmdAddNewDest_Click();
  }
  // Pages 1 to 3 with one source and one folder destination.
  void throughPage3() {
    w().cmdNext->click();
    addSource(m_src);
    w().cmdNext->click();
    addFolderDestination(m_dest);
    w().cmdNext->click();
    ASSERT_EQ(page(), 4);
  }

  std::string m_src, m_dest;
  std::unique_ptr<frmWizard> m_wizard;
};

}  // namespace

TEST_F(Wizard, FullWalkWritesTheGoldenSetThatARunDelivers) {
  editor::WizardItem().Destinations[2].Type = 1;  // left by an earlier wizard
  platform::Forms::Unload(w());
  platform::Forms::Load(w());
  EXPECT_EQ(w().txtItemName->text(), "New Item");
  EXPECT_EQ(w().options->dtTime->time(), QTime(11, 0, 0)) << "the next full hour";
  throughPage3();

  w().options->chkTimestamps->setChecked(true);
  // Queued before the click because the settings dialog opens modally. Its OK accepts the default
  // timestamp settings.
  platform::msgbox_test::QueueModal([](QDialog& d) { dynamic_cast<frmTimeStampSettings&>(d).cmdOK->click(); });
  w().options->cmdTimestampsSettings->click();
  w().cmdNext->click();
  ASSERT_EQ(page(), 5);
  EXPECT_EQ(w().options->txtZIPName->text(), "New_Item.zip");
  // Compression option 1 plus protection index 1 shows the Blowfish password boxes, which must
  // hold the same text.
  w().options->optCompressionType[1]->setChecked(true);
  w().options->cmbProtection->setCurrentIndex(1);
  EXPECT_TRUE(w().options->txtBFPassword->isVisibleTo(&w()));
  w().options->txtBFPassword->setText("pw");
  w().options->txtBFConfirmation->setText("pw");
  w().cmdNext->click();
  ASSERT_EQ(page(), 6);
  w().options->chkScheduler->setChecked(true);
  w().options->chkRepeat->setChecked(true);
  w().options->optRepeat[1]->setChecked(true);
  // Ticks the first and fifth days of the week tree for the weekly repeat.
  w().options->tvScheduleWeek->topLevelItem(0)->setCheckState(0, Qt::Checked);
  w().options->tvScheduleWeek->topLevelItem(4)->setCheckState(0, Qt::Checked);
  w().cmdNext->click();
  ASSERT_EQ(page(), 7);
  EXPECT_EQ(w().cmdNext->text(), "Finish");
  EXPECT_NE(w().txtReport->toPlainText().indexOf("Local/LAN (" + QString::fromStdString(m_dest) + ")"), -1);
  EXPECT_EQ(w().txtReport->toPlainText().indexOf("pw"), -1) << "no password in the summary";
  w().cmdNext->click();

  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(w().result(), QDialog::Accepted);
  // A successful Finish notifies the host exactly once, with "newItem True".
  EXPECT_EQ(m_host.calls, std::vector<std::string> {"newItem True"});
  const std::string path = modGeneral::SetFilePath("New Item");
  std::string golden = testenv::ReadFile(kFixtures + "/wizard-new.sbd");
  // The golden file holds @SRC@ and @DEST@ placeholders, which are swapped for this run's
  // temporary folders before the byte-for-byte comparison.
  golden = platform::ReplaceAll(platform::ReplaceAll(golden, "@SRC@", m_src), "@DEST@", m_dest);
  EXPECT_EQ(testenv::ReadFile(path), golden);
  EXPECT_EQ(Mode(path), 0600);
  EXPECT_EQ(editor::WizardItem().Destinations[2].Type, 0) << "the record started empty";

  // The backup engine delivers the new set.
  LoadSet("New Item");
  runtest::FakeShell shell;
  runtest::RecordingSink sink;
  {
    const timestamptest::EnglishMonthNames months;
    engine::BackupRun run(sink);
    shell.Listen(run.State());
    run.RunBackup(TestSet());
    EXPECT_TRUE(run.RunOK()) << run.StatusText();
  }
  const auto delivered = runtest::FilesBelow(m_dest);
  ASSERT_EQ(delivered.size(), 1u);
  // Exactly one file arrives, inside a folder named by the timestamp followed by the item name.
  EXPECT_EQ(delivered[0], "December 09, 2026 (10.30) New Item/New_Item.zip.bf");
}

// Page 1's hidden frames give the set file its item and backup type; with
// no option selected the record keeps what it holds.
TEST_F(Wizard, PageOneOptionsGiveTheItemAndBackupType) {
  EXPECT_FALSE(w().fraItemType->isVisibleTo(&w()));
  EXPECT_FALSE(w().fraBackupType->isVisibleTo(&w()));
  EXPECT_EQ(w().lblNotImplemented->text(), "(Not yet implemented)");
  struct Case {
    int itemOption;    // -1: none selected
    int backupOption;  // -1: none selected
    const char* itemType;
    const char* backupType;
  };
  // Option -1 leaves every button in that group unchecked. The record is preset to 1, so the file
  // must still show 1.
  for (const Case& c : {Case {0, 0, "0", "0"}, Case {1, 1, "1", "1"}, Case {-1, -1, "1", "1"}}) {
    SCOPED_TRACE(std::to_string(c.itemOption) + " " + std::to_string(c.backupOption));
    ::unlink(modGeneral::SetFilePath("New Item").c_str());
    // A new wizard for each case. The unlink above frees the name "New Item", so each pass writes
    // its own file.
    m_wizard = std::make_unique<frmWizard>(m_host);
    platform::Forms::Load(w());
    EXPECT_TRUE(w().optItemType[0]->isChecked());
    EXPECT_TRUE(w().optBackupType[0]->isChecked());
    // Set after Load, so only the selected options, not loading, decide what is written.
    editor::WizardItem().ItemType = 1;
    editor::WizardItem().BackupType = 1;
    for (auto* options : {&w().optItemType, &w().optBackupType}) {
      const int chosen = options == &w().optItemType ? c.itemOption : c.backupOption;
      // With chosen at -1, auto-exclusive is switched off: an auto-exclusive group will not let
      // its checked button be unchecked.
      for (size_t i = 0; i < options->size(); ++i) {
        (*options)[i]->setAutoExclusive(chosen >= 0);
        (*options)[i]->setChecked(static_cast<int>(i) == chosen);
      }
    }
    throughPage3();
    // Leaves pages 4, 5 and 6; the fourth click is Finish on page 7.
    for (int p = 4; p <= 7; ++p) w().cmdNext->click();
    ASSERT_TRUE(Messages().empty()) << Messages().front();
    const std::string text = testenv::ReadFile(modGeneral::SetFilePath("New Item"));
    EXPECT_NE(text.find(std::string("\r\nItemType=") + c.itemType + "\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("\r\nBackupType=") + c.backupType + "\r\n"), std::string::npos) << text;
  }
}

// Names from older systems hold bytes that are not UTF-8. The editor shows
// them readably and keeps their bytes: through the wizard, the properties
// window's OK and the run, the paths stay exactly the ones on disk.
TEST_F(Wizard, NamesThatAreNotUtf8KeepTheirBytesFromAddingToTheRun) {
  // Names made of bytes that are not valid UTF-8. The same bytes must appear in the written set
  // and in the delivered file.
  const std::string src = m_base + "/Br\xE9sil \x80\xFF";
  const std::string dest = m_base + "/Sauvegarde \xE0\xFE";
  for (const auto& d : {src, dest}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
  testenv::WriteFile(src + "/r\xE9sum\xE9.txt", "cv");
  w().cmdNext->click();
  addSource(src);
  ASSERT_EQ(w().sources->Count(), 1);
  EXPECT_EQ(w().sources->Text(1), src);
  const QTreeWidgetItem* node = w().sources->tvBackupList->topLevelItem(0);
  // The tree shows the name with replacement characters, while Text(1) above still returns the
  // exact bytes.
  EXPECT_TRUE(node->text(0).contains(QChar::ReplacementCharacter)) << "shown readably";
  EXPECT_FALSE(node->toolTip(0).isEmpty()) << "with a word about it";
  w().cmdNext->click();
  platform::msgbox_test::QueueMenuChoice("mnuLocalLanFolder");
  platform::msgbox_test::QueueModal([dest](QDialog& d) {
    auto& dialog = dynamic_cast<frmLanAdd&>(d);
    // The folder is queued inside the dialog callback, so it answers the dialog's browse button
    // rather than the add menu.
    platform::msgbox_test::QueueFolder(dest);
    dialog.tbSearchFolder->click();
    EXPECT_FALSE(dialog.txtFolderBackup->toolTip().isEmpty());
    dialog.cmdOK->click();
  });
  w().destinations->cmdAddNewDest_Click();
  ASSERT_EQ(w().destinations->Rows().size(), 1u);
  EXPECT_EQ(w().destinations->Rows()[0].field(0), dest);
  // The row opened again and accepted unchanged keeps its folder.
  w().destinations->lvDestinations->setCurrentItem(w().destinations->lvDestinations->topLevelItem(0));
  platform::msgbox_test::QueueModal([](QDialog& d) { dynamic_cast<frmLanAdd&>(d).cmdOK->click(); });
  w().destinations->cmdDestDetails_Click();
  EXPECT_EQ(w().destinations->Rows()[0].field(0), dest);
  // Leaves pages 3 to 6; the fifth click is Finish.
  for (int page = 3; page <= 7; ++page) w().cmdNext->click();
  ASSERT_TRUE(Messages().empty()) << Messages()[0];
  const std::string path = modGeneral::SetFilePath("New Item");
  const std::string written = testenv::ReadFile(path);
  // The source path is stored raw between CRLFs, with no re-encoding.
  EXPECT_NE(written.find("\r\n" + src + "\r\n"), std::string::npos) << written;
  EXPECT_NE(written.find("\r\nLocalFolder=" + dest + "\r\n"), std::string::npos) << written;

  // Reopened in the properties window and OK'd, nothing changes.
  LoadSet("New Item");
  {
    frmSettings props(m_host);
    platform::Forms::Load(props);
    props.show();
    props.cmdOK->click();
    EXPECT_TRUE(Messages().empty());
  }
  const std::string again = testenv::ReadFile(path);
  EXPECT_NE(again.find("\r\n" + src + "\r\n"), std::string::npos) << again;
  EXPECT_NE(again.find("\r\nLocalFolder=" + dest + "\r\n"), std::string::npos) << again;

  LoadSet("New Item");
  runtest::FakeShell shell;
  runtest::RecordingSink sink;
  {
    engine::BackupRun run(sink);
    shell.Listen(run.State());
    run.RunBackup(TestSet());
    EXPECT_TRUE(run.RunOK()) << run.StatusText();
  }
  const auto delivered = runtest::FilesBelow(dest);
  ASSERT_EQ(delivered.size(), 1u);
  // The delivered file keeps its non-UTF-8 name bytes.
  EXPECT_NE(delivered[0].find("r\xE9sum\xE9.txt"), std::string::npos) << delivered[0];
}

// Opened at 23:30, the wizard proposes tomorrow's first hour; finished after
// that hour has passed, the one-time start moves to where the scheduler
// reaches it.
TEST_F(Wizard, ALateOneTimeStartIsProposedAndSavedAhead) {
  // At 23:30 the next full hour is 00:00 on the next day, so the proposed start is 2026-12-10 at
  // 00:00.
  platform::SetNow({2026, 12, 9, 23, 30, 0});
  platform::Forms::Unload(w());
  platform::Forms::Load(w());
  EXPECT_EQ(w().options->dtDate->date(), QDate(2026, 12, 10));
  EXPECT_EQ(w().options->dtTime->time(), QTime(0, 0, 0));
  throughPage3();
  w().cmdNext->click();
  w().cmdNext->click();
  ASSERT_EQ(page(), 6);
  w().options->chkScheduler->setChecked(true);
  w().cmdNext->click();
  ASSERT_EQ(page(), 7);
  // The clock moves to 00:10 before Finish, so 2026-12-10 at 00:00 has passed. The saved start
  // moves one day ahead to 2026-12-11, keeping the time, with Repeat=0.
  platform::SetNow({2026, 12, 10, 0, 10, 0});
  w().cmdNext->click();
  EXPECT_TRUE(Messages().empty());
  const std::string text = testenv::ReadFile(modGeneral::SetFilePath("New Item"));
  EXPECT_NE(text.find("<SCHEDULER>\r\nStartDate=2026-12-11\r\nStartTime=00:00:00\r\nRepeat=0\r\n"), std::string::npos)
      << text;
}

// The add menus as a user meets them: the real popup, an item chosen with
// the keyboard. Each choice asks once.
TEST_F(Wizard, AnItemChosenOnTheRealAddMenuRunsOnce) {
  // Switches off the test dialog stubs so the real popup menu opens. singleShot(0) fires once the
  // popup's event loop runs; it turns the stubs back on and picks the first item with Down and
  // Return. The ASSERT returns only from the inner lambda.
  const auto chooseFirstItem = [] {
    platform::msgbox_test::Enable(false);
    QTimer::singleShot(0, [] {
      platform::msgbox_test::Enable(true);
      QWidget* popup = QApplication::activePopupWidget();
      ASSERT_NE(popup, nullptr);
      QTest::keyClick(popup, Qt::Key_Down);
      QTest::keyClick(popup, Qt::Key_Return);
    });
  };
  w().cmdNext->click();
  // Queued ahead of time; it answers the folder picker that the menu item opens.
  platform::msgbox_test::QueueFolder(m_src);
  chooseFirstItem();
  w().sources->cmdAdd_Click();
  // A count of exactly 1 shows the chosen item ran once.
  EXPECT_EQ(w().sources->Count(), 1);

  w().cmdNext->click();
  ASSERT_EQ(page(), 3);
  platform::msgbox_test::QueueModal([this](QDialog& d) {
    auto& dialog = dynamic_cast<frmLanAdd&>(d);
    dialog.txtFolderBackup->setText(QString::fromStdString(m_dest));
    dialog.cmdOK->click();
  });
  chooseFirstItem();
  w().destinations->cmdAddNewDest_Click();
  EXPECT_EQ(w().destinations->Rows().size(), 1u);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(Wizard, PagesKeepTheUserUntilTheyPass) {
  InstallSet("Taken", "x");
  const std::string invalidName = App().Languages.getMessages("MSG_INVALID_NAME");
  // Each of these names is refused with MSG_INVALID_NAME, and the wizard stays on page 1.
  for (const char* name : {".", "Taken", "", "   ", "a/b"}) {
    Answer();
    w().txtItemName->setText(name);
    w().cmdNext->click();
    EXPECT_EQ(page(), 1) << name;
  }
  w().txtItemName->setText("Docs");
  Answer();
  w().cmdNext->click();
  // Leaving page 2 with an empty source tree is refused.
  w().cmdNext->click();
  EXPECT_EQ(page(), 2) << "an empty tree";
  addSource(m_src);
  w().cmdNext->click();
  Answer();
  w().cmdNext->click();
  EXPECT_EQ(page(), 3) << "no destination";
  addFolderDestination(m_dest);
  w().cmdNext->click();
  w().cmdNext->click();
  ASSERT_EQ(page(), 5);
  w().options->cmbProtection->setCurrentIndex(1);
  w().options->txtBFPassword->setText("a");
  w().options->txtBFConfirmation->setText("b");
  Answer();
  w().cmdNext->click();
  EXPECT_EQ(page(), 5) << "passwords differ";
  // The messages appear in order: five name refusals, then one each for sources, destinations and
  // passwords.
  EXPECT_EQ(Messages(), (std::vector<std::string> {invalidName, invalidName, invalidName, invalidName, invalidName,
                                                   "Please specify the files to be processed.",
                                                   "Please add at least one destination.",
                                                   "Please type the same Blowfish password in both password boxes."}));
  // Every message box from the wizard carries the program's title and the exclamation style.
  for (const auto& r : platform::msgbox_test::Records())
    if (r.kind == "msgbox") {
      EXPECT_EQ(r.title, "Quillon 0.1");
      EXPECT_EQ(r.buttons, platform::vbExclamation);
    }

  // Four Back clicks lead from page 5 to page 1, where Back is disabled.
  w().cmdBack->click();
  w().cmdBack->click();
  w().cmdBack->click();
  w().cmdBack->click();
  EXPECT_EQ(page(), 1);
  EXPECT_EQ(w().windowTitle(), "New Backup Set Wizard - Step 1: Name Your Backup");
  EXPECT_FALSE(w().cmdBack->isEnabled());
}

// On every page Tab visits the inputs in the order they are laid out, with
// every option that shows more inputs turned on, and the step's title heads
// the page whole.
TEST_F(Wizard, TabFollowsTheLayoutAndTheTitleHeadsEachPage) {
  w().show();
  // On each page the tab order must match the layout, with at least three stops. The step title
  // must be visible, equal to the window title, and at least as tall as its wrapped text needs, so
  // no line is cut off.
  auto check = [&] {
    SCOPED_TRACE("page " + std::to_string(page()));
    EXPECT_EQ(TabOrderBreak(w()), "");
    EXPECT_GE(TabChain(w()).size(), 3u);
    EXPECT_TRUE(w().stepTitle->isVisible());
    EXPECT_EQ(w().stepTitle->text(), w().windowTitle());
    EXPECT_GE(w().stepTitle->height(), w().stepTitle->heightForWidth(w().stepTitle->width()));
  };
  check();
  w().cmdNext->click();
  addSource(m_src);
  check();
  w().cmdNext->click();
  addFolderDestination(m_dest);
  check();
  w().cmdNext->click();
  // Options that reveal more inputs are switched on before each check, so those inputs are in the
  // tab chain too.
  w().options->chkTimestamps->setChecked(true);
  check();
  w().cmdNext->click();
  w().options->optCompressionType[1]->setChecked(true);
  w().options->cmbProtection->setCurrentIndex(1);
  w().options->txtBFPassword->setText("pw");
  w().options->txtBFConfirmation->setText("pw");
  check();
  w().cmdNext->click();
  w().options->chkScheduler->setChecked(true);
  w().options->chkRepeat->setChecked(true);
  w().options->optRepeat[1]->setChecked(true);
  check();
  w().cmdNext->click();
  ASSERT_EQ(page(), 7);
  check();
}

// "Time Stamp Settings" starts enabled with its box unticked and follows
// the box from the user's first click; Back to the compression page puts
// the focus on the option chosen there.
TEST_F(Wizard, TimeStampButtonAndCompressionFocus) {
  // Shown so that focus is real for the focus check at the end.
  w().show();
  EXPECT_FALSE(w().options->chkTimestamps->isChecked());
  EXPECT_TRUE(w().options->cmdTimestampsSettings->isEnabled());
  throughPage3();
  w().options->chkTimestamps->setChecked(true);
  EXPECT_TRUE(w().options->cmdTimestampsSettings->isEnabled());
  // Unticking disables the button, although it started enabled while the box was unticked.
  w().options->chkTimestamps->setChecked(false);
  EXPECT_FALSE(w().options->cmdTimestampsSettings->isEnabled());
  w().cmdNext->click();
  ASSERT_EQ(page(), 5);
  w().options->optCompressionType[2]->setChecked(true);
  w().cmdNext->click();
  ASSERT_EQ(page(), 6);
  // Focus is moved to Next first, so the check proves that Back puts it on the chosen compression
  // option.
  w().cmdNext->setFocus();
  w().cmdBack->click();
  ASSERT_EQ(page(), 5);
  EXPECT_EQ(w().focusWidget(), w().options->optCompressionType[2]);
}

TEST_F(Wizard, ThirtyDestinationsRefuseEveryKindOfDestination) {
  w().txtItemName->setText("Docs");
  w().cmdNext->click();
  addSource(m_src);
  w().cmdNext->click();
  const size_t shown = platform::msgbox_test::Records().size();
  // Thirty identical folder rows fill the set to its limit.
  std::vector<editor::DestinationRow> rows(30, editor::FolderRow(m_dest));
  w().destinations->SetRows(rows);
  Answer();
  // The add button and each of the three menu actions bring up the limit message, four messages in
  // all.
  w().destinations->cmdAddNewDest->click();
  for (QAction* item :
       {w().destinations->mnuLocalLanFolder, w().destinations->mnuFTPLocation, w().destinations->mnuEmailAddress}) {
    Answer();
    item->trigger();
  }
  EXPECT_EQ(Messages(), std::vector<std::string>(4, "A set holds at most 30 destinations."));
  const auto& records = platform::msgbox_test::Records();
  // Everything recorded after the count taken before the attempts must be a message box.
  for (size_t i = shown; i < records.size(); ++i) EXPECT_EQ(records[i].kind, "msgbox") << "no menu and no dialog";
  EXPECT_EQ(w().destinations->Rows().size(), 30u);
}

TEST_F(Wizard, CancelWritesNothingAndAFailedWriteKeepsTheLastPage) {
  throughPage3();
  w().show();
  // Escape may be a stray key: the half-made set goes only once the user
  // agrees. The Cancel button closes at once and asks nothing.
  platform::msgbox_test::QueueAnswer(platform::vbNo);
  // Escape asks for confirmation first; the queued No keeps the wizard open.
  QTest::keyClick(&w(), Qt::Key_Escape);
  EXPECT_TRUE(w().isVisible());
  ASSERT_FALSE(platform::msgbox_test::Records().empty());
  EXPECT_EQ(platform::msgbox_test::Records().back().prompt, "Discard the new set?");
  const size_t asked = platform::msgbox_test::Records().size();
  // Cancel closes without a prompt, leaves the data folder empty and makes no host call.
  w().cmdCancel->click();
  EXPECT_FALSE(w().isVisible());
  EXPECT_EQ(platform::msgbox_test::Records().size(), asked);
  EXPECT_EQ(w().result(), QDialog::Rejected);
  EXPECT_TRUE(m_host.calls.empty());
  std::vector<platform::fileops::Entry> entries;
  platform::fileops::ListFolder(modGeneral::DataFolder(), entries);
  EXPECT_TRUE(entries.empty());

  // data/ is a regular file: Finish says so and stays on the last page.
  platform::msgbox_test::Reset();
  platform::msgbox_test::Enable(true);
  // Rebuilds the fixture inside the same test, giving fresh folders and a fresh wizard for the
  // second scenario.
  Wizard::TearDown();
  Wizard::SetUp();
  throughPage3();
  for (int i = 0; i < 3; ++i) w().cmdNext->click();
  ASSERT_EQ(page(), 7);
  platform::fileops::RemoveTree(modGeneral::DataFolder());
  // A regular file named data, where the data folder should be, makes the set file impossible to
  // write.
  testenv::WriteFile(platform::ProgramFolder() + "/data", "not a folder");
  Answer();
  w().cmdNext->click();
  // Removed right after the click, so teardown does not find the file there.
  platform::fileops::RemoveFile(platform::ProgramFolder() + "/data");
  EXPECT_EQ(page(), 7);
  ASSERT_EQ(Messages().size(), 1u);
  // rfind with position 0 tests only whether the message starts with this prefix.
  EXPECT_EQ(Messages()[0].rfind("The set \"New Item\" was not saved: the set file could not be written", 0), 0u)
      << Messages()[0];
  EXPECT_TRUE(m_host.calls.empty());
  EXPECT_NE(w().result(), QDialog::Accepted);
}

TEST_F(Wizard, DayTextClicksToggleAndBoxClicksAreNotUndone) {
  QTreeWidget* week = w().options->tvScheduleWeek;
  w().show();
  // Index 5 is page 6, the scheduling page.
  w().pages->setCurrentIndex(5);
  w().options->chkRepeat->setChecked(true);
  w().options->optRepeat[1]->setChecked(true);
  ASSERT_TRUE(week->isVisible());
  QTreeWidgetItem* monday = week->topLevelItem(0);
  const QRect text = week->visualItemRect(monday);
  // The click lands a quarter of the row's width right of its centre, on the day's text rather
  // than its check box.
  QTest::mouseClick(week->viewport(), Qt::LeftButton, {}, text.center() + QPoint(text.width() / 4, 0));
  EXPECT_EQ(monday->checkState(0), Qt::Checked) << "a click on the text ticks";
  QTest::mouseClick(week->viewport(), Qt::LeftButton, {}, text.center() + QPoint(text.width() / 4, 0));
  EXPECT_EQ(monday->checkState(0), Qt::Unchecked);
  // A click on the box toggles once.
  QStyleOptionViewItem option;
  option.rect = text;
  option.features |= QStyleOptionViewItem::HasCheckIndicator;
  // Asks the widget's style where the check indicator sits inside that row rectangle, so the click
  // hits the box itself.
  const QRect box = week->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, week);
  QTest::mouseClick(week->viewport(), Qt::LeftButton, {}, box.center());
  EXPECT_EQ(monday->checkState(0), Qt::Checked) << "the box's own tick stays";
}

// Back from the last page turns "Finish" into "Next >" and shows page 6;
// Next from page 6 offers "Finish" again, which then writes the set.
TEST_F(Wizard, BackFromTheLastPageTurnsFinishBackIntoNext) {
  EXPECT_EQ(w().cmdNext->text(), "Next");
  throughPage3();
  for (int i = 0; i < 3; ++i) w().cmdNext->click();
  ASSERT_EQ(page(), 7);
  const QString finish = QString::fromStdString(App().Languages.getMessages("MSG_FINISH"));
  EXPECT_EQ(w().cmdNext->text(), finish);

  struct Step {
    QPushButton* press;
    int page;
    QString next;
  };
  // Each step presses a button and then checks the page and the Next button's text. Going back
  // from page 7 shows "Next >" on page 6, and reaching page 7 again shows Finish.
  const Step steps[] = {
      {w().cmdBack, 6, "Next >"}, {w().cmdNext, 7, finish},   {w().cmdBack, 6, "Next >"},
      {w().cmdBack, 5, "Next >"}, {w().cmdNext, 6, "Next >"}, {w().cmdNext, 7, finish},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.press->text().toStdString() + " to page " + std::to_string(s.page));
    s.press->click();
    EXPECT_EQ(page(), s.page);
    EXPECT_EQ(w().cmdNext->text(), s.next);
    if (s.page == 6) {
      EXPECT_EQ(w().windowTitle(), "New Backup Set Wizard - Step 6: Scheduling");
    }
  }
  w().cmdNext->click();
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(w().result(), QDialog::Accepted);
  EXPECT_TRUE(testenv::Exists(modGeneral::SetFilePath("New Item")));
}
