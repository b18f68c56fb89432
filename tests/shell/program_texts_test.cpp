// The texts this program adds to the editor's refusals and the main window's
// boxes come from the loaded language, as the classic messages do: a
// translation file that gives every one of their keys reaches each.
#include <gtest/gtest.h>

#include <QTreeWidget>

#include "common/translation_file.h"
#include "editor/DestinationRow.h"
#include "editor/EditorValues.h"
#include "foundation/AppState.h"
#include "window_support.h"

using namespace shelltest;

namespace {

const std::vector<std::string> kAddedKeys = {
    "MSG_AT_MOST_DESTINATIONS",  "MSG_FOLDER_FULL_PATH",     "MSG_CONTROL_CHARACTERS",   "MSG_ZIP_NAME_FORM",
    "MSG_PASSWORD_EMPTY",        "MSG_PASSWORD_TWICE",       "MSG_SOURCE_RELATIVE",      "MSG_SOURCE_DOTDOT",
    "MSG_SOURCE_CONTROL",        "MSG_DISCARD_NEW_SET",      "MSG_DISCARD_CHANGES",      "MSG_DELETE_WHILE_RUNNING",
    "MSG_DELETE_WHILE_ROTATING", "MSG_DELETE_KEEPS_BACKUPS", "MSG_LANGUAGES_NOT_UPDATED"};

class ProgramTexts : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    testenv::WriteTranslationFile("Pseudo", testenv::MarkedMessages(kAddedKeys, "X-"));
    SaveUser("Language", "Pseudo");
    // The main window's load takes the language in force.
    UseSets({"Documents"});
    LoadMain();
  }
};

bool translated(const std::optional<std::string>& text) { return text && text->rfind("X-", 0) == 0; }

TEST_F(ProgramTexts, TheEditorsRefusalsAreTranslated) {
  for (const std::string& key : kAddedKeys)
    EXPECT_EQ(App().Languages.getMessages(key), "X-" + modLanguages::BuiltInMessage(key)) << key;

  using editor::EditorValues;
  const editor::DestinationRow relative {editor::kFolderWord, "backups", {"backups"}};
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
         v.sources = {{"/data", true}};
         v.excludeMasks = "a\tb";
       },
       "X-Exclude masks may not contain control characters."},
      {"a ZIP name with a slash", 5, [](EditorValues& v) { v.zipName = "a/b.zip"; },
       "X-The ZIP file name may not hold \"/\" or be \".\" or \"..\"."},
      {"an empty password", 5,
       [](EditorValues& v) {
         v.zipName = "a.zip";
         v.protection = 1;
       },
       "X-Please type a Blowfish password; an empty one protects nothing."},
      {"two passwords", 5,
       [](EditorValues& v) {
         v.zipName = "a.zip";
         v.protection = 1;
         v.password = "one";
         v.confirmation = "two";
       },
       "X-Please type the same Blowfish password in both password boxes."},
  };
  for (const auto& c : cases)
    for (const bool wizard : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (wizard ? " in the wizard" : " in the properties window"));
      EditorValues v;
      c.fill(v);
      EXPECT_EQ(editor::CheckPage(c.step, v, wizard).value_or("(accepted)"), c.expect);
    }
  EXPECT_EQ(editor::SourceMessage(editor::SourceVerdict::Relative, "a/b"),
            "X-Only a full path, starting with \"/\", can be a source: a/b");
  EXPECT_EQ(editor::SourceMessage(editor::SourceVerdict::DotDot, "/a/../b"),
            "X-A source path may not contain \"..\": /a/../b");
  EXPECT_TRUE(translated(editor::SourceMessage(editor::SourceVerdict::ControlChar, "/a\tb")));
}

TEST_F(ProgramTexts, TheMainWindowsDeleteQuestionIsTranslated) {
  m_main->lstBackupSet->setCurrentItem(m_main->lstBackupSet->topLevelItem(0));
  platform::msgbox_test::QueueAnswer(platform::vbNo);
  m_main->mnuFileDelete_Click();
  ASSERT_EQ(platform::msgbox_test::Records().size(), 1u);
  const std::string& prompt = platform::msgbox_test::Records()[0].prompt;
  EXPECT_NE(prompt.find("\r\n\r\nX-The backups the set made are kept where they are"), std::string::npos) << prompt;
}

}  // namespace
