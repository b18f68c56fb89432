// Every window the program registers can be left from the keyboard and by a
// button in sight: Escape closes it, and it shows a Close, Cancel or OK.
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QtTest/QTest>

#include "shell/Program.h"
#include "window_support.h"

using namespace shelltest;

namespace {

class EveryWindow : public WindowTest {};

// The help launcher is never shown: it hands the help to the browser.
bool NeverShown(const std::string& name) { return name == "Form8"; }

TEST_F(EveryWindow, EscapeAndACloseButtonLeaveIt) {
  UseSets({"Documents"});
  LoadMain();
  shell::RegisterWindowDesigns();
  const std::vector<std::string> names = platform::Forms::DesignNames();
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    if (NeverShown(name)) continue;
    std::unique_ptr<platform::Form> form = platform::Forms::FindDesign(name)->build();
    QWidget* window = form->FormWidget();
    ASSERT_NE(window, nullptr);
    platform::Forms::Load(*form);
    EXPECT_TRUE(platform::Forms::IsLoaded(*form));
    window->show();
    QCoreApplication::processEvents();
    bool closer = false;
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
      const QString text = b->text().remove('&').trimmed().toLower();
      if (b->isVisibleTo(window) && (text == "close" || text == "cancel" || text == "ok")) closer = true;
    }
    EXPECT_TRUE(closer) << "no Close, Cancel or OK in sight";
    // A window that asks before it discards is told Yes.
    platform::msgbox_test::QueueAnswer(platform::vbYes);
    QTest::keyClick(window, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isVisible());
    if (platform::Forms::IsLoaded(*form)) platform::Forms::Unload(*form);
    platform::msgbox_test::Reset();
    platform::msgbox_test::Enable(true);
    window->hide();
  }
}

}  // namespace
