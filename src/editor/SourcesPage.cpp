/*
 * Builds the sources page: a checkable list of paths to back up, Add and Remove buttons, an Add
 * menu for a folder or files, and the exclude and include mask boxes, each registered with the
 * form under its name. A path the user adds from the menu or by a drop goes through
 * StickIconOntoListView, which checks it against the listed paths and refuses it with a message;
 * LoadFiles adds stored paths without that check. Count, Checked and Text address entries from 1
 * and read paths back through their stored bytes. read and fill move the masks and the hidden
 * subfolder box to and from EditorValues.
 */
#include "editor/SourcesPage.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>
#include <QUrl>

#include "editor/QtText.h"
#include "foundation/modLanguages.h"
#include "platform/MsgBox.h"

SourcesPage::SourcesPage(platform::Form& form, QWidget* parent) : QWidget(parent) {
  setObjectName("pctStep2");
  auto* grid = new QGridLayout(this);
  auto label = [&](const char* name, const char* text) {
    return form.addControl("SkinLabel", name, new QLabel(text, this));
  };
  grid->addWidget(label("lblSourceHint1", "Use the \"Add\" button to choose files/folders to backup."), 0, 0, 1, 2);
  grid->addWidget(label("lblSourceHint2", "Remove checkmarks to exclude selected files/folders."), 1, 0, 1, 2);
  tvBackupList = form.addControl("TreeView", "tvBackupList", new QTreeWidget(this));
  tvBackupList->setHeaderHidden(true);
  tvBackupList->setRootIsDecorated(false);
  // Drops arrive on the viewport through the event filter below, so both the view and its viewport
  // accept them.
  tvBackupList->setAcceptDrops(true);
  tvBackupList->viewport()->setAcceptDrops(true);
  tvBackupList->viewport()->installEventFilter(this);
  tvBackupList->setDragDropMode(QAbstractItemView::DropOnly);
  grid->addWidget(tvBackupList, 2, 0, 4, 1);
  cmdAdd = form.addControl("CommandButton", "cmdAdd", new QPushButton("Add", this));
  cmdRemove = form.addControl("CommandButton", "cmdRemove", new QPushButton("Remove", this));
  grid->addWidget(cmdAdd, 2, 1);
  grid->addWidget(cmdRemove, 3, 1);
  grid->setRowStretch(5, 1);
  grid->addWidget(label("lblExcludeMasks", "Exclude masks: the program will ignore these files"), 6, 0, 1, 2);
  txtExcludeMasks = form.addControl("TextBox", "txtExcludeMasks", new QLineEdit(this));
  grid->addWidget(txtExcludeMasks, 7, 0, 1, 2);
  grid->addWidget(label("lblIncludeMasks", "Include masks: the program will process only these files"), 8, 0, 1, 2);
  // The include box starts as *.* until fill sets it.
  txtIncludeMasks = form.addControl("TextBox", "txtIncludeMasks", new QLineEdit("*.*", this));
  grid->addWidget(txtIncludeMasks, 9, 0, 1, 2);
  grid->addWidget(label("lblMaskHint", "Separate multiple masks with a coma (i.e. *.bak, *.old)"), 10, 0, 1, 2);
  for (QLineEdit* box : {txtExcludeMasks, txtIncludeMasks}) {
    // Both mask boxes are capped at 250 characters, and the filter selects all of their text when
    // they take focus.
    box->setMaxLength(250);
    box->installEventFilter(this);
  }
  chkToFolders = form.addControl("CheckBox", "chkToFolders", new QCheckBox("Include Subfolders", this));
  // The subfolder box is hidden and starts checked, but it is still read into includeSubfolders.
  chkToFolders->setChecked(true);
  chkToFolders->setVisible(false);

  mnuSelectSource = new QMenu(this);
  mnuSelectSource->setObjectName("mnuSelectSource");
  form.addControl("Menu", "mnuSelectSource", mnuSelectSource);
  mnuFolder = mnuSelectSource->addAction("Fol&der...");
  form.addControl("Menu", "mnuFolder", mnuFolder);
  mnuFiles = mnuSelectSource->addAction("&Files...");
  form.addControl("Menu", "mnuFiles", mnuFiles);

  connect(cmdAdd, &QPushButton::clicked, this, &SourcesPage::cmdAdd_Click);
  connect(cmdRemove, &QPushButton::clicked, this, &SourcesPage::cmdRemove_Click);
  connect(mnuFolder, &QAction::triggered, this, &SourcesPage::mnuFolder_Click);
  connect(mnuFiles, &QAction::triggered, this, &SourcesPage::mnuFiles_Click);
  // itemChanged fires on any change to an item, its check state included; the handler then
  // restyles the entry's text.
  connect(tvBackupList, &QTreeWidget::itemChanged, this,
          [this](QTreeWidgetItem* node) { tvBackupList_NodeCheck(node); });
}

bool SourcesPage::StickIconOntoListView(const std::string& strFile) {
  std::vector<std::string> listed;
  // Collects every listed path, by its stored bytes, for CheckNewSource to compare with the new
  // one.
  for (int i = 1; i <= Count(); ++i) listed.push_back(Text(i));
  const editor::SourceVerdict verdict = editor::CheckNewSource(listed, strFile);
  if (verdict != editor::SourceVerdict::Ok) {
    // A refused path leaves the list unchanged, and the caller gets false.
    platform::MsgBox(editor::SourceMessage(verdict, strFile), platform::vbOKOnly);
    return false;
  }
  addNode(strFile);
  return true;
}

void SourcesPage::addNode(const std::string& strFile) {
  const QFileInfo info(editor::qs(strFile));
  // A path that does not exist, or one the icon provider gives no icon for, shows the standard
  // file icon.
  QIcon icon = info.exists() ? m_icons.icon(info) : QIcon();
  if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_FileIcon);
  auto* node = new QTreeWidgetItem(tvBackupList);
  // The entry keeps the path's bytes, so Text returns them even for a name that is not UTF-8.
  editor::ShowPath(*node, 0, strFile);
  node->setIcon(0, icon);
  // A new entry starts checked and becomes the current one, and Remove is enabled because the list
  // now has an entry.
  node->setCheckState(0, Qt::Checked);
  tvBackupList->setCurrentItem(node);
  cmdRemove->setEnabled(true);
}

void SourcesPage::LoadFiles(const std::vector<std::string>& globalfiles) {
  // The stored lines stand as they are: refusing one that overlaps another
  // would drop it from the set at the next OK, unseen. The overlap rule is
  // for what the user adds.
  for (const std::string& path : editor::StoredSourcePaths(globalfiles)) addNode(path);
}

void SourcesPage::read(editor::EditorValues& v) const {
  v.sources.clear();
  // Each entry becomes a source node of its path and check state, in list order.
  for (int i = 1; i <= Count(); ++i) v.sources.push_back({Text(i), Checked(i)});
  v.excludeMasks = editor::ss(txtExcludeMasks->text());
  v.includeMasks = editor::ss(txtIncludeMasks->text());
  v.includeSubfolders = chkToFolders->isChecked();
}

void SourcesPage::fill(const editor::EditorValues& v) {
  txtExcludeMasks->setText(editor::qs(v.excludeMasks));
  txtIncludeMasks->setText(editor::qs(v.includeMasks));
  chkToFolders->setChecked(v.includeSubfolders);
}

int SourcesPage::Count() const { return tvBackupList->topLevelItemCount(); }
// index runs from 1 to Count(); an index outside that range has no item.
bool SourcesPage::Checked(int index) const {
  return tvBackupList->topLevelItem(index - 1)->checkState(0) == Qt::Checked;
}
std::string SourcesPage::Text(int index) const { return editor::PathOf(*tvBackupList->topLevelItem(index - 1), 0); }

void SourcesPage::cmdAdd_Click() {
  // The menu opens just below the button's lower left corner.
  platform::PopupMenu(*mnuSelectSource, cmdAdd->mapToGlobal(QPoint(0, cmdAdd->height())));
}

void SourcesPage::mnuFolder_Click() {
  // A cancelled or empty pick adds nothing.
  if (auto folder = platform::PickFolder(modLanguages::Message("MSG_PICK_SOURCE_FOLDER")); folder && !folder->empty())
    StickIconOntoListView(*folder);
}

void SourcesPage::mnuFiles_Click() {
  auto files = platform::pickFiles(modLanguages::Message("MSG_PICK_SOURCE_FILES"), "All files (*)");
  // A cancelled dialog leaves the list and its scroll position unchanged.
  if (!files) return;
  for (const std::string& f : *files) StickIconOntoListView(f);
  // Each file is checked on its own, so a refused one does not stop the rest; after them all, the
  // list scrolls back to its left edge.
  tvBackupList->horizontalScrollBar()->setValue(0);
}

void SourcesPage::tvBackupList_OLEDragDrop(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) StickIconOntoListView(p);
  tvBackupList->horizontalScrollBar()->setValue(0);
}

void SourcesPage::cmdRemove_Click() {
  QTreeWidgetItem* node = tvBackupList->currentItem();
  if (!node) return;
  // Deleting the item takes it out of the tree, and Remove is disabled once the list is empty.
  delete node;
  if (Count() == 0) cmdRemove->setEnabled(false);
}

void SourcesPage::tvBackupList_NodeCheck(QTreeWidgetItem* node) {
  // Blocks signals so that setForeground does not raise itemChanged again and re-enter this
  // handler.
  const QSignalBlocker block(tvBackupList);
  // Unchecked entries are drawn in the palette's disabled text colour, and checked ones in the
  // active colour.
  node->setForeground(
      0, palette().brush(node->checkState(0) == Qt::Checked ? QPalette::Active : QPalette::Disabled, QPalette::Text));
}

bool SourcesPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tvBackupList->viewport()) {
    // Drag enter and drag move are accepted only for data that carries URLs; anything else goes on
    // to the default handling.
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
      auto* e = static_cast<QDropEvent*>(event);
      if (e->mimeData()->hasUrls()) {
        e->acceptProposedAction();
        return true;
      }
    } else if (event->type() == QEvent::Drop) {
      auto* e = static_cast<QDropEvent*>(event);
      std::vector<std::string> paths;
      for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile()) paths.push_back(editor::ss(url.toLocalFile()));
      tvBackupList_OLEDragDrop(paths);
      e->acceptProposedAction();
      // The drop is consumed here, so the view's own drop handling does not run.
      return true;
    }
  } else if (event->type() == QEvent::FocusIn) {
    // Select-all is queued so it runs after the box has finished taking focus.
    if (auto* box = qobject_cast<QLineEdit*>(watched))
      QMetaObject::invokeMethod(box, &QLineEdit::selectAll, Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}
