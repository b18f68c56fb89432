// The preferences window and the language chooser with its update from a
// real HTTP server on 127.0.0.1.
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>
#include <cctype>
#include <chrono>
#include <functional>
#include <thread>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include "common/patience.h"
#include "common/peers.h"
#include "foundation/Paths.h"
#include "platform/Checkpoint.h"
#include "platform/SerialWriter.h"
#include "foundation/modLanguages.h"
#include "mail/MailDispatcher.h"
#include "shell/AddRemove.h"
#include "shell/ShellRules.h"
#include "shell/frmLanguage.h"
#include "editor/DestinationsPage.h"
#include "editor/SourcesPage.h"
#include "editor/frmWizard.h"
#include "editor/frmSettings.h"
#include "shell/frmPrefs2.h"
#include "controls/Messages.h"
#include "controls/Xp_ProgressBar.h"
#include "shell/Program.h"
#include "window_support.h"

using namespace shelltest;
using peers::PythonServer;

namespace {

// Reads one preference from the "Quillon" settings store, giving "unset" when the key is absent so
// a test can tell a missing value from an empty one. The tests below read the same key in
// differing case ("txtport", "txtPort", "txtFTPfolder"), so they depend on the lookup ignoring
// case.
std::string Pref(const char* key) { return modRegistry::GetRegistrySetting("Quillon", "Settings", key, "unset"); }

// Fixture for the preferences window. Each test starts with no start-at-login entry and a fixed
// program path, so the autostart checks do not depend on where the test binary runs.
class Preferences : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Removing the entry first lets StartAtLoginFollowsTheBox see it appear only because the box
    // was ticked.
    platform::fileops::RemoveFile(AddRemove::AutostartPath());
    // Replaces the function that reports the program's own path with one that returns a fixed
    // path.
    shell::ApplicationFilePath() = [] { return std::string("/opt/Quillon/quillon"); };
  }
  // Opens the preferences the way the menu does and returns the main window's own form, so later
  // menu clicks in a test reach this same object.
  frmPrefs2& Open() {
    LoadMain();
    m_main->mnu_Pref_Click();
    return m_main->Prefs();
  }
};

TEST_F(Preferences, AnEmptyStoreIsLeftAsItWas) {
  platform::fileops::RemoveFile(platform::RegStore::MachineHivePath());
  Build();
  frmPrefs2 prefs;
  platform::Forms::Load(prefs);
  EXPECT_FALSE(testenv::Exists(platform::RegStore::MachineHivePath()));
  // The example addresses are placeholders, not values.
  const std::pair<QLineEdit*, const char*> examples[] = {{prefs.txtEmailFrom, "backup@example.com"},
                                                         {prefs.txtServer, "mail.example.com"},
                                                         {prefs.txtEmailTo, "you@example.com"}};
  // Each mail box starts empty and shows only its example as placeholder text; streaming the
  // example names the failing box.
  for (const auto& [box, example] : examples) {
    EXPECT_EQ(box->text(), "") << example;
    EXPECT_EQ(box->placeholderText(), example);
  }
  // The defaults a fresh form shows: mail port 25, FTP port 21, FTP folder "/".
  EXPECT_EQ(prefs.txtPort->text(), "25");
  EXPECT_EQ(prefs.txtFTPPort->text(), "21");
  EXPECT_EQ(prefs.txtFTPFolder->text(), "/");
  EXPECT_FALSE(prefs.chkLog->isChecked());
}

TEST_F(Preferences, EditsAreStoredAtOnce) {
  frmPrefs2& prefs = Open();
  prefs.txtPort->clear();
  std::vector<std::string> seen;
  // One setText per step of typing; reading the store after each step shows that every
  // intermediate value is written at once, with no wait for the window to close.
  for (const char* typed : {"2", "25", "252", "2525"}) {
    prefs.txtPort->setText(typed);
    seen.push_back(Pref("txtport"));
  }
  EXPECT_EQ(seen, (std::vector<std::string> {"2", "25", "252", "2525"}));
  EXPECT_EQ(Pref("txtPort"), "2525");
  prefs.txtFTPFolder->setText("/backups");
  EXPECT_EQ(Pref("txtFTPfolder"), "/backups");

  // The password is stored with ToggleCharHighBit applied to it. Unloading and loading again shows
  // the plain text, so the load applies the toggle in reverse, and the box keeps hiding it.
  prefs.txtFTPPassword->setText("s3cret");
  EXPECT_EQ(Pref("txtFTPPassword"), modRegistry::ToggleCharHighBit(std::string("s3cret")));
  platform::Forms::Unload(prefs);
  platform::Forms::Load(prefs);
  EXPECT_EQ(prefs.txtFTPPassword->text(), "s3cret");
  EXPECT_EQ(prefs.txtFTPPassword->echoMode(), QLineEdit::Password);

  // Check boxes store their three states by number.
  prefs.chkNoShow->setCheckState(Qt::PartiallyChecked);
  // The stored numbers differ from Qt's own enum values, which are 1 for PartiallyChecked and 2
  // for Checked. The form writes 2 and 1 instead.
  EXPECT_EQ(Pref("chkNoShow"), "2");
  prefs.chkNoShow->setCheckState(Qt::Checked);
  EXPECT_EQ(Pref("chkNoShow"), "1");
}

// Keys come faster than the settings are written: an auto-type at 1 ms a key
// while every write of the settings takes 5 ms. Each box stores all that was
// typed, and shows it when the window opens again.
TEST_F(Preferences, KeysFasterThanTheWritesAreAllStored) {
  // Each box gets a long burst of keys while every settings write is held for 5 ms. The stored
  // value and the reopened box must still match the whole text.
  frmPrefs2& prefs = Open();
  // 40 characters: `head`, padded with letters before `tail`.
  const auto forty = [](const std::string& head, const std::string& tail) {
    // Pads the middle with 'q' so the text is 40 characters long. For example, "ann" (3) and
    // "@test.local" (11) get 26 'q's between them.
    return head + std::string(40 - head.size() - tail.size(), 'q') + tail;
  };
  // One row per box: the box, its settings key, the text typed into it, and whether the stored
  // form is toggled like a password.
  const struct {
    QLineEdit* box;
    const char* key;
    std::string typed;
    bool secret;
  } cases[] = {
      {prefs.txtEmailFrom, "txtEmailFrom", forty("ann", "@test.local"), false},
      {prefs.txtServer, "txtServer", forty("smtp.", ".test"), false},
      {prefs.txtPort, "txtPort", "50025", false},  // a port has five digits at most
      {prefs.txtEmailTo, "txtEmailTo", forty("bob", "@test.local"), false},
      {prefs.txtUsername, "txtUsername", forty("user", ""), false},
      {prefs.txtPassword2, "txtPassword2", forty("pw", "9"), true},
      {prefs.txtLanFolder, "txtLanFolder", forty("/backups/", "/x"), false},
      {prefs.txtFTPHost, "txtFTPHost", forty("ftp.", ".test"), false},
      {prefs.txtFTPPort, "txtFTPPort", "50021", false},
      {prefs.txtFTPUsername, "txtFTPUsername", forty("ftpuser", ""), false},
      {prefs.txtFTPPassword, "txtFTPPassword", forty("secret", "7"), true},
      {prefs.txtFTPFolder, "txtFTPFolder", forty("/remote/", "/y"), false},
  };
  // Each write is held, wherever it is made: on the caller's thread or on
  // the set writer.
  const auto slow = [] { testenv::Stall(std::chrono::milliseconds(5)); };
  // The hold hook is called with a step name; only the "settings-write" step is held, so other
  // work goes at full speed.
  platform::SetHoldHook([slow](const char* step) {
    if (std::string(step) == "settings-write") slow();
  });
  // The writer gate holds every write passed to the writer, so a write costs 5 ms whichever path
  // makes it.
  platform::SetWriterGate([slow](const std::string&) { slow(); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Clearing first makes the typed text the box's whole value.
    c.box->clear();
    // The keys arrive as input does, queued for the window 1 ms apart
    // whatever it is doing, and are taken whenever events are.
    size_t next = 0;
    QTimer keys;
    keys.setInterval(1);
    // Each tick posts a press and a release for one character and returns at once. After the last
    // character the timer stops itself, which ends the wait below.
    QObject::connect(&keys, &QTimer::timeout, [&] {
      if (next == c.typed.size()) return keys.stop();
      const char ch = c.typed[next++];
      // Qt key codes for letters are the upper-case ASCII values. The event text carries the real
      // character, so lower case still reaches the box.
      const int key = std::toupper(static_cast<unsigned char>(ch));
      for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
        QCoreApplication::postEvent(c.box, new QKeyEvent(type, key, Qt::NoModifier, QString(QChar(ch))));
    });
    keys.start();
    // Waits until every key has been posted, within the test's patience.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !keys.isActive(); }, testenv::PatienceMs()));
    // Delivers any key events still queued, so the box holds the full text before it is compared.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(c.box->text().toStdString(), c.typed);
    // Secret boxes are stored toggled; all the others are stored as typed.
    EXPECT_EQ(Pref(c.key), c.secret ? modRegistry::ToggleCharHighBit(std::string(c.typed)) : c.typed);
  }
  // The hooks are cleared before the reload, so reading the settings back is not held.
  platform::SetHoldHook({});
  platform::SetWriterGate({});
  platform::Forms::Unload(prefs);
  platform::Forms::Load(prefs);
  // After unloading and loading, each box shows everything that was typed into it.
  for (const auto& c : cases) EXPECT_EQ(c.box->text().toStdString(), c.typed) << c.key;
}

// A port or an address is stored only once it is whole; Close, Escape and
// the close box name the box that is not, as the window shows it, and keep
// the window open.
TEST_F(Preferences, PortsAndAddressesAreStoredOnlyWhenWhole) {
  // Each bad value leaves the store as it was. Leaving the window then raises one message that
  // names the box by its label and keeps the window open; the good value is then stored at once.
  frmPrefs2& prefs = Open();
  ASSERT_TRUE(prefs.isVisible());
  // Three ways to leave: the Close button, Escape, and the close box. The rows below hold
  // references to these, so they must outlive the loop.
  const std::function<void()> closeButton = [&] { prefs.cmdClose->click(); };
  const std::function<void()> escape = [&] { QTest::keyClick(&prefs, Qt::Key_Escape); };
  const std::function<void()> closeBox = [&] { prefs.close(); };
  // A row with a null message holds a whole value and only checks that it is stored. Otherwise
  // `message` is the start the prompt must have.
  const struct {
    QLineEdit* box;
    const char* key;
    const char* bad;
    const char* good;
    const char* message;
    const std::function<void()>& leave;
  } cases[] = {
      {prefs.txtPort, "txtPort", "2525", "2525", nullptr, closeBox},
      {prefs.txtPort, "txtPort", "25x", "2525", "\"Port\" in \"Email Configuration\": enter a whole number", closeBox},
      {prefs.txtPort, "txtPort", "abc99999", "2525",
       "\"Port\" in \"Email Configuration\": enter a whole number from 1 to 65535.", closeButton},
      {prefs.txtPort, "txtPort", "0", "25", "\"Port\" in \"Email Configuration\": enter a whole number", escape},
      {prefs.txtFTPPort, "txtFTPPort", "65536", "2121", "\"Port\" in \"Default FTP Values\": enter a whole number",
       closeBox},
      {prefs.txtEmailFrom, "txtEmailFrom", "a@b> NOTIFY=SUCCESS", "backup@example.org",
       "\"Email From\" in \"Email Configuration\": enter one address", closeButton},
      {prefs.txtEmailTo, "txtEmailTo", "a@b@example.org", "",
       "\"Email To\" in \"Email Configuration\": enter one address", escape},
      {prefs.txtEmailFrom, "txtEmailFrom", "b\xC3\xB6rn@example.org", "backup@example.org",
       "\"Email From\" in \"Email Configuration\": The address b\xC3\xB6rn@example.org holds characters beyond ASCII; "
       "this program sends mail only to and from addresses of ASCII characters. The value was not stored.",
       closeButton},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bad);
    // The first row shows that a whole port is stored with no prompt.
    if (!c.message) {
      // A whole value, stored at once.
      c.box->setText(c.bad);
      EXPECT_EQ(Pref(c.key), c.bad);
      continue;
    }
    // The stored value before the bad text; it must survive both the edit and the attempt to
    // leave.
    const std::string before = Pref(c.key);
    c.box->setText(c.bad);
    EXPECT_EQ(Pref(c.key), before) << "nothing stored";
    // Queues the OK for the message box that leaving raises, so the leave does not block.
    platform::msgbox_test::QueueAnswer(platform::vbOK);
    c.leave();
    ASSERT_FALSE(platform::msgbox_test::Records().empty());
    const std::string prompt = platform::msgbox_test::Records().back().prompt;
    // rfind at position 0 checks only that the prompt starts with the expected text.
    EXPECT_EQ(prompt.rfind(c.message, 0), 0u) << prompt;
    // The prompt must name the box by its label, never by its control name, which starts with
    // "txt".
    EXPECT_EQ(prompt.find("txt"), std::string::npos) << prompt;
    EXPECT_TRUE(prefs.isVisible());
    EXPECT_TRUE(platform::Forms::IsLoaded(prefs));
    EXPECT_EQ(Pref(c.key), before);
    // A whole value is stored as soon as it is set, which also clears the bad state for the next
    // row.
    c.box->setText(c.good);
    EXPECT_EQ(Pref(c.key), c.good);
  }
  // Every queued OK was used, so each bad row raised its message box.
  EXPECT_EQ(platform::msgbox_test::PendingAnswers(), 0u);
  // With all values whole, the close box both hides and unloads the window.
  prefs.close();
  EXPECT_FALSE(prefs.isVisible());
  EXPECT_FALSE(platform::Forms::IsLoaded(prefs));
}

TEST_F(Preferences, LineBreaksAreRefused) {
  frmPrefs2& prefs = Open();
  prefs.txtFTPHost->setText("ftp.example.com");
  platform::msgbox_test::QueueAnswer(platform::vbOK);
  // A value with CR LF is refused: the box goes back to its last text, the store keeps the old
  // host, and the message names the "Host" field.
  prefs.txtFTPHost->setText("a\r\nb");
  EXPECT_EQ(prefs.txtFTPHost->text(), "ftp.example.com");
  EXPECT_EQ(Pref("txtFTPHost"), "ftp.example.com");
  ASSERT_FALSE(platform::msgbox_test::Records().empty());
  EXPECT_NE(platform::msgbox_test::Records().back().prompt.find("Host"), std::string::npos);

  // A stored mail value with a line break stops the test mail before anything.
  SaveSetting("txtServer", "mail.example.com\r\nRCPT TO:<x@example.com>");
  platform::msgbox_test::QueueAnswer(platform::vbOK);
  // The queued OK answers the refusal, and the prompt is checked exactly.
  prefs.cmdSend->click();
  EXPECT_EQ(platform::msgbox_test::Records().back().prompt,
            "The mail setting \"Mail Server\" in \"Email Configuration\" holds a line break; no test mail was sent.");
  // With clean values the test mail goes to the mail dispatch; with no
  // recipient it asks for the mail settings and sends nothing.
  SaveSetting("txtServer", "mail.example.com");
  // With an empty recipient, Send asks for the mail settings, and the preferences stay open.
  SaveSetting("txtEmailTo", "");
  platform::msgbox_test::QueueAnswer(platform::vbOK);
  prefs.cmdSend->click();
  EXPECT_EQ(platform::msgbox_test::Records().back().prompt,
            "You must fill out email server preferences before sending mail.");
  EXPECT_TRUE(prefs.isVisible());
}

// The mail dispatch reports to the main window: a test mail's progress shows
// in the status bar.
TEST_F(Preferences, TheTestMailShowsItsProgressInTheStatusBar) {
  // Points the mail at port 1 on 127.0.0.1. The status panel of the main window must show the
  // dispatch starting, with text that begins "Connecting".
  frmPrefs2& prefs = Open();
  SaveSetting("txtEmailFrom", "q@example.org");
  SaveSetting("txtServer", "127.0.0.1");
  SaveSetting("txtPort", "1");
  SaveSetting("txtEmailTo", "me@example.org");
  prefs.cmdSend->click();
  const auto* panel = m_main->findChild<QLabel*>("Panel1");
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->text().startsWith("Connecting")) << panel->text().toStdString();
  // Stops the dispatch before the test ends.
  modMail::Dispatcher().Abort();
}

// A status text longer than the bar is cut with "..." at the bar's width:
// a 251-character mail server name leaves the main window its size.
TEST_F(Preferences, ALongStatusTextLeavesTheMainWindowItsSize) {
  frmPrefs2& prefs = Open();
  m_main->show();
  QCoreApplication::processEvents();
  const int width = m_main->width();
  // 243 'm's plus ".invalid" (8 characters) make the 251-character name that is checked next.
  const std::string server = std::string(243, 'm') + ".invalid";
  ASSERT_EQ(server.size(), 251u);
  SaveSetting("txtEmailFrom", "q@example.org");
  SaveSetting("txtServer", server);
  SaveSetting("txtEmailTo", "me@example.org");
  prefs.cmdSend->click();
  // A tick of the mail's watchdog names the server.
  m_main->mailTimer_Timer();
  auto* panel = m_main->findChild<QLabel*>("Panel1");
  ASSERT_NE(panel, nullptr);
  EXPECT_NE(panel->text().indexOf(QString::fromStdString(server)), -1) << panel->text().toStdString();
  QCoreApplication::processEvents();
  // Long status text must not widen the main window, and the panel must fit inside it.
  EXPECT_EQ(m_main->width(), width);
  EXPECT_LE(panel->width(), m_main->width());
  modMail::Dispatcher().Abort();
}

TEST_F(Preferences, LoggingStopsAtOnce) {
  // Logging is on in the store before the window opens, so unticking must turn it off in the
  // running program at once, as well as store "0".
  SaveSetting("chkLog", "1");
  frmPrefs2& prefs = Open();
  EXPECT_TRUE(App().LoggingEnabled);
  prefs.chkLog->setChecked(false);
  EXPECT_FALSE(App().LoggingEnabled);
  EXPECT_EQ(Pref("chkLog"), "0");
}

TEST_F(Preferences, StartAtLoginFollowsTheBox) {
  frmPrefs2& prefs = Open();
  prefs.chkRunAtStart->setChecked(true);
  EXPECT_TRUE(AddRemove::AutostartInPlace());
  // The setting is read from the "Quillon0" store, not the "Quillon" store that Pref reads.
  EXPECT_EQ(modRegistry::GetRegistrySetting("Quillon0", "Settings", "chkRunAtStart", ""), "1");
  prefs.chkRunAtStart->setChecked(false);
  EXPECT_FALSE(AddRemove::AutostartInPlace());

  // An entry that cannot be written unticks the box and says why.
  const std::string folder = platform::fileops::FolderOf(AddRemove::AutostartPath());
  platform::fileops::RemoveTree(folder);
  testenv::WriteFile(folder, "a file");
  platform::msgbox_test::QueueAnswer(platform::vbOK);
  prefs.chkRunAtStart->setChecked(true);
  // The failed set-up unticks the box, raises a message that starts with the reason text, and
  // stores "0".
  EXPECT_FALSE(prefs.chkRunAtStart->isChecked());
  EXPECT_EQ(platform::msgbox_test::Records().back().prompt.rfind("Start at login could not be set up: ", 0), 0u);
  EXPECT_EQ(modRegistry::GetRegistrySetting("Quillon0", "Settings", "chkRunAtStart", ""), "0");
  // Removes the file that stood in for the folder.
  platform::fileops::RemoveFile(folder);
}

// Close and Escape close the window; asked for from the wizard it is modal
// over the wizard, which keeps its entries and goes on once it closes.
TEST_F(Preferences, ClosesAndOpensModalOverTheWizard) {
  frmPrefs2& prefs = Open();
  ASSERT_TRUE(prefs.isVisible());
  // Opened from the menu, the window is not modal; Close and then Escape on a child box both hide
  // it.
  EXPECT_EQ(prefs.windowModality(), Qt::NonModal);
  prefs.cmdClose->click();
  EXPECT_FALSE(prefs.isVisible());
  m_main->mnu_Pref_Click();
  QTest::keyClick(prefs.txtFTPHost, Qt::Key_Escape);
  EXPECT_FALSE(prefs.isVisible());

  bool checked = false;
  platform::msgbox_test::QueueModal([&](QDialog& d) {
    auto& wizard = dynamic_cast<frmWizard&>(d);
    // Shown as the real modal run shows it.
    wizard.setWindowModality(Qt::ApplicationModal);
    wizard.show();
    // Names the item, passes the sources page with one scratch folder, and reaches the
    // destinations page.
    wizard.txtItemName->setText("Kept");
    wizard.cmdNext_Click();
    wizard.sources->StickIconOntoListView(testenv::MakeScratchFolder("prefs-over-wizard"));
    wizard.cmdNext_Click();
    // Answers the message the e-mail destination raises before it opens the preferences.
    platform::msgbox_test::QueueAnswer(platform::vbOK);
    wizard.destinations->mnuEmailAddress_Click();
    EXPECT_TRUE(prefs.isVisible());
    EXPECT_EQ(prefs.windowModality(), Qt::ApplicationModal);
    // The preferences, not the wizard, receive input while they are shown.
    EXPECT_EQ(QApplication::activeModalWidget(), &prefs) << "the preferences take the input";
    QTest::keyClick(prefs.txtServer, Qt::Key_Escape);
    EXPECT_FALSE(prefs.isVisible());
    // After Escape, the wizard is the modal window again, and its entries are unchanged.
    EXPECT_EQ(QApplication::activeModalWidget(), &wizard);
    EXPECT_EQ(wizard.txtItemName->text(), "Kept");
    checked = true;
    // Answers Yes to the question the wizard asks when it is rejected, so the modal run ends.
    platform::msgbox_test::QueueAnswer(platform::vbYes);
    wizard.reject();
  });
  m_main->mnuFileNewItem_Click();
  // Shows that the callback ran, so its checks were made.
  EXPECT_TRUE(checked);
  // From the menu again it is an ordinary window.
  m_main->mnu_Pref_Click();
  EXPECT_TRUE(prefs.isVisible());
  EXPECT_EQ(prefs.windowModality(), Qt::NonModal);
}

// Asked for from the properties window (an e-mail destination without mail
// settings), the preferences are modal over it; it keeps its entries.
TEST_F(Preferences, OpensModalOverThePropertiesWindow) {
  // The properties window is opened with one set; an exclude mask typed into it must survive the
  // preferences opening over it.
  UseSets({"Documents"});
  LoadMain();
  m_main->cmdSettings->click();
  frmSettings* window = m_main->SettingsWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->isVisible());
  window->sources->txtExcludeMasks->setText("*.tmp");
  platform::msgbox_test::QueueAnswer(platform::vbOK);
  window->destinations->mnuEmailAddress_Click();
  frmPrefs2& prefs = m_main->Prefs();
  EXPECT_TRUE(prefs.isVisible());
  EXPECT_EQ(prefs.windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(QApplication::activeModalWidget(), &prefs) << "the preferences take the input";
  ASSERT_NE(prefs.windowHandle(), nullptr);
  // The preferences' native window is transient for the properties window, so it stays above it.
  EXPECT_EQ(prefs.windowHandle()->transientParent(), window->windowHandle()) << "over the properties window";
  QTest::keyClick(prefs.txtServer, Qt::Key_Escape);
  EXPECT_FALSE(prefs.isVisible());
  // After Escape no modal window remains, and the properties window is still open with its text.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->sources->txtExcludeMasks->text(), "*.tmp");
  // Answers Yes to the question that Cancel asks in the properties window.
  platform::msgbox_test::QueueAnswer(platform::vbYes);
  window->cmdCancel->click();
}

// ---------------------------------------------------------------- language

const char* const kEnglishDeutschEnglish =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<XML_DIZ_INFO>\r\n"
    "<LANGUAGE_GROUP>\r\n\t<LANGUAGE_NAME>English</LANGUAGE_NAME>\r\n\t<TRANSLATION_ITEMS>\r\n"
    "\t\t<FRMLANGUAGE_COMMAND2>OK</FRMLANGUAGE_COMMAND2>\r\n\t</TRANSLATION_ITEMS>\r\n</LANGUAGE_GROUP>\r\n"
    "<LANGUAGE_GROUP>\r\n\t<LANGUAGE_NAME>Deutsch</LANGUAGE_NAME>\r\n\t<TRANSLATION_ITEMS>\r\n"
    "\t\t<FRMLANGUAGE_COMMAND2>Gut</FRMLANGUAGE_COMMAND2>\r\n"
    "\t\t<FRMMAIN_MNUFILE0>&amp;Datei</FRMMAIN_MNUFILE0>\r\n\t</TRANSLATION_ITEMS>\r\n</LANGUAGE_GROUP>\r\n"
    "<LANGUAGE_GROUP>\r\n\t<LANGUAGE_NAME>English</LANGUAGE_NAME>\r\n\t<TRANSLATION_ITEMS>\r\n"
    "\t</TRANSLATION_ITEMS>\r\n</LANGUAGE_GROUP>\r\n</XML_DIZ_INFO>";

// Fixture for the language chooser. Each test starts with no translation file and a scratch folder
// with Languages/0 for the HTTP server to serve. The fetch idle limit is shortened to 2000 ms so
// stalled fetches fail quickly.
class Language : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    platform::fileops::RemoveFile(modLanguages::TranslationFile());
    m_www = testenv::MakeScratchFolder("www");
    platform::fileops::MakeFolder(m_www + "/Languages", 0700);
    platform::fileops::MakeFolder(m_www + "/Languages/0", 0700);
    frmLanguage::FetchIdleLimitMs() = 2000;
  }
  void TearDown() override {
    // Clears the update base and restores the idle limit, so later tests fetch from the program's
    // own settings.
    shell::LanguageUpdateBase().clear();
    frmLanguage::FetchIdleLimitMs() = modGeneral::kFetchIdleLimitMs;
    WindowTest::TearDown();
  }
  // Lists the chooser's entries in order, duplicates included.
  std::vector<std::string> Items(frmLanguage& w) {
    std::vector<std::string> out;
    for (int i = 0; i < w.Combo1->count(); ++i) out.push_back(w.Combo1->itemText(i).toStdString());
    return out;
  }
  std::string m_www;
};

TEST_F(Language, AGoodDownloadReplacesTheFile) {
  testenv::WriteFile(m_www + "/Languages/0/Localization.xml", std::string("\r\n\r\n") + kEnglishDeutschEnglish);
  PythonServer server({"-m", "http.server", "--bind", "127.0.0.1", "--directory", m_www, "PORT"});
  shell::LanguageUpdateBase() = server.Url("");
  LoadMain();
  m_main->mnuLanguagesItem_Click(0);
  frmLanguage& w = m_main->LanguageChooser();
  EXPECT_EQ(w.windowTitle(), "Language Selection");
  EXPECT_TRUE(Items(w).empty()) << "no file yet";
  platform::msgbox_test::QueueAnswer(platform::vbOK);
  w.Command1->click();
  EXPECT_EQ(testenv::ReadFile(modLanguages::TranslationFile()), std::string(kEnglishDeutschEnglish) + "\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(modLanguages::TranslationFile().c_str(), &st), 0);
  // The stored list may be read and written only by its owner (mode 0600).
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The entries follow the file's group order, and a repeated name is kept.
  EXPECT_EQ(Items(w), (std::vector<std::string> {"English", "Deutsch", "English"}));
  EXPECT_EQ(platform::msgbox_test::Records().back().prompt, "Downloaded ");
  EXPECT_TRUE(w.Command1->isEnabled());

  // The list takes no typing; picking Deutsch stores it and translates the
  // main window and the chooser.
  EXPECT_FALSE(w.Combo1->isEditable());
  EXPECT_EQ(w.Combo1->currentText(), "English");
  // setCurrentIndex alone stores nothing, because only the activated signal that a user's pick
  // sends does.
  w.Combo1->setCurrentIndex(1);
  EXPECT_EQ(User("Language", ""), "English");
  emit w.Combo1->activated(1);
  EXPECT_EQ(User("Language", ""), "Deutsch");
  EXPECT_EQ(App().CurrentLanguage, "Deutsch");
  // The chooser and the main menu take the German texts. The XML entity in "&amp;Datei" arrives as
  // "&Datei".
  EXPECT_EQ(w.Command2->text(), "Gut");
  EXPECT_EQ(m_main->mnuFile->title(), "&Datei");
}

TEST_F(Language, BadDownloadsLeaveTheOldFile) {
  // The old list is in place before any fetch; every failure below must leave it byte for byte.
  const std::string old = kEnglishDeutschEnglish;
  testenv::WriteFile(modLanguages::TranslationFile(), old);
  const std::string body = m_www + "/body.xml";
  testenv::WriteFile(body, kEnglishDeutschEnglish);
  // One server serves the scratch folder, which has no language file yet; the other is the test's
  // fault server, which gets the body file.
  PythonServer plain({"-m", "http.server", "--bind", "127.0.0.1", "--directory", m_www, "PORT"});
  PythonServer faults({std::string(QUILLON_SOURCE_DIR) + "/tests/peers/http_faults.py", "PORT", body});
  LoadMain();
  m_main->mnuLanguagesItem_Click(0);
  frmLanguage& w = m_main->LanguageChooser();
  const std::string folder = platform::fileops::FolderOf(modLanguages::TranslationFile());
  // Counts the entries in the translation file's folder, so a leftover temporary file shows up as
  // one more.
  auto entries = [&] {
    std::vector<platform::fileops::Entry> e;
    platform::fileops::ListFolder(folder, e);
    return e.size();
  };
  const size_t before = entries();
  const std::string notUpdated = "The languages were not updated: ";
  // Each base must end in a message that starts with notUpdated, with the old file and the folder
  // count unchanged.
  for (const std::string& base : {plain.Url(""), faults.Url("/short"), faults.Url("/cut"), faults.Url("/silent")}) {
    shell::LanguageUpdateBase() = base;
    platform::msgbox_test::QueueAnswer(platform::vbOK);
    w.Command1->click();
    EXPECT_EQ(testenv::ReadFile(modLanguages::TranslationFile()), old) << base;
    EXPECT_EQ(entries(), before) << base << ": no temporary is left";
    ASSERT_FALSE(platform::msgbox_test::Records().empty());
    EXPECT_EQ(platform::msgbox_test::Records().back().prompt.rfind(notUpdated, 0), 0u) << base;
  }
  // A file that cannot be written keeps the old one too.
  testenv::WriteFile(m_www + "/Languages/0/Localization.xml", kEnglishDeutschEnglish);
  shell::LanguageUpdateBase() = plain.Url("");
  // Makes fsync fail with EIO for the translation file, so the download completes but cannot be
  // written.
  platform::fileops::InjectFault("fsync", modLanguages::TranslationFile(), EIO);
  platform::msgbox_test::QueueAnswer(platform::vbOK);
  w.Command1->click();
  platform::fileops::ClearFaults();
  EXPECT_EQ(testenv::ReadFile(modLanguages::TranslationFile()), old);
  EXPECT_EQ(entries(), before);
  // The full message names the file that could not be written.
  EXPECT_EQ(platform::msgbox_test::Records().back().prompt, notUpdated + "The language list could not be written to " +
                                                                modLanguages::TranslationFile() +
                                                                ". The languages stay as they were.");
}

// English is the program's own texts: the English group of the file is
// empty, yet going back to it restores every text German replaced, in the
// main window, in a window kept between openings and in a new wizard.
const char* const kEnglishAndDeutsch =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<XML_DIZ_INFO>\r\n"
    "<LANGUAGE_GROUP>\r\n\t<LANGUAGE_NAME>English</LANGUAGE_NAME>\r\n\t<TRANSLATION_ITEMS>\r\n"
    "\t</TRANSLATION_ITEMS>\r\n</LANGUAGE_GROUP>\r\n"
    "<LANGUAGE_GROUP>\r\n\t<LANGUAGE_NAME>Deutsch</LANGUAGE_NAME>\r\n\t<TRANSLATION_ITEMS>\r\n"
    "\t\t<FRMLANGUAGE_COMMAND2>Gut</FRMLANGUAGE_COMMAND2>\r\n"
    "\t\t<FRMMAIN_MNUFILE0>&Datei</FRMMAIN_MNUFILE0>\r\n"
    "\t\t<FRMMAIN_CMDNEWITEM>Neuer Satz</FRMMAIN_CMDNEWITEM>\r\n"
    "\t\t<FRMMAIN_LSTBACKUPSET_COL1>Satz</FRMMAIN_LSTBACKUPSET_COL1>\r\n"
    "\t\t<FRMPREFS2_FRAME4>E-Mail</FRMPREFS2_FRAME4>\r\n"
    "\t\t<FRMPREFS2_CMDCLOSE>Schlie\xC3\x9F"
    "en</FRMPREFS2_CMDCLOSE>\r\n"
    "\t\t<FRMWIZARD_CMDNEXT>Weiter</FRMWIZARD_CMDNEXT>\r\n"
    "\t\t<FRMWIZARD_LBLITEMNAME>Name:</FRMWIZARD_LBLITEMNAME>\r\n"
    "\t\t<MSG_CANCEL>Abbrechen</MSG_CANCEL>\r\n"
    "\t\t<MSG_WEBSITE>Besuchen Sie [Website]</MSG_WEBSITE>\r\n"
    "\t</TRANSLATION_ITEMS>\r\n</LANGUAGE_GROUP>\r\n</XML_DIZ_INFO>";

// The texts the test follows, read from the windows as they stand.
struct Shown {
  // The texts read from each window; their meaning is given by the order Texts() fills them in.
  std::vector<std::string> main, chooser, prefs, wizard;
  std::string cancel;
  // The defaulted comparison checks every field, so one call compares all the texts at once.
  bool operator==(const Shown&) const = default;
};

// Same as Language, but starts with a list holding an empty English group and a German group.
class Languages : public Language {
 protected:
  void SetUp() override {
    Language::SetUp();
    testenv::WriteFile(modLanguages::TranslationFile(), kEnglishAndDeutsch);
  }
  // Reads the texts as the windows show them now. It opens and closes the preferences and a
  // wizard, so each read also covers translation on load. It must run with the main window loaded.
  Shown Texts() {
    Shown s;
    auto str = [](const QString& t) { return t.toStdString(); };
    s.main = {str(m_main->mnuFile->title()), str(m_main->cmdNewItem->text()),
              str(m_main->lstBackupSet->headerItem()->text(0)), str(m_main->cmdWebsite->text()),
              str(m_main->ToolButton(15)->text())};
    frmLanguage& chooser = m_main->LanguageChooser();
    s.chooser = {str(chooser.Command2->text()), str(chooser.Label1->text())};
    // The preferences window is kept between openings; each load translates it.
    m_main->mnu_Pref_Click();
    frmPrefs2& prefs = m_main->Prefs();
    s.prefs = {str(prefs.Frame4->title()), str(prefs.cmdClose->text())};
    prefs.cmdClose->click();
    // Reads the wizard's texts inside its modal run, then rejects it with a queued Yes.
    platform::msgbox_test::QueueModal([&](QDialog& d) {
      auto& wizard = dynamic_cast<frmWizard&>(d);
      s.wizard = {str(wizard.cmdNext->text()), str(wizard.findChild<QLabel*>("lblItemName")->text())};
      platform::msgbox_test::QueueAnswer(platform::vbYes);
      wizard.reject();
    });
    m_main->mnuFileNewItem_Click();
    // Looks up the message through the language table, not from a window.
    s.cancel = App().Languages.getMessages("MSG_CANCEL");
    return s;
  }
  // Picks an entry the way a user does: sets the index, then sends activated, which is what stores
  // and applies the choice.
  void Pick(frmLanguage& chooser, const QString& name) {
    const int index = chooser.Combo1->findText(name);
    ASSERT_GE(index, 0) << name.toStdString();
    chooser.Combo1->setCurrentIndex(index);
    emit chooser.Combo1->activated(index);
  }
};

TEST_F(Languages, GoingBackToEnglishRestoresEveryText) {
  UseSets({"Documents"});
  LoadMain();
  m_main->mnuLanguagesItem_Click(0);
  // The English texts come from the program itself, since the file's English group is empty.
  const Shown english = Texts();
  EXPECT_EQ(english.main, (std::vector<std::string> {"&File", "New Item", "Item name", "Visit quillon.example",
                                                     "Visit quillon.example"}));
  EXPECT_EQ(english.chooser[0], "OK");
  EXPECT_EQ(english.prefs, (std::vector<std::string> {"Email Configuration", "Close"}));
  EXPECT_EQ(english.wizard, (std::vector<std::string> {"Next", "Enter a name for your new item:"}));
  EXPECT_EQ(english.cancel, "Cancel");

  frmLanguage& chooser = m_main->LanguageChooser();
  Pick(chooser, "Deutsch");
  const Shown german = Texts();
  // At once, the website button and the toolbar's invitation too.
  EXPECT_EQ(german.main, (std::vector<std::string> {"&Datei", "Neuer Satz", "Satz", "Besuchen Sie quillon.example",
                                                    "Besuchen Sie quillon.example"}));
  // German has no key for Label1, so that label keeps its English text.
  EXPECT_EQ(german.chooser, (std::vector<std::string> {"Gut", english.chooser[1]})) << "a key German lacks";
  EXPECT_EQ(german.prefs, (std::vector<std::string> {"E-Mail",
                                                     "Schlie\xC3\x9F"
                                                     "en"}));
  EXPECT_EQ(german.wizard, (std::vector<std::string> {"Weiter", "Name:"}));
  EXPECT_EQ(german.cancel, "Abbrechen");

  Pick(chooser, "English");
  // Going back to English restores every text, including windows reopened since the change.
  EXPECT_EQ(Texts(), english);
  EXPECT_EQ(App().CurrentLanguage, "English");
  EXPECT_EQ(User("Language", ""), "English");
}

// Escape leaves the chooser as if it had not been opened: no pick keeps
// everything, and a pick made before it is taken back, in the stored choice
// and in the texts. The close box and OK keep a pick.
TEST_F(Languages, EscapeInTheChooserChangesNothing) {
  // German is stored before loading, so everything starts translated.
  SaveUser("Language", "Deutsch");
  UseSets({"Documents"});
  LoadMain();
  m_main->mnuLanguagesItem_Click(0);
  frmLanguage& chooser = m_main->LanguageChooser();
  const Shown german = Texts();
  ASSERT_EQ(german.main[0], "&Datei");

  // Escape with no pick hides and unloads the chooser and leaves the texts, the current language
  // and the stored choice unchanged.
  QTest::keyClick(&chooser, Qt::Key_Escape);
  EXPECT_FALSE(chooser.isVisible());
  EXPECT_FALSE(platform::Forms::IsLoaded(chooser));
  EXPECT_EQ(Texts(), german);
  EXPECT_EQ(App().CurrentLanguage, "Deutsch");
  EXPECT_EQ(User("Language", ""), "Deutsch");

  m_main->mnuLanguagesItem_Click(0);
  EXPECT_EQ(chooser.Combo1->currentText(), "Deutsch");
  // The pick applies at once. Escape then takes back both the texts and the stored choice.
  Pick(chooser, "English");
  ASSERT_EQ(Texts().main[0], "&File");
  QTest::keyClick(chooser.Combo1, Qt::Key_Escape);
  EXPECT_FALSE(chooser.isVisible());
  EXPECT_EQ(Texts(), german);
  EXPECT_EQ(App().CurrentLanguage, "Deutsch");
  EXPECT_EQ(User("Language", ""), "Deutsch");

  // Opened again, it reads the choice afresh; OK, Enter (OK is the default
  // and focused button, never the update fetch) and the close box keep a pick.
  for (const std::string how : {"OK", "Enter", "close box"}) {
    SCOPED_TRACE(how);
    m_main->mnuLanguagesItem_Click(0);
    EXPECT_EQ(chooser.Combo1->currentText(), "Deutsch");
    EXPECT_TRUE(chooser.Command2->isDefault());
    EXPECT_FALSE(chooser.Command1->isDefault());
    EXPECT_EQ(chooser.focusWidget(), chooser.Command2);
    Pick(chooser, "English");
    if (how == "OK") chooser.Command2->click();
    else if (how == "Enter") QTest::keyClick(chooser.Combo1, Qt::Key_Return);
    else chooser.close();
    EXPECT_FALSE(chooser.isVisible());
    EXPECT_FALSE(platform::Forms::IsLoaded(chooser));
    EXPECT_EQ(Texts().main[0], "&File");
    EXPECT_EQ(User("Language", ""), "English");
    // Restores German in the store and the windows, so the next round starts from the same state.
    SaveUser("Language", "Deutsch");
    App().Languages.ChangeLanguage(*m_main, "Deutsch");
  }
}

// The language list that ships with the program fills the chooser until one
// is stored; "Translate this program" starts the program folder's own copy
// from it and opens it, and says so when it cannot.
TEST_F(Language, TheShippedListServesUntilOneIsStored) {
  // The shipped list is read from the folder in QUILLON_SHARE_DIR.
  const std::string shipped = std::string(std::getenv("QUILLON_SHARE_DIR")) + "/Localization.xml";
  testenv::WriteFile(shipped, kEnglishDeutschEnglish);
  std::vector<QUrl> opened;
  // Records each URL the program asks to open and reports success, so nothing is really opened.
  modGeneral::SetShellOpener([&](const QUrl& u) {
    opened.push_back(u);
    return true;
  });
  LoadMain();
  m_main->mnuLanguagesItem_Click(0);
  frmLanguage& w = m_main->LanguageChooser();
  // With no stored list, the chooser fills from the shipped one, and nothing is written yet.
  EXPECT_EQ(Items(w), (std::vector<std::string> {"English", "Deutsch", "English"}));
  EXPECT_FALSE(testenv::Exists(modLanguages::TranslationFile()));
  // Command3 copies the shipped list into the translation file unchanged and opens that copy.
  w.Command3->click();
  EXPECT_EQ(testenv::ReadFile(modLanguages::TranslationFile()), kEnglishDeutschEnglish);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].toLocalFile().toStdString(), modLanguages::TranslationFile());
  // An opener that fails leads to a message that starts with the reason text.
  modGeneral::SetShellOpener([](const QUrl&) { return false; });
  platform::msgbox_test::QueueAnswer(platform::vbOK);
  w.Command3->click();
  EXPECT_EQ(platform::msgbox_test::Records().back().prompt.rfind("The language list could not be opened: ", 0), 0u);
  // Restores the opener and removes the shipped file for later tests.
  modGeneral::SetShellOpener(nullptr);
  platform::fileops::RemoveFile(shipped);
}

// The build puts the help and an English language list where the program
// looks for them.
// The progress bar's range boxes read their texts through the program's
// message table: a language that supplies them gives them with the bound
// appended; without one the control says what is wrong in its own words.
TEST_F(Language, TheProgressBarsRangeBoxesTakeTheLanguagesTexts) {
  // A German group with only the three range messages.
  const std::string withTexts =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<XML_DIZ_INFO>\r\n"
      "<LANGUAGE_GROUP>\r\n\t<LANGUAGE_NAME>Deutsch</LANGUAGE_NAME>\r\n\t<TRANSLATION_ITEMS>\r\n"
      "\t\t<MSG_SMALLER>H\xC3\xB6"
      "chstens: </MSG_SMALLER>\r\n"
      "\t\t<MSG_LARGER>Mindestens: </MSG_LARGER>\r\n"
      "\t\t<MSG_GREATER>Nicht unter 0.</MSG_GREATER>\r\n"
      "\t</TRANSLATION_ITEMS>\r\n</LANGUAGE_GROUP>\r\n</XML_DIZ_INFO>";
  struct Case {
    std::string file;
    std::function<void(controls::Xp_ProgressBar&)> act;
    std::string prompt;
  };
  // Value 101 lies above the maximum, which is 100 as the expected prompts show. MSG_SMALLER gets
  // the bound 100 appended.
  const auto above = [](controls::Xp_ProgressBar& b) { b.setValue(101); };
  // Minimum 30 with value 29 gives MSG_LARGER plus 30.
  const auto below = [](controls::Xp_ProgressBar& b) {
    b.setMin(30);
    b.setValue(29);
  };
  // A negative minimum gives MSG_GREATER, with no bound appended.
  const auto negative = [](controls::Xp_ProgressBar& b) { b.setMin(-1); };
  // The last two rows have no range texts: a German group without them, and no file at all. Both
  // fall back to the control's own English.
  const Case cases[] = {
      {withTexts, above,
       "H\xC3\xB6"
       "chstens: 100"},
      {withTexts, below, "Mindestens: 30"},
      {withTexts, negative, "Nicht unter 0."},
      {kEnglishDeutschEnglish, above, "The value must not be greater than the maximum, 100."},
      {"", negative, "The minimum must not be smaller than 0."},
  };
  shell::WireControlMessages();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    // An empty file string means the test runs with no translation file.
    if (c.file.empty()) platform::fileops::RemoveFile(modLanguages::TranslationFile());
    else testenv::WriteFile(modLanguages::TranslationFile(), c.file);
    // Reloads German from the file this row just wrote.
    App().Languages.LoadLanguage("Deutsch");
    controls::Xp_ProgressBar bar;
    // A fresh record, with capture on and one OK queued, so exactly one message per row can be
    // checked.
    platform::msgbox_test::Reset();
    platform::msgbox_test::Enable(true);
    platform::msgbox_test::QueueAnswer(platform::vbOK);
    c.act(bar);
    ASSERT_EQ(platform::msgbox_test::Records().size(), 1u);
    EXPECT_EQ(platform::msgbox_test::Records()[0].prompt, c.prompt);
    EXPECT_EQ(platform::msgbox_test::Records()[0].title, "Error");
  }
  controls::setMessageLookup(nullptr);
}

TEST(ShippedFiles, TheBuildShipsTheHelpAndTheLanguageList) {
  // The share folder sits next to the built executable.
  const std::string share = platform::fileops::FolderOf(platform::ExecutablePath()) + "/share/quillon";
  const std::string help = testenv::ReadFile(share + "/help/index.html");
  EXPECT_NE(help.find("<title>Quillon Help</title>"), std::string::npos);
  const std::string list = testenv::ReadFile(share + "/Localization.xml");
  // A complete list passes AcceptTranslation unchanged.
  EXPECT_EQ(shell::AcceptTranslation(list), list) << "a complete list";
  std::vector<std::string> names;
  // The callback returns true for every group and collects its name. The shipped list is expected
  // to have just the English group.
  modLanguages::WalkLanguageGroups(list, [&](const modLanguages::LanguageGroup& g) {
    names.push_back(g.name);
    return true;
  });
  EXPECT_EQ(names, std::vector<std::string> {"English"});
}

}  // namespace
