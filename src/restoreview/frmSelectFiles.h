#pragma once

#include <string>
#include <vector>

#include <QKeyEvent>
#include <QWidget>

#include "restore/RestoreRequest.h"
#include "windows/FormWindow.h"

class QPushButton;
class QTreeWidget;

// Lists every file the chosen version holds with a check box; OK writes the
// ticked paths to the set's RESTORE.lst and starts the restore window.
class frmSelectFiles : public windows::FormWindow<QWidget> {
  Q_OBJECT
 public:
  explicit frmSelectFiles(QWidget* parent = nullptr);

  // Loads the window for this version and shows it; a version whose files
  // cannot be read says why and opens nothing.
  void Open(const RestoreRequest& request);
  void Form_Load() override;
  const RestoreRequest& Request() const { return m_request; }

  // Adds an unticked row for a path (cut at its first TAB) with the theme's
  // icon of it; without one, the folder icon for a folder or a name with no
  // ".", else the generic file icon. Only the path is read. Nothing calls it.
  void StickIconOntoListView(const std::string& strPath, bool grayed = false, bool refresh = false,
                             bool fromFile = false);

  // The lines of the restore list for the ticked rows, in list order.
  std::vector<std::string> TickedLines() const;

 public slots:
  void cmdSelectAll_Click();
  void cmdSelInv_Click();
  void cmdOK_Click();
  void cmdCancel_Click();

 public:
  QTreeWidget* List1;
  QPushButton* cmdSelectAll;
  QPushButton* cmdSelInv;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;

 private:
  // "" or the reason the version's files could not be read.
  std::string fillList();
  RestoreRequest m_request;
};
