// The folder tree window over a small fixture of folders, links back up,
// special files and a folder that vanishes; and the image-list class that
// gives it its icons.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>

#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>

#include "editor/SourceListReceiver.h"
#include "editor/SourcesPage.h"
#include "editor/cVBALSysImageList.h"
#include "editor/frmAddFTP.h"
#include "editor/frmEmailAdd.h"
#include "editor/frmFilesAndDirectories.h"
#include "editor/frmWizard.h"
#include "editor_support.h"
#include "foundation/modLanguages.h"
#include "foundation/modRegistry.h"

using namespace editortest;

namespace {

using Tree = frmFilesAndDirectories;

std::string keyOf(const QTreeWidgetItem* n) { return n->data(0, Tree::kKeyRole).toString().toStdString(); }

// Returns the column-0 texts of the direct children in tree order, so a single comparison checks
// both which entries are listed and that folders come before files.
std::vector<std::string> childTexts(const QTreeWidgetItem* n) {
  std::vector<std::string> out;
  for (int i = 0; i < n->childCount(); ++i) out.push_back(n->child(i)->text(0).toStdString());
  return out;
}

// Returns the first direct child whose text matches exactly, or nullptr. Calls that chain it
// assume the entry exists; an ASSERT_NE guards the ones where a missing entry would otherwise
// crash the test.
QTreeWidgetItem* child(QTreeWidgetItem* n, const std::string& text) {
  for (int i = 0; i < n->childCount(); ++i)
    if (n->child(i)->text(0).toStdString() == text) return n->child(i);
  return nullptr;
}

// A window named like an editor window that records what it is handed.
class RecordingReceiver : public QWidget, public platform::Form, public editor::SourceListReceiver {
 public:
  // The object name is what the tree matches against the text in its CalledBy box, so two
  // receivers with different names show which one the tree picks.
  explicit RecordingReceiver(const char* name) { setObjectName(name); }
  // Always reports success, so the tree goes on to its scroll call; the test then sees the full
  // sequence of calls.
  bool StickIconOntoListView(const std::string& strFile) override {
    calls.push_back("add " + strFile);
    return true;
  }
  void ScrollSourceListLeft() override { calls.push_back("scroll"); }
  std::vector<std::string> calls;
};

// Fixture: a root holding folders a, a/b, c and .hidden, and a file f.txt. It also holds links
// back up (a/b/up, a/self), a link out to a sibling folder, a dangling link and a FIFO. Expansion
// shows a, c, out and f.txt, so the hidden folder, the dangling link and the FIFO are not listed.
class FolderTree : public EditorWindowTest {
 protected:
  void SetUp() override {
    EditorWindowTest::SetUp();
    m_root = m_base + "/root";
    m_outside = m_base + "/outside";
    // Parents come before children in this list, because mkdir makes only one level at a time.
    for (const std::string& d : {m_root, m_root + "/a", m_root + "/a/b", m_root + "/c", m_root + "/.hidden", m_outside})
      ASSERT_EQ(::mkdir(d.c_str(), 0700), 0) << d;
    testenv::WriteFile(m_outside + "/inside.txt", "x");
    testenv::WriteFile(m_root + "/f.txt", "text");
    // "../.." from root/a/b resolves to root itself, so a tree that followed the link on expansion
    // would loop forever.
    ASSERT_EQ(::symlink("../..", (m_root + "/a/b/up").c_str()), 0);
    ASSERT_EQ(::symlink(".", (m_root + "/a/self").c_str()), 0);
    ASSERT_EQ(::symlink(m_outside.c_str(), (m_root + "/out").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (m_root + "/dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((m_root + "/fifo").c_str(), 0600), 0);
    // Roots and lister must be set before Load. A Tree loaded without SetRoots shows "/" as its
    // first root, as the later cases rely on.
    m_tree.SetRoots({m_root});
    // Wraps the real lister to count reads per folder. The counts prove that nothing is read
    // before expansion and that a folder is read only once across collapse and re-expand.
    m_tree.SetLister([this](const std::string& folder, std::error_code& ec) {
      ++m_reads[folder];
      return editor::ListFolder(folder, ec);
    });
    platform::Forms::Load(m_tree);
  }

  QTreeWidgetItem* root() { return m_tree.tvwDirs->topLevelItem(0); }
  void expand(QTreeWidgetItem* n) { m_tree.tvwDirs->expandItem(n); }
  void select(QTreeWidgetItem* n) { m_tree.tvwDirs->setCurrentItem(n); }

  std::string m_root, m_outside;
  std::map<std::string, int> m_reads;
  Tree m_tree;
};

}  // namespace

TEST_F(FolderTree, ExpandsLazilyOnceWithFoldersFirstAndUniqueKeys) {
  ASSERT_EQ(m_tree.tvwDirs->topLevelItemCount(), 1);
  EXPECT_EQ(keyOf(root()), "1:" + m_root);
  EXPECT_EQ(root()->text(0).toStdString(), m_root);
  ASSERT_EQ(root()->childCount(), 1);
  // The placeholder child gives the root an expand arrow without listing the folder.
  EXPECT_EQ(keyOf(root()->child(0)), "TODO:2");
  EXPECT_EQ(root()->child(0)->text(0), "Unexpanded");
  EXPECT_TRUE(m_reads.empty()) << "nothing is read before it is expanded";

  expand(root());
  EXPECT_EQ(childTexts(root()), (std::vector<std::string> {"a", "c", "out", "f.txt"}));
  // Under kItemValueRole, 0 marks a folder and 1 marks a file. Only 0 lets the Select button
  // enable, as OnlyFoldersCanBeSelected checks.
  EXPECT_EQ(child(root(), "a")->data(0, Tree::kItemValueRole).toInt(), 0);
  EXPECT_EQ(child(root(), "f.txt")->data(0, Tree::kItemValueRole).toInt(), 1);
  EXPECT_EQ(child(root(), "f.txt")->childCount(), 0);
  EXPECT_FALSE(child(root(), "a")->icon(0).isNull());

  QTreeWidgetItem* a = child(root(), "a");
  expand(a);
  m_tree.tvwDirs->collapseItem(a);
  expand(a);
  EXPECT_EQ(m_reads[m_root + "/a"], 1);
  EXPECT_EQ(childTexts(a), (std::vector<std::string> {"b", "self"}));
  EXPECT_EQ(childTexts(root()), (std::vector<std::string> {"a", "c", "out", "f.txt"})) << "a listed once";

  // Walks the whole opened tree and fails on any repeated key. A duplicate shows up as a failed
  // set insert.
  std::set<std::string> keys;
  std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* n) {
    EXPECT_TRUE(keys.insert(keyOf(n)).second) << keyOf(n);
    for (int i = 0; i < n->childCount(); ++i) walk(n->child(i));
  };
  walk(root());
}

TEST_F(FolderTree, LinksBackUpStayLeavesAndAFullExpansionEnds) {
  expand(root());
  ASSERT_NE(child(root(), "c"), nullptr);
  // Removing c after it was listed makes opening it a read failure, not an empty folder.
  ASSERT_EQ(::rmdir((m_root + "/c").c_str()), 0);  // listed, then gone before it is opened
  int nodes = 0;
  std::function<void(QTreeWidgetItem*)> expandAll = [&](QTreeWidgetItem* n) {
    ++nodes;
    // The cap ends the recursion if a link loop were followed. The expected count of under 20
    // leaves room for the fixture's nine reachable entries: root, a, b, up, self, c, out,
    // inside.txt and f.txt.
    if (nodes > 1000) return;
    expand(n);
    for (int i = 0; i < n->childCount(); ++i) expandAll(n->child(i));
  };
  expandAll(root());
  EXPECT_LT(nodes, 20);
  QTreeWidgetItem* a = child(root(), "a");
  QTreeWidgetItem* b = child(a, "b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(child(b, "up")->childCount(), 0);
  EXPECT_EQ(child(a, "self")->childCount(), 0);
  EXPECT_EQ(child(b, "up")->data(0, Tree::kItemValueRole).toInt(), 0) << "still a folder that can be chosen";
  EXPECT_EQ(childTexts(child(root(), "out")), std::vector<std::string> {"inside.txt"});
  EXPECT_EQ(child(root(), "c")->childCount(), 0) << "an unreadable folder has no children";
  // A wait cursor may be pushed while folders are read. This checks it is popped again even when a
  // read fails.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor is restored";
}

TEST_F(FolderTree, OnlyFoldersCanBeSelected) {
  expand(root());
  select(child(root(), "f.txt"));
  EXPECT_FALSE(m_tree.cmdSelectFolder->isEnabled());
  select(child(root(), "a"));
  EXPECT_TRUE(m_tree.cmdSelectFolder->isEnabled());
  EXPECT_EQ(m_tree.ChosenPath(), m_root + "/a");
}

// The chosen folder reaches only the receiver named in CalledBy, with a trailing slash, followed
// by a scroll. The tree window then unloads itself.
TEST_F(FolderTree, SelectHandsAFolderWithItsSlashToTheNamedWindowOnly) {
  RecordingReceiver wizard("frmWizard");
  RecordingReceiver main("frmMain");
  platform::Forms::Load(wizard);
  platform::Forms::Load(main);
  expand(root());
  expand(child(root(), "a"));
  m_tree.CalledBy->setText("frmWizard");
  select(child(child(root(), "a"), "b"));
  m_tree.cmdSelectFolder->click();
  EXPECT_EQ(wizard.calls, (std::vector<std::string> {"add " + m_root + "/a/b/", "scroll"}));
  EXPECT_FALSE(platform::Forms::IsLoaded(m_tree));

  // The default roots: "/" chosen, nothing chosen, or no such receiver.
  const struct {
    const char* calledBy;
    bool chooseRoot;
    std::vector<std::string> calls;
  } cases[] = {
      {"frmWizard", true, {"scroll"}}, {"frmWizard", false, {"scroll"}}, {"", true, {}}, {"frmMain", true, {}}};
  // With frmWizard, the wizard gets only "scroll" whether "/" is selected or nothing is; no path
  // is added. An empty name, or frmMain, which adds nothing to main, gives no calls. In every case
  // the tree unloads.
  for (const auto& c : cases) {
    wizard.calls.clear();
    // Each case uses a fresh Tree without SetRoots, so it starts from the default roots.
    Tree tree;
    platform::Forms::Load(tree);
    ASSERT_GE(tree.tvwDirs->topLevelItemCount(), 1);
    EXPECT_EQ(tree.tvwDirs->topLevelItem(0)->text(0), "/");
    if (c.chooseRoot) tree.tvwDirs->setCurrentItem(tree.tvwDirs->topLevelItem(0));
    tree.CalledBy->setText(c.calledBy);
    tree.cmdSelectFolder->click();
    EXPECT_EQ(wizard.calls, c.calls) << c.calledBy;
    EXPECT_TRUE(main.calls.empty());
    EXPECT_FALSE(platform::Forms::IsLoaded(tree));
  }
}

// Unlike the recording receivers, this goes through the real wizard's source list, so the trailing
// slash must survive into the list's text.
TEST_F(FolderTree, AChosenFolderLandsInTheWizardsSourceList) {
  frmWizard wizard(m_host);
  platform::Forms::Load(wizard);
  expand(root());
  m_tree.CalledBy->setText("frmWizard");
  select(child(root(), "a"));
  m_tree.cmdSelectFolder->click();
  ASSERT_EQ(wizard.sources->tvBackupList->topLevelItemCount(), 1);
  EXPECT_EQ(wizard.sources->tvBackupList->topLevelItem(0)->text(0).toStdString(), m_root + "/a/");
}

// The three designs are registered only, never loaded. The template must still carry their
// captions, and the unchanged loaded count proves that writing it loaded no window.
TEST_F(FolderTree, TemplateListsTheNewWindowsWithoutLoadingThem) {
  platform::Forms::RegisterDesign(
      "frmAddFTP", [] { return std::make_unique<frmAddFTP>(); }, true);
  platform::Forms::RegisterDesign(
      "frmEmailAdd", [] { return std::make_unique<frmEmailAdd>(); }, true);
  platform::Forms::RegisterDesign(
      "frmFilesAndDirectories", [] { return std::make_unique<Tree>(); }, true);
  const size_t loaded = platform::Forms::Loaded().size();
  App().Languages.makeLocalizationFile();
  const std::string t = testenv::ReadFile(modLanguages::TemplateFile());
  for (const char* line : {"<FRMADDFTP_LBLINFO1>&Host:</FRMADDFTP_LBLINFO1>",
                           "<FRMADDFTP_CHKFTPPASSIVE>Passive Mode</FRMADDFTP_CHKFTPPASSIVE>",
                           "<FRMEMAILADD_CMDSEND>Send Test Message</FRMEMAILADD_CMDSEND>",
                           "<FRMEMAILADD_LABEL1>Email To:</FRMEMAILADD_LABEL1>",
                           "<FRMFILESANDDIRECTORIES_CMDSELECTFOLDER>Select</FRMFILESANDDIRECTORIES_CMDSELECTFOLDER>"})
    EXPECT_NE(t.find(line), std::string::npos) << line;
  EXPECT_EQ(platform::Forms::Loaded().size(), loaded);
  // Writing the template stores no email preference and lists no folder, so building the windows'
  // captions leaves their data untouched.
  EXPECT_EQ(modRegistry::GetRegistrySetting("Quillon", "Settings", "txtEmailTo", "<missing>"), "<missing>");
  EXPECT_EQ(m_reads.size(), 0u) << "no folder listed";
}

TEST(SystemImageList, IndexesPicturesStripsAndColours) {
  cVBALSysImageList il;
  // The handle is 0 before Create. Create yields the small list, and a 32-pixel size plus Clear
  // rebuilds it as the large list. Destroy resets the handle to 0, and the size goes back to 16
  // for the rest of the test.
  EXPECT_EQ(il.hIml(), 0);
  EXPECT_TRUE(il.Create());
  EXPECT_EQ(il.hIml(), cVBALSysImageList::kSmallList);
  il.setIconSizeX(32);
  il.Clear();
  EXPECT_EQ(il.hIml(), cVBALSysImageList::kLargeList);
  il.Destroy();
  EXPECT_EQ(il.hIml(), 0);
  il.setIconSizeX(16);

  const std::string dir = testenv::MakeScratchFolder("icons");
  testenv::WriteFile(dir + "/note.txt", "n");
  // A number, or a string holding one, passes through as the index unchanged.
  EXPECT_EQ(il.ItemIndex(7, false), 7);
  EXPECT_EQ(il.ItemIndex(QString("7"), true), 7);
  EXPECT_FALSE(il.IconAt(il.ItemIndex(QString::fromStdString(dir + "/note.txt"), true)).isNull());
  // Looked up with the true flag, an existing folder gets index 1, and a missing path or null
  // variant gets 0. With false, a folder is matched by name only, like any file.
  EXPECT_EQ(il.ItemIndex(QString::fromStdString(dir), true), 1);
  EXPECT_EQ(il.ItemIndex(QString::fromStdString(dir), false),
            il.ItemIndex(QString::fromStdString(dir + "/no-such-file"), false))
      << "by name a folder is an ordinary file";
  EXPECT_EQ(il.ItemIndex(QString::fromStdString(dir + "/missing"), true), 0);
  EXPECT_EQ(il.ItemIndex(QVariant(), true), 0);
  EXPECT_FALSE(il.ItemPicture(QString::fromStdString(dir + "/missing")).isNull());
  EXPECT_TRUE(il.ItemPicture(-1).isNull());
  EXPECT_TRUE(il.IconToPicture(QIcon()).isNull());
  EXPECT_TRUE(cVBALSysImageList::BitmapToPicture(QImage()).isNull());

  // A strip on pure red (0x0000FF as colours are stored).
  EXPECT_TRUE(il.ImagePictureStrip({0, 1, 2}, 0x0000FF, false).isNull()) << "no handle";
  // Create again, since Destroy above dropped the handle that a strip needs.
  il.Create();
  EXPECT_TRUE(il.ImagePictureStrip({}, 0x0000FF, false).isNull());
  const QImage strip = il.ImagePictureStrip({0, 1, 2}, 0x0000FF, false).toImage();
  // Three 16-pixel icons side by side make a 48 by 16 strip.
  ASSERT_EQ(strip.size(), QSize(48, 16));
  // Every fully transparent pixel of icon i must show the background colour at x offset i*16 in
  // the strip.
  for (int i = 0; i < 3; ++i) {
    const QImage icon = il.IconAt(i).pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < icon.height(); ++y)
      for (int x = 0; x < icon.width(); ++x)
        if (qAlpha(icon.pixel(x, y)) == 0) {
          ASSERT_EQ(strip.pixelColor(i * 16 + x, y), QColor(Qt::red)) << i;
        }
  }

  // The high bit marks a system colour; this one resolves to the palette's Button colour, packed
  // with red in the low byte. Other high bytes give -1, and a leading 0x02 keeps the low 24 bits.
  EXPECT_EQ(cVBALSysImageList::TranslateColor(0x8000000F),
            static_cast<std::int64_t>(QApplication::palette().color(QPalette::Button).red() |
                                      (QApplication::palette().color(QPalette::Button).green() << 8) |
                                      (QApplication::palette().color(QPalette::Button).blue() << 16)));
  EXPECT_EQ(cVBALSysImageList::TranslateColor(0x12345678), -1);
  EXPECT_EQ(cVBALSysImageList::TranslateColor(0x8000001F), -1);
  EXPECT_EQ(cVBALSysImageList::TranslateColor(0x02123456), 0x123456);
  EXPECT_GE(il.SystemColourDepth(), 0);

  // Disabled from an external list draws the held icon's disabled form.
  QImage drawn(16, 16, QImage::Format_ARGB32);
  drawn.fill(Qt::white);
  {
    QPainter p(&drawn);
    // Draws icon 1 at the origin, disabled. The result must equal the icon's own Disabled pixmap
    // drawn on the same white background.
    il.DrawImage(1, p, 0, 0, false, false, true, 0, 99);
  }
  QImage expected(16, 16, QImage::Format_ARGB32);
  expected.fill(Qt::white);
  {
    QPainter p(&expected);
    p.drawPixmap(0, 0, il.IconAt(1).pixmap(QSize(16, 16), QIcon::Disabled));
  }
  EXPECT_EQ(drawn, expected);
}
