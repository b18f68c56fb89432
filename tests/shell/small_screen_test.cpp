// Desktop manners on a small screen (1024x700), the main window in its
// bottom-right corner: every window opens whole, every message box opens
// over the window that asked, and Enter presses a window's obvious button.
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <map>
#include <set>

#include "common/patience.h"
#include "shell/Program.h"
#include "window_support.h"
#include "windows/FormWindow.h"

using namespace shelltest;

namespace {

const QRect kScreen(0, 0, 1024, 700);
const QRect kMainInCorner(560, 420, 460, 280);

std::string at(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

class SmallScreen : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    m_savedArea = windows::ScreenArea();
    windows::ScreenArea() = [](const QWidget&) { return kScreen; };
    UseSets({"Documents"});
    LoadMain();
    shell::RegisterWindowDesigns();
    m_main->showNormal();
    m_main->setGeometry(kMainInCorner);
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    windows::ScreenArea() = m_savedArea;
    WindowTest::TearDown();
  }

  // A window of the design `name`, loaded and shown as the program opens it.
  std::unique_ptr<platform::Form> open(const std::string& name) {
    std::unique_ptr<platform::Form> form = platform::Forms::FindDesign(name)->build();
    platform::Forms::Load(*form);
    form->FormWidget()->show();
    QCoreApplication::processEvents();
    return form;
  }

  void close(platform::Form& form) {
    if (platform::Forms::IsLoaded(form)) platform::Forms::Unload(form);
    form.FormWidget()->hide();
  }

  std::function<QRect(const QWidget&)> m_savedArea;
};

// The help launcher is never shown; the main window is left where the
// desktop puts it.
bool NotOpened(const std::string& name) { return name == "Form8" || name == "frmMain"; }

TEST_F(SmallScreen, EveryWindowOpensWhole) {
  for (const std::string& name : platform::Forms::DesignNames()) {
    SCOPED_TRACE(name);
    if (NotOpened(name)) continue;
    auto form = open(name);
    QWidget* w = form->FormWidget();
    const QRect frame = w->frameGeometry();
    // A maximised window (the website's) is the desktop's to fit.
    if (w->isMaximized()) {
      close(*form);
      continue;
    }
    EXPECT_TRUE(kScreen.contains(frame)) << "frame " << at(frame);
    // Nothing squeezed below what its controls need.
    EXPECT_GE(w->width(), w->minimumSizeHint().width());
    EXPECT_GE(w->height(), w->minimumSizeHint().height());
    platform::msgbox_test::QueueAnswer(platform::vbYes);
    close(*form);
    platform::msgbox_test::Reset();
  }
}

// Enter presses the window's obvious button from a text box (or the window
// itself); a window without one is named with its reason.
TEST_F(SmallScreen, EnterPressesTheObviousButton) {
  const std::map<std::string, std::string> obvious = {
      {"frmAbout", "cmdOK"},         {"frmAddFTP", "cmdOK"},
      {"frmDecrypt", "Command2"},    {"frmEmailAdd", "cmdOK"},
      {"frmExtract", "Command2"},    {"frmFilesAndDirectories", "cmdSelectFolder"},
      {"frmFTPBrowse", "cmdSelect"}, {"frmFTPNewFolder", "cmdCreate"},
      {"frmLanAdd", "cmdOK"},        {"frmLanguage", "Command2"},
      {"frmPrefs2", "cmdClose"},     {"frmRestoreToNew", "cmdOK"},
      {"frmSelectFiles", "cmdOK"},   {"frmSettings", "cmdOK"},
      {"frmStillRunning", "cmdOK"},  {"frmTimeStampSettings", "cmdOK"},
      {"frmWizard", "cmdNext"},
  };
  const std::set<std::string> without = {
      "Form8",         "frmMain",      "frmSplash", "frmWebsite",  // no dialog
      "frmProcessing", "frmRestoring",                             // a run's window: Enter must not cancel or close it
      "frmVersions",                                               // two ways to restore, neither the obvious one
      "frmWarning",                                                // the overwrite question: the user must choose
  };
  for (const std::string& name : platform::Forms::DesignNames()) {
    SCOPED_TRACE(name);
    const auto it = obvious.find(name);
    if (it == obvious.end()) {
      EXPECT_TRUE(without.count(name)) << "a window neither with an obvious button nor without one";
      continue;
    }
    auto form = open(name);
    QWidget* w = form->FormWidget();
    // The FTP browser opened without a destination dialog's values leaves
    // at once; shown again it stands as with them.
    if (!w->isVisible()) w->show();
    auto* button = w->findChild<QPushButton*>(QString::fromStdString(it->second));
    ASSERT_NE(button, nullptr);
    // Only the press is counted: what the button then does is tested with
    // each window.
    QObject::disconnect(button, &QAbstractButton::clicked, nullptr, nullptr);
    button->setEnabled(true);
    QSignalSpy pressed(button, &QAbstractButton::clicked);
    // Where the user types or picks: a text box, else a list.
    QWidget* typing = w;
    for (QWidget* control : w->findChildren<QWidget*>())
      if ((qobject_cast<QLineEdit*>(control) || qobject_cast<QAbstractItemView*>(control)) && control->isVisibleTo(w) &&
          control->isEnabled()) {
        typing = control;
        break;
      }
    typing->setFocus();
    QTest::keyClick(typing, Qt::Key_Return);
    EXPECT_EQ(pressed.count(), 1) << "Enter in " << typing->objectName().toStdString();
    platform::msgbox_test::QueueAnswer(platform::vbYes);
    close(*form);
    platform::msgbox_test::Reset();
  }
}

// Each box opens over the window that asked, whole on the screen: centred on
// it where that leaves the box whole, else pushed in at the screen's edge.
TEST_F(SmallScreen, BoxesOpenOverTheWindowThatAsked) {
  ASSERT_NE(m_main->lstBackupSet->topLevelItemCount(), 0);
  m_main->lstBackupSet->setCurrentItem(m_main->lstBackupSet->topLevelItem(0));
  const struct {
    const char* what;
    const char* window;  // "" for the main window
    std::function<void(QWidget&)> ask;
  } cases[] = {
      {"Delete in the main window", "", [&](QWidget&) { m_main->mnuFileDelete_Click(); }},
      {"the wizard's Next without a name", "frmWizard",
       [](QWidget& w) {
         w.findChild<QLineEdit*>("txtItemName")->clear();
         w.findChild<QPushButton*>("cmdNext")->click();
       }},
      {"a new location's OK without a folder", "frmRestoreToNew",
       [](QWidget& w) { w.findChild<QPushButton*>("cmdOK")->click(); }},
      {"a folder destination's OK with a relative folder", "frmLanAdd",
       [](QWidget& w) {
         w.findChild<QLineEdit*>("txtFolderBackup")->setText("backups/here");
         w.findChild<QPushButton*>("cmdOK")->click();
       }},
      {"Preferences given a port that is no number", "frmPrefs2",
       [](QWidget& w) {
         w.findChild<QLineEdit*>("txtFTPPort")->setText("2x1");
         w.close();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<platform::Form> form;
    QWidget* owner = m_main.get();
    if (*c.window) {
      form = open(c.window);
      owner = form->FormWidget();
    }
    owner->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(owner, testenv::PatienceMs()));
    platform::msgbox_test::Reset();
    platform::msgbox_test::QueueAnswer(platform::vbNo);
    c.ask(*owner);
    const auto& records = platform::msgbox_test::Records();
    ASSERT_EQ(records.size(), 1u);
    const auto& box = records[0];
    EXPECT_EQ(box.owner, owner->objectName().toStdString()) << box.prompt;
    EXPECT_TRUE(kScreen.contains(box.frame)) << "box " << at(box.frame);
    QRect centred = box.frame;
    centred.moveCenter(owner->frameGeometry().center());
    if (kScreen.contains(centred))
      EXPECT_LE((box.frame.center() - owner->frameGeometry().center()).manhattanLength(), 1)
          << "box " << at(box.frame) << " owner " << at(owner->frameGeometry());
    else
      EXPECT_TRUE(box.frame.right() == kScreen.right() || box.frame.bottom() == kScreen.bottom())
          << "box " << at(box.frame);
    platform::msgbox_test::Reset();
    platform::msgbox_test::QueueAnswer(platform::vbYes);
    if (form) close(*form);
    platform::msgbox_test::Reset();
  }
}

}  // namespace
