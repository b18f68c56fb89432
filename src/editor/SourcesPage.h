#pragma once

#include <string>
#include <vector>

#include <QFileIconProvider>
#include <QWidget>

#include "editor/EditorValues.h"
#include "foundation/SetFile.h"
#include "platform/FormModel.h"

class QAction;
class QCheckBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The source page of both editor windows: the tree of source paths with Add
// and Remove, and the mask boxes. Every path the user adds enters through
// StickIconOntoListView, which refuses one that overlaps a listed path; the
// stored lines of a set are listed as they stand.
class SourcesPage : public QWidget, public modGeneral::SourceNodesView {
  Q_OBJECT
 public:
  SourcesPage(platform::Form& form, QWidget* parent);

  // Adds a path as a checked, selected node; false (with its message shown)
  // when it is refused.
  bool StickIconOntoListView(const std::string& strFile);
  // The properties window's fill from the stored FILES lines, each kept.
  void LoadFiles(const std::vector<std::string>& globalfiles);

  void read(editor::EditorValues& v) const;
  void fill(const editor::EditorValues& v);

  // SourceNodesView
  int Count() const override;
  bool Checked(int index) const override;
  std::string Text(int index) const override;

  QTreeWidget* tvBackupList;
  QPushButton* cmdAdd;
  QPushButton* cmdRemove;
  QLineEdit* txtExcludeMasks;
  QLineEdit* txtIncludeMasks;
  QCheckBox* chkToFolders;
  QMenu* mnuSelectSource;
  QAction* mnuFolder;
  QAction* mnuFiles;

 public slots:
  void cmdAdd_Click();
  void mnuFolder_Click();
  void mnuFiles_Click();
  void cmdRemove_Click();
  // Dropped files and folders, in order.
  void tvBackupList_OLEDragDrop(const std::vector<std::string>& paths);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void tvBackupList_NodeCheck(QTreeWidgetItem* node);
  void addNode(const std::string& strFile);

  QFileIconProvider m_icons;
};
