// Start-up: the splash window's 75 ticks, the main window's load step and
// how each kind of start ends.
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <QFontMetrics>
#include <QHeaderView>
#include <QTreeWidget>

#include "foundation/Paths.h"
#include "foundation/modLanguages.h"
#include "mail/MailDispatcher.h"
#include "mail/mail_support.h"
#include "shell/frmAbout.h"
#include "common/patience.h"
#include "platform/FileOps.h"
#include "platform/ProgramFolder.h"
#include "platform/TextUtil.h"
#include "shell/Program.h"
#include "window_support.h"

using namespace shelltest;

namespace {

class StartUp : public WindowTest {
 protected:
  // A case of a table starts as a fresh start would: no windows, no lock
  // held, no boxes recorded (the next ones answered from the queue), not
  // ended, with one set.
  void StartAgain() {
    platform::Forms::Reset();
    m_splash.reset();
    m_main.reset();
    platform::ReleaseInstanceLock();
    platform::msgbox_test::Reset();
    platform::msgbox_test::Enable(true);
    m_end.reset();
    m_ended.reset();
    UseSets({"Documents"});
  }
};

TEST_F(StartUp, TheSeventyFifthTickLoadsAndShowsTheMainWindow) {
  UseSets({"Documents"});
  App().LoggingEnabled = false;
  SaveSetting("chkLog", "1");
  Start("", 74);
  EXPECT_EQ(m_splash->intTemp, 148);
  EXPECT_FALSE(platform::Forms::IsLoaded(*m_main));
  EXPECT_TRUE(m_splash->isVisible());
  m_splash->Timer2_Timer();
  EXPECT_TRUE(platform::Forms::IsLoaded(*m_main));
  EXPECT_TRUE(m_main->isVisible());
  EXPECT_FALSE(m_splash->isVisible());
  EXPECT_FALSE(m_splash->Timer2.isActive());
  EXPECT_EQ(m_main->windowTitle().toStdString(), "Quillon 0.1");
  EXPECT_EQ(ProgramStart().ProgramTitle, "Quillon 0.1");
  EXPECT_EQ(Sets().CurrentItem.ItemName, "Documents");
  EXPECT_FALSE(m_ended);

  const std::vector<std::string> expected {
      std::string(59, '-'),   "Loading Quillon 0.1",        "Checking the service setting...",
      "Service mode is off.", "QuillonStarted successfull",
  };
  EXPECT_EQ(LogLines(), expected);
  struct stat st {};
  ASSERT_EQ(::stat((platform::ProgramFolder() + "/tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(StartUp, AStartRemovesTheFolderAKilledRunLeft) {
  UseSets({"Documents"});
  const std::string tmp = platform::ProgramFolder() + "/tmp";
  ::mkdir(tmp.c_str(), 0700);
  const std::string left = tmp + "/run-Zz9Zz9";
  ::mkdir(left.c_str(), 0700);
  testenv::WriteFile(left + "/Documents.zip", "a plain copy of an enciphered archive");
  Start("");
  EXPECT_TRUE(platform::Forms::IsLoaded(*m_main));
  EXPECT_FALSE(testenv::Exists(left));
  EXPECT_NE(StatusLog().find("Removed the working folder of an interrupted run: " + left), std::string::npos);
}

struct ModeCase {
  const char* name;
  const char* commandLine;
  bool trayUp;
  bool serviceSetting;
  bool visible;
  bool minimised;
  bool splashShown;
};

const ModeCase kModes[] = {
    {"ordinary", "", false, false, true, false, true},
    {"silent with a tray icon", "/silent", true, false, false, false, false},
    {"silent without a tray icon", "/silent", false, false, true, true, false},
    {"silent in other case", "/Silent", false, false, true, false, true},
    {"silent with a blank", "/silent ", false, false, true, false, true},
    {"service", "/s", false, true, false, false, false},
    {"s without the service setting", "/s", false, false, true, false, false},
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class StartModes : public WindowTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(StartModes, EndState) {
  const ModeCase& c = GetParam();
  UseSets({"Documents"});
  platform::tray_test::Script(c.trayUp);
  SetServiceSetting(c.serviceSetting);
  Start(c.commandLine, 0);
  const bool splashShown = m_splash->isVisible();
  for (int i = 0; i < 75; ++i) m_splash->Timer2_Timer();
  QCoreApplication::processEvents();
  EXPECT_EQ(splashShown, c.splashShown);
  EXPECT_EQ(m_main->isVisible(), c.visible);
  EXPECT_EQ(m_main->isMinimized(), c.minimised);
  EXPECT_EQ(platform::ServiceMode, c.serviceSetting);
  EXPECT_TRUE(platform::msgbox_test::Records().empty());
  EXPECT_FALSE(m_ended);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartModes, testing::ValuesIn(kModes), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

// The service decision asks the platform test first: where it answers no,
// the service button stays hidden and the start-at-login one shows.
TEST_F(StartUp, ThePlatformTestDecidesWhetherTheServiceIsOffered) {
  modWindowsVersion::PlatformId() = [] { return 1; };
  struct Restore {
    ~Restore() {
      modWindowsVersion::PlatformId() = [] { return 2; };
    }
  } restore;
  LoadMain();
  EXPECT_FALSE(m_main->ToolButton("service")->isVisible());
  EXPECT_TRUE(m_main->ToolButton("start")->isVisible());
  EXPECT_FALSE(platform::ServiceMode);
}

TEST_F(StartUp, AServiceStartAsksNothingAndOpensNothing) {
  platform::fileops::RemoveFile(platform::RegStore::UserSettingsHivePath());
  SetServiceSetting(true);
  Start("/s");
  EXPECT_TRUE(platform::ServiceMode);
  EXPECT_EQ(shell::LaterWindows().languageChooser, 0);
  EXPECT_EQ(shell::LaterWindows().helpLauncher, 0);
  EXPECT_EQ(User("showHelp", "unset"), "unset");
  EXPECT_FALSE(m_main->ToolButton("start")->isVisible());
  EXPECT_TRUE(m_main->ToolButton("service")->isChecked());
}

// A desktop start while service mode is on says so, whichever copy holds
// the lock, and offers the way back: Yes stops the service, switches service
// mode off and opens the window; No ends the start. The user's column widths
// stay whatever the answer.
TEST_F(StartUp, ADesktopStartInServiceModeAsksAndOffersTheWayBack) {
  struct Case {
    const char* name;
    const char* line;
    int answer;
    bool stopWorks;
    bool opens;
    const char* secondBox;  // the start of a second box, or ""
  };
  const Case cases[] = {
      {"No keeps the service", "", platform::vbNo, true, false, ""},
      {"No at a login start", "/silent", platform::vbNo, true, false, ""},
      {"Yes opens the window", "", platform::vbYes, true, true, ""},
      {"Yes with another letter case", "/S", platform::vbYes, true, true, ""},
      {"Yes while the service cannot be stopped", "", platform::vbYes, false, false,
       "Service mode is off, but the service still runs (Failed to connect to bus). "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartAgain();
    SaveUser("BackupSetColumn1", "3000");
    std::string out, err;
    ASSERT_EQ(shell::InstallService("/opt/Quillon/quillon", out, err), 0) << err;
    // The running service holds the program folder's lock.
    const std::string lockPath = platform::ProgramFolder() + "/quillon.lock";
    int serviceLock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(serviceLock, 0);
    ASSERT_EQ(::flock(serviceLock, LOCK_EX | LOCK_NB), 0);
    shell::AskServiceUnit() = [] { return shell::ServiceUnitState {"active", "enabled", ""}; };
    int stops = 0;
    shell::StopServiceUnit() = [&](std::string& reason) {
      ++stops;
      if (!c.stopWorks) {
        reason = "Failed to connect to bus";
        return false;
      }
      ::close(serviceLock);
      serviceLock = -1;
      return true;
    };
    platform::msgbox_test::QueueAnswer(c.answer);
    if (*c.secondBox) platform::msgbox_test::QueueAnswer(platform::vbOK);
    Start(c.line);
    QCoreApplication::processEvents();

    const auto& boxes = platform::msgbox_test::Records();
    ASSERT_EQ(boxes.size(), *c.secondBox ? 2u : 1u);
    EXPECT_EQ(boxes[0].prompt.rfind("You are running Quillon as a service, so this start opens no window. ", 0), 0u)
        << boxes[0].prompt;
    EXPECT_NE(boxes[0].prompt.find("\"systemctl --user stop Quillon-lite.service\""), std::string::npos);
    if (*c.secondBox) {
      EXPECT_EQ(boxes[1].prompt.rfind(c.secondBox, 0), 0u) << boxes[1].prompt;
      EXPECT_NE(boxes[1].prompt.find("\"systemctl --user stop Quillon-lite.service\""), std::string::npos);
    }
    EXPECT_EQ(stops, c.answer == platform::vbYes ? 1 : 0);
    EXPECT_FALSE(platform::ServiceMode);
    if (c.opens || !*c.secondBox) {
      EXPECT_EQ(m_main->isVisible(), c.opens);
    }
    EXPECT_EQ(shell::ServiceModeInstalled(), c.answer != platform::vbYes);
    EXPECT_EQ(testenv::Exists(shell::ServiceUnitPath()), c.answer != platform::vbYes);
    if (c.opens) {
      EXPECT_FALSE(m_end || m_ended);
      EXPECT_FALSE(m_main->ToolButton("service")->isChecked());
      EXPECT_EQ(m_main->lstBackupSet->columnWidth(0), 200);
    } else if (*c.secondBox) {
      EXPECT_EQ(m_ended, 0) << "ended before the event loop, the lock being held";
    } else {
      EXPECT_EQ(m_end, 0);
      EXPECT_EQ(User("BackupSetColumn1", ""), "3000");
    }
    if (serviceLock >= 0) ::close(serviceLock);
    shell::RemoveService(out, err);
  }
  shell::StopServiceUnit() = [](std::string&) { return false; };
}

// Service mode on while systemd runs no service: the start says so, with
// the way to start it, and offers the window instead (service mode then
// off); No ends the start. No copy holds the lock, so Yes opens the window.
TEST_F(StartUp, ServiceModeWithNoServiceRunningSaysSoAndHowToStartIt) {
  struct Case {
    const char* name;
    shell::ServiceUnitState unit;
    int answer;
    const char* said;  // what the box quotes of systemd
    bool journal;      // the box points to the journal
  };
  const Case cases[] = {
      {"inactive, No", {"inactive", "disabled", ""}, platform::vbNo, "(systemd says \"inactive\")", false},
      {"failed, Yes", {"failed", "enabled", ""}, platform::vbYes, "(systemd says \"failed\")", true},
      {"no service manager, No",
       {"", "", "Failed to connect to bus"},
       platform::vbNo,
       "(the service manager could not be asked (Failed to connect to bus))",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartAgain();
    std::string out, err;
    ASSERT_EQ(shell::InstallService("/opt/Quillon/quillon", out, err), 0) << err;
    int asked = 0;
    shell::AskServiceUnit() = [&] {
      ++asked;
      return c.unit;
    };
    platform::msgbox_test::QueueAnswer(c.answer);
    Start("/silent");
    QCoreApplication::processEvents();

    const auto& boxes = platform::msgbox_test::Records();
    ASSERT_EQ(boxes.size(), 1u);
    const std::string& text = boxes[0].prompt;
    EXPECT_EQ(text.rfind("Service mode is on but the service is not running " + std::string(c.said), 0), 0u) << text;
    EXPECT_NE(text.find("\"systemctl --user enable --now Quillon-lite.service\""), std::string::npos) << text;
    EXPECT_EQ(text.find("journalctl --user -u Quillon-lite.service") != std::string::npos, c.journal) << text;
    EXPECT_EQ(text.find("You are running"), std::string::npos) << "no running service is claimed";
    EXPECT_GE(asked, 1);
    EXPECT_FALSE(platform::ServiceMode);
    if (c.answer == platform::vbYes) {
      EXPECT_FALSE(m_end || m_ended);
      EXPECT_FALSE(shell::ServiceModeInstalled());
      EXPECT_TRUE(platform::Forms::IsLoaded(*m_main));
    } else {
      EXPECT_EQ(m_end, 0);
      EXPECT_TRUE(shell::ServiceModeInstalled()) << "No leaves service mode as it was";
    }
    shell::RemoveService(out, err);
  }
  shell::AskServiceUnit() = [] { return shell::ServiceUnitState {"", "", "no service manager in tests"}; };
}

TEST_F(StartUp, AFailingLoadStepInServiceModeWritesOneEventLine) {
  SetServiceSetting(true);
  platform::fileops::RemoveTree(platform::ProgramFolder() + "/tmp");
  platform::fileops::InjectFault("mkdir", platform::ProgramFolder() + "/tmp", EIO);
  Start("/s");
  ASSERT_EQ(m_events.size(), 1u);
  EXPECT_EQ(m_events[0].rfind("<3>[75] ", 0), 0u) << m_events[0];
  EXPECT_TRUE(platform::msgbox_test::Records().empty());
}

// A program folder the lock file cannot be made in is not taken for a
// second copy: it is said, and the start ends with 1.
TEST_F(StartUp, AnUnusableProgramFolderIsReported) {
  platform::fileops::RemoveFile(platform::ProgramFolder() + "/quillon.lock");
  ASSERT_EQ(platform::fileops::MakeFolder(platform::ProgramFolder() + "/quillon.lock", 0700), 0);
  platform::msgbox_test::QueueAnswer(platform::vbOK);
  Start("");
  platform::fileops::RemoveTree(platform::ProgramFolder() + "/quillon.lock");
  EXPECT_EQ(m_ended, 1);
  ASSERT_EQ(platform::msgbox_test::Records().size(), 1u);
  EXPECT_EQ(platform::msgbox_test::Records()[0].prompt.rfind(
                "Cannot use the program folder " + platform::ProgramFolder() + ": ", 0),
            0u);
}

// Minimised to the tray where there is one; with no tray the window stays
// reachable, minimised.
TEST_F(StartUp, AMinimisedStartEndsHiddenInTheTrayOrMinimised) {
  for (const bool tray : {true, false}) {
    platform::Forms::Reset();
    m_splash.reset();
    m_main.reset();
    platform::ReleaseInstanceLock();
    platform::tray_test::Script(tray);
    UseSets({"Documents"});
    SaveSetting("chkMin", "1");
    Start("");
    QCoreApplication::processEvents();
    EXPECT_EQ(m_main->isVisible(), !tray) << tray;
    if (!tray) {
      EXPECT_TRUE(m_main->isMinimized());
    }
    EXPECT_FALSE(App().StartHidden);
    EXPECT_EQ(ProgramStart().MainWindowState, 0);
  }
}

// The languages are offered on the first start someone sees; the help on
// every such start until it has opened once. Where no viewer opens it, the
// start says so and where the help lies.
TEST_F(StartUp, AFirstRunOffersTheLanguagesOnceAndTheHelpUntilItOpens) {
  const std::string help = platform::ShippedFolder() + "/help/index.html";
  ASSERT_EQ(platform::fileops::MakeFolder(platform::fileops::FolderOf(help), 0700), 0);
  testenv::WriteFile(help, "<html><body>help</body></html>");
  bool viewer = false;
  int opened = 0;
  modGeneral::SetShellOpener([&](const QUrl& u) {
    EXPECT_EQ(u.toLocalFile().toStdString(), help);
    opened += viewer ? 1 : 0;
    return viewer;
  });
  struct Unset {
    ~Unset() { modGeneral::SetShellOpener(nullptr); }
  } unset;
  platform::fileops::RemoveFile(platform::RegStore::UserSettingsHivePath());
  struct Step {
    const char* line;
    bool viewer;
    int chooser, launcher;
    const char* language;
    const char* showHelp;
    bool told;
  };
  const Step steps[] = {
      {"/silent", true, 0, 0, "", "unset", false},  // nobody there: nothing offered, nothing stored
      {"", false, 1, 1, "English", "unset", true},  // no viewer: told, and not stored as seen
      {"", false, 0, 1, "English", "unset", true},  // so offered again
      {"", true, 0, 1, "English", "0", false},      // opened at last
      {"", true, 0, 0, "English", "0", false},      // and never again
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.line) + (step.viewer ? " viewer" : " no viewer") + " " + step.showHelp);
    shell::ResetStartMode();
    platform::Forms::Reset();
    m_splash.reset();
    m_main.reset();
    platform::tray_test::Script(true);
    platform::ReleaseInstanceLock();
    platform::msgbox_test::Reset();
    platform::msgbox_test::Enable(true);
    if (step.told) platform::msgbox_test::QueueAnswer(platform::vbOK);
    m_modal.clear();
    viewer = step.viewer;
    const int openedBefore = opened;
    Start(step.line);
    EXPECT_EQ(shell::LaterWindows().languageChooser, step.chooser);
    EXPECT_EQ(shell::LaterWindows().helpLauncher, step.launcher);
    EXPECT_EQ(opened - openedBefore, step.launcher && step.viewer ? 1 : 0);
    EXPECT_EQ(User("Language", ""), step.language);
    EXPECT_EQ(User("showHelp", "unset"), step.showHelp);
    EXPECT_EQ(m_modal, step.chooser ? std::vector<std::string> {"frmLanguage"} : std::vector<std::string> {});
    EXPECT_EQ(platform::msgbox_test::PendingAnswers(), 0u);
    const auto& boxes = platform::msgbox_test::Records();
    ASSERT_EQ(boxes.size(), step.told ? 1u : 0u);
    if (step.told) {
      EXPECT_EQ(boxes[0].prompt.rfind("The help could not be opened: ", 0), 0u) << boxes[0].prompt;
      EXPECT_NE(boxes[0].prompt.find(help), std::string::npos) << boxes[0].prompt;
    }
  }
}

TEST_F(StartUp, StoredColumnWidthsAreHeldToTheirRange) {
  UseSets({"Documents"});
  SaveUser("BackupSetColumn1", "99999");
  SaveUser("BackupSetColumn2", "60");
  SaveUser("BackupSetColumn3", "abc");
  SaveUser("BackupSetColumn4", "1500px");
  SaveUser("BackupSetColumn5", "-30");
  SaveSetting("chkMin", "1");
  platform::tray_test::Script(true);
  LoadMain();
  QTreeWidget* list = m_main->lstBackupSet;
  EXPECT_EQ(list->columnWidth(0), 32767 / 15);
  EXPECT_EQ(list->columnWidth(1), 4);
  EXPECT_GE(list->columnWidth(2), QFontMetrics(list->font()).horizontalAdvance("2026-12-08 10:00:04"))
      << "the column's own default: a whole date";
  EXPECT_EQ(list->columnWidth(3), 100);
  EXPECT_EQ(list->columnWidth(4), 0);
  // The load went on to its last step.
  EXPECT_TRUE(App().StartHidden);
}

// At the default window size with no stored widths, every column of the
// set list lies within the list, the status above all.
TEST_F(StartUp, EveryColumnIsInSightAtTheDefaultSize) {
  UseSets({"Photos"});
  Start("");
  ASSERT_TRUE(m_main->isVisible());
  QCoreApplication::processEvents();
  QTreeWidget* list = m_main->lstBackupSet;
  const int visible = list->viewport()->width();
  ASSERT_GT(visible, 0);
  for (int c = 0; c < list->columnCount(); ++c) {
    EXPECT_GT(list->columnWidth(c), 40) << c;
    EXPECT_LE(list->header()->sectionPosition(c) + list->columnWidth(c), visible)
        << list->headerItem()->text(c).toStdString();
  }
  // The dates are whole, also in a column no set has filled yet.
  const int fullDate = QFontMetrics(list->font()).horizontalAdvance("2026-12-08 10:00:04");
  for (int c : {2, 3, 6}) EXPECT_GE(list->columnWidth(c), fullDate) << list->headerItem()->text(c).toStdString();
}

// Columns the user has not sized fit what they show after every load, a
// long status included; a width the user set stays as set, also through a
// reload, and only it is stored at the end. A long name takes no more than
// its share of the list: it is cut, shown whole in its tool tip, and every
// set's next run and status stay in view.
TEST_F(StartUp, ColumnsFitEachLoadUntilTheUserSizesThem) {
  UseSets({"Documents"});
  SaveUser("BackupSetColumn7", "1500");
  Start("");
  QCoreApplication::processEvents();
  QTreeWidget* list = m_main->lstBackupSet;
  EXPECT_EQ(list->columnWidth(6), 100) << "a stored width is the user's";
  list->header()->resizeSection(5, 60);  // the user drags the status column
  const int shortName = list->columnWidth(0);

  std::string longName;
  while (longName.size() < 179) longName += "Quarterly reports of the north-western regional office, ";
  longName.resize(179);
  std::string text = testenv::ReadFile(kSets + "/Documents.sbd");
  text = platform::ReplaceAll(text, "ItemName=Documents", "ItemName=" + longName);
  testenv::WriteFile(modGeneral::DataFolder() + "/" + longName + ".sbd", text);
  m_main->LoadBackupSets(-1);
  QCoreApplication::processEvents();

  ASSERT_EQ(list->topLevelItemCount(), 2);
  const int visible = list->viewport()->width();
  EXPECT_GE(list->columnWidth(0), shortName) << "no narrower than a short name needs";
  EXPECT_LE(list->columnWidth(0), visible / 4) << "the long name is cut";
  EXPECT_EQ(list->textElideMode(), Qt::ElideRight);
  for (int row = 0; row < 2; ++row)
    EXPECT_EQ(list->topLevelItem(row)->toolTip(0), list->topLevelItem(row)->text(0)) << "the name whole";
  EXPECT_TRUE(list->topLevelItem(0)->text(0).toStdString() == longName ||
              list->topLevelItem(1)->text(0).toStdString() == longName);
  for (int c : {3, 5})
    EXPECT_LE(list->header()->sectionPosition(c) + list->columnWidth(c), visible)
        << list->headerItem()->text(c).toStdString();
  EXPECT_EQ(list->columnWidth(5), 60) << "the width the user set stays";
  EXPECT_EQ(list->columnWidth(6), 100);

  // The share follows the list's width.
  m_main->resize(m_main->width() + 400, m_main->height());
  QCoreApplication::processEvents();
  EXPECT_LE(list->columnWidth(0), list->viewport()->width() / 4);
  EXPECT_GT(list->columnWidth(0), visible / 4);

  m_main->mnuFileExit_Click();
  EXPECT_EQ(User("BackupSetColumn1", ""), "") << "a fitted width is not stored";
  EXPECT_EQ(User("BackupSetColumn6", ""), std::to_string(60 * 15));
  EXPECT_EQ(User("BackupSetColumn7", ""), "1500");
}

// The hidden template command runs while the splash and the main window are
// loaded: both are read as they stand, in load order, and nothing is loaded
// for them.
TEST_F(StartUp, TheTemplateListsTheSplashAndTheMainWindow) {
  UseSets({"Documents"});
  Start("");
  shell::RegisterWindowDesigns();
  ASSERT_TRUE(platform::Forms::IsLoaded(*m_main));
  const size_t loaded = platform::Forms::Loaded().size();
  App().Languages.makeLocalizationFile();
  EXPECT_EQ(platform::Forms::Loaded().size(), loaded);
  EXPECT_EQ(platform::Forms::FindLoaded("frmProcessing"), nullptr) << "the run window is read, not loaded";

  const std::string t = testenv::ReadFile(modLanguages::TemplateFile());
  platform::fileops::RemoveFile(modLanguages::TemplateFile());
  std::vector<std::string> lines;
  for (size_t at = 0, eol; (eol = t.find("\r\n", at)) != std::string::npos; at = eol + 2)
    lines.push_back(t.substr(at, eol - at));
  ASSERT_GT(lines.size(), 9u);
  EXPECT_EQ(lines[8], "\t<TRANSLATION_ITEMS>");

  const struct {
    const char* key;
    const char* text;
  } listed[] = {
      {"FRMSPLASH_LABEL3", "Backups made simple"},
      {"FRMMAIN_MNUFILE0", "&File"},
      {"FRMMAIN_MNUTOOLSITEM2", "View Log"},
      {"FRMMAIN_CMDBACKUP", "Backup"},
      {"FRMMAIN_LSTBACKUPSET_COL1", "Item name"},
      {"FRMMAIN_LSTBACKUPSET_COL8", "Duration"},
      {"FRMMAIN_LBLBACKUPSET", "Files and folders in the currently selected backup set:"},
      {"FRMMAIN_LSTBACKUPFILES_COL1", "File name"},
      {"FRMPROCESSING_LBLLABEL", "Please wait while processing the backup set..."},
      {"FRMPROCESSING_CMDCLOSE", "Cancel"},
  };
  size_t previous = 0;
  for (const auto& c : listed) {
    const std::string line = std::string("\t\t<") + c.key + ">" + c.text + "</" + c.key + ">\r\n";
    const size_t at = t.find(line);
    ASSERT_NE(at, std::string::npos) << c.key;
    EXPECT_GT(at, previous) << c.key << " follows the lines before it";
    previous = at;
  }
  EXPECT_LT(previous, t.find("\t\t<MSG_INVALID_NAME>"));
  // Picture and timer controls give no line.
  EXPECT_EQ(t.find("<FRMSPLASH_IMAGE1>"), std::string::npos);
  EXPECT_EQ(t.find("<FRMMAIN_TMRSCHEDULER>"), std::string::npos);
  // The keys stored twice, then the program's own messages, each once, so
  // a translator sees every key a translation can replace.
  const size_t firstSure = t.find("\t\t<MSG_SURE1>");
  const size_t secondSure = t.find("\t\t<MSG_SURE1>", firstSure + 1);
  ASSERT_NE(secondSure, std::string::npos);
  const size_t secondSunday = t.find("\t\t<MSG_SUNDAY>Sunday</MSG_SUNDAY>\r\n", secondSure);
  ASSERT_NE(secondSunday, std::string::npos);
  for (const char* key : {"MSG_RESUME", "MSG_PAUSED_TITLE", "MSG_CANCEL_BACKUP", "MSG_CANCEL_RESTORE",
                          "MSG_FOLDER_NOT_MADE_HERE", "MSG_PLEASE_WAIT", "MSG_RESTORING", "MSG_RESTORE_DONE",
                          "MSG_MAIL_FAILED", "MSG_FOLDER_FULL_PATH", "MSG_DELETE_KEEPS_BACKUPS",
                          "MSG_ADDRESS_NOT_ASCII", "MSG_INSTALL_SERVICE", "MSG_PORT_RULE"}) {
    const std::string line = std::string("\t\t<") + key + ">" + modLanguages::BuiltInMessage(key) + "</" + key + ">\r\n";
    const size_t at = t.find(line);
    EXPECT_GT(at, secondSunday) << key;
    EXPECT_EQ(t.find(line, at + 1), std::string::npos) << key;
  }
  // The table ends with the program's last slot; the messages it has no
  // slot for follow it, each once.
  const auto beyond = modLanguages::MessagesBeyondTheTable();
  ASSERT_GT(lines.size(), beyond.size() + 5);
  const size_t tableEnd = lines.size() - 4 - beyond.size();
  EXPECT_EQ(lines[tableEnd - 1],
            "\t\t<MSG_RESTORE_LIST_NOT_WRITTEN>The restore list could not be written: "
            "<file></MSG_RESTORE_LIST_NOT_WRITTEN>");
  EXPECT_EQ(lines[tableEnd], "\t\t<MSG_LOGIN_FAILED>Log-in failed: <reason></MSG_LOGIN_FAILED>");
  EXPECT_EQ(lines[tableEnd + beyond.size()],
            "\t\t<" + beyond.back().first + ">" + beyond.back().second + "</" + beyond.back().first + ">");
}

// The program's names reach every mail and the About window when the
// windows come up in the program's own order: the main window built first,
// the branding set by the splash window's load step after it.
TEST_F(StartUp, MailsAndTheAboutWindowNameTheProgramItsMakerAndItsSite) {
  UseSets({"Documents"});
  mailtest::Sink sink;
  SaveSetting("txtEmailFrom", "backup@sender.test");
  SaveSetting("txtEmailTo", "prefs@receiver.test");
  SaveSetting("txtServer", "127.0.0.1");
  SaveSetting("txtPort", std::to_string(sink.port()));
  SaveSetting("chkAuth", "0");
  Start("");
  ASSERT_TRUE(platform::Forms::IsLoaded(*m_main));

  MailDispatcher& mail = modMail::Dispatcher();
  const std::string folder = testenv::MakeScratchFolder("att");
  testenv::WriteFile(folder + "/a.zip", "zip");
  const struct {
    const char* name;
    bool test;
    const char* subject;
    const char* opening;
  } mails[] = {
      {"the test mail", true, "Quillon - Test Message", "This is a test mailing by Quillon.\r\n\r\n"},
      {"a backup mail", false, "Nightly", "This is an automatic mailing of backup files by Quillon.\r\n\r\n"},
  };
  int n = 0;
  for (const auto& m : mails) {
    SCOPED_TRACE(m.name);
    mail.MailDone = false;
    mail.MailSent = false;
    if (m.test) {
      platform::msgbox_test::QueueAnswer(platform::vbOK);
      mail.PrepareTestMail("");
      mail.MailTestMode = true;
    } else {
      mail.MailAttachments = {folder + "/a.zip"};
      mail.PrepareBackupMail("dest@receiver.test", m.subject, [](const std::string&) {});
    }
    mail.SendMail();
    ASSERT_TRUE(mailtest::PumpUntil([&] { return mail.MailDone; }));
    EXPECT_TRUE(mail.MailSent);
    ++n;
    ASSERT_TRUE(mailtest::PumpUntil([&] { return sink.Has(n); }));
    const QJsonObject msg = sink.Message(n);
    EXPECT_EQ(mailtest::S(msg["headers"].toObject()["Subject"]), m.subject);
    EXPECT_EQ(mailtest::S(msg["headers"].toObject()["X-Mailer"]), "Quillon");
    const std::string body = mailtest::S(msg["body"]);
    EXPECT_EQ(body.rfind(m.opening, 0), 0u) << body.substr(0, 200);
    EXPECT_NE(body.find("Thank you,\r\n\r\nQuillon by Quillon Software\r\nhttp://www.quillon.example\r\n"),
              std::string::npos)
        << body.substr(0, 400);
  }
  // The box that tells the result of the test mail.
  mailtest::PumpUntil([] { return platform::msgbox_test::PendingAnswers() == 0; });

  frmAbout about;
  platform::Forms::Load(about);
  EXPECT_EQ(about.windowTitle().toStdString(), "About Quillon");
  EXPECT_EQ(about.Label1->text().toStdString(), "Quillon");
  EXPECT_EQ(about.lblCompany->text().toStdString(), "Quillon Software");
  EXPECT_EQ(about.lblWebsite->text().toStdString(), "quillon.example");
  platform::Forms::Unload(about);
}

// Two real processes on one program folder: the second ends by itself.
TEST(SecondInstance, EndsQuietly) {
  const std::string exe = platform::ExecutablePath().substr(0, platform::ExecutablePath().rfind('/')) + "/quillon";
  ASSERT_TRUE(testenv::Exists(exe)) << exe;
  const std::string home = testenv::MakeScratchFolder("two");
  const std::string config = testenv::MakeScratchFolder("two-config");
  {
    // Logging on in the children's own settings.
    const std::string oldHome = std::getenv("QUILLON_HOME");
    ::setenv("QUILLON_HOME", home.c_str(), 1);
    platform::ResetProgramFolderCache();
    modRegistry::SaveRegistrySetting("Quillon", "Settings", "chkLog", "1");
    ::setenv("QUILLON_HOME", oldHome.c_str(), 1);
    platform::ResetProgramFolderCache();
  }
  auto spawn = [&](const char* arg) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("QUILLON_HOME", home.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      ::execl(exe.c_str(), exe.c_str(), arg, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  };
  const std::string log = home + "/status.log";
  auto started = [&] {
    if (!testenv::Exists(log)) return 0;
    const std::string text = testenv::ReadFile(log);
    int n = 0;
    for (size_t at = text.find("Started successfull"); at != std::string::npos;
         at = text.find("Started successfull", at + 1))
      ++n;
    return n;
  };

  const pid_t first = spawn("/silent");
  ASSERT_GT(first, 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return started() == 1; }, testenv::PatienceMs()));

  const pid_t second = spawn("/silent");
  int status = -1;
  const bool ended =
      QTest::qWaitFor([&] { return ::waitpid(second, &status, WNOHANG) == second; }, testenv::PatienceMs());
  if (!ended) ::kill(second, SIGKILL);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(started(), 1);

  ::kill(first, SIGTERM);
  ::waitpid(first, &status, 0);
}

}  // namespace
