#include <QTimeEdit>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <functional>

#include "editor/EditorValues.h"
#include "editor/OptionsPages.h"
#include "editor/SourcesPage.h"
#include "editor/frmSettings.h"
#include "editor/frmTimeStampSettings.h"
#include "editor_support.h"
#include "platform/TextUtil.h"

using namespace editortest;

namespace {

const std::string kFixtures = QUILLON_FIXTURES;

std::string stored(const std::string& name) {
  return platform::ReplaceAll(testenv::ReadFile(kFixtures + "/stored.sbd"), "ItemName=Stored", "ItemName=" + name);
}

std::string sums() {
  std::string out;
  testenv::Run("cd " + testenv::Quote(modGeneral::DataFolder()) + " && sha256sum * 2>/dev/null", &out);
  return out;
}

class Properties : public EditorWindowTest {
 protected:
  std::unique_ptr<frmSettings> open() {
    auto w = std::make_unique<frmSettings>(m_host);
    platform::Forms::Load(*w);
    w->show();
    return w;
  }
};

}  // namespace

TEST_F(Properties, OkRewritesTheFilledSetAndKeepsItsRecords) {
  InstallSet("A", stored("A"));
  LoadSet("A");
  auto w = open();
  EXPECT_EQ(w->FilledName(), "A");
  EXPECT_EQ(w->sources->Count(), 2);
  w->options->optRepeat[0]->setChecked(true);
  w->cmdOK->click();
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(m_host.calls, (std::vector<std::string> {"Modified True", "reloadSelecting A"}));
  EXPECT_FALSE(platform::Forms::IsLoaded(*w));
  const std::string now = testenv::ReadFile(modGeneral::SetFilePath("A"));
  std::string expected =
      platform::ReplaceAll(testenv::ReadFile(kFixtures + "/stored-applied.sbd"), "ItemName=Stored", "ItemName=A");
  expected = platform::ReplaceAll(expected, "SAccurancy=1\r\nPeriod=mon,fri", "SAccurancy=0\r\nPeriod=");
  EXPECT_EQ(now, expected);
  EXPECT_EQ(testenv::ReadFile(modGeneral::SetFilePath("A") + ".bak"), stored("A"));
}

// Apply saves what the window shows as OK does, and the window stays open
// with its entries; a Cancel after it asks only about later changes.
TEST_F(Properties, ApplySavesAndKeepsTheWindowOpen) {
  InstallSet("A", stored("A"));
  LoadSet("A");
  auto w = open();
  EXPECT_FALSE(w->cmdApply->isVisible()) << "hidden, as designed: only OK applies from the window";
  w->options->optRepeat[0]->setChecked(true);
  EXPECT_TRUE(w->cmdApply_Click());
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(m_host.calls, (std::vector<std::string> {"Modified True", "reloadSelecting A"}));
  EXPECT_TRUE(platform::Forms::IsLoaded(*w));
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->options->optRepeat[0]->isChecked());
  std::string expected =
      platform::ReplaceAll(testenv::ReadFile(kFixtures + "/stored-applied.sbd"), "ItemName=Stored", "ItemName=A");
  expected = platform::ReplaceAll(expected, "SAccurancy=1\r\nPeriod=mon,fri", "SAccurancy=0\r\nPeriod=");
  EXPECT_EQ(testenv::ReadFile(modGeneral::SetFilePath("A")), expected);

  // Nothing changed since: Cancel closes without a question.
  w->cmdCancel->click();
  EXPECT_TRUE(Messages().empty());
  EXPECT_FALSE(platform::Forms::IsLoaded(*w));
  EXPECT_EQ(testenv::ReadFile(modGeneral::SetFilePath("A")), expected);
}

// The wizard's first page is there, hidden: the name box (the window never
// renames a set), the item type and the full/incremental options, filled
// from the loaded record, whose Incremental switch is never read back; OK
// keeps the stored backup type whatever they show.
TEST_F(Properties, TheHiddenFirstPageIsNeverShown) {
  std::string text = platform::ReplaceAll(stored("A"), "BackupType=0\r\n", "BackupType=1\r\n");
  text = platform::ReplaceAll(text, "Incremental=False\r\n", "Incremental=True\r\n");
  InstallSet("A", text);
  LoadSet("A");
  auto w = open();
  EXPECT_FALSE(w->pctStep1->isVisible());
  EXPECT_EQ(w->txtItemName->text(), "New Item");
  EXPECT_TRUE(w->optItemType[0]->isChecked());
  EXPECT_TRUE(w->optBackupType[0]->isChecked());
  w->optBackupType_Click(1);
  EXPECT_TRUE(w->optBackupType[0]->isChecked()) << "the handler does nothing";
  w->cmdOK->click();
  EXPECT_TRUE(Messages().empty());
  EXPECT_FALSE(platform::Forms::IsLoaded(*w));
  const std::string now = testenv::ReadFile(modGeneral::SetFilePath("A"));
  EXPECT_NE(now.find("\r\nBackupType=1\r\n"), std::string::npos) << now;
}

// The backup type has no control here: OK keeps its stored values.
// On every tab Tab visits the inputs in the order they are laid out, with
// every option that shows more inputs turned on.
TEST_F(Properties, TabFollowsTheLayoutOnEveryTab) {
  InstallSet("Stored", stored("Stored"));
  LoadSet("Stored");
  auto w = open();
  w->options->chkTimestamps->setChecked(true);
  w->options->optCompressionType[1]->setChecked(true);
  w->options->cmbProtection->setCurrentIndex(1);
  w->options->txtBFPassword->setText("pw");
  w->options->txtBFConfirmation->setText("pw");
  w->options->chkScheduler->setChecked(true);
  w->options->chkRepeat->setChecked(true);
  for (int tab = 0; tab < w->TSMenu->count(); ++tab) {
    SCOPED_TRACE("tab " + std::to_string(tab + 1));
    w->TSMenu->setCurrentIndex(tab);
    QCoreApplication::processEvents();
    ASSERT_EQ(w->TSMenu->currentIndex(), tab);
    EXPECT_EQ(TabOrderBreak(*w), "");
    EXPECT_GE(TabChain(*w).size(), 4u);
  }
  platform::msgbox_test::QueueAnswer(platform::vbYes);
  w->close();
}

TEST_F(Properties, OkKeepsTheStoredBackupType) {
  std::string text = platform::ReplaceAll(stored("A"), "BackupType=0\r\n", "BackupType=1\r\n");
  text = platform::ReplaceAll(text, "Incremental=False\r\n", "Incremental=True\r\n");
  InstallSet("A", text);
  LoadSet("A");
  auto w = open();
  w->cmdOK->click();
  EXPECT_TRUE(Messages().empty());
  const std::string now = testenv::ReadFile(modGeneral::SetFilePath("A"));
  EXPECT_NE(now.find("\r\nBackupType=1\r\n"), std::string::npos) << now;
  EXPECT_NE(now.find("\r\nIncremental=True\r\n"), std::string::npos) << now;
}

// A set without time stamps or a schedule opens as the wizard starts: the
// settings button on (the box's rule runs only when a value changes it),
// the next full hour proposed; from the first click the button follows the
// box.
TEST_F(Properties, OptionsStartAsInTheWizard) {
  std::string text = platform::ReplaceAll(stored("A"), "UseTimeStamp=-1\r\n", "UseTimeStamp=0\r\n");
  text = platform::ReplaceAll(text, "Scheduler=-1\r\n", "Scheduler=0\r\n");
  InstallSet("A", text);
  LoadSet("A");
  auto w = open();
  EXPECT_FALSE(w->options->chkTimestamps->isChecked());
  EXPECT_TRUE(w->options->cmdTimestampsSettings->isEnabled());
  EXPECT_EQ(w->options->dtTime->time(), QTime(11, 0, 0));
  w->options->chkTimestamps->setChecked(true);
  EXPECT_TRUE(w->options->cmdTimestampsSettings->isEnabled());
  w->options->chkTimestamps->setChecked(false);
  EXPECT_FALSE(w->options->cmdTimestampsSettings->isEnabled());
  // Back as stored: Cancel has nothing to ask.
  w->cmdCancel->click();
}

// Cancel, Escape and the close box ask before changes go, and only when
// something changed; No keeps the window and its entries, and nothing is
// written either way.
TEST_F(Properties, LeavingAChangedSetAsksFirst) {
  InstallSet("A", stored("A"));
  LoadSet("A");
  const std::function<void(frmSettings&)> leave[] = {
      [](frmSettings& w) { w.cmdCancel->click(); },
      [](frmSettings& w) { QTest::keyClick(&w, Qt::Key_Escape); },
      [](frmSettings& w) { w.close(); },
  };
  for (const auto& how : leave) {
    auto w = open();
    how(*w);
    EXPECT_FALSE(w->isVisible()) << "unchanged: closes without a question";
    EXPECT_TRUE(platform::msgbox_test::Records().empty());

    w = open();
    w->options->optRepeat[0]->setChecked(true);
    platform::msgbox_test::QueueAnswer(platform::vbNo);
    how(*w);
    ASSERT_EQ(platform::msgbox_test::Records().size(), 1u);
    EXPECT_EQ(platform::msgbox_test::Records()[0].prompt, "Discard the changes to this set?");
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->options->optRepeat[0]->isChecked());
    platform::msgbox_test::QueueAnswer(platform::vbYes);
    how(*w);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(testenv::ReadFile(modGeneral::SetFilePath("A")), stored("A"));
    platform::msgbox_test::Reset();
    platform::msgbox_test::Enable(true);
  }
}

// A one-time start that has passed is stored as it was when the user left
// the schedule alone, and moved ahead when they set it in the past.
TEST_F(Properties, APastOneTimeStartMovesAheadOnlyWhenTheUserSetsIt) {
  InstallSet("A", platform::ReplaceAll(stored("A"), "Repeat=-1\r\n", "Repeat=0\r\n"));
  LoadSet("A");
  auto w = open();
  w->cmdOK->click();
  EXPECT_TRUE(Messages().empty());
  std::string now = testenv::ReadFile(modGeneral::SetFilePath("A"));
  EXPECT_NE(now.find("\r\nStartDate=2026-11-02\r\nStartTime=06:30:00\r\n"), std::string::npos) << now;

  LoadSet("A");
  w = open();
  w->options->dtTime->setTime(QTime(9, 15, 0));
  w->cmdOK->click();
  EXPECT_TRUE(Messages().empty());
  now = testenv::ReadFile(modGeneral::SetFilePath("A"));
  EXPECT_NE(now.find("\r\nStartDate=2026-12-10\r\nStartTime=09:15:00\r\n"), std::string::npos) << now;
}

// Keeping the last 0 versions would keep none: refused, in the time-stamp
// dialog and at OK for a set that stored it, and nothing is written.
TEST_F(Properties, KeepingNoVersionIsRefusedAndNothingIsSaved) {
  const std::string text = platform::ReplaceAll(stored("A"), "KeepVersions=4\r\n", "KeepVersions=0\r\n");
  InstallSet("A", text);
  LoadSet("A");
  auto w = open();
  Answer();
  w->cmdOK->click();
  EXPECT_EQ(Messages(), std::vector<std::string> {editor::KeepRuleMessage()});
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(testenv::ReadFile(modGeneral::SetFilePath("A")), text);
  EXPECT_TRUE(m_host.calls.empty());

  Answer();
  platform::msgbox_test::QueueModal([](QDialog& d) {
    auto& dialog = dynamic_cast<frmTimeStampSettings&>(d);
    EXPECT_TRUE(dialog.optRemoveVersions[1]->isChecked());
    EXPECT_EQ(dialog.txtVersions->value(), 0);
    dialog.cmdOK->click();
    EXPECT_EQ(dialog.result(), 0) << "the dialog stays open";
    dialog.txtVersions->setValue(2);
    dialog.cmdOK->click();
  });
  w->options->cmdTimestampsSettings->click();
  EXPECT_EQ(Messages(), std::vector<std::string>(2, editor::KeepRuleMessage()));
  w->cmdOK->click();
  EXPECT_EQ(Messages().size(), 2u);
  EXPECT_NE(testenv::ReadFile(modGeneral::SetFilePath("A")).find("\r\nKeepVersions=2\r\n"), std::string::npos);
}

TEST_F(Properties, OkAfterTheMainWindowLoadedAnotherSetWritesNothing) {
  InstallSet("A", stored("A"));
  InstallSet("B", stored("B"));
  LoadSet("A");
  auto w = open();
  LoadSet("B");
  const std::string before = sums();
  Answer();
  w->cmdOK->click();
  EXPECT_EQ(Messages(), std::vector<std::string> {
                            "The main window has loaded B since this window was opened for A. Nothing was saved."});
  EXPECT_EQ(sums(), before);
  EXPECT_TRUE(m_host.calls.empty());
  EXPECT_TRUE(platform::Forms::IsLoaded(*w)) << "the window stays with its edits";
}

TEST_F(Properties, EachSetShowsItsOwnTimeStampSettings) {
  InstallSet("X", stored("X"));
  std::string y = stored("Y");
  y = platform::ReplaceAll(y, "UseTimeStamp=-1", "UseTimeStamp=0");
  y = platform::ReplaceAll(
      y, "Accurancy=1\r\nTimeStampFormat=dd mmmm yyyy\r\nFormatIndex=2\r\nDeleteBackups=1\r\nKeepVersions=4",
      "Accurancy=2\r\nTimeStampFormat=-yyyy_mm_dd-#-hh-\r\nFormatIndex=0\r\nDeleteBackups=1\r\nKeepVersions=9");
  InstallSet("Y", y);
  LoadSet("X");
  auto x = open();
  EXPECT_EQ(x->Labels().lblTSFormat, "dd mmmm yyyy");
  x->cmdCancel->click();
  LoadSet("Y");
  auto w = open();
  EXPECT_FALSE(w->options->chkTimestamps->isChecked());
  EXPECT_EQ(w->Labels().lblTSAccurancy, "2");
  EXPECT_EQ(w->Labels().lblTSFormat, "-yyyy_mm_dd-#-hh-");
  EXPECT_EQ(w->Labels().lblTSFormatIndex, "0");
  EXPECT_EQ(w->Labels().lblTSDelete, "1");
  EXPECT_EQ(w->Labels().lblTSDeleteParam0, "9");

  // The dialog starts from these labels, and its OK writes them back as they were.
  platform::msgbox_test::QueueModal([](QDialog& d) {
    auto& dialog = dynamic_cast<frmTimeStampSettings&>(d);
    EXPECT_EQ(dialog.cmbAccurancy->currentIndex(), 2);
    EXPECT_EQ(dialog.txtVersions->value(), 9);
    EXPECT_TRUE(dialog.txtVersions->isEnabled());
    dialog.cmdOK->click();
  });
  const editor::TimeStampLabels before = w->Labels();
  EXPECT_TRUE(w->options->cmdTimestampsSettings->isEnabled());
  w->options->cmdTimestampsSettings->click();
  EXPECT_EQ(w->Labels(), before);
}

TEST_F(Properties, LeavingAnEmptySourceTabIsRefusedByClickAndByKey) {
  InstallSet("A", stored("A"));
  LoadSet("A");
  auto w = open();
  while (w->sources->Count() > 0) {
    w->sources->tvBackupList->setCurrentItem(w->sources->tvBackupList->topLevelItem(0));
    w->sources->cmdRemove->click();
  }
  EXPECT_FALSE(w->sources->cmdRemove->isEnabled());
  Answer();
  QTabBar* bar = w->TSMenu->tabBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
  EXPECT_EQ(w->TSMenu->currentIndex(), 0);
  Answer();
  bar->setFocus();
  QTest::keyClick(bar, Qt::Key_Right);
  EXPECT_EQ(w->TSMenu->currentIndex(), 0);
  EXPECT_EQ(Messages(), std::vector<std::string>(2, "Please specify the files to be processed."));
}

TEST_F(Properties, AFreshTimeStampDialogWritesTheFirstValuesBack) {
  editortest::RecordingHost host;
  struct Owner : editor::TimeStampLabelsOwner {
    editor::TimeStampLabels labels;
    editor::TimeStampLabels& Labels() override { return labels; }
  } owner;
  frmTimeStampSettings dialog(owner);
  platform::Forms::Load(dialog);
  EXPECT_EQ(dialog.cmbAccurancy->currentIndex(), 3);
  EXPECT_EQ(dialog.cmbTimestampFormat->currentIndex(), 3);
  EXPECT_FALSE(dialog.txtVersions->isEnabled());
  EXPECT_EQ(dialog.txtVersions->maximum(), 32767);
  owner.labels.lblTSFormat = "changed";
  dialog.cmdOK->click();
  EXPECT_EQ(owner.labels, editor::TimeStampLabels {});
}

// What the user adds enters through the overlap rule; what the set stores is
// listed as it stands, so OK never drops a stored line unseen.
TEST_F(Properties, SourcesEnterThroughTheOverlapRuleFromEveryWay) {
  std::string text = stored("A");
  text = platform::ReplaceAll(text, "/data/b\t46357.4\t2048", "/data/a/sub\t46357.4\t2048\r\n\r\n/data/c");
  InstallSet("A", text);
  LoadSet("A");
  auto w = open();
  EXPECT_TRUE(Messages().empty()) << "the stored /data/a/sub lies inside /data/a and stays";
  ASSERT_EQ(w->sources->Count(), 3);
  EXPECT_EQ(w->sources->Text(1), "/data/a");
  EXPECT_EQ(w->sources->Text(2), "/data/a/sub");
  EXPECT_EQ(w->sources->Text(3), "/data/c");

  // Three files picked, the second inside a listed folder: one message, two nodes.
  platform::msgbox_test::QueueMenuChoice("mnuFiles");
  platform::msgbox_test::QueueFiles(std::vector<std::string> {"/srv/x.txt", "/data/c/y.txt", "/srv/z.txt"});
  Answer();
  w->sources->cmdAdd->click();
  // Dropped paths go the same way.
  Answer();
  w->sources->tvBackupList_OLEDragDrop({"/srv", "/opt/w"});
  std::vector<std::string> texts;
  for (int i = 1; i <= w->sources->Count(); ++i) texts.push_back(w->sources->Text(i));
  EXPECT_EQ(texts,
            (std::vector<std::string> {"/data/a", "/data/a/sub", "/data/c", "/srv/x.txt", "/srv/z.txt", "/opt/w"}));
  EXPECT_EQ(Messages().size(), 2u);

  // An unticked node stays listed but is not saved.
  w->sources->tvBackupList->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
  w->cmdOK->click();
  const auto parsed = modGeneral::ParseSetText("A", modGeneral::ReadSetText("A"));
  ASSERT_TRUE(parsed.ok);
  std::vector<std::string> files;
  for (const auto& f : parsed.set.files)
    if (!f.empty()) files.push_back(f);
  EXPECT_EQ(files, (std::vector<std::string> {"/data/a\t46357.4\t1024", "/data/a/sub\t46357.4\t2048", "/srv/x.txt",
                                              "/srv/z.txt", "/opt/w"}));
}

TEST_F(Properties, AScheduleChangeToAWizardSetChangesOnlyScheduleLines) {
  std::string text = testenv::ReadFile(kFixtures + "/wizard-new.sbd");
  text = platform::ReplaceAll(platform::ReplaceAll(text, "@SRC@", "/data"), "@DEST@", "/mnt/backup");
  InstallSet("New Item", text);
  LoadSet("New Item");
  auto w = open();
  w->options->optRepeat[2]->setChecked(true);
  w->options->tvScheduleMonth->topLevelItem(14)->setCheckState(0, Qt::Checked);
  w->cmdOK->click();
  const std::string path = modGeneral::SetFilePath("New Item");
  EXPECT_EQ(testenv::ReadFile(path + ".bak"), text);
  EXPECT_EQ(testenv::ReadFile(path),
            platform::ReplaceAll(text, "SAccurancy=1\r\nPeriod=mon,fri", "SAccurancy=2\r\nPeriod=15"));
  EXPECT_EQ(Mode(path), 0600);
}

TEST_F(Properties, StoredValuesOutsideTheLimitsAreNamedOnceAndShowDesignValues) {
  std::string text = stored("A");
  text = platform::ReplaceAll(text, "RotationType=2", "RotationType=3");
  text = platform::ReplaceAll(text, "Compression=1", "Compression=5");
  text = platform::ReplaceAll(text, "StartDate=2026-11-02", "StartDate=someday");
  InstallSet("A", text);
  LoadSet("A");
  Answer();
  auto w = open();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_NE(Messages()[0].find("RotationType, Compression, StartDate."), std::string::npos) << Messages()[0];
  w->hide();
  w->show();
  EXPECT_EQ(Messages().size(), 1u) << "named once";
  const editor::EditorValues v = w->Values();
  EXPECT_EQ(v.rotation, 0);
  EXPECT_EQ(v.compression, 0);
  EXPECT_EQ(editor::StartDateText(v.schedule), "2026-12-09");
}
