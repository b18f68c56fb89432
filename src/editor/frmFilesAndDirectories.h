#pragma once

#include <string>
#include <vector>

#include <QDialog>

#include "editor/FolderListing.h"
#include "editor/cVBALSysImageList.h"
#include "windows/FormWindow.h"

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// "Browse for folder.": the folders and files below "/" and the home
// folder in a tree that is read level by level as the user expands it. A
// chosen folder goes to the source list of the window named in CalledBy.
class frmFilesAndDirectories : public windows::FormWindow<QDialog> {
  Q_OBJECT
 public:
  // Where each node keeps its data.
  static constexpr int kKeyRole = Qt::UserRole;            // counter ":" path
  static constexpr int kItemValueRole = Qt::UserRole + 1;  // 0 folder, 1 file
  static constexpr int kDevRole = Qt::UserRole + 2;
  static constexpr int kInoRole = Qt::UserRole + 3;

  explicit frmFilesAndDirectories(QWidget* parent = nullptr);

  // The top-level folders ("/" and the home folder unless set) and how
  // folders are read; both are taken at the next load.
  void SetRoots(std::vector<std::string> roots) { m_roots = std::move(roots); }
  void SetLister(editor::FolderLister lister) { m_lister = std::move(lister); }

  void Form_Load() override;
  void Form_Unload() override;

  // The path after the first ":" of a node's key.
  static std::string PathOfKey(const std::string& key);
  const std::string& ChosenPath() const { return m_path; }

  QTreeWidget* tvwDirs;
  QPushButton* cmdSelectFolder;
  QPushButton* cmdCancel;
  QLineEdit* CalledBy;

 public slots:
  void tvwDirs_Expand(QTreeWidgetItem* node);
  void tvwDirs_NodeClick();
  void cmdSelectFolder_Click();
  void cmdCancel_Click();

 private:
  QTreeWidgetItem* addNode(QTreeWidgetItem* parent, const editor::FolderEntry& entry, const std::string& text);
  static bool isAncestorFolder(const QTreeWidgetItem* node, const editor::FolderEntry& entry);

  cVBALSysImageList m_images;
  std::int32_t m_counter = 0;
  std::string m_path;
  std::vector<std::string> m_roots;
  editor::FolderLister m_lister;
};
