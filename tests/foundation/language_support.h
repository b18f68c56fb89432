/*
 * Shared support for the language tests. It provides the frmTest and frmBare windows and string
 * builders that lay out translation files as the template does. It also has helpers that write or
 * delete the translation and template files, and the Fixture each language test derives from.
 * frmTest registers each widget through addControl with a kind name, a control name and an
 * optional array index. Its Form_Load runs ChangeLanguage with the current language and then the
 * skin, which is the path Forms::Load takes in the tests.
 */
#pragma once

#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>
#include <gtest/gtest.h>

#include "common/testenv.h"
#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"
#include "foundation/modBranding.h"
#include "foundation/modLanguages.h"
#include "platform/FileOps.h"
#include "platform/FormModel.h"

// A window with one control of each kind the translator and the skin know,
// control arrays of labels, option buttons and menu items, a menu that is no
// array element, a "Label" that is really a line edit, and a stopped timer.
class frmTest : public QWidget, public platform::Form {
 public:
  // Each addControl call returns the widget it was given, so the typed fields below point at the
  // registered controls.
  frmTest() {
    setObjectName("frmTest");
    setWindowTitle("Test Window");
    lblTitle = addControl("Label", "lblTitle", new QLabel("Title", this));
    // Registered as kind "Label" although the widget is a QLineEdit; the change test expects its
    // text to stay untouched.
    lblWrong = addControl("Label", "lblWrong", new QLineEdit("wrong", this));
    // Both elements use the name lblPart with indices 0 and 1, and so share one translation key.
    lblPart[0] = addControl("Label", "lblPart", new QLabel("Part A", this), 0);
    lblPart[1] = addControl("Label", "lblPart", new QLabel("Part B", this), 1);
    lblSkin = addControl("SkinLabel", "lblSkin", new QLabel("Skinned", this));
    cmdOK = addControl("CommandButton", "cmdOK", new QPushButton("OK", this));
    fraKind = addControl("Frame", "fraKind", new QGroupBox("Kind", this));
    chkVerbose = addControl("CheckBox", "chkVerbose", new QCheckBox("Verbose", this));
    // The option buttons are children of the group box rather than of the window itself.
    optKind[0] = addControl("OptionButton", "optKind", new QRadioButton("Full", fraKind), 0);
    optKind[1] = addControl("OptionButton", "optKind", new QRadioButton("Incremental", fraKind), 1);
    tabMain = addControl("TabStrip", "tabMain", new QTabBar(this));
    // Three tabs; their keys in the change test run TABS1 to TABS3.
    for (const char* t : {"General", "Schedule", "Destinations"}) tabMain->addTab(t);
    lstSets = addControl("ListView", "lstSets", new QTreeWidget(this));
    lstSets->setHeaderLabels({"Name", "Type", "Last run"});
    txtName = addControl("TextBox", "txtName", new QLineEdit("name", this));
    cmbMode = addControl("ComboBox", "cmbMode", new QComboBox(this));
    cmbMode->addItem("one");
    lstLog = addControl("ListBox", "lstLog", new QListWidget(this));
    picLogo = addControl("PictureBox", "picLogo", new QFrame(this));
    // The interval is set but the timer is never started.
    tmrTick = addControl("Timer", "tmrTick", new QTimer(this));
    tmrTick->setInterval(1000);
    auto* bar = new QMenuBar(this);
    mnuFile = addControl("Menu", "mnuFile", bar->addMenu("&File"));
    mnuTools = addControl("Menu", "mnuTools", bar->addMenu("&Tools"));
    const char* items[] = {"Options", "Log", "Template"};
    // Actions numbered 0 to 2 under the one name mnuToolsItem.
    for (int i = 0; i < 3; ++i) mnuToolsItem[i] = addControl("Menu", "mnuToolsItem", mnuTools->addAction(items[i]), i);
  }

  // The language is applied before the skin, and the skin only when SkinEnabled is set.
  void Form_Load() override {
    App().Languages.ChangeLanguage(*this, App().CurrentLanguage);
    if (App().SkinEnabled) modBranding::ApplySkin(*this);
  }

  // Every pointer targets a Qt child of this window, directly or through the menu bar or a menu,
  // and Qt frees them with the window.
  QLabel* lblTitle;
  QLineEdit* lblWrong;
  QLabel* lblPart[2];
  QLabel* lblSkin;
  QPushButton* cmdOK;
  QGroupBox* fraKind;
  QCheckBox* chkVerbose;
  QRadioButton* optKind[2];
  QTabBar* tabMain;
  QTreeWidget* lstSets;
  QLineEdit* txtName;
  QComboBox* cmbMode;
  QListWidget* lstLog;
  QFrame* picLogo;
  QTimer* tmrTick;
  QMenu* mnuFile;
  QMenu* mnuTools;
  QAction* mnuToolsItem[3];
};

// A window with no controls, for translating messages alone.
class frmBare : public QWidget, public platform::Form {
 public:
  // Only the object name is set, so translating it touches messages alone.
  frmBare() { setObjectName("frmBare"); }
};

namespace langtest {

// The text is inserted unescaped, so tests can place entity references and markup in it verbatim.
inline std::string Item(const std::string& key, const std::string& text) {
  return "<" + key + ">" + text + "</" + key + ">";
}

// One language group laid out as the template lays it out.
inline std::string Group(const std::string& name, const std::vector<std::string>& items,
                         const std::string& eol = "\r\n") {
  // The xml:lang attribute on the group tag matches the template layout; eol lets the reader tests
  // use LF lines instead of CR LF.
  std::string s = "<LANGUAGE_GROUP xml:lang=\"xx\">" + eol + "\t<LANGUAGE_NAME>" + name + "</LANGUAGE_NAME>" + eol +
                  "\t<TRANSLATION_ITEMS>" + eol;
  for (const auto& item : items) s += "\t\t" + item + eol;
  return s + "\t</TRANSLATION_ITEMS>" + eol + "</LANGUAGE_GROUP>" + eol;
}

// Wraps the groups in an XML declaration and an XML_DIZ_INFO root element.
inline std::string File(const std::string& groups, const std::string& eol = "\r\n") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + eol + "<XML_DIZ_INFO>" + eol + groups + "</XML_DIZ_INFO>" + eol;
}

inline void WriteTranslation(const std::string& content) {
  // Writes to the same path that modLanguages reads translations from.
  testenv::WriteFile(modLanguages::TranslationFile(), content);
}

inline void RemoveLanguageFiles() {
  // RemoveTree clears whatever a test left at these paths, including the folder and FIFO the
  // reader cases create.
  platform::fileops::RemoveTree(modLanguages::TranslationFile());
  platform::fileops::RemoveTree(modLanguages::TemplateFile());
}

// Every case starts from fresh program state and no translation file.
class Fixture : public testing::Test {
 protected:
  // Program state and error state are reset, loaded forms dropped and both language files removed
  // before every test.
  void SetUp() override {
    ResetAppState();
    ResetErrorState();
    platform::Forms::Reset();
    RemoveLanguageFiles();
  }
  // Forms are dropped before the state reset, and files removed so no case leaks a translation
  // into the next.
  void TearDown() override {
    platform::Forms::Reset();
    RemoveLanguageFiles();
    ResetAppState();
  }
};

}  // namespace langtest
