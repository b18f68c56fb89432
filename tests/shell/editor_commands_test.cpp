/*
 * Drives the editor's commands through the main window and checks what they leave in the set list
 * and in the set files. Each test picks its sets with UseSets and then calls LoadMain. Dialogs
 * that a command opens modally are driven by callbacks queued with QueueModal before the command
 * runs. Message boxes take answers queued with QueueAnswer, and the Records log keeps their
 * prompts for checking. Rows of the set list are counted from 1.
 */
#include <sys/stat.h>

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "editor/DestinationsPage.h"
#include "editor/SourcesPage.h"
#include "editor/frmSettings.h"
#include "editor/frmWizard.h"
#include "window_support.h"

using namespace shelltest;

namespace {

// Adds nothing to WindowTest; it only groups these tests under one name.
class EditorCommands : public WindowTest {};

}  // namespace

TEST_F(EditorCommands, NewItemWritesTheSetAndTheListShowsIt) {
  UseSets({"Documents"});
  LoadMain();
  const std::string base = testenv::MakeScratchFolder("new-item");
  ::mkdir((base + "/src").c_str(), 0700);
  ::mkdir((base + "/dest").c_str(), 0700);
  // The callback must be queued before the click that opens the wizard, since it runs once the
  // wizard is shown modally.
  platform::msgbox_test::QueueModal([&](QDialog& d) {
    auto& wizard = dynamic_cast<frmWizard&>(d);
    EXPECT_EQ(wizard.txtItemName->text(), "New Item");
    // The first Next leaves the name page with its default name. The next pages get one source
    // folder and one destination row. The loop's five clicks, steps 3 to 7, reach the end, so Next
    // is clicked seven times in all.
    wizard.cmdNext_Click();
    wizard.sources->StickIconOntoListView(base + "/src");
    wizard.cmdNext_Click();
    wizard.destinations->AppendRow(editor::FolderRow(base + "/dest"));
    for (int step = 3; step <= 7; ++step) wizard.cmdNext_Click();
  });
  m_main->cmdNewItem->click();
  EXPECT_FALSE(m_main->newItem) << "cleared once the list was reloaded";
  // Two rows: Documents from UseSets and the new set, which takes row 2.
  ASSERT_EQ(m_main->Core().Catalogue().RowCount(), 2);
  EXPECT_EQ(m_main->Core().Catalogue().Row(2).text, "New Item");
  EXPECT_FALSE(m_main->Core().Catalogue().Row(2).red);
  EXPECT_EQ(m_main->Core().Catalogue().Selected(), 2) << "the new set is the one selected";
  EXPECT_EQ(Sets().CurrentItem.ItemName, "New Item");
  EXPECT_EQ(m_main->lstBackupSet->currentItem()->text(0), "New Item");

  // Leaving the wizard at once, asking nothing and writing nothing: Escape
  // where nothing was entered, and the Cancel button, a typed name or not.
  struct Leave {
    const char* name;  // typed into the name box; nullptr: nothing typed
    bool escape;       // Escape, else the Cancel button
  };
  // Two ways out: Escape with the name box untouched, and Cancel after typing "Mine".
  for (const Leave& leave : {Leave {nullptr, true}, Leave {"Mine", false}}) {
    platform::msgbox_test::QueueModal([leave](QDialog& d) {
      d.show();
      auto& wizard = dynamic_cast<frmWizard&>(d);
      if (leave.name) wizard.txtItemName->setText(leave.name);
      // The box count is taken before leaving, so the check after it shows that no question was
      // asked.
      const size_t asked = platform::msgbox_test::Records().size();
      if (leave.escape)
        QTest::keyClick(&d, Qt::Key_Escape);
      else
        wizard.cmdCancel->click();
      EXPECT_EQ(platform::msgbox_test::Records().size(), asked);
      EXPECT_FALSE(d.isVisible());
    });
    m_main->ToolButton("new")->trigger();
    // Still two rows, so neither way out wrote a set.
    EXPECT_EQ(m_main->Core().Catalogue().RowCount(), 2);
  }

  // Escape asks before a half-made set goes (here, a typed name); No keeps
  // the wizard open, Yes closes it and writes nothing.
  platform::msgbox_test::QueueModal([](QDialog& d) {
    d.show();
    dynamic_cast<frmWizard&>(d).txtItemName->setText("Mine");
    // No is queued before Escape, so the discard question gets it and the wizard stays open. The
    // Yes queued next lets the second Escape close the wizard.
    platform::msgbox_test::QueueAnswer(platform::vbNo);
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_EQ(platform::msgbox_test::Records().back().prompt, "Discard the new set?");
    EXPECT_TRUE(d.isVisible());
    platform::msgbox_test::QueueAnswer(platform::vbYes);
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_EQ(platform::msgbox_test::Records().back().prompt, "Discard the new set?");
    EXPECT_FALSE(d.isVisible());
  });
  m_main->ToolButton("new")->trigger();
  // The discarded set adds no row.
  EXPECT_EQ(m_main->Core().Catalogue().RowCount(), 2);
}

TEST_F(EditorCommands, SettingsWithoutASetOpensNothing) {
  // With no sets there is nothing to open Settings for, so no window is made.
  UseSets({});
  LoadMain();
  m_main->mnuProjectSettings_Click();
  EXPECT_EQ(m_main->SettingsWindow(), nullptr);
}

TEST_F(EditorCommands, SettingsRefusesToSaveIntoASetLoadedSinceItOpened) {
  UseSets({"Documents", "Photos"});
  LoadMain();
  ASSERT_TRUE(m_main->cmdSettings->isEnabled());
  m_main->cmdSettings->click();
  frmSettings* window = m_main->SettingsWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->FilledName(), "Documents");
  // The toolbar's Settings button runs the same command by another route.
  m_main->ToolButton("settings")->trigger();
  EXPECT_EQ(m_main->SettingsWindow(), window) << "a second Settings brings the same window forward";

  // Picking Photos, row 2, after the window was opened for Documents is what makes OK refuse.
  m_main->lstBackupSet_ItemClick(2);
  // Both set files are read and joined, so the comparison after OK shows that neither was written.
  const std::string before =
      testenv::ReadFile(modGeneral::SetFilePath("Documents")) + testenv::ReadFile(modGeneral::SetFilePath("Photos"));
  // OK answers the refusal box, which is the only box expected.
  platform::msgbox_test::QueueAnswer(platform::vbOK);
  window->cmdOK->click();
  ASSERT_EQ(platform::msgbox_test::Records().size(), 1u);
  EXPECT_EQ(platform::msgbox_test::Records()[0].prompt,
            "The main window has loaded Photos since this window was opened for Documents. Nothing was saved.");
  EXPECT_EQ(
      testenv::ReadFile(modGeneral::SetFilePath("Documents")) + testenv::ReadFile(modGeneral::SetFilePath("Photos")),
      before);
  EXPECT_FALSE(m_main->Modified);

  window->cmdCancel->click();
  // Cancel deletes the window on a deferred basis. Flushing the pending deferred deletions here
  // lets SettingsWindow return null at once.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(m_main->SettingsWindow(), nullptr) << "the next Settings starts from a fresh window";
}

// Properties -> OK, Refresh and Delete all stay on the set the user chose,
// so the next command acts on it and not on the first row.
TEST_F(EditorCommands, TheSetActedOnIsTheSetChosen) {
  UseSets({"Documents", "Photos"});
  LoadMain();
  m_main->lstBackupSet_ItemClick(2);
  m_main->cmdSettings->click();
  frmSettings* window = m_main->SettingsWindow();
  ASSERT_NE(window, nullptr);
  // OK on a set that has not changed since opening asks nothing and marks the main window as
  // modified.
  window->cmdOK->click();
  EXPECT_TRUE(platform::msgbox_test::Records().empty());
  EXPECT_TRUE(m_main->Modified);
  EXPECT_EQ(m_main->Core().Catalogue().Selected(), 2);
  EXPECT_EQ(m_main->lstBackupSet->currentItem()->text(0), "Photos");
  EXPECT_EQ(Sets().CurrentItem.ItemName, "Photos");

  m_main->ToolButton("refresh")->trigger();
  EXPECT_EQ(m_main->Core().Catalogue().Selected(), 2) << "Refresh keeps the selection";

  m_main->cmdBackup->click();
  EXPECT_EQ(m_runWindow.Runs(), std::vector<std::string> {"Photos"});

  // No keeps the set; only the wording of the question is checked.
  platform::msgbox_test::QueueAnswer(platform::vbNo);
  m_main->cmdDelete->click();
  ASSERT_FALSE(platform::msgbox_test::Records().empty());
  EXPECT_EQ(platform::msgbox_test::Records().back().prompt,
            "Are you sure you want to delete the backup set?\r\n\r\nThe backups the set made are kept "
            "where they are (folders, FTP servers, mail); only the set and its records in this program are deleted, "
            "so its versions are no longer offered for a restore.");
}
