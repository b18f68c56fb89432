/*
 * Drives clsLanguages::LoadLanguage and ChangeLanguage through a table of translation files. It
 * checks the loaded lines, CurrentLanguage and GetTranslation lookups afterwards. Each case resets
 * program state and branding and removes the language files. It may preload "Alt" from kAlt and
 * delete that file, then puts a text file, nothing, a folder or a FIFO at the translation path
 * before asking for a language. A separate test covers WalkLanguageGroups, which hands each group
 * to a callback and returns false where a group's markup breaks.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/AppState.h"
#include "foundation/modBranding.h"
#include "foundation/modLanguages.h"
#include "language_support.h"

namespace {

using langtest::File;
using langtest::Group;
using langtest::Item;
using TranslationReader = langtest::Fixture;

// Chooses what the case places at the translation file's path before the request.
enum class At { Text, Missing, Folder, Fifo };

struct ReaderCase {
  const char* what;
  At at;
  std::string content;  // the file when at is Text
  bool preload;         // load the language "Alt" from a good file first
  // The language name passed to LoadLanguage or ChangeLanguage, spelled exactly as a user might.
  std::string ask;
  bool viaChangeLanguage;  // ask through ChangeLanguage instead of LoadLanguage
  int lines;               // TranslationLines' size afterwards; -1: never loaded
  std::string current;     // CurrentLanguage afterwards
  // Key and text pairs checked with GetTranslation; an empty text means the key yields nothing.
  std::vector<std::pair<std::string, std::string>> expect;
};

// Preloaded in some cases so that a later failed load can be seen by the "Old" text still
// answering.
const std::string kAlt = File(Group("Alt", {Item("MSG_SURE1", "Old"), Item("MSG_CANCEL", "Alt")}));

TEST_F(TranslationReader, LoadsTheFirstMatchingGroupAndCutsItsItems) {
  const std::string twoLanguages =
      File(Group("English", {Item("MSG_SURE1", "Sure?"), Item("MSG_CANCEL", "Cancel")}) +
           Group("Deutsch", {Item("MSG_SURE1", "Sicher?"), Item("MSG_CANCEL", "Abbrechen")}));
  // The leading blank in " English" makes that group a different name, and the two Deutsch groups
  // test which duplicate is taken.
  const std::string doubled =
      File(Group(" English", {Item("MSG_SURE1", "Blank")}) + Group("Deutsch", {Item("MSG_SURE1", "Erste")}) +
           Group("Deutsch", {Item("MSG_SURE1", "Zweite")}));
  // There is no XML declaration and no closing LANGUAGE_GROUP, so the requested group never ends.
  const std::string noGroupEnd = "<LANGUAGE_GROUP><LANGUAGE_NAME>English</LANGUAGE_NAME><TRANSLATION_ITEMS>\r\n\t\t" +
                                 Item("MSG_SURE1", "New") + "\r\n</TRANSLATION_ITEMS>\r\n";
  // The Eins group puts its item on the same line as the surrounding tags, unlike the template
  // layout.
  const std::string oneLine = File(Group("English", {Item("MSG_SURE1", "English")}) +
                                   "<LANGUAGE_GROUP><LANGUAGE_NAME>Eins</LANGUAGE_NAME><TRANSLATION_ITEMS>" +
                                   Item("MSG_SURE1", "Eins") + "</TRANSLATION_ITEMS></LANGUAGE_GROUP>\r\n");
  const std::string empty = File(
      Group("English", {Item("MSG_SURE1", "English")}) +
      "<LANGUAGE_GROUP><LANGUAGE_NAME>Leer</LANGUAGE_NAME><TRANSLATION_ITEMS></TRANSLATION_ITEMS></LANGUAGE_GROUP>");

  // In every case here that loads items, the line count is the number of items plus two. For
  // example, two items give 4 and six give 8.
  const ReaderCase cases[] = {
      {"name asked in lower case",
       At::Text,
       twoLanguages,
       false,
       "deutsch",
       false,
       4,
       "deutsch",
       {{"MSG_SURE1", "Sicher?"}, {"msg_cancel", "Abbrechen"}}},
      {"a name with a blank before it is another name",
       At::Text,
       doubled,
       false,
       "English",
       false,
       -1,
       "English",
       {{"MSG_SURE1", ""}}},
      {"the first of two groups of one name wins",
       At::Text,
       doubled,
       false,
       "DEUTSCH",
       false,
       3,
       "DEUTSCH",
       {{"MSG_SURE1", "Erste"}}},
      {"opening tag in lower case",
       At::Text,
       File(Group("English", {"<msg_sure1>Found</MSG_SURE1>"})),
       false,
       "English",
       false,
       3,
       "English",
       {{"MSG_SURE1", "Found"}}},
      {"a line without its closing tag decides",
       At::Text,
       File(Group("English", {"<MSG_SURE1>Broken", Item("MSG_SURE1", "Good")})),
       false,
       "English",
       false,
       4,
       "English",
       {{"MSG_SURE1", ""}}},
      {"placeholders in any case, first letter up",
       At::Text,
       File(Group("Deutsch", {Item("MSG_WEBSITE", "besuchen Sie [website]"),
                              Item("MSG_CAPTION", "[PROGRAMNAME] von [companyname]")})),
       false,
       "Deutsch",
       false,
       4,
       "Deutsch",
       {{"MSG_WEBSITE", "Besuchen Sie quillon.example"}, {"MSG_CAPTION", "Quillon von Quillon Software"}}},
      {"LF line ends",
       At::Text,
       File(Group("English", {Item("MSG_SURE1", "One"), Item("MSG_CANCEL", "Two")}, "\n"), "\n"),
       false,
       "English",
       false,
       4,
       "English",
       {{"MSG_SURE1", "One"}, {"MSG_CANCEL", "Two"}}},
      {"byte-order mark and CR LF",
       At::Text,
       "\xEF\xBB\xBF" + twoLanguages,
       false,
       "English",
       false,
       4,
       "English",
       {{"MSG_SURE1", "Sure?"}, {"MSG_CANCEL", "Cancel"}}},
      {"letters that change length when upper-cased stand before the text",
       At::Text,
       "<!-- Straße İİİ -->\r\n" +
           File(Group("Straße", {"Straße<MSG_SURE1>Größe</MSG_SURE1>", "İ<MSG_CANCEL>Ende</MSG_CANCEL>"})),
       false,
       "STRASSE",
       false,
       4,
       "STRASSE",
       {{"MSG_SURE1", "Größe"}, {"MSG_CANCEL", "Ende"}}},
      {"markup stays as written, the XML references are decoded once, a bare \"&\" stays",
       At::Text,
       File(Group(
           "English",
           {Item("MSG_SURE1", "<b>x</b> &amp; y"), Item("MSG_CANCEL", "&amp;Datei"),
            Item("MSG_CLOSE", "&lt;&gt;&quot;&apos; &amp;lt;"), Item("MSG_SIZE", "x&#228;&#xE4;&#XE4;&#x1F600;"),
            Item("MSG_BYTES", "R&D &nbsp; &#0; &#xD800; &#65; &amp &#13;&#10;end"), Item("MSG_MODIFIED", "E&xtras")})),
       false,
       "English",
       false,
       8,
       "English",
       {{"MSG_SURE1", "<b>x</b> & y"},
        {"MSG_CANCEL", "&Datei"},
        {"MSG_CLOSE", "<>\"' &lt;"},
        {"MSG_SIZE", "X\xC3\xA4\xC3\xA4&#XE4;\xF0\x9F\x98\x80"},
        {"MSG_BYTES", "R&D &nbsp; &#0; &#xD800; A &amp \r\nend"},
        {"MSG_MODIFIED", "E&xtras"}}},
      {"a group without its closing tag",
       At::Text,
       noGroupEnd,
       true,
       "English",
       false,
       4,
       "English",
       {{"MSG_SURE1", "Old"}}},
      {"no file", At::Missing, "", true, "English", false, 4, "English", {{"MSG_SURE1", "Old"}}},
      {"a folder at the file's place", At::Folder, "", true, "Alt", false, 4, "Alt", {{"MSG_SURE1", "Old"}}},
      {"a FIFO at the file's place", At::Fifo, "", true, "Alt", false, 4, "Alt", {{"MSG_SURE1", "Old"}}},
      {"empty items: no lines and no fall-back", At::Text, empty, false, "Leer", true, 0, "Leer", {{"MSG_SURE1", ""}}},
      {"items on one line fall back to English",
       At::Text,
       oneLine,
       false,
       "Eins",
       true,
       3,
       "English",
       {{"MSG_SURE1", "English"}}},
  };

  // One fixture SetUp covers the whole loop, so each case resets the state itself at the top.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetAppState();
    // Restores the branding values that the placeholder case substitutes after ResetAppState
    // cleared them.
    modBranding::InitBranding();
    langtest::RemoveLanguageFiles();
    clsLanguages& table = App().Languages;
    if (c.preload) {
      langtest::WriteTranslation(kAlt);
      table.LoadLanguage("Alt");
      ASSERT_TRUE(table.TranslationLines());
      // The preload file is removed again so the case's own setup starts from an empty path with
      // the old lines still loaded.
      platform::fileops::RemoveTree(modLanguages::TranslationFile());
    }
    const std::string path = modLanguages::TranslationFile();
    switch (c.at) {
      case At::Text: langtest::WriteTranslation(c.content); break;
      case At::Missing: break;
      case At::Folder: ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); break;
      case At::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    }

    if (c.viaChangeLanguage) {
      // A window with no controls, so ChangeLanguage only affects the lines, the messages and
      // CurrentLanguage.
      frmBare bare;
      table.ChangeLanguage(bare, c.ask);
    } else {
      table.LoadLanguage(c.ask);
    }

    const auto& lines = table.TranslationLines();
    // TranslationLines is tested for truth before its size is read; -1 marks the state where
    // nothing was ever loaded.
    EXPECT_EQ(lines ? static_cast<int>(lines->size()) : -1, c.lines);
    EXPECT_EQ(App().CurrentLanguage, c.current);
    for (const auto& [key, text] : c.expect) EXPECT_EQ(table.GetTranslation(key), text) << key;
  }
}

// The walk visits the groups in file order, repeats included, and returns true once it reaches the
// end.
TEST(LanguageGroups, WalkListsEveryGroupAndStopsAtABrokenOne) {
  std::vector<std::string> names;
  // Returning true asks the walk to go on to the next group.
  auto collect = [&](const modLanguages::LanguageGroup& g) {
    names.push_back(g.name);
    return true;
  };
  std::string text = File(Group("English", {}) + Group("Deutsch", {}) + Group("English", {}));
  EXPECT_TRUE(modLanguages::WalkLanguageGroups(text, collect));
  EXPECT_EQ(names, (std::vector<std::string> {"English", "Deutsch", "English"}));

  // A stray closing tag ahead of the next group ends the walk there.
  names.clear();
  // No File wrapper is needed; the walk works on bare group text.
  text = Group("English", {}) + "</LANGUAGE_GROUP>" + Group("Deutsch", {});
  EXPECT_FALSE(modLanguages::WalkLanguageGroups(text, collect));
  EXPECT_EQ(names, (std::vector<std::string> {"English"}));

  // A group without its name's closing tag ends it too.
  names.clear();
  // This group's LANGUAGE_NAME is never closed, so no name can be cut and the walk stops after
  // English.
  text = Group("English", {}) + "<LANGUAGE_GROUP><LANGUAGE_NAME>X</LANGUAGE_GROUP>";
  EXPECT_FALSE(modLanguages::WalkLanguageGroups(text, collect));
  EXPECT_EQ(names, (std::vector<std::string> {"English"}));
}

}  // namespace
