/*
 * Tests makeLocalizationFile, which writes the translation template. It is compared with a golden
 * file and checked for how windows that are not loaded are read. The template is read back as a
 * translation, written as UTF-8 under the C locale, and replaced whole or kept on failure.
 * ProbeWindow counts constructions, load steps and timer starts in static counters so the tests
 * can show which windows were built and whether any load step ran. An external iconv run confirms
 * the output is valid UTF-8.
 */
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"
#include "foundation/modLanguages.h"
#include "language_support.h"

namespace {

using langtest::File;
using langtest::Group;
using langtest::Item;
using TranslationTemplate = langtest::Fixture;

std::string Template() { return testenv::ReadFile(modLanguages::TemplateFile()); }

// iconv exits with 0 only when it can read the whole file as UTF-8; output and errors are
// discarded.
bool IconvAccepts(const std::string& path) {
  return testenv::Run("iconv -f UTF-8 -t UTF-8 " + testenv::Quote(path) + " >/dev/null 2>&1") == 0;
}

// A window whose load step would do harm if the template writer ran it: it
// notes that it ran and starts a timer.
class ProbeWindow : public QWidget, public platform::Form {
 public:
  // Each construction adds one to built and one to alive; the destructor takes one off alive.
  explicit ProbeWindow(const char* name) {
    setObjectName(name);
    addControl("Label", "lblProbe", new QLabel("Probe", this));
    m_timer = new QTimer(this);
    m_timer->setInterval(250);
    ++built;
    ++alive;
  }
  ~ProbeWindow() override { --alive; }
  // Counts the load step and starts the timer, so either counter rising shows a load step ran.
  void Form_Load() override {
    ++loadsRun;
    m_timer->start();
    ++timersStarted;
  }

  // These are static and outlive single tests, so the test resets the counters it compares.
  static inline int built = 0;
  static inline int alive = 0;
  static inline int loadsRun = 0;
  static inline int timersStarted = 0;

 private:
  QTimer* m_timer;
};

// Registers a factory that builds a ProbeWindow under name, with the flag that decides whether a
// window built for the template is translated first.
void RegisterProbe(const char* name, bool translatesAtLoad) {
  platform::Forms::RegisterDesign(
      name, [name] { return std::make_unique<ProbeWindow>(name); }, translatesAtLoad);
}

TEST_F(TranslationTemplate, MatchesTheGoldenFileForTheTestWindow) {
  modLanguages::LoadDefaultMessages();
  frmTest f;
  platform::Forms::Load(f);
  App().Languages.makeLocalizationFile();

  // The golden file lies under the fixture folder given at build time.
  EXPECT_EQ(Template(), testenv::ReadFile(std::string(QUILLON_FIXTURES) + "/language/template-frmTest.txt"));
  EXPECT_TRUE(IconvAccepts(modLanguages::TemplateFile()));
}

TEST_F(TranslationTemplate, ReadsUnloadedWindowsWithoutRunningTheirLoadSteps) {
  langtest::WriteTranslation(File(Group("English", {Item("frmProcessing_lblProbe", "Probe translated"),
                                                    Item("frmSettings_lblProbe", "Settings translated")})));
  modLanguages::LoadDefaultMessages();
  // alive is not reset here; the checks below rely only on the built difference and the final
  // alive count.
  ProbeWindow::built = ProbeWindow::loadsRun = ProbeWindow::timersStarted = 0;
  RegisterProbe("frmSettings", false);   // translates itself only when activated
  RegisterProbe("frmProcessing", true);  // its load step would start a backup
  RegisterProbe("frmWarning", true);     // loaded already: read as it stands
  frmTest f;
  platform::Forms::Load(f);
  ProbeWindow warning("frmWarning");
  platform::Forms::Load(warning);
  // Only frmWarning's load step has run so far.
  ASSERT_EQ(ProbeWindow::loadsRun, 1);
  // The template writer's own constructions are measured from here.
  const int builtBefore = ProbeWindow::built;

  App().Languages.makeLocalizationFile();

  EXPECT_EQ(ProbeWindow::loadsRun, 1) << "no load step ran";
  EXPECT_EQ(ProbeWindow::timersStarted, 1);
  // Only frmSettings and frmProcessing are built: 2 new windows.
  EXPECT_EQ(ProbeWindow::built - builtBefore, 2) << "the loaded frmWarning is not built again";
  // The one left is the loaded frmWarning; the windows built for the template are already
  // destroyed.
  EXPECT_EQ(ProbeWindow::alive, 1) << "the built windows are gone";
  EXPECT_EQ(platform::Forms::FindLoaded("frmProcessing"), nullptr);
  EXPECT_EQ(platform::Forms::FindLoaded("frmSettings"), nullptr);
  // The loaded list still holds just frmTest and frmWarning.
  EXPECT_EQ(platform::Forms::Loaded().size(), 2u);

  // Loaded windows in load order, then the listed ones in list order, then
  // the messages.
  std::string t = Template();
  // Keys appear upper-cased in the template.
  size_t test = t.find("<FRMTEST_MNUTOOLSITEM2>");
  size_t loadedProbe = t.find("<FRMWARNING_LBLPROBE>Probe</FRMWARNING_LBLPROBE>");
  // frmProcessing is registered with translatesAtLoad true, so its entry carries the translated
  // text.
  size_t processing = t.find("<FRMPROCESSING_LBLPROBE>Probe translated</FRMPROCESSING_LBLPROBE>");
  // frmSettings is registered with false, so its entry keeps the built-in text.
  size_t settings = t.find("<FRMSETTINGS_LBLPROBE>Probe</FRMSETTINGS_LBLPROBE>");
  size_t messages = t.find("<MSG_INVALID_NAME>");
  ASSERT_NE(test, std::string::npos);
  ASSERT_NE(loadedProbe, std::string::npos);
  ASSERT_NE(processing, std::string::npos);
  ASSERT_NE(settings, std::string::npos);
  EXPECT_LT(test, loadedProbe);
  EXPECT_LT(loadedProbe, processing);
  EXPECT_LT(processing, settings);
  EXPECT_LT(settings, messages);
}

TEST_F(TranslationTemplate, ReadsBackAsATranslation) {
  modLanguages::LoadDefaultMessages();
  frmTest f;
  platform::Forms::Load(f);
  App().Languages.makeLocalizationFile();

  // Rename the group and change every value that sits on one line.
  std::string t = Template();
  // Renames the group so the read-back must find it under the new name.
  t = std::regex_replace(t, std::regex("<LANGUAGE_NAME>English</LANGUAGE_NAME>"),
                         "<LANGUAGE_NAME>Rund</LANGUAGE_NAME>");
  // Prefixes "Zz " to each item whose value fits on one line, which the next checks expect of
  // every control and message.
  t = std::regex_replace(t, std::regex("\t\t<([A-Z0-9_]+)>([^\r\n]*)</\\1>\r\n"), "\t\t<$1>Zz $2</$1>\r\n");
  langtest::WriteTranslation(t);
  // Loads the edited template as a translation and applies it to the same window.
  App().Languages.ChangeLanguage(f, "Rund");
  EXPECT_EQ(App().CurrentLanguage, "Rund");

  for (const auto& c : f.Controls()) {
    if (auto caption = platform::CaptionOf(c)) {
      SCOPED_TRACE(c.name);
      // Array elements share one key; the first line of it wins.
      if (c.name == "lblPart") {
        // The template has a line for each lblPart element under the shared key; the first, "Part
        // A", is the one read back.
        EXPECT_EQ(*caption, "Zz Part A");
      } else {
        EXPECT_EQ(caption->rfind("Zz ", 0), 0u) << *caption;
      }
    }
  }
  EXPECT_EQ(f.tabMain->tabText(1).toStdString(), "Zz Schedule");
  EXPECT_EQ(f.lstSets->headerItem()->text(2).toStdString(), "Zz Last run");
  // The line-edit "Label" is skipped on reading as it was on writing.
  EXPECT_EQ(f.lblWrong->text().toStdString(), "wrong");

  // Every message is translated, those of several lines too, and keeps its
  // line breaks.
  bool multiLineSeen = false;
  for (const auto& slot : App().Languages.Slots()) {
    // The used slots come first, so the first unused one ends the scan.
    if (!slot.Used) break;
    SCOPED_TRACE(slot.Key);
    EXPECT_EQ(slot.Text.rfind("Zz ", 0), 0u) << slot.Text;
    // Line breaks stored as character references must come back as real CR LF, not as literal
    // references.
    EXPECT_EQ(slot.Text.find("&#1"), std::string::npos) << "line breaks read back as line breaks";
    if (slot.Key == "MSG_INVALID_NAME") {
      multiLineSeen = true;
      EXPECT_NE(slot.Text.find("\r\n"), std::string::npos);
    }
  }
  EXPECT_TRUE(multiLineSeen);
}

TEST_F(TranslationTemplate, WritesUtf8WhateverTheLocale) {
  // LANG is saved so it can be restored after the test, or removed if it was unset.
  std::string oldLang = std::getenv("LANG") ? std::getenv("LANG") : "";
  ::setenv("LANG", "C", 1);
  ::setenv("LC_ALL", "C", 1);
  // The C locale cannot represent the non-ASCII text, so correct output cannot come from the
  // locale.
  std::setlocale(LC_ALL, "C");

  // The label gets a non-ASCII text from the translation, which the template must then carry.
  langtest::WriteTranslation(File(Group("English", {Item("frmTest_lblTitle", "Größe")})));
  modLanguages::LoadDefaultMessages();
  frmTest f;
  platform::Forms::Load(f);
  App().Languages.makeLocalizationFile();

  ::unsetenv("LC_ALL");
  // LC_ALL is removed and LANG put back before the assertions, so a failing check cannot leave the
  // C locale set.
  if (oldLang.empty()) ::unsetenv("LANG");
  else ::setenv("LANG", oldLang.c_str(), 1);

  EXPECT_EQ(f.lblTitle->text(), QString::fromUtf8("Größe"));
  // The template line must hold the text's UTF-8 bytes inside the upper-cased key, with tab indent
  // and CR LF.
  EXPECT_NE(Template().find("\t\t<FRMTEST_LBLTITLE>Gr\xC3\xB6\xC3\x9F"
                            "e</FRMTEST_LBLTITLE>\r\n"),
            std::string::npos);
  EXPECT_TRUE(IconvAccepts(modLanguages::TemplateFile()));
}

TEST_F(TranslationTemplate, ReplacesTheOldFileAndKeepsItOnFailure) {
  const std::string path = modLanguages::TemplateFile();
  modLanguages::LoadDefaultMessages();
  // Stale content that a correct rewrite must fully replace.
  testenv::WriteFile(path, "old template\r\n");
  App().Languages.makeLocalizationFile();
  std::string first = Template();
  // The rewritten file starts with the XML declaration, so nothing was kept before it.
  EXPECT_EQ(first.rfind("<?xml", 0), 0u);
  EXPECT_EQ(first.find("old template"), std::string::npos);
  App().Languages.makeLocalizationFile();
  // A second run gives the same bytes, so the file is replaced rather than appended to.
  EXPECT_EQ(Template(), first) << "written again whole, not extended";

  // A folder in its place: nothing changes and the failure is reported.
  platform::fileops::RemoveTree(path);
  // A folder at the template path makes the write fail; the file inside proves the folder is left
  // as it was.
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  testenv::WriteFile(path + "/keep", "keep");
  ResetErrorState();
  App().Languages.makeLocalizationFile();
  EXPECT_EQ(testenv::ReadFile(path + "/keep"), "keep");
  std::vector<platform::fileops::Entry> entries;
  ASSERT_EQ(platform::fileops::ListFolder(testenv::Home(), entries), 0);
  // No file with ".Localization.txt." in its name may remain in the home folder after the failed
  // write.
  for (const auto& e : entries) EXPECT_EQ(e.name.find(".Localization.txt."), std::string::npos) << e.name;
  // The failure must appear in the error report under the method's name.
  EXPECT_NE(LastErrorReport().find("clsLanguages.makeLocalizationFile"), std::string::npos);
}

}  // namespace
