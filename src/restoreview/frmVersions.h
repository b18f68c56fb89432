#pragma once

#include <string>
#include <vector>

#include <QKeyEvent>
#include <QWidget>

#include "restore/VersionRows.h"
#include "windows/FormWindow.h"

class QLabel;
class QPushButton;
class QTreeWidget;

// The version picker, first window of a restore: the stored versions of the
// set selected in the main window, one row each; the user restores one to
// the previous locations or into a new folder.
class frmVersions : public windows::FormWindow<QWidget> {
  Q_OBJECT
 public:
  explicit frmVersions(QWidget* parent = nullptr);

  void Form_Load() override;

  // The row's version as a request, or false when no row is selected.
  bool GetSelectedArchive(RestoreRequest& out) const;
  const std::vector<restore::VersionRow>& Rows() const { return m_rows; }

 public slots:
  void cmdContinue_Click();
  void cmdRestoreToNewLocation_Click();
  void cmdCancel_Click();

 public:
  QTreeWidget* lvArchives;
  QPushButton* cmdContinue;
  QPushButton* cmdRestoreToNewLocation;
  QPushButton* cmdCancel;
  QLabel* Label1;
  QLabel* lblException;

 private:
  // Widens the window to show every column whole, within the screen.
  void fitToRows();

  std::vector<restore::VersionRow> m_rows;
  std::string m_setName;
  std::string m_setText;
};
