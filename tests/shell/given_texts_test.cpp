// The texts the program keeps word for word, blanks and letter case
// included: one table of where each shows (a key of the message table, a
// control, a box the main window asks) and its exact text, read from the
// message table and from the windows as they stand.
#include <functional>
#include <string>

#include <QAction>
#include <QDialog>
#include <QLabel>

#include <gtest/gtest.h>

#include "editor/frmWizard.h"
#include "foundation/AppState.h"
#include "foundation/modLanguages.h"
#include "platform/MsgBox.h"
#include "platform/QtString.h"
#include "window_support.h"

using namespace shelltest;

namespace {

class GivenTexts : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    UseSets({"Documents"});
    LoadMain();
  }

  std::string Message(const char* key) { return App().Languages.getMessages(key); }

  // The prompt of the box `ask` opens, answered `answer`.
  std::string Asked(int answer, const std::function<void()>& ask) {
    platform::msgbox_test::QueueAnswer(answer);
    const size_t before = platform::msgbox_test::Records().size();
    ask();
    const auto& records = platform::msgbox_test::Records();
    return records.size() > before ? records.back().prompt : "<no box>";
  }

  // A control of the wizard, read while it is open.
  std::string WizardLabel(const char* name) {
    std::string text = "<no wizard>";
    platform::msgbox_test::QueueModal([&](QDialog& d) {
      auto* label = d.findChild<QLabel*>(name);
      text = label ? platform::ss(label->text()) : "<no label>";
      platform::msgbox_test::QueueAnswer(platform::vbYes);
      d.reject();
    });
    m_main->mnuFileNewItem_Click();
    return text;
  }
};

TEST_F(GivenTexts, EachShowsWordForWord) {
  const struct {
    const char* where;
    std::function<std::string()> shown;
    const char* text;
  } texts[] = {
      {"MSG_REALLY_EXIT", [&] { return Message("MSG_REALLY_EXIT"); }, "Are you sure, you want to exit this program?"},
      {"MSG_CONFIRM_DELETION", [&] { return Message("MSG_CONFIRM_DELETION"); },
       "Are you sure you want to delete the backup set?"},
      {"MSG_PAUSED", [&] { return Message("MSG_PAUSED"); }, "Paused.  Click OK to continue."},
      {"MSG_BYTES", [&] { return Message("MSG_BYTES"); }, " bytes."},
      {"MSG_WEBSITE", [&] { return modLanguages::BuiltInMessage("MSG_WEBSITE"); }, "Visit [Website]"},
      {"the toolbar's Exit, tool tip", [&] { return platform::ss(m_main->ToolButton(14)->toolTip()); },
       "Exit Quillon Pro"},
      {"the toolbar's Exit, question",
       [&] { return Asked(platform::vbNo, [&] { m_main->tlbTools_ButtonClick(14); }); },
       "Are you sure, you want to exit this program?"},
      {"Delete, question, first line",
       [&] {
         const std::string asked = Asked(platform::vbNo, [&] { m_main->mnuFileDelete_Click(); });
         return asked.substr(0, asked.find("\r\n"));
       },
       "Are you sure you want to delete the backup set?"},
      {"frmWizard.lblMaskHint", [&] { return WizardLabel("lblMaskHint"); },
       "Separate multiple masks with a coma (i.e. *.bak, *.old)"},
  };
  for (const auto& t : texts) EXPECT_EQ(t.shown(), t.text) << t.where;
}

}  // namespace
