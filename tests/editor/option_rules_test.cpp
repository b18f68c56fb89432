// The rules that keep the editor's option controls consistent: schedule and
// repeat, the ZIP name, compression and protection, driven in the wizard as
// the user drives them.
#include <functional>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>

#include "editor/OptionsPages.h"
#include "wizard_support.h"

using namespace editortest;

namespace {

class OptionRules : public WizardWindowTest {
 protected:
  OptionsPages& o() { return *m_wizard->options; }
};

// What the schedule controls show after a step.
struct Schedule {
  bool pickers;       // dtDate and dtTime enabled
  bool repeat;        // "Run Schedule" enabled
  bool repeatTicked;  // "Run Schedule" checked
  bool options;       // the three repeat options enabled
  bool week;          // tvScheduleWeek shown
  bool month;         // tvScheduleMonth shown
  bool operator==(const Schedule&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Schedule& s) {
  return os << "pickers " << s.pickers << " repeat " << s.repeat << " ticked " << s.repeatTicked << " options "
            << s.options << " week " << s.week << " month " << s.month;
}

TEST_F(OptionRules, ScheduleAndRepeatFollowEachOtherInEveryOrder) {
  OptionsPages& p = o();
  auto state = [&] {
    const bool options = p.optRepeat[0]->isEnabled();
    EXPECT_EQ(p.optRepeat[1]->isEnabled(), options);
    EXPECT_EQ(p.optRepeat[2]->isEnabled(), options);
    EXPECT_EQ(p.dtTime->isEnabled(), p.dtDate->isEnabled());
    return Schedule {p.dtDate->isEnabled(),         p.chkRepeat->isEnabled(),      p.chkRepeat->isChecked(), options,
                     !p.tvScheduleWeek->isHidden(), !p.tvScheduleMonth->isHidden()};
  };
  QTreeWidgetItem* tuesday = p.tvScheduleWeek->topLevelItem(1);
  // The pickers keep their first state until "Enable Scheduler" is clicked.
  const bool firstPickers = p.dtDate->isEnabled();
  struct Step {
    const char* what;
    std::function<void()> act;
    Schedule after;
  };
  const std::vector<Step> steps = {
      // Before "Enable Scheduler" is first clicked, "Run Schedule" is open.
      {"Run Schedule while Daily", [&] { p.chkRepeat->click(); }, {firstPickers, true, true, true, false, false}},
      {"Weekly", [&] { p.optRepeat[1]->click(); }, {firstPickers, true, true, true, true, false}},
      {"Enable Scheduler", [&] { p.chkScheduler->click(); }, {true, true, true, true, true, false}},
      {"tick Tuesday, then Monthly",
       [&] {
         tuesday->setCheckState(0, Qt::Checked);
         p.optRepeat[2]->click();
       },
       {true, true, true, true, false, true}},
      {"Weekly again", [&] { p.optRepeat[1]->click(); }, {true, true, true, true, true, false}},
      {"Scheduler off keeps Run Schedule ticked",
       [&] { p.chkScheduler->click(); },
       {false, false, true, false, false, false}},
      {"Scheduler on shows the week again", [&] { p.chkScheduler->click(); }, {true, true, true, true, true, false}},
      {"Daily", [&] { p.optRepeat[0]->click(); }, {true, true, true, true, false, false}},
      {"Run Schedule off", [&] { p.chkRepeat->click(); }, {true, true, false, false, false, false}},
  };
  EXPECT_EQ(state(), (Schedule {firstPickers, true, false, false, false, false})) << "the first state";
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(state(), s.after);
  }
  EXPECT_EQ(tuesday->checkState(0), Qt::Checked) << "a hidden list keeps its marks";
}

// Typed spaces become "_"; leaving the box trims it and adds ".zip" unless
// ".zip" is in it anywhere, in any case. Only "one .ZIP file" opens the box,
// and no compression choice touches its text.
TEST_F(OptionRules, TheZipNameIsTidiedAndOpenOnlyForOneArchive) {
  OptionsPages& p = o();
  p.optCompressionType[1]->click();
  ASSERT_TRUE(p.txtZIPName->isEnabled());
  auto leave = [&] {
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(p.txtZIPName, &out);
  };
  struct Case {
    const char* typed;   // typed key by key
    const char* pasted;  // set as a whole, as a paste does
    const char* shown;   // after typing or pasting
    const char* left;    // after the box loses the focus
  };
  const Case cases[] = {
      {" my backup", "", "_my_backup", "_my_backup.zip"},
      {"", "  pasted name  ", "  pasted name  ", "pasted name.zip"},
      {"", "Archive.ZIP", "Archive.ZIP", "Archive.ZIP"},
      {"", "old.Zip.keep", "old.Zip.keep", "old.Zip.keep"},
      {"", "   ", "   ", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + "|" + c.pasted);
    p.txtZIPName->clear();
    QTest::keyClicks(p.txtZIPName, c.typed);
    if (*c.pasted) p.txtZIPName->setText(c.pasted);
    EXPECT_EQ(p.txtZIPName->text().toStdString(), c.shown);
    leave();
    EXPECT_EQ(p.txtZIPName->text().toStdString(), c.left);
  }

  p.txtZIPName->setText("kept.zip");
  for (int index : {0, 2, 1, 0}) {
    SCOPED_TRACE(index);
    p.optCompressionType[index]->click();
    EXPECT_EQ(p.txtZIPName->isEnabled(), index == 1);
    EXPECT_EQ(p.txtZIPName->text(), "kept.zip");
  }
}

// "Blowfish encryption" opens the two password boxes and the indicator, "No
// protection" closes them, neither touches their texts; the indicator turns
// dark red while the two texts differ (letter case counts) and green when
// they agree, and two empty boxes leave its colour alone.
TEST_F(OptionRules, ProtectionOpensThePasswordBoxesAndTheIndicatorComparesThem) {
  OptionsPages& p = o();
  const QColor green(0, 128, 0), red(192, 0, 0);
  auto colour = [&] { return p.lblPasswordMatch->palette().color(QPalette::WindowText); };
  auto open = [&](bool on) {
    for (QWidget* w : {static_cast<QWidget*>(p.txtBFPassword), static_cast<QWidget*>(p.txtBFConfirmation)}) {
      EXPECT_EQ(w->isEnabled(), on) << w->objectName().toStdString();
      EXPECT_EQ(w->isHidden(), !on) << w->objectName().toStdString();
    }
    EXPECT_EQ(p.lblPasswordMatch->isHidden(), !on);
  };
  EXPECT_EQ(p.cmbProtection->currentIndex(), 0) << "the wizard starts with \"No protection\"";
  open(false);
  EXPECT_EQ(colour(), green);

  p.cmbProtection->setCurrentIndex(1);
  open(true);
  struct Step {
    const char* password;
    const char* confirmation;
    QColor colour;
  };
  const Step steps[] = {
      {"Secret", "", red}, {"Secret", "secret", red}, {"Secret", "Secret", green}, {"Secret", "Secre", red},
      {"", "", red},  // emptied: the colour stays
      {"x", "x", green},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.password) + "|" + s.confirmation);
    p.txtBFPassword->setText(s.password);
    p.txtBFConfirmation->setText(s.confirmation);
    EXPECT_EQ(colour(), s.colour);
    EXPECT_TRUE(p.lblPasswordMatch->text().isEmpty());
  }

  p.cmbProtection->setCurrentIndex(0);
  open(false);
  EXPECT_EQ(p.txtBFPassword->text(), "x");
  EXPECT_EQ(p.txtBFConfirmation->text(), "x");
}

}  // namespace
