// The file view: one row per path of the selected set, with its icon, and a
// folder's listing.
#include <QAction>
#include <QToolBar>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QTreeWidget>

#include "window_support.h"

using namespace shelltest;

namespace {

// Every row's text starts with this marker. A folder's row adds a space after it, as the cases
// below show.
const QString kMarker = QString(QChar(0x00A0));

class FileView : public WindowTest {
 protected:
  // The scratch tree holds a plain file, a hidden file, a subfolder and a named pipe, so a listing
  // can show which kinds it leaves out. ClearFileView empties the view before each test.
  void SetUp() override {
    WindowTest::SetUp();
    m_tree = testenv::MakeScratchFolder("tree");
    testenv::WriteFile(m_tree + "/a.txt", "a");
    testenv::WriteFile(m_tree + "/.hidden", "h");
    ::mkdir((m_tree + "/sub").c_str(), 0700);
    ::mkfifo((m_tree + "/pipe").c_str(), 0600);
    UseSets({"Documents"});
    LoadMain();
    m_main->ClearFileView();
  }
  QStringList rows() const {
    QStringList out;
    for (int i = 0; i < m_main->lstBackupFiles->topLevelItemCount(); ++i)
      out << m_main->lstBackupFiles->topLevelItem(i)->text(0);
    return out;
  }
  // StickIconOntoListView rewrites the line it is given. The copy made here comes back as the row
  // text it produced.
  std::string stick(const std::string& line) {
    std::string l = line;
    m_main->StickIconOntoListView(l, false);
    return l;
  }

  std::string m_tree;
};

TEST_F(FileView, RowsCarryAMarkerAndAnIcon) {
  using K = frmMain::IconKind;
  struct Case {
    std::string line;
    QString text;
    K kind;
  };
  const QString tree = QString::fromStdString(m_tree);
  // Paths that exist get the System icon, whether they are a file or a folder. Fields after a tab
  // are left off the row. The two missing paths get Unknown and Folder.
  const Case cases[] = {
      {m_tree + "/sub", kMarker + " " + tree + "/sub", K::System},
      {m_tree + "/a.txt", kMarker + tree + "/a.txt", K::System},
      {m_tree + "/a.txt\t46364.5\t1", kMarker + tree + "/a.txt", K::System},
      {"/nowhere/my.docs/report", kMarker + "/nowhere/my.docs/report", K::Unknown},
      {"/nowhere/a/b", kMarker + "/nowhere/a/b", K::Folder},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QString::fromStdString(stick(c.line)), c.text) << c.line;
    // The icon is looked up by the path alone, with the tab-separated fields cut off.
    const std::string path = c.line.substr(0, c.line.find('\t'));
    EXPECT_EQ(m_main->ImageKind(path), c.kind) << c.line;
  }
  // The same path twice: two rows, one image.
  EXPECT_EQ(rows().size(), 5);
  // The five rows have four distinct paths and so four images. The extra 1 is the image an empty
  // view already holds, as AFolderListsItsPlainEntries shows.
  EXPECT_EQ(m_main->ImageCount(), 1 + 4);
}

TEST_F(FileView, AFolderListsItsPlainEntries) {
  // Only the file and the subfolder are listed; the hidden file and the pipe are not.
  EXPECT_TRUE(m_main->ShowFolder(m_tree + "/"));
  const QString tree = QString::fromStdString(m_tree);
  EXPECT_EQ(rows(), (QStringList {kMarker + tree + "/a.txt", kMarker + " " + tree + "/sub"}));
  // A missing folder still returns true, but it lists nothing and leaves only the starting image.
  EXPECT_TRUE(m_main->ShowFolder(m_tree + "/missing"));
  EXPECT_TRUE(rows().isEmpty());
  EXPECT_EQ(m_main->ImageCount(), 1);
}

TEST_F(FileView, ColumnClicksSortDescendingThenAscending) {
  for (const char* line : {"/b/file.txt", "/a/folder", "/c/file.txt"}) stick(line);
  stick(m_tree + "/sub");
  const QString tree = QString::fromStdString(m_tree);
  // The first click on column 1 sorts descending, with /c/file.txt first and the existing folder
  // last. The second click reverses that order.
  m_main->lstBackupFiles_ColumnClick(1);
  EXPECT_EQ(rows().first(), kMarker + "/c/file.txt");
  EXPECT_EQ(rows().last(), kMarker + " " + tree + "/sub");
  m_main->lstBackupFiles_ColumnClick(1);
  EXPECT_EQ(rows().first(), kMarker + " " + tree + "/sub");  // folders first
  EXPECT_EQ(rows().last(), kMarker + "/c/file.txt");
}

TEST_F(FileView, AllFilesShowsTheSetAgain) {
  m_main->ShowFolder(m_tree);
  // Index 0 is "(All files)". Choosing it shows the set's own paths, those of the Documents
  // fixture, and leaves that entry as the combo's only item.
  m_main->imgCombo->setCurrentIndex(0);
  m_main->imgCombo_Click();
  EXPECT_EQ(rows(), (QStringList {kMarker + "/home/user/Documents", kMarker + "/home/user/notes.txt"}));
  EXPECT_EQ(m_main->imgCombo->count(), 1);
  EXPECT_EQ(m_main->imgCombo->itemText(0), "(All files)");
  // Up one level has nothing to climb to and says so by being off.
  ASSERT_EQ(m_main->tlbUplevel->actions().size(), 1);
  EXPECT_FALSE(m_main->tlbUplevel->actions()[0]->isEnabled());
}

}  // namespace
