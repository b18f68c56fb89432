// The texts this program adds to the editor's refusals and the main window's
// boxes come from the loaded language, as the classic messages do: a
// translation file that gives every one of their keys reaches each.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "common/translation_file.h"
#include "editor/DestinationRow.h"
#include "controls/Messages.h"
#include "controls/Xp_ProgressBar.h"
#include "editor/EditorValues.h"
#include "editor/SetRebuild.h"
#include "editor/SetSave.h"
#include "editor/frmAddFTP.h"
#include "editor/frmLanAdd.h"
#include "mail/MailUi.h"
#include "common/patience.h"
#include "platform/ProgramFolder.h"
#include "platform/PumpUntil.h"
#include "restoreview/RestoreWindows.h"
#include "restoreview/frmDecrypt.h"
#include "restoreview/frmRestoreToNew.h"
#include "foundation/modRegistry.h"
#include "shell/Program.h"
#include "shell/frmPrefs2.h"
#include "foundation/AppState.h"
#include "window_support.h"

using namespace shelltest;

namespace {

// The message keys the program adds. SetUp writes a translation that marks each one, and the first
// test checks that every key resolves to its marked text; a key the language lacks would show its
// built-in text without the mark.
const std::vector<std::string> kAddedKeys = {
    "MSG_AT_MOST_DESTINATIONS",  "MSG_FOLDER_FULL_PATH",     "MSG_CONTROL_CHARACTERS",   "MSG_ZIP_NAME_FORM",
    "MSG_PASSWORD_EMPTY",        "MSG_PASSWORD_TWICE",       "MSG_SOURCE_RELATIVE",      "MSG_SOURCE_DOTDOT",
    "MSG_SOURCE_CONTROL",        "MSG_DISCARD_NEW_SET",      "MSG_DISCARD_CHANGES",      "MSG_DELETE_WHILE_RUNNING",
    "MSG_DELETE_WHILE_ROTATING", "MSG_DELETE_KEEPS_BACKUPS", "MSG_LANGUAGES_NOT_UPDATED",
    // The other boxes and status lines the windows add.
    "MSG_TEST_MAIL_NOT_SENT", "MSG_VALUE_NOT_STORED", "MSG_PORT_RULE", "MSG_FIELD_IN_GROUP",
    "MSG_RESTORE_FOLDER_FULL_PATH", "MSG_FIELD_THE_FOLDER", "MSG_FOLDER_ABOVE_MISSING", "MSG_LINE_RULE",
    "MSG_REPLACE_DECIPHERED",
    // The editor's saves, the progress bar's and the settings file's boxes.
    "MSG_KEEP_AT_LEAST_ONE", "MSG_SET_NOT_SAVED", "MSG_OTHER_SET_LOADED", "MSG_SET_TEXT_HEAD",
    "MSG_ERROR_TITLE", "MSG_VALUE_ABOVE_MAX", "MSG_MIN_BELOW_ZERO", "MSG_SETTINGS_NOT_WRITABLE"};

// Each test starts with the Pseudo language saved as the user's choice and a main window loaded
// with the Documents set, so every text below comes from that language.
class ProgramTexts : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // The file is written and the language named before LoadMain. MarkedMessages gives each key
    // its built-in text with "X-" in front, which is the prefix every expectation below looks for.
    testenv::WriteTranslationFile("Pseudo", testenv::MarkedMessages(kAddedKeys, "X-"));
    SaveUser("Language", "Pseudo");
    // The main window's load takes the language in force.
    UseSets({"Documents"});
    LoadMain();
  }
};

// True only when a text is present and begins with "X-"; rfind from position 0 tests just the
// prefix. An empty optional counts as untranslated.
bool translated(const std::optional<std::string>& text) { return text && text->rfind("X-", 0) == 0; }

TEST_F(ProgramTexts, TheEditorsRefusalsAreTranslated) {
  // For example, MSG_PASSWORD_EMPTY must give "X-" plus its built-in text; streaming the key names
  // the one that failed.
  for (const std::string& key : kAddedKeys)
    EXPECT_EQ(modLanguages::Message(key), "X-" + modLanguages::BuiltInMessage(key)) << key;

  using editor::EditorValues;
  const editor::DestinationRow relative {editor::kFolderWord, "backups", {"backups"}};
  // Each case gives the editor page to check, a fill that makes that page's values invalid, and
  // the exact refusal expected.
  const struct {
    const char* what;
    int step;
    std::function<void(EditorValues&)> fill;
    std::string expect;
  } cases[] = {
      {"too many destinations", 3, [&](EditorValues& v) { v.rows.assign(31, relative); },
       "X-A set holds at most 30 destinations."},
      {"a relative folder", 3, [&](EditorValues& v) { v.rows = {relative}; },
       "X-A destination folder must be a full path without \"..\": backups"},
      {"a masks' control character", 2,
       [](EditorValues& v) {
         // With one source given, the tab in the masks is the fault that page 2 reports.
         v.sources = {{"/data", true}};
         v.excludeMasks = "a\tb";
       },
       "X-Exclude masks may not contain control characters."},
      {"a ZIP name with a slash", 5, [](EditorValues& v) { v.zipName = "a/b.zip"; },
       "X-The ZIP file name may not hold \"/\" or be \".\" or \"..\"."},
      {"an empty password", 5,
       [](EditorValues& v) {
         v.zipName = "a.zip";
         // Protection 1 with no password typed leads to the empty-password refusal.
         v.protection = 1;
       },
       "X-Please type a Blowfish password; an empty one protects nothing."},
      {"two passwords", 5,
       [](EditorValues& v) {
         v.zipName = "a.zip";
         v.protection = 1;
         v.password = "one";
         // The two boxes differ, so the refusal asks for the same password twice.
         v.confirmation = "two";
       },
       "X-Please type the same Blowfish password in both password boxes."},
  };
  // Every case is checked in both the wizard and the properties window, and the refusal must be
  // the same in each.
  for (const auto& c : cases)
    for (const bool wizard : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (wizard ? " in the wizard" : " in the properties window"));
      EditorValues v;
      c.fill(v);
      // An accepted page becomes "(accepted)", which matches no expectation, so a check that lets
      // the values through fails with a readable value.
      EXPECT_EQ(editor::CheckPage(c.step, v, wizard).value_or("(accepted)"), c.expect);
    }
  // The typed path is filled in after the translated text's colon.
  EXPECT_EQ(editor::SourceMessage(editor::SourceVerdict::Relative, "a/b"),
            "X-Only a full path, starting with \"/\", can be a source: a/b");
  EXPECT_EQ(editor::SourceMessage(editor::SourceVerdict::DotDot, "/a/../b"),
            "X-A source path may not contain \"..\": /a/../b");
  // For the control-character verdict only the prefix is checked.
  EXPECT_TRUE(translated(editor::SourceMessage(editor::SourceVerdict::ControlChar, "/a\tb")));
}

// What the editor answers when it keeps a set from being saved, the progress
// bar's boxes and the settings file's question: each the translation's text,
// with the parts filled in.
TEST_F(ProgramTexts, TheSavesAndTheControlsBoxesAreTranslated) {
  editor::EditorValues keepNone;
  keepNone.useTimeStamp = true;
  keepNone.ts.lblTSDelete = "1";
  // A "Keep only last" count of 0 makes page 4 refuse, since at least 1 version must be kept.
  keepNone.ts.lblTSDeleteParam0 = "0";
  EXPECT_EQ(editor::CheckPage(4, keepNone, false).value_or("(accepted)"),
            "X-Time Stamp Settings, \"Keep only last\": keep at least 1 version.");
  // A set text with no "</SCHEDULER>" line fails the rebuild, and the reason is the translated
  // text.
  EXPECT_EQ(editor::rebuildSetText("no head", editor::EditorValues {}, {}, {}).reason,
            "X-The set text has no \"</SCHEDULER>\" line before its \"<FILES>\" line.");
  // The main window has Documents loaded, so values meant for "Other" are refused and nothing is
  // saved.
  EXPECT_EQ(editor::ApplyToLoadedSet("Other", editor::EditorValues {}, *m_main).value_or("(saved)"),
            "X-The main window has loaded Documents since this window was opened for Other. Nothing was saved.");
  // Only the start of the prompt is compared: the translated sentence with the settings path
  // filled in.
  EXPECT_EQ(modRegistry::PermissionPrompt({0, "", "/home/u/.config/q.conf"}).rfind("X-Quillon cannot write its "
                                                                                  "settings file /home/u/.config/q.conf. ",
                                                                                  0),
            0u);

  // The progress bar's boxes use the program's messages only after this wiring; the nullptr at the
  // end clears that lookup again.
  shell::WireControlMessages();
  const struct {
    std::function<void(controls::Xp_ProgressBar&)> act;
    std::string prompt;
  } boxes[] = {
      {[](controls::Xp_ProgressBar& b) { b.setValue(101); }, "X-The value must not be greater than the maximum, 100."},
      {[](controls::Xp_ProgressBar& b) { b.setMin(-1); }, "X-The minimum must not be smaller than 0."},
  };
  // Each case gets a fresh bar and cleared records, with one OK queued for the single box
  // expected. For example, setValue(101) exceeds the maximum of 100.
  for (const auto& c : boxes) {
    controls::Xp_ProgressBar bar;
    platform::msgbox_test::Reset();
    platform::msgbox_test::QueueAnswer(platform::vbOK);
    c.act(bar);
    ASSERT_EQ(platform::msgbox_test::Records().size(), 1u) << c.prompt;
    EXPECT_EQ(platform::msgbox_test::Records()[0].prompt, c.prompt);
    EXPECT_EQ(platform::msgbox_test::Records()[0].title, "X-Error");
  }
  controls::setMessageLookup(nullptr);
}

TEST_F(ProgramTexts, TheMainWindowsDeleteQuestionIsTranslated) {
  // The first row is selected so that Delete has a set to ask about.
  m_main->lstBackupSet->setCurrentItem(m_main->lstBackupSet->topLevelItem(0));
  // Answering No leaves the set in place.
  platform::msgbox_test::QueueAnswer(platform::vbNo);
  m_main->mnuFileDelete_Click();
  ASSERT_EQ(platform::msgbox_test::Records().size(), 1u);
  const std::string& prompt = platform::msgbox_test::Records()[0].prompt;
  // The translated paragraph follows a blank line in the prompt, and only its presence is checked.
  EXPECT_NE(prompt.find("\r\n\r\nX-The backups the set made are kept where they are"), std::string::npos) << prompt;
}

// Each window that adds a text of its own shows the translation's text, the
// parts the window fills in included.
TEST_F(ProgramTexts, EachWindowsOwnBoxesAreTranslated) {
  const std::string folder = platform::ProgramFolder();
  const std::string sealed = folder + "/a.zip";
  // Both a.zip.bf and a.zip exist, so deciphering the .bf file finds its output already in the
  // way.
  testenv::WriteFile(sealed + ".bf", "x");
  testenv::WriteFile(sealed, "already here");
  // Loads a fresh folder-destination form, types the path and presses OK, which raises the box
  // under test.
  const auto folderDestination = [](const std::string& typed) {
    frmLanAdd d;
    platform::Forms::Load(d);
    d.txtFolderBackup->setText(QString::fromStdString(typed));
    d.cmdOK_Click();
  };
  const struct {
    const char* window;
    std::function<void()> show;
    std::string expect;
  } cases[] = {
      {"main window, a test mail that failed",
       [&] {
         // "no server" is the reason filled into the translated text.
         static_cast<MailUi&>(*m_main).testMailFinished(false, "no server");
         // The box comes later, so events are pumped until a record appears or the patience runs
         // out.
         platform::pumpUntil([] { return !platform::msgbox_test::Records().empty(); }, testenv::Patience());
       },
       "X-The test message was not sent: no server"},
      {"Preferences, a port left unfinished",
       [&] {
         m_main->mnu_Pref_Click();
         frmPrefs2& prefs = m_main->Prefs();
         // Port 0 lies outside 1 to 65535, so the close raises the refusal. Each translated part
         // that the box joins carries its own "X-", hence three in a row.
         prefs.txtPort->setText("0");
         prefs.cmdClose->click();
         // A valid port is put back after the refusal.
         prefs.txtPort->setText("25");
       },
       "X-X-X-\"Port\" in \"Email Configuration\": enter a whole number from 1 to 65535. The value was not "
       "stored."},
      {"restore to a new location, a relative folder",
       [] {
         frmRestoreToNew& w = restore::RestoreToNew();
         platform::Forms::Load(w);
         // A relative folder is refused; the form is unloaded after OK.
         w.txtnewFolder->setText("restored");
         w.cmdOK_Click();
         platform::Forms::Unload(w);
       },
       "X-Please enter the full path of the folder to restore into, beginning with \"/\" and without \"..\" (or "
       "choose one with Browse...)."},
      {"a folder destination with a control character",
       [&] { folderDestination("/data/a\tb"); },
       "X-X-The folder may not contain control characters."},
      {"a folder destination whose parent is missing",
       [&] { folderDestination(folder + "/gone/here"); },
       "X-The folder " + folder + "/gone does not exist now (a disk not plugged in?). A backup makes " + folder +
           "/gone/here only where the folder above it is there, so it fails until then.\r\n\r\nKeep this "
           "destination folder?"},
      {"an FTP destination, a host with a line break, named as its label shows it",
       [] {
         frmAddFTP d;
         platform::Forms::Load(d);
         // A tab in the host is refused, and the message names the field as its label shows it,
         // "Host".
         d.txtFTPHost->setText("h\tx");
         d.cmdOK_Click();
       },
       "X-Host: line breaks and control characters are not allowed."},
      {"the decryptor, a file in the way",
       [&] {
         frmDecrypt d;
         platform::Forms::Load(d);
         d.Text1->setText(QString::fromStdString(sealed + ".bf"));
         d.Command2_Click();
       },
       "X-" + sealed + " exists already. Replace it?"},
  };
  // Before each case the records are cleared and No is queued, so a question box, such as keeping
  // a folder or replacing a file, changes nothing. Only the first box's prompt is compared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window);
    platform::msgbox_test::Reset();
    platform::msgbox_test::QueueAnswer(platform::vbNo);
    c.show();
    ASSERT_FALSE(platform::msgbox_test::Records().empty());
    EXPECT_EQ(platform::msgbox_test::Records().front().prompt, c.expect);
  }
}

}  // namespace
