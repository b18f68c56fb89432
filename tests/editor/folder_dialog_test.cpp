// The folder destination dialog: what it proposes, what its OK refuses, the
// folder picker, and the rows it appends (add mode) or rewrites (Details).
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include "editor/DestinationsPage.h"
#include "editor/frmLanAdd.h"
#include "wizard_support.h"
#include "foundation/modRegistry.h"

using namespace editortest;

namespace {

std::string folderSetting(const std::string& key) {
  return modRegistry::GetRegistrySetting("Quillon", "Settings", key, "<missing>");
}

class FolderDialog : public WizardWindowTest {
 protected:
  DestinationsPage& page() { return *m_wizard->destinations; }

  // The list as the user sees it: each row's text and its first sub-item.
  std::vector<std::pair<std::string, std::string>> Shown() {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < page().lvDestinations->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = page().lvDestinations->topLevelItem(i);
      out.emplace_back(item->text(0).toStdString(), item->text(1).toStdString());
    }
    return out;
  }
};

// A new destination starts from the preference; Details starts from the row
// and rewrites that row in place, blanks and all. The preference is only read.
TEST_F(FolderDialog, AddProposesThePreferenceAndDetailsRewritesTheSelectedRow) {
  modRegistry::SaveRegistrySetting("Quillon", "Settings", "txtLanFolder", "/srv/backups");
  page().SetRows({{"EMAIL", "a@b.example", {"a@b.example", "s", "b"}}});

  platform::msgbox_test::QueueMenuChoice("mnuLocalLanFolder");
  platform::msgbox_test::QueueModal([](QDialog& d) {
    auto& dialog = dynamic_cast<frmLanAdd&>(d);
    EXPECT_TRUE(dialog.chkNew->isChecked());
    EXPECT_EQ(dialog.txtFolderBackup->text(), "/srv/backups");
    dialog.txtFolderBackup->setText("/tmp/with blank ");
    dialog.cmdOK->click();
  });
  page().cmdAddNewDest_Click();
  const std::vector<std::pair<std::string, std::string>> added = {{"EMAIL", "a@b.example"},
                                                                  {"LAN/Local Folder", "/tmp/with blank "}};
  EXPECT_EQ(Shown(), added);
  ASSERT_EQ(page().Rows().size(), 2u);
  EXPECT_EQ(page().Rows()[1].fields, std::vector<std::string> {"/tmp/with blank "});

  struct Case {
    const char* what;
    std::string typed;  // nothing typed: OK as it was opened
  };
  for (const Case& c : {Case {"unchanged", ""}, Case {"changed", "/tmp/other"}}) {
    SCOPED_TRACE(c.what);
    const std::string before = page().Rows()[1].field(0);
    page().lvDestinations->setCurrentItem(page().lvDestinations->topLevelItem(1));
    platform::msgbox_test::QueueModal([&](QDialog& d) {
      auto& dialog = dynamic_cast<frmLanAdd&>(d);
      EXPECT_FALSE(dialog.chkNew->isChecked());
      EXPECT_EQ(dialog.txtFolderBackup->text().toStdString(), before) << "the row's folder, not the preference";
      if (!c.typed.empty()) dialog.txtFolderBackup->setText(QString::fromStdString(c.typed));
      dialog.cmdOK->click();
    });
    page().cmdDestDetails_Click();
    const std::string now = c.typed.empty() ? before : c.typed;
    const std::vector<std::pair<std::string, std::string>> rewritten = {{"EMAIL", "a@b.example"},
                                                                        {"LAN/Local Folder", now}};
    EXPECT_EQ(Shown(), rewritten);
    EXPECT_EQ(page().Rows()[1].fields, std::vector<std::string> {now});
  }
  EXPECT_EQ(folderSetting("txtLanFolder"), "/srv/backups");
}

// OK refuses a folder that is blank, or (the safe form) not a full path, or
// holding "..", or a control character; the dialog stays open with its text,
// and no row is written.
TEST_F(FolderDialog, OkRefusesWhatIsNoFolderAndWritesNothing) {
  struct Case {
    std::string typed;
    std::string message;
    int style;
  };
  const std::string path = "A destination folder must be a full path without \"..\": ";
  const std::vector<Case> cases = {
      {"", "Please specify a valid directory name.", 80},
      {"   ", "Please specify a valid directory name.", 80},
      {"relative/folder", path + "relative/folder", platform::vbExclamation},
      {" /leading/blank", path + " /leading/blank", platform::vbExclamation},
      {"/data/../etc", path + "/data/../etc", platform::vbExclamation},
      {"/data/a\x01", "The folder may not contain control characters.", platform::vbExclamation},
  };
  frmLanAdd d;
  platform::Forms::Load(d);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    platform::msgbox_test::Reset();
    d.txtFolderBackup->setText(QString::fromStdString(c.typed));
    Answer();
    d.cmdOK->click();
    const auto& records = platform::msgbox_test::Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].prompt, c.message);
    EXPECT_EQ(records[0].buttons, c.style);
    EXPECT_EQ(d.result(), 0) << "still open";
    EXPECT_EQ(d.txtFolderBackup->text().toStdString(), c.typed);
    EXPECT_FALSE(d.Row());
  }
}

// A folder whose parent is not there (a disk not plugged in) is said at OK:
// No keeps the dialog open to change it, Yes keeps the folder. A missing
// folder whose parent is there asks nothing: the backup makes it.
TEST_F(FolderDialog, AFolderWhoseParentIsMissingAsksBeforeItIsKept) {
  const std::string base = testenv::MakeScratchFolder("lan-parent");
  const std::string unplugged = base + "/unplugged/backups";
  frmLanAdd d;
  platform::Forms::Load(d);
  d.txtFolderBackup->setText(QString::fromStdString(unplugged));
  platform::msgbox_test::QueueAnswer(platform::vbNo);
  d.cmdOK->click();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].rfind("The folder " + base + "/unplugged does not exist now", 0), 0u) << Messages()[0];
  EXPECT_NE(Messages()[0].find("Keep this destination folder?"), std::string::npos);
  EXPECT_EQ(platform::msgbox_test::Records()[0].buttons, platform::vbYesNo | platform::vbExclamation);
  EXPECT_EQ(d.result(), 0) << "still open";
  EXPECT_FALSE(d.Row());

  platform::msgbox_test::QueueAnswer(platform::vbYes);
  d.cmdOK->click();
  EXPECT_EQ(Messages().size(), 2u);
  ASSERT_TRUE(d.Row());
  EXPECT_EQ(d.Row()->field(0), unplugged);

  d.LoadDetails(editor::FolderRow(unplugged));
  d.txtFolderBackup->setText(QString::fromStdString(base + "/new-folder/"));
  d.cmdOK->click();
  EXPECT_EQ(Messages().size(), 2u) << "the parent is there: no question";
  ASSERT_TRUE(d.Row());
  EXPECT_EQ(d.Row()->field(0), base + "/new-folder/");
}

// A folder that is not UTF-8 comes back byte for byte while its text is left
// as shown; an edit around its unreadable characters could name no folder
// the user meant, so it is refused, and one typed anew is taken as typed.
TEST_F(FolderDialog, AFolderThatIsNotUtf8ComesBackUnlessEditedAroundItsUnreadablePart) {
  const std::string folder = "/mnt/Sicherung \xE4\xF6\xFC";
  frmLanAdd d;
  d.LoadDetails(editor::FolderRow(folder));
  EXPECT_TRUE(d.txtFolderBackup->text().contains(QChar::ReplacementCharacter));
  EXPECT_NE(d.txtFolderBackup->toolTip().indexOf("not UTF-8"), -1) << d.txtFolderBackup->toolTip().toStdString();
  d.txtFolderBackup->setText(d.txtFolderBackup->text() + "/2026");
  Answer();
  d.cmdOK->click();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].rfind("Folder: the name holds characters that could not be shown", 0), 0u) << Messages()[0];
  EXPECT_FALSE(d.Row());
  d.txtFolderBackup->setText(d.txtFolderBackup->text().chopped(5));
  d.cmdOK->click();
  ASSERT_TRUE(d.Row());
  EXPECT_EQ(d.Row()->field(0), folder);
  d.LoadDetails(editor::FolderRow(folder));
  d.txtFolderBackup->setText("/mnt/neu");
  d.cmdOK->click();
  ASSERT_TRUE(d.Row());
  EXPECT_EQ(d.Row()->field(0), "/mnt/neu");
  EXPECT_EQ(Messages().size(), 1u);
}

// The folder picker replaces the box only with a folder chosen; Cancel on
// the dialog writes nothing.
TEST_F(FolderDialog, PickerAndCancelLeaveWhatTheyDidNotChoose) {
  frmLanAdd d;
  platform::Forms::Load(d);
  d.txtFolderBackup->setText("/typed");
  struct Step {
    std::optional<std::string> picked;
    std::string box;
  };
  for (const Step& s :
       {Step {std::nullopt, "/typed"}, Step {"", "/typed"}, Step {"/picked/folder", "/picked/folder"}}) {
    SCOPED_TRACE(s.picked.value_or("<cancelled>"));
    platform::msgbox_test::QueueFolder(s.picked);
    d.tbSearchFolder->click();
    EXPECT_EQ(d.txtFolderBackup->text().toStdString(), s.box);
  }
  d.cmdCancel->click();
  EXPECT_EQ(d.result(), QDialog::Rejected);
  EXPECT_FALSE(d.Row());
}

}  // namespace
