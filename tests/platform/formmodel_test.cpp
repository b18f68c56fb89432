/*
 * Tests the form registry. Forms keeps one ordered list of loaded forms: Load runs a form's
 * Form_Load once and Unload runs its Form_Unload once. A destroyed form drops out of the list, and
 * a registered design builds a form without loading it. A Form keeps its controls in the order
 * they were added, each with a name and an index. Free functions read or set captions, tab texts
 * and column headers, chosen by the control's type name. The registry outlives any one test, so
 * the fixture resets it before and after each test.
 */
#include <string>
#include <vector>

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWidget>
#include <gtest/gtest.h>

#include "platform/FormModel.h"

namespace {

using platform::Form;
namespace Forms = platform::Forms;

// Records its load and unload steps; can be told to unload itself at load.
class Window : public QWidget, public Form {
 public:
  // The object name set here is what FormName returns and what Forms::FindLoaded searches by.
  explicit Window(const char* name, std::vector<std::string>* log, bool unloadAtLoad = false)
      : m_log(log), m_unloadAtLoad(unloadAtLoad) {
    setObjectName(name);
  }
  // The nested Load adds no second "load" line to the log, since the form already counts as loaded
  // while its load step runs. With m_unloadAtLoad the form unloads itself before the outer Load
  // returns, so it never stays in the list.
  void Form_Load() override {
    m_log->push_back("load " + FormName());
    Forms::Load(*this);  // loaded already: nothing happens
    if (m_unloadAtLoad) Forms::Unload(*this);
  }
  void Form_Unload() override { m_log->push_back("unload " + FormName()); }

 private:
  // Not owned; the vector must outlive the window.
  std::vector<std::string>* m_log;
  bool m_unloadAtLoad;
};

// Names in the order Forms::Loaded gives them, which the tests expect to be load order.
std::vector<std::string> LoadedNames() {
  std::vector<std::string> names;
  for (Form* f : Forms::Loaded()) names.push_back(f->FormName());
  return names;
}

// Forms state is shared by every test, so it is cleared on both sides of each test to keep one
// test's loaded forms out of the next.
class FormModel : public testing::Test {
 protected:
  void SetUp() override { Forms::Reset(); }
  void TearDown() override { Forms::Reset(); }
};

// Trace: b loads, then a; the second Load of b is skipped; gone loads and unloads itself. That
// gives four log lines and leaves only frmB and frmA loaded.
TEST_F(FormModel, LoadRunsTheLoadStepOnceAndKeepsLoadOrder) {
  std::vector<std::string> log;
  Window b("frmB", &log), a("frmA", &log), gone("frmGone", &log, true);
  Forms::Load(b);
  Forms::Load(a);
  Forms::Load(b);
  Forms::Load(gone);
  EXPECT_EQ(log, (std::vector<std::string> {"load frmB", "load frmA", "load frmGone", "unload frmGone"}));
  EXPECT_EQ(LoadedNames(), (std::vector<std::string> {"frmB", "frmA"}));
  EXPECT_EQ(Forms::FindLoaded("frmA"), &a);
  EXPECT_EQ(Forms::FindLoaded("frmGone"), nullptr);

  // Shown first, so the isHidden check proves that Unload hides the widget.
  b.show();
  Forms::Unload(b);
  EXPECT_TRUE(b.isHidden());
  EXPECT_FALSE(Forms::IsLoaded(b));
  Forms::Unload(b);  // not loaded: no unload step
  EXPECT_EQ(log.back(), "unload frmB");
  EXPECT_EQ(std::count(log.begin(), log.end(), "unload frmB"), 1);
  // A reload appends at the end, so the order becomes frmA, frmB.
  Forms::Load(b);
  EXPECT_EQ(LoadedNames(), (std::vector<std::string> {"frmA", "frmB"}));

  {
    // Destroyed at the end of the block while still loaded; the list must lose it and keep no
    // pointer to it.
    Window temp("frmTemp", &log);
    Forms::Load(temp);
  }
  EXPECT_EQ(LoadedNames(), (std::vector<std::string> {"frmA", "frmB"})) << "a destroyed window leaves the list";
}

// addControl returns the widget it was given, named after the control. Two Labels named lblA with
// indexes 0 and 1 make an array, while a control added without an index is not an array element.
TEST_F(FormModel, ControlsKeepDesignOrderNamesAndPlainLabels) {
  QWidget owner;
  struct W : QWidget, Form {
  } w;
  w.setObjectName("frmW");
  auto* label = w.addControl("Label", "lblA", new QLabel("<b>x</b>", &w), 0);
  w.addControl("Label", "lblA", new QLabel("y", &w), 1);
  auto* menu = w.addControl("Menu", "mnuFile", new QMenu("&File", &w));
  auto* edit = w.addControl("TextBox", "txtA", new QLineEdit(&w));

  ASSERT_EQ(w.Controls().size(), 4u);
  EXPECT_EQ(label->objectName(), "lblA");
  // A Label's text is set to plain format, so markup such as <b> is shown as written.
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(w.Controls()[1].name, "lblA");
  EXPECT_EQ(w.Controls()[1].index, 1);
  EXPECT_FALSE(w.Controls()[3].IsArrayElement());
  EXPECT_EQ(w.Controls()[2].object.data(), menu->menuAction()) << "a menu is reached through its action";
  EXPECT_EQ(edit->objectName(), "txtA");
  // FindControl matches name and index together and returns the stored entry itself.
  EXPECT_EQ(w.FindControl("lblA", 1), &w.Controls()[1]);
  EXPECT_EQ(w.FindControl("lblB"), nullptr);
  EXPECT_EQ(w.FormName(), "frmW");
  EXPECT_EQ(w.FormWidget(), static_cast<QWidget*>(&w));
}

// Each accessor is chosen by the control's type name and also needs the object to be the matching
// widget class. A mismatch gives nullopt or false and leaves the widget untouched.
TEST_F(FormModel, CaptionsFollowTheTypeAndSkipObjectsOfAnotherClass) {
  QWidget owner;
  QTabWidget tabs(&owner);
  tabs.addTab(new QWidget, "One");
  tabs.addTab(new QWidget, "Two");
  QTreeWidget tree(&owner);
  tree.setHeaderLabels({"A", "B"});
  QGroupBox frame("Frame", &owner);
  QPushButton button("Go", &owner);
  QLineEdit edit("text", &owner);
  QAction action("Act", &owner);

  using platform::Control;
  const Control tabStrip {"TabStrip", "tab", -1, &tabs};
  const Control listView {"ListView", "lst", -1, &tree};
  const Control fra {"Frame", "fra", -1, &frame};
  const Control cmd {"CommandButton", "cmd", -1, &button};
  const Control labelOnEdit {"Label", "lbl", -1, &edit};
  const Control frameOnButton {"Frame", "fra2", -1, &button};
  const Control menu {"Menu", "mnu", -1, &action};
  const Control textBox {"TextBox", "txt", -1, &edit};

  EXPECT_EQ(platform::TabCountOf(tabStrip), 2);
  EXPECT_TRUE(platform::SetTabTextOf(tabStrip, 1, "Zwei"));
  EXPECT_EQ(platform::TabTextOf(tabStrip, 1), "Zwei");
  // Index 2 is past the two tabs, so setting fails.
  EXPECT_FALSE(platform::SetTabTextOf(tabStrip, 2, "x"));
  EXPECT_EQ(platform::ColumnCountOf(listView), 2);
  EXPECT_TRUE(platform::SetColumnTextOf(listView, 0, "Ä"));
  EXPECT_EQ(tree.headerItem()->text(0), QString::fromUtf8("Ä"));
  // A ListView is not a tab strip, so the tab count is nullopt rather than a number.
  EXPECT_EQ(platform::TabCountOf(listView), std::nullopt);

  EXPECT_TRUE(platform::SetCaptionOf(fra, "Rahmen"));
  EXPECT_EQ(frame.title(), "Rahmen");
  EXPECT_TRUE(platform::SetCaptionOf(cmd, "Los"));
  // A Menu control holds an action, so its caption is the action's text.
  EXPECT_EQ(platform::CaptionOf(menu), "Act");
  // A Label on a line edit and a Frame on a push button fail the class check; a TextBox has no
  // caption at all. The edit and button texts checked after the loop show that nothing was
  // changed.
  for (const Control* c : {&labelOnEdit, &frameOnButton, &textBox}) {
    SCOPED_TRACE(c->name);
    EXPECT_EQ(platform::CaptionOf(*c), std::nullopt);
    EXPECT_FALSE(platform::SetCaptionOf(*c, "x"));
  }
  EXPECT_EQ(edit.text(), "text");
  EXPECT_EQ(button.text(), "Los");
}

// Registering the same name again replaces the whole design, translatesAtLoad flag included. build
// only constructs: the form is not loaded and the log stays empty.
TEST_F(FormModel, DesignsAreFoundByNameAndReplacedWhenRegisteredAgain) {
  std::vector<std::string> log;
  Forms::RegisterDesign(
      "frmA", [&] { return std::make_unique<Window>("frmA", &log); }, true);
  Forms::RegisterDesign(
      "frmA", [&] { return std::make_unique<Window>("frmA2", &log); }, false);
  const Forms::Design* d = Forms::FindDesign("frmA");
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->translatesAtLoad);
  auto built = d->build();
  EXPECT_EQ(built->FormName(), "frmA2");
  EXPECT_FALSE(Forms::IsLoaded(*built));
  EXPECT_TRUE(log.empty()) << "building runs no load step";
  EXPECT_EQ(Forms::FindDesign("frmB"), nullptr);
}

}  // namespace
