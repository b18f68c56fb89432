/*
 * Tests that switching the interface language translates a window's controls and the message table
 * from the translation file. The shared fixture starts each case with no translation file. Each
 * test writes kFile and loads the default messages. It then either loads frmTest, whose Form_Load
 * calls ChangeLanguage with CurrentLanguage, or calls ChangeLanguage directly. ExpectGerman is the
 * German state both routes must reach. The second test steps through unknown, German, English and
 * German requests to show which loaded language stays in force after each one.
 */
#include <string>

#include <gtest/gtest.h>

#include "foundation/AppState.h"
#include "foundation/modLanguages.h"
#include "language_support.h"

namespace {

using langtest::File;
using langtest::Group;
using langtest::Item;
using ChangeLanguage = langtest::Fixture;

// Qt's toStdString yields UTF-8, so gtest compares and prints plain byte strings against the UTF-8
// literals below.
std::string Text(const QString& s) { return s.toStdString(); }

// Keys are the form name, an underscore and the control name. Tabs and columns take 1-based _TABSn
// and _COLn suffixes, and menus an index suffix, while the two lblPart labels share one key. The
// English group holds only lblTitle, so going back to English must restore the other texts from
// the controls' built-in values. The txtName, cmbMode and lblWrong entries exist only to show
// those controls are left alone.
const std::string kFile = File(Group("English", {Item("frmTest_lblTitle", "Title")}) +
                               Group("Deutsch", {
                                                    Item("frmTest_lblTitle", "<b>Titel</b> &amp; mehr"),
                                                    Item("frmTest_lblWrong", "Falsch"),
                                                    Item("frmTest_lblPart", "Teil"),
                                                    Item("frmTest_lblSkin", "Haut"),
                                                    Item("frmTest_cmdOK", "Gut"),
                                                    Item("frmTest_fraKind", "Art"),
                                                    Item("frmTest_chkVerbose", "ausführlich"),
                                                    Item("frmTest_optKind0", "Voll"),
                                                    Item("frmTest_optKind1", "Inkrementell"),
                                                    Item("frmTest_tabMain_TABS1", "Allgemein"),
                                                    Item("frmTest_tabMain_TABS2", "Zeitplan"),
                                                    Item("frmTest_tabMain_TABS3", "Ziele"),
                                                    Item("frmTest_lstSets_COL1", "Bezeichnung"),
                                                    Item("frmTest_lstSets_COL3", "Letzter Lauf"),
                                                    Item("frmTest_txtName", "Nein"),
                                                    Item("frmTest_cmbMode", "Nein"),
                                                    Item("frmTest_mnuFile0", "&Datei"),
                                                    Item("frmTest_mnuTools0", "E&xtras"),
                                                    Item("frmTest_mnuToolsItem2", "Vorlage"),
                                                    Item("MSG_CANCEL", "abbrechen"),
                                                }));

// The title's "&amp;" is decoded once and the label is switched to plain text, so the markup shows
// literally instead of being rendered.
void ExpectGerman(const frmTest& f) {
  EXPECT_EQ(Text(f.lblTitle->text()), "<b>Titel</b> & mehr");
  EXPECT_EQ(f.lblTitle->textFormat(), Qt::PlainText);
  EXPECT_EQ(Text(f.lblPart[0]->text()), "Teil");
  EXPECT_EQ(Text(f.lblPart[1]->text()), "Teil");
  EXPECT_EQ(Text(f.lblSkin->text()), "Haut");
  EXPECT_EQ(Text(f.cmdOK->text()), "Gut");
  EXPECT_EQ(Text(f.fraKind->title()), "Art");
  // The file holds "ausführlich"; the translator upper-cases the first letter.
  EXPECT_EQ(Text(f.chkVerbose->text()), "Ausführlich");
  EXPECT_EQ(Text(f.optKind[0]->text()), "Voll");
  EXPECT_EQ(Text(f.optKind[1]->text()), "Inkrementell");
  EXPECT_EQ(Text(f.tabMain->tabText(0)), "Allgemein");
  EXPECT_EQ(Text(f.tabMain->tabText(2)), "Ziele");
  EXPECT_EQ(Text(f.lstSets->headerItem()->text(0)), "Bezeichnung");
  EXPECT_EQ(Text(f.lstSets->headerItem()->text(1)), "Type") << "a column without an entry keeps its text";
  EXPECT_EQ(Text(f.lstSets->headerItem()->text(2)), "Letzter Lauf");
  EXPECT_EQ(Text(f.mnuFile->title()), "&Datei");
  EXPECT_EQ(Text(f.mnuTools->title()), "E&xtras");
  // kFile has no mnuToolsItem0 entry, so that item keeps its built-in text while item 2 is
  // translated.
  EXPECT_EQ(Text(f.mnuToolsItem[0]->text()), "Options");
  EXPECT_EQ(Text(f.mnuToolsItem[2]->text()), "Vorlage");
}

TEST_F(ChangeLanguage, TranslatesEachControlKindUnderItsKey) {
  langtest::WriteTranslation(kFile);
  // The message slots must exist before the window loads so that ChangeLanguage has messages to
  // re-translate.
  modLanguages::LoadDefaultMessages();
  App().CurrentLanguage = "Deutsch";
  frmTest f;
  // Forms::Load runs frmTest::Form_Load, which calls ChangeLanguage with CurrentLanguage,
  // "Deutsch" here.
  platform::Forms::Load(f);

  ExpectGerman(f);
  // Left alone: a "Label" that is a line edit (the controls after it were
  // still translated above), the text box and the combo box.
  EXPECT_EQ(Text(f.lblWrong->text()), "wrong");
  EXPECT_EQ(Text(f.txtName->text()), "name");
  EXPECT_EQ(Text(f.cmbMode->currentText()), "one");
  // kFile holds no entry for the window itself, so its title keeps the text set in the
  // constructor.
  EXPECT_EQ(Text(f.windowTitle()), "Test Window");
  // The stored "abbrechen" comes back with its first letter upper-cased.
  EXPECT_EQ(App().Languages.getMessages("MSG_CANCEL"), "Abbrechen");
}

TEST_F(ChangeLanguage, FallsBackToEnglishOnlyWhenNothingIsLoaded) {
  langtest::WriteTranslation(kFile);
  modLanguages::LoadDefaultMessages();
  clsLanguages& table = App().Languages;

  frmTest first;
  // Klingon is not in the file and no lines are loaded yet, so the English group is loaded and
  // CurrentLanguage is set to "English".
  table.ChangeLanguage(first, "Klingon");
  EXPECT_EQ(App().CurrentLanguage, "English");
  ASSERT_TRUE(table.TranslationLines());
  // The English group lacks MSG_CANCEL, so the built-in default remains.
  EXPECT_EQ(table.getMessages("MSG_CANCEL"), "Cancel");

  table.ChangeLanguage(first, "Deutsch");
  frmTest second;
  // Elvish is missing, but German lines are already loaded, so they stay in use. CurrentLanguage
  // still records the name that was asked for.
  table.ChangeLanguage(second, "Elvish");
  EXPECT_EQ(App().CurrentLanguage, "Elvish");
  ExpectGerman(second);
  // Every used slot is re-translated, the copy of a key as well.
  EXPECT_EQ(table.Slots()[39].Key, "MSG_CANCEL");
  EXPECT_EQ(table.Slots()[80].Key, "MSG_CANCEL");
  EXPECT_EQ(table.Slots()[80].Text, "Abbrechen");

  // Back to English: keys English lacks show the built-in texts again, each
  // kind of control and every message slot; a text the window set itself
  // after the translation stays.
  second.lblSkin->setText("Set by the window");
  table.ChangeLanguage(second, "English");
  // English has its own lblTitle entry, which equals the built-in text.
  EXPECT_EQ(Text(second.lblTitle->text()), "Title");
  EXPECT_EQ(Text(second.lblSkin->text()), "Set by the window");
  // The texts are read into the pairs after the switch, one for each kind of control, and compared
  // with the constructor's texts.
  const std::pair<QString, const char*> builtIn[] = {
      {second.cmdOK->text(), "OK"},
      {second.lblPart[1]->text(), "Part B"},
      {second.fraKind->title(), "Kind"},
      {second.chkVerbose->text(), "Verbose"},
      {second.optKind[1]->text(), "Incremental"},
      {second.tabMain->tabText(2), "Destinations"},
      {second.lstSets->headerItem()->text(2), "Last run"},
      {second.mnuFile->title(), "&File"},
      {second.mnuToolsItem[2]->text(), "Template"},
  };
  for (const auto& [shown, english] : builtIn) EXPECT_EQ(Text(shown), english);
  EXPECT_EQ(table.getMessages("MSG_CANCEL"), "Cancel");
  // The repeated slot reverts to its default just like the first one.
  EXPECT_EQ(table.Slots()[80].Text, "Cancel");

  // German again, then a language the file lacks: German stays in force.
  table.ChangeLanguage(second, "Deutsch");
  // A file-less language after German leaves the German lines loaded, so there is no English
  // fall-back this time.
  table.ChangeLanguage(second, "Elvish");
  ExpectGerman(second);
}

}  // namespace
