// The FTP and e-mail destination dialogs: field checks, stored defaults,
// rows written into the destinations page, the remote browser's caller side
// and the test mail through a real SMTP sink.
#include <functional>
#include <cstdio>

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "common/patience.h"
#include "editor/DestinationChecks.h"
#include "editor/DestinationsPage.h"
#include "editor/FtpFolderBrowser.h"
#include "editor/frmAddFTP.h"
#include "editor/frmEmailAdd.h"
#include "editor/frmWizard.h"
#include "editor_support.h"
#include "foundation/AppState.h"
#include "foundation/modLanguages.h"
#include "foundation/modRegistry.h"
#include "ftp/FtpSession.h"
#include "ftpview/frmFTPBrowse.h"
#include "ftp/ftp_support.h"
#include "mail/mail_support.h"
#include "platform/ProgramFolder.h"
#include "platform/PumpUntil.h"
#include "platform/RegStore.h"

using namespace editortest;
using editor::CheckEmailFields;
using editor::CheckFtpFields;
using editor::FtpFields;

namespace {

// SetUp deletes this file, so each test starts with no stored settings.
std::string hivePath() { return platform::ProgramFolder() + "/settings/machine.reg"; }

// The fallback "<missing>" tells an absent key apart from one stored empty, which the "nothing
// stored" checks rely on.
std::string setting(const std::string& key, const std::string& fallback = "<missing>") {
  return modRegistry::GetRegistrySetting("Quillon", "Settings", key, fallback);
}
void setSetting(const std::string& key, const std::string& value) {
  modRegistry::SaveRegistrySetting("Quillon", "Settings", key, value);
}

// The explicit size keeps every byte of `s`, including an embedded NUL, in the conversion.
QString q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A remote folder browser that records what it was handed and answers as told.
class RecordingBrowser : public editor::FtpFolderBrowser {
 public:
  // Each call is recorded with the values handed over, and `answer` is returned. An empty optional
  // plays the part of Cancel, and a path is taken as the chosen folder.
  std::optional<std::string> Browse(QWidget*, const FtpFields& values) override {
    calls.push_back(values);
    return answer;
  }
  std::vector<FtpFields> calls;
  std::optional<std::string> answer;
};

class DestinationDialogs : public EditorWindowTest {
 protected:
  // The hive is removed after the base SetUp and before the wizard is built, so the wizard and its
  // destinations page load with no stored defaults.
  void SetUp() override {
    EditorWindowTest::SetUp();
    std::remove(hivePath().c_str());
    m_wizard = std::make_unique<frmWizard>(m_host);
    platform::Forms::Load(*m_wizard);
  }
  // The browser is set back to nullptr before anything else, because tests install a
  // RecordingBrowser that lives on their stack. The wizard, built on m_host, is destroyed before
  // the base TearDown.
  void TearDown() override {
    editor::SetFtpFolderBrowser(nullptr);
    m_wizard.reset();
    EditorWindowTest::TearDown();
  }
  DestinationsPage& page() { return *m_wizard->destinations; }

  // Opens the FTP dialog from the page's menu, lets `fill` work on it and returns.
  void addFtp(const std::function<void(frmAddFTP&)>& fill) {
    // Both answers are queued before the click, because cmdAddNewDest_Click shows the menu and
    // then the modal dialog. The queued handler runs while the dialog is open.
    platform::msgbox_test::QueueMenuChoice("mnuFTPLocation");
    platform::msgbox_test::QueueModal([fill](QDialog& d) {
      auto& dialog = dynamic_cast<frmAddFTP&>(d);
      fill(dialog);
      // If `fill` left the dialog open or unaccepted (result 0), it is rejected so the modal call
      // returns.
      if (dialog.isVisible() || dialog.result() == 0) dialog.reject();
    });
    page().cmdAddNewDest_Click();
  }
  static void setFtp(frmAddFTP& d, const FtpFields& f) {
    d.txtFTPHost->setText(q(f.host));
    d.txtFTPPort->setText(q(f.port));
    d.txtFTPUsername->setText(q(f.user));
    d.txtFTPPassword->setText(q(f.password));
    d.txtFTPFolder->setText(q(f.folder));
    d.chkFTPPassive->setChecked(f.passive);
  }

  std::unique_ptr<frmWizard> m_wizard;
};

// A password with bytes beyond ASCII, so its scrambled form differs from the plain text. Later
// checks search logs and the hive for it.
const char* const kSecret = "p\xC3\xA4sswort-\xD1\x8A";  // "pässwort-ъ"

}  // namespace

// One table over both checks: what each field refuses and what passes.
TEST(DestinationFieldChecks, RefuseLineBreaksControlsSeparatorsAndBadPorts) {
  // Each FTP case copies this accepted set and changes one field, so a refusal points at that
  // field alone.
  const FtpFields good {"h", "21", "u", "pw", "/up", false};
  struct FtpCase {
    const char* what;
    std::function<void(FtpFields&)> change;
    const char* refusedControl;  // null: accepted
  };
  std::vector<FtpCase> ftp;
  const struct {
    const char* name;
    std::string text;
  } controls[] = {{"LF", "a\nb"},
                  {"CR", "a\rb"},
                  {"TAB", "a\tb"},
                  {"DEL",
                   "a\x7F"
                   "b"},
                  {"NEL", "a\xC2\x85z"},
                  {"separator", "a~!~b"}};
  // Each of the six texts is tried in host, username and folder, which gives 18 cases that each
  // expect their own control.
  for (const auto& c : controls) {
    ftp.push_back({c.name, [t = c.text](FtpFields& f) { f.host = t; }, "txtFTPHost"});
    ftp.push_back({c.name, [t = c.text](FtpFields& f) { f.user = t; }, "txtFTPUsername"});
    ftp.push_back({c.name, [t = c.text](FtpFields& f) { f.folder = t; }, "txtFTPFolder"});
  }
  // Refused ports: 0 and 65536 lie outside the range, "21x" has a trailing letter, " 21" a leading
  // blank, "+21" a sign and "000021" leading zeros.
  for (const char* port : {"0", "65536", "21x", " 21", "+21", "000021"})
    ftp.push_back({port, [port](FtpFields& f) { f.port = port; }, "txtFTPPort"});
  // std::string("a\0b", 3) is built with a length so the NUL stays in; a plain char pointer would
  // stop at it.
  for (std::string pw : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3), std::string("\xED\x8D\x8A")})
    ftp.push_back({"password", [pw](FtpFields& f) { f.password = pw; }, "txtFTPPassword"});
  // Accepted: a lone scrambled LF, a TAB and the separator in the password
  // (its scrambled form holds no separator), the ends of the port range.
  for (std::string pw : {std::string("\xD1\x8A"), std::string("a\tb"), std::string("a~!~b")})
    ftp.push_back({"password ok", [pw](FtpFields& f) { f.password = pw; }, nullptr});
  // An empty port passes this check. The OK table further down shows the dialog refusing it with
  // the "complete all the FTP fields" message instead.
  for (const char* port : {"1", "65535", ""}) ftp.push_back({port, [port](FtpFields& f) { f.port = port; }, nullptr});
  for (const auto& c : ftp) {
    FtpFields f = good;
    c.change(f);
    // `true` asks for the check that also covers storing the password. The last two checks after
    // this loop show that with `false` that password is accepted.
    const auto r = CheckFtpFields(f, true);
    if (c.refusedControl) {
      // ASSERT stops the test at the first value that should have been refused but passed.
      ASSERT_TRUE(r) << c.what << " in " << c.refusedControl;
      EXPECT_EQ(r->control, c.refusedControl) << c.what;
    } else {
      EXPECT_FALSE(r) << c.what << ": " << (r ? r->message : "");
    }
  }
  // The dialog names the field as its label shows it.
  EXPECT_EQ(CheckFtpFields({"h\r\nDELE x", "21", "", "", "/", false}, false)->message,
            "<field>: line breaks and control characters are not allowed.");
  EXPECT_EQ(CheckFtpFields({"h", "70000", "", "", "/", false}, false)->message,
            "<field>: enter a whole number from 1 to 65535.");
  EXPECT_EQ(CheckFtpFields({"h", "21", "", "\xED\x8D\x8A", "/", false}, true)->message,
            "<field>: this password cannot be stored; please choose another.");
  EXPECT_FALSE(CheckFtpFields({"h", "21", "", "\xED\x8D\x8A", "/", false}, false))
      << "browsing stores nothing, so only line breaks count";

  // The address and subject refuse every control text, each naming its own control. The address is
  // prefixed with "a" so that only the control text is at fault.
  for (const auto& c : controls) {
    ASSERT_TRUE(CheckEmailFields({"a" + c.text, "s", "b"})) << c.name;
    EXPECT_EQ(CheckEmailFields({"a" + c.text, "s", "b"})->control, "txtEmail");
    ASSERT_TRUE(CheckEmailFields({"a@b", c.text, "b"})) << c.name;
    EXPECT_EQ(CheckEmailFields({"a@b", c.text, "b"})->control, "txtSub");
  }
  // The body refuses only the separator; CR, LF and TAB in it pass, as the next line shows.
  EXPECT_EQ(CheckEmailFields({"a@b", "s", "x~!~y"})->control, "txtBody");
  EXPECT_FALSE(CheckEmailFields({"a@b", "s", "l1\r\nl2\tx\r\n"})) << "a body has lines";
  EXPECT_FALSE(CheckEmailFields({"a@b.example", "\xC3\xA4", ""})) << "a subject beyond ASCII passes";
  const auto beyond = CheckEmailFields({"\xD0\xB0@b.example", "s", ""});
  ASSERT_TRUE(beyond) << "an address beyond ASCII cannot go";
  EXPECT_EQ(beyond->control, "txtEmail");
}

// An address beyond ASCII is refused at OK and at Send, in the loaded
// language's words, and never becomes the default recipient; nothing is
// sent.
TEST_F(DestinationDialogs, EmailRefusesAnAddressBeyondAscii) {
  // A stored recipient, sender and server let the dialog open for sending. The stored recipient
  // must survive the refused address.
  setSetting("txtEmailTo", "keep@example.com");
  setSetting("txtEmailFrom", "backup@sender.test");
  setSetting("txtServer", "127.0.0.1");
  frmEmailAdd d;
  platform::Forms::Load(d);
  d.txtEmail->setText(QString::fromUtf8("j\xC3\xB6rg@example.com"));
  EXPECT_EQ(setting("txtEmailTo"), "keep@example.com");
  // Answer() precedes each click that is expected to raise a message box; Messages() then returns
  // the texts shown.
  Answer();
  d.cmdOK->click();
  Answer();
  d.cmdSend->click();
  EXPECT_EQ(Messages(), std::vector<std::string>(2,
                                                 "Email To: The address j\xC3\xB6rg@example.com holds characters "
                                                 "beyond ASCII; this program sends mail only to and from "
                                                 "addresses of ASCII characters."));
  EXPECT_FALSE(d.Row());
  // No row was produced, and Send started no mail dispatch.
  EXPECT_FALSE(modMail::Dispatcher().AttemptUnderWay());

  // A translation's text stands for the English one.
  testenv::WriteFile(modLanguages::TranslationFile(),
                     "<XML_DIZ_INFO>\r\n<LANGUAGE_GROUP>\r\n\t<LANGUAGE_NAME>Deutsch</LANGUAGE_NAME>\r\n"
                     "\t<TRANSLATION_ITEMS>\r\n\t\t<MSG_ADDRESS_NOT_ASCII>nur ASCII: &lt;address&gt;"
                     "</MSG_ADDRESS_NOT_ASCII>\r\n\t</TRANSLATION_ITEMS>\r\n</LANGUAGE_GROUP>\r\n</XML_DIZ_INFO>");
  // The translation file is written before the language is changed. The expected text has the
  // translation's first letter capitalised and `&lt;address&gt;` replaced by the typed address.
  App().Languages.ChangeLanguage(d, "Deutsch");
  Answer();
  d.cmdOK->click();
  EXPECT_EQ(Messages().back(), "Email To: Nur ASCII: j\xC3\xB6rg@example.com");
  EXPECT_FALSE(d.Row());
}

TEST_F(DestinationDialogs, FtpDialogProposesDefaultsOrDesignValues) {
  const struct {
    std::vector<std::pair<std::string, std::string>> settings;
    FtpFields shown;
  } cases[] = {
      {{}, {"", "21", "", "", "/", false}},
      {{{"txtFTPPort", ""}, {"txtFTPPassive", "yes"}}, {"", "21", "", "", "/", false}},
      {{{"txtFTPHost", "ftp.example"},
        {"txtFTPPort", "2121"},
        {"txtFTPUsername", "u"},
        {"txtFTPPassword", modRegistry::ToggleCharHighBit(std::string("pw"))},
        {"txtFTPFolder", "/up"},
        {"txtFTPPassive", "1"}},
       {"ftp.example", "2121", "u", "pw", "/up", true}},
  };
  for (const auto& c : cases) {
    // The hive is deleted for every case, so one case's settings cannot reach the next.
    std::remove(hivePath().c_str());
    for (const auto& [k, v] : c.settings) setSetting(k, v);
    frmAddFTP d;
    platform::Forms::Load(d);
    const FtpFields f = d.Fields();
    EXPECT_EQ(f.host, c.shown.host);
    EXPECT_EQ(f.port, c.shown.port);
    EXPECT_EQ(f.user, c.shown.user);
    EXPECT_EQ(f.password, c.shown.password);
    EXPECT_EQ(f.folder, c.shown.folder);
    EXPECT_EQ(f.passive, c.shown.passive);
    // Unloading empties the password box and leaves "new" checked.
    platform::Forms::Unload(d);
    EXPECT_EQ(d.txtFTPPassword->text(), "") << "no password lingers in the unloaded dialog";
    EXPECT_TRUE(d.chkNew->isChecked());
  }
}

TEST_F(DestinationDialogs, FirstFtpDestinationFillsTheDefaultsOnceAndKeepsThePasswordOutOfLogs) {
  addFtp([](frmAddFTP& d) {
    setFtp(d, {"h", "2121", "u", kSecret, "/up", true});
    d.cmdOK->click();
  });
  ASSERT_EQ(page().Rows().size(), 1u);
  const editor::DestinationRow& row = page().Rows()[0];
  EXPECT_EQ(row.typeWord, "FTP");
  // The details column holds only the host, while `fields` keeps all six values with passive
  // written as "1".
  EXPECT_EQ(row.details, "h");
  EXPECT_EQ(row.fields, (std::vector<std::string> {"h", "2121", "u", kSecret, "/up", "1"}));
  EXPECT_EQ(page().lvDestinations->topLevelItem(0)->text(0), "FTP");

  // Only the scrambled form of the password may appear in the hive.
  const std::string scrambled = modRegistry::ToggleCharHighBit(std::string(kSecret));
  EXPECT_EQ(setting("txtFTPHost"), "h");
  EXPECT_EQ(setting("txtFTPPort"), "2121");
  EXPECT_EQ(setting("txtFTPUsername"), "u");
  EXPECT_EQ(setting("txtFTPPassword"), scrambled);
  EXPECT_EQ(setting("txtFTPFolder"), "/up");
  EXPECT_EQ(setting("txtFTPPassive"), "1");
  // The hive holding the scrambled password is readable and writable by its owner alone.
  EXPECT_EQ(Mode(hivePath()), 0600);

  // A second destination leaves the defaults alone; a new dialog proposes the first.
  addFtp([](frmAddFTP& d) {
    setFtp(d, {"other", "21", "v", "zz", "/", false});
    d.cmdOK->click();
  });
  ASSERT_EQ(page().Rows().size(), 2u);
  EXPECT_EQ(setting("txtFTPHost"), "h");
  EXPECT_EQ(setting("txtFTPPassword"), scrambled);
  EXPECT_EQ(setting("txtFTPPassive"), "1");
  // A third dialog opens with the first destination's values, including the plain password, and is
  // cancelled, so the row count stays at 2.
  addFtp([](frmAddFTP& d) {
    const FtpFields f = d.Fields();
    EXPECT_EQ(f.host, "h");
    EXPECT_EQ(f.password, kSecret);
    EXPECT_TRUE(f.passive);
    d.cmdCancel->click();
  });
  EXPECT_EQ(page().Rows().size(), 2u);

  const std::string hive = testenv::ReadFile(hivePath());
  // The full password and a plain ASCII piece of it are searched for in the hive, the last error
  // report and the status log when one exists.
  for (const std::string& secret : {std::string(kSecret), std::string("sswort")}) {
    EXPECT_EQ(hive.find(secret), std::string::npos);
    EXPECT_EQ(LastErrorReport().find(secret), std::string::npos);
    const std::string log = platform::ProgramFolder() + "/status.log";
    if (testenv::Exists(log)) {
      EXPECT_EQ(testenv::ReadFile(log).find(secret), std::string::npos);
    }
  }
  EXPECT_TRUE(Messages().empty());
}

TEST_F(DestinationDialogs, FtpOkRefusesMissingAndUnsafeValuesWritingNothing) {
  const struct {
    FtpFields f;
    std::string message;  // empty: accepted
  } cases[] = {
      {{"ftp.example", "21", "", "", "/", false}, ""},
      {{" ", "21", "", "", "/", false}, "Host: enter the name or address of the FTP server."},
      {{"h", "", "", "", "/", false}, "Please complete all the FTP fields"},
      {{"", "21", "", "", "/", false}, "Please complete all the FTP fields"},
      {{"h\r\nDELE x", "21", "", "", "/", false}, "Host: line breaks and control characters are not allowed."},
      {{"h", "abc", "", "", "/", false}, "Port: enter a whole number from 1 to 65535."},
      {{"h", "abc99999", "", "", "/", false}, "Port: enter a whole number from 1 to 65535."},
      {{"h", "99999", "", "", "/", false}, "Port: enter a whole number from 1 to 65535."},
      {{"h", "21", "a~!~b", "", "/", false}, "Username: the character sequence \"~!~\" is not allowed."},
      {{"h", "21", "u", "\xED\x8D\x8A", "/", false},
       "Password: this password cannot be stored; please choose another."},
  };
  // Each case starts from no hive, no rows and cleared message records. An answer is queued only
  // when a refusal is expected.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::remove(hivePath().c_str());
    page().SetRows({});
    platform::msgbox_test::Reset();
    platform::msgbox_test::Enable(true);
    if (!c.message.empty()) Answer();
    bool stayedOpen = false;
    addFtp([&](frmAddFTP& d) {
      setFtp(d, c.f);
      d.cmdOK->click();
      // Read inside the modal right after OK: a result of 0 means OK did not accept the dialog.
      stayedOpen = d.result() == 0;
    });
    if (c.message.empty()) {
      EXPECT_EQ(page().Rows().size(), 1u);
      EXPECT_EQ(setting("txtFTPHost"), "ftp.example");
    } else {
      EXPECT_TRUE(stayedOpen);
      EXPECT_EQ(Messages(), std::vector<std::string> {c.message});
      // Every message box raised by a refusal carries the exclamation icon and the program title.
      for (const auto& r : platform::msgbox_test::Records()) {
        if (r.kind != "msgbox") continue;
        EXPECT_EQ(r.buttons, platform::vbExclamation);
        EXPECT_EQ(r.title, "Quillon 0.1");
      }
      EXPECT_TRUE(page().Rows().empty());
      EXPECT_EQ(setting("txtFTPHost"), "<missing>") << "nothing stored";
    }
  }
}

TEST_F(DestinationDialogs, FtpDetailsEditsTheRowAndReadsTheOldPassiveWord) {
  // "True" is an older passive word. The dialog shows it checked, and OK writes it back as "1".
  page().SetRows({{"FTP", "h", {"h", "21", "u", "pw", "/in", "True"}}});
  // Details acts on the current item, so the row is selected first.
  page().lvDestinations->setCurrentItem(page().lvDestinations->topLevelItem(0));
  platform::msgbox_test::QueueModal([](QDialog& d) {
    auto& dialog = dynamic_cast<frmAddFTP&>(d);
    EXPECT_FALSE(dialog.chkNew->isChecked());
    EXPECT_TRUE(dialog.chkFTPPassive->isChecked());
    EXPECT_EQ(dialog.txtFTPPassword->text(), "pw");
    EXPECT_EQ(dialog.txtFTPFolder->text(), "/in");
    dialog.txtFTPFolder->setText("/out");
    dialog.cmdOK->click();
  });
  page().cmdDestDetails_Click();
  ASSERT_EQ(page().Rows().size(), 1u);
  EXPECT_EQ(page().Rows()[0].fields, (std::vector<std::string> {"h", "21", "u", "pw", "/out", "1"}));

  // A remote folder that is not UTF-8, left as shown, keeps its bytes.
  const std::string remote = "/Archiv \xC4rger \xFF";
  page().SetRows({{"FTP", "h", {"h", "21", "u", "pw", remote, "0"}}});
  page().lvDestinations->setCurrentItem(page().lvDestinations->topLevelItem(0));
  platform::msgbox_test::QueueModal([](QDialog& d) {
    auto& dialog = dynamic_cast<frmAddFTP&>(d);
    EXPECT_TRUE(dialog.txtFTPFolder->text().contains(QChar::ReplacementCharacter));
    dialog.txtFTPUsername->setText("v");
    dialog.cmdOK->click();
  });
  page().cmdDestDetails_Click();
  EXPECT_EQ(page().Rows()[0].fields, (std::vector<std::string> {"h", "21", "v", "pw", remote, "0"}));
}

TEST_F(DestinationDialogs, BrowseHandsOverTheSixValuesAndTakesTheChosenFolder) {
  RecordingBrowser browser;
  // TearDown uninstalls this browser before it goes out of scope.
  editor::SetFtpFolderBrowser(&browser);
  frmAddFTP d;
  platform::Forms::Load(d);
  setFtp(d, {"h", "2121", "u", "pw", "/start", true});
  browser.answer = "/a";
  d.cmdBrowse->click();
  ASSERT_EQ(browser.calls.size(), 1u);
  // The browser receives the five texts and the passive flag as they stand in the dialog.
  const FtpFields& f = browser.calls[0];
  EXPECT_EQ(std::vector<std::string>({f.host, f.port, f.user, f.password, f.folder}),
            std::vector<std::string>({"h", "2121", "u", "pw", "/start"}));
  EXPECT_TRUE(f.passive);
  EXPECT_EQ(d.txtFTPFolder->text(), "/a");

  browser.answer.reset();  // Cancel
  // The toolbar action reaches the same browser. The cancelled answer leaves the folder at "/a".
  d.Toolbar1Browse->trigger();
  EXPECT_EQ(browser.calls.size(), 2u);
  EXPECT_EQ(d.txtFTPFolder->text(), "/a");

  // Refused values open nothing.
  const struct {
    const char* host;
    const char* port;
    const char* message;
  } refused[] = {{"", "21", "Please complete all the FTP fields"},
                 {"h\r\nDELE x", "21", "Host: line breaks and control characters are not allowed."},
                 {"h", "70000", "Port: enter a whole number from 1 to 65535."}};
  // The dialog is shown, and the folder box takes the focus before each click, so a move of focus
  // to the refused field can be seen.
  d.show();
  for (const auto& r : refused) {
    Answer();
    d.txtFTPHost->setText(r.host);
    d.txtFTPPort->setText(r.port);
    d.txtFTPFolder->setFocus();
    d.cmdBrowse->click();
    EXPECT_EQ(Messages().back(), r.message);
  }
  // The last refused case has the bad port, so the focus ends on the port box.
  EXPECT_EQ(d.focusWidget(), d.txtFTPPort) << "the refused field takes the focus";
  // The count is still 2 from before, so no refused set reached the browser.
  EXPECT_EQ(browser.calls.size(), 2u);
  EXPECT_EQ(setting("txtFTPHost"), "<missing>") << "browsing stores nothing";
}

// The browser built in lists the real server and hands the chosen folder
// back; Cancel hands nothing back.
TEST_F(DestinationDialogs, BuiltInBrowserTakesTheFolderChosenOnTheServer) {
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  // A "backups" folder under the server root gives the listing an entry to pick.
  ASSERT_EQ(::mkdir((server.root() + "/backups").c_str(), 0700), 0);
  frmAddFTP d;
  platform::Forms::Load(d);
  setFtp(d, {"127.0.0.1", std::to_string(server.port()), "quillon", server.password(), "", true});
  platform::msgbox_test::QueueModal([](QDialog& dialog) {
    auto& b = dynamic_cast<frmFTPBrowse&>(dialog);
    // The handler waits, at most testenv::Patience(), until the list has entries and the session
    // is idle. Then it selects "backups" by its text and presses Select.
    platform::pumpUntil([&] { return b.ListView1->topLevelItemCount() > 0 && b.Session() && !b.Session()->Busy(); },
                        testenv::Patience());
    for (int i = 0; i < b.ListView1->topLevelItemCount(); ++i)
      if (b.ListView1->topLevelItem(i)->text(0) == "backups") b.ListView1->setCurrentItem(b.ListView1->topLevelItem(i));
    b.cmdSelect_Click();
  });
  d.cmdBrowse->click();
  // The chosen folder comes back as an absolute path.
  EXPECT_EQ(d.txtFTPFolder->text(), "/backups");

  // Cancel in the browser hands nothing back, so the folder box keeps "/backups".
  platform::msgbox_test::QueueModal([](QDialog& dialog) { dynamic_cast<frmFTPBrowse&>(dialog).cmdCancel_Click(); });
  d.cmdBrowse->click();
  EXPECT_EQ(d.txtFTPFolder->text(), "/backups");
}

// The address box proposes the default recipient (a placeholder where none
// is stored), and only OK makes the address in it the default recipient:
// loading, typing, Cancel and the close box write nothing.
TEST_F(DestinationDialogs, OnlyOkMakesTheAddressTheDefaultRecipient) {
  setSetting("txtServer", "127.0.0.1");
  {
    frmEmailAdd d;
    platform::Forms::Load(d);
    // With no stored recipient, the placeholder address is proposed.
    EXPECT_EQ(d.txtEmail->text(), "user@example.com");
    EXPECT_EQ(d.txtSub->text(), "Quillon - Backup Files");
    EXPECT_EQ(d.Fields().body, "Body\r\n") << "a new destination proposes a body";
    platform::Forms::Unload(d);
    EXPECT_EQ(setting("txtEmailTo"), "<missing>") << "loading is no change of the recipient";
  }
  const struct Case {
    const char* name;
    bool details;  // opened on the row, else to add one
    const char* typed;  // nullptr: nothing typed
    std::function<void(frmEmailAdd&)> leave;
    const char* recipient;  // the default recipient afterwards
  } cases[] = {
      {"details, cancel", true, nullptr, [](frmEmailAdd& d) { d.cmdCancel->click(); }, "keep@example.com"},
      {"add, typed, cancel", false, "x@y.example", [](frmEmailAdd& d) { d.cmdCancel->click(); }, "keep@example.com"},
      {"details, typed, close box", true, "x@y.example", [](frmEmailAdd& d) { d.reject(); }, "keep@example.com"},
      {"details, ok", true, nullptr, [](frmEmailAdd& d) { d.cmdOK->click(); }, "a@b.example"},
      {"add, typed, ok", false, "x@y.example", [](frmEmailAdd& d) { d.cmdOK->click(); }, "x@y.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts with the same stored recipient and one selected EMAIL row. Details opens
    // on that row; Add proposes the stored recipient.
    setSetting("txtEmailTo", "keep@example.com");
    page().SetRows({{"EMAIL", "a@b.example", {"a@b.example", "S", "B"}}});
    page().lvDestinations->setCurrentItem(page().lvDestinations->topLevelItem(0));
    // The handler captures `c` by reference; it runs during the click below, inside this
    // iteration, while `c` is alive.
    platform::msgbox_test::QueueModal([&c](QDialog& d) {
      auto& dialog = dynamic_cast<frmEmailAdd&>(d);
      EXPECT_EQ(dialog.txtEmail->text(), c.details ? "a@b.example" : "keep@example.com");
      if (c.typed) {
        dialog.txtEmail->clear();
        QTest::keyClicks(dialog.txtEmail, c.typed);
      }
      EXPECT_EQ(setting("txtEmailTo"), "keep@example.com") << "typing is no change of the recipient";
      c.leave(dialog);
    });
    if (c.details) {
      page().cmdDestDetails_Click();
    } else {
      platform::msgbox_test::QueueMenuChoice("mnuEmailAddress");
      page().cmdAddNewDest_Click();
    }
    EXPECT_EQ(setting("txtEmailTo"), c.recipient);
  }
}

TEST_F(DestinationDialogs, EmailOkWritesTheRowOrRefusesBlankAndInjectedAddresses) {
  setSetting("txtEmailTo", "keep@example.com");
  setSetting("txtServer", "127.0.0.1");
  frmEmailAdd d;
  platform::Forms::Load(d);

  // An address with CR LF and an extra command is refused at both OK and Send with the same
  // message, and no mail is started.
  d.txtEmail->setText("x@y.example\r\nRCPT TO:<v@z>");
  EXPECT_EQ(setting("txtEmailTo"), "keep@example.com") << "a refused address is never stored";
  Answer();
  d.cmdOK->click();
  Answer();
  d.cmdSend->click();
  EXPECT_EQ(Messages(), std::vector<std::string>(2, "Email To: line breaks and control characters are not allowed."));
  EXPECT_FALSE(modMail::Dispatcher().AttemptUnderWay());

  // An address of blanks only counts as missing.
  d.txtEmail->setText("   ");
  Answer();
  d.cmdOK->click();
  EXPECT_EQ(Messages().back(), "Please complete all the Email Destination fields");
  EXPECT_FALSE(d.Row());

  // Typing Return in the body puts CR LF between the lines, and the untouched subject keeps its
  // proposed text.
  d.txtEmail->setText("to@example.com");
  d.txtBody->clear();
  QTest::keyClicks(d.txtBody, "l1");
  QTest::keyClick(d.txtBody, Qt::Key_Return);
  QTest::keyClicks(d.txtBody, "l2");
  d.cmdOK->click();
  ASSERT_TRUE(d.Row());
  EXPECT_EQ(d.Row()->typeWord, "EMAIL");
  EXPECT_EQ(d.Row()->fields, (std::vector<std::string> {"to@example.com", "Quillon - Backup Files", "l1\r\nl2"}));
  EXPECT_EQ(d.result(), QDialog::Accepted);
}

// An address that is not exactly one address is refused at OK, and never
// becomes the default recipient.
TEST_F(DestinationDialogs, EmailOkRefusesWhatIsNotOneAddress) {
  setSetting("txtEmailTo", "keep@example.com");
  setSetting("txtServer", "127.0.0.1");
  frmEmailAdd d;
  platform::Forms::Load(d);
  // The list covers extra text after an address, blanks, two at-signs, a missing local part or
  // domain, angle brackets, a list, a bracketed literal and a bare word. Each gets the same
  // refusal.
  for (const char* address : {"a@b> NOTIFY=SUCCESS", "a b@example.com", "a@b@example.com", "@example.com", "name@",
                              "<a@example.com>", "a@example.com,b@example.com (x)", "a@[127.0.0.1]", "plain"}) {
    SCOPED_TRACE(address);
    platform::msgbox_test::Reset();
    platform::msgbox_test::Enable(true);
    d.txtEmail->setText(address);
    EXPECT_EQ(setting("txtEmailTo"), "keep@example.com");
    Answer();
    d.cmdOK->click();
    EXPECT_EQ(Messages(), std::vector<std::string> {"Email To: enter one address such as name@example.com, without "
                                                    "blanks, brackets or control characters."});
    EXPECT_FALSE(d.Row());
  }
  // A valid address with dots, a plus tag and a multi-part domain is accepted, and only OK makes
  // it the default.
  d.txtEmail->setText("first.last+tag@example.co.uk");
  EXPECT_EQ(setting("txtEmailTo"), "keep@example.com");
  d.cmdOK->click();
  EXPECT_TRUE(d.Row());
  EXPECT_EQ(setting("txtEmailTo"), "first.last+tag@example.co.uk");
}

TEST_F(DestinationDialogs, EmailAddressNeedsMailSettingsFirst) {
  // A stored recipient alone is not enough. With no server stored, adding an e-mail destination is
  // refused before any dialog opens.
  setSetting("txtEmailTo", "to@example.com");
  Answer();
  platform::msgbox_test::QueueMenuChoice("mnuEmailAddress");
  page().cmdAddNewDest_Click();
  EXPECT_EQ(Messages(), std::vector<std::string> {"SMTP email settings have not been entered yet.\r\n"
                                                  "Please enter email details before using this type of destination"});
  EXPECT_TRUE(page().Rows().empty());
}

TEST_F(DestinationDialogs, SendTestMessageMailsTheTypedAddressAndLeavesTheDialogOpen) {
  // The sink receives the mail over SMTP on its own port; the settings point the dispatcher at it.
  mailtest::Sink sink;
  modBranding::InitBranding();
  setSetting("txtEmailFrom", "backup@sender.test");
  setSetting("txtServer", "127.0.0.1");
  setSetting("txtPort", std::to_string(sink.port()));
  frmEmailAdd d;
  platform::Forms::Load(d);
  d.txtEmail->clear();
  QTest::keyClicks(d.txtEmail, "t1@example.com");
  // The subject and body boxes play no part in the test, not even a
  // subject OK would refuse.
  d.txtSub->setText("Weekly set\r\nBcc: x@y.example");
  d.txtBody->setPlainText("Only for the backup mails");
  MailDispatcher& m = modMail::Dispatcher();
  // MailDone is cleared before the click, so the wait below sees this send's completion and not an
  // earlier one.
  m.MailDone = false;
  d.cmdSend->click();
  ASSERT_TRUE(mailtest::PumpUntil([&] { return m.MailDone; }));
  EXPECT_TRUE(m.MailSent);
  ASSERT_TRUE(mailtest::PumpUntil([&] { return sink.Has(1); }));
  const QJsonObject msg = sink.Message(1);
  EXPECT_EQ(msg["rcpt_tos"].toArray(), QJsonArray {"t1@example.com"});
  EXPECT_EQ(msg["headers"].toObject()["Subject"].toString(), "Quillon - Test Message");
  // The test mail uses its own subject and attachment, so the body typed in the dialog never
  // reaches it.
  EXPECT_EQ(msg["raw"].toString().indexOf("Only for the backup mails"), -1);
  EXPECT_EQ(msg["attachments"].toArray(), QJsonArray {"TestAttachment.txt"});
  EXPECT_FALSE(sink.Has(2));
  EXPECT_FALSE(d.Row());
  EXPECT_EQ(d.result(), 0) << "the dialog stays open";

  // Without a server the dispatch says so and connects nowhere.
  setSetting("txtServer", "");
  m.MailDone = false;
  Answer();
  d.cmdSend->click();
  EXPECT_TRUE(m.MailDone);
  EXPECT_FALSE(m.MailSent);
  EXPECT_EQ(Messages(), std::vector<std::string> {"You must fill out email server preferences before sending mail."});
  EXPECT_FALSE(sink.Has(2));
}
