#include "editor/frmFilesAndDirectories.h"

#include <sys/stat.h>

#include <cstdlib>

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "editor/QtText.h"
#include "editor/SourceListReceiver.h"
#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"

using editor::FolderEntry;
using editor::qs;
using editor::ss;

namespace {

// The wait cursor for the length of one expansion, whatever way it ends.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  // Copying is deleted so each override is restored exactly once; a copy would restore it twice.
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// "/" always comes first. HOME is added unless it is unset, empty or "/" itself, which would list
// the same root twice: HOME=/home/u gives {"/", "/home/u"}.
std::vector<std::string> defaultRoots() {
  std::vector<std::string> roots {"/"};
  const char* home = std::getenv("HOME");
  if (home && *home && std::string(home) != "/") roots.emplace_back(home);
  return roots;
}

// The key keeps the path's bytes, which need not be UTF-8.
std::string key(const QTreeWidgetItem* node) {
  // A null node yields "", which PathOfKey turns into "".
  if (!node) return "";
  const QByteArray bytes = node->data(0, frmFilesAndDirectories::kKeyRole).toByteArray();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QByteArray keyData(const std::string& key) { return QByteArray(key.data(), static_cast<qsizetype>(key.size())); }

}  // namespace

frmFilesAndDirectories::frmFilesAndDirectories(QWidget* parent) : FormWindow(parent) {
  setObjectName("frmFilesAndDirectories");
  setWindowTitle("Browse for folder.");
  auto* layout = new QVBoxLayout(this);
  tvwDirs = addControl("TreeView", "tvwDirs", new QTreeWidget(this));
  tvwDirs->setColumnCount(1);
  tvwDirs->setHeaderHidden(true);
  tvwDirs->setFont(QFont("Tahoma"));
  cmdSelectFolder = addControl("CommandButton", "cmdSelectFolder", new QPushButton("Select", this));
  EnterPresses(cmdSelectFolder);
  cmdCancel = addControl("CommandButton", "cmdCancel", new QPushButton("Cancel", this));
  CalledBy = addControl("TextBox", "CalledBy", new QLineEdit(this));
  CalledBy->setVisible(false);
  layout->addWidget(tvwDirs);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(cmdSelectFolder);
  buttons->addWidget(cmdCancel);
  layout->addLayout(buttons);
  resize(340, 420);
  m_lister = editor::ListFolder;

  connect(tvwDirs, &QTreeWidget::itemExpanded, this, &frmFilesAndDirectories::tvwDirs_Expand);
  connect(tvwDirs, &QTreeWidget::itemSelectionChanged, this, &frmFilesAndDirectories::tvwDirs_NodeClick);
  connect(cmdSelectFolder, &QPushButton::clicked, this, &frmFilesAndDirectories::cmdSelectFolder_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frmFilesAndDirectories::cmdCancel_Click);
}

std::string frmFilesAndDirectories::PathOfKey(const std::string& key) {
  const size_t colon = key.find(':');
  return colon == std::string::npos ? std::string() : key.substr(colon + 1);
}

QTreeWidgetItem* frmFilesAndDirectories::addNode(QTreeWidgetItem* parent, const FolderEntry& entry,
                                                 const std::string& text) {
  // Top-level nodes go straight into the tree.
  auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvwDirs);
  // Incremented before use, so the first key of a load is "1:/". Placeholders draw from the same
  // counter, which keeps every key unique until Form_Unload resets it.
  ++m_counter;
  editor::ShowPath(*node, 0, text);
  node->setData(0, kKeyRole, keyData(std::to_string(m_counter) + ":" + entry.path));
  node->setIcon(0, m_images.IconAt(m_images.ItemIndex(qs(entry.path), true)));
  // tvwDirs_NodeClick reads this value to enable Select for folders only.
  node->setData(0, kItemValueRole, entry.folder ? 0 : 1);
  if (!entry.folder) return node;
  // Files returned above, so only folder nodes carry device and inode numbers for isAncestorFolder
  // to compare.
  node->setData(0, kDevRole, QVariant::fromValue<qulonglong>(entry.dev));
  node->setData(0, kInoRole, QVariant::fromValue<qulonglong>(entry.ino));
  // A link back to a folder above would expand for ever: it stays a leaf.
  if (parent && isAncestorFolder(parent, entry)) return node;
  ++m_counter;
  auto* placeholder = new QTreeWidgetItem(node);
  placeholder->setText(0, "Unexpanded");
  placeholder->setData(0, kKeyRole, keyData("TODO:" + std::to_string(m_counter)));
  return node;
}

// Walks from the given node up to its root. The isValid test keeps a node with no stored numbers,
// which read as 0, from matching an entry whose device and inode are both 0.
bool frmFilesAndDirectories::isAncestorFolder(const QTreeWidgetItem* node, const FolderEntry& entry) {
  for (; node; node = node->parent()) {
    if (node->data(0, kDevRole).toULongLong() == static_cast<qulonglong>(entry.dev) &&
        node->data(0, kInoRole).toULongLong() == static_cast<qulonglong>(entry.ino) &&
        node->data(0, kDevRole).isValid())
      return true;
  }
  return false;
}

void frmFilesAndDirectories::Form_Load() {
  guarded("frmFilesAndDirectories.Form_Load", NoArgs, [&] {
    LoadLanguage();
    m_images.setIconSizeX(16);
    m_images.setIconSizeY(16);
    m_images.Create();
    tvwDirs->setIconSize(QSize(m_images.IconSizeX(), m_images.IconSizeY()));
    // Roots set through SetRoots replace the defaults entirely.
    for (const std::string& root : m_roots.empty() ? defaultRoots() : m_roots) {
      struct stat st {};
      // A root that is missing, unreadable or not a folder is skipped rather than shown.
      if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      addNode(nullptr, {root, root, true, st.st_dev, st.st_ino}, root);
    }
    // Select starts enabled with m_path empty; clicking it then hands nothing over and only closes
    // the window.
    cmdSelectFolder->setEnabled(true);
    LoadSkin();
  });
}

// The tree, the counter and the chosen path end with the window.
void frmFilesAndDirectories::Form_Unload() {
  tvwDirs->clear();
  // Keys restart at "1:" on the next load.
  m_counter = 0;
  m_path.clear();
  CalledBy->clear();
  m_images.Destroy();
}

void frmFilesAndDirectories::tvwDirs_Expand(QTreeWidgetItem* node) {
  guarded(
      "frmFilesAndDirectories.tvwDirs_Expand", [&] { return Args {ArgValue::Object("Node")}; },
      [&] {
        // Only a node whose first child is still the placeholder is read. A second expansion finds
        // real children, and an empty folder that was already read has none, so both return here.
        if (!node || node->childCount() == 0 || key(node->child(0)).rfind("TODO:", 0) != 0) return;
        const WaitCursor wait;
        // takeChild hands the placeholder over, and delete frees it before any entry is added.
        delete node->takeChild(0);
        std::error_code ec;
        // Each entry's name is shown while its full path goes into the key.
        const std::string path = PathOfKey(key(node));
        // An unreadable folder is left without children.
        for (const FolderEntry& entry : m_lister(path, ec)) addNode(node, entry, entry.name);
      });
}

void frmFilesAndDirectories::tvwDirs_NodeClick() {
  guarded("frmFilesAndDirectories.tvwDirs_NodeClick", NoArgs, [&] {
    QTreeWidgetItem* node = tvwDirs->currentItem();
    // Clicking a placeholder leaves the previous choice in m_path.
    if (!node || key(node).rfind("TODO:", 0) == 0) return;
    m_path = PathOfKey(key(node));
    // m_path follows file nodes too, but Select is enabled only when the node is a folder (value
    // 0).
    cmdSelectFolder->setEnabled(node->data(0, kItemValueRole).toInt() == 0);
  });
}

void frmFilesAndDirectories::cmdSelectFolder_Click() {
  guarded("frmFilesAndDirectories.cmdSelectFolder_Click", NoArgs, [&] {
    const std::string calledBy = ss(CalledBy->text());
    editor::SourceListReceiver* receiver = nullptr;
    // Only these two names are looked up. Any other CalledBy value, or a window that is not loaded
    // or is not a SourceListReceiver, leaves receiver null, so nothing is handed over.
    if (calledBy == "frmSettings" || calledBy == "frmWizard")
      receiver = dynamic_cast<editor::SourceListReceiver*>(platform::Forms::FindLoaded(calledBy));
    if (receiver) {
      // Neither nothing nor a root such as "/" (the whole file system) is handed over.
      if (!m_path.empty() && m_path.back() != '/') receiver->StickIconOntoListView(m_path + "/");
      receiver->ScrollSourceListLeft();
    }
  });
  // Runs after the guarded block, so Select closes the window whether or not a receiver was found.
  platform::Forms::Unload(*this);
}

// Nothing is handed over, and Form_Unload clears m_path.
void frmFilesAndDirectories::cmdCancel_Click() { platform::Forms::Unload(*this); }
