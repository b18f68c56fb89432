#pragma once

#include <vector>

#include <QWidget>

#include "editor/DestinationRow.h"
#include "platform/FormModel.h"

class QAction;
class QMenu;
class QPushButton;
class QRadioButton;
class QTreeWidget;

// The destinations page of both editor windows: the list of destination
// rows, Add New Destination with its menu, Details, Remove and the rotation
// options. frmLanAdd, frmAddFTP and frmEmailAdd return the row they
// accepted; the page appends it, or puts it over the selected row.
class DestinationsPage : public QWidget {
  Q_OBJECT
 public:
  // wizard: the new-set wizard's menu and its Details on an in-place edit;
  // otherwise the properties window's menu and Details on a double click.
  DestinationsPage(platform::Form& form, bool wizard, QWidget* parent);

  const std::vector<editor::DestinationRow>& Rows() const { return m_rows; }
  void SetRows(const std::vector<editor::DestinationRow>& rows);
  // 0-based index of the selected row, -1 when none.
  int SelectedRow() const;
  void AppendRow(const editor::DestinationRow& row);
  // Rewrites the selected row; false when none is selected.
  bool RewriteSelectedRow(const editor::DestinationRow& row);

  QTreeWidget* lvDestinations;
  QPushButton* cmdAddNewDest;
  QPushButton* cmdDestDetails;
  QPushButton* cmdRemoveDest;
  QRadioButton* optRotation[2];
  QMenu* mnuDestinations;  // mnuNewDestination in the wizard, mnuSelectDest in the properties window
  QAction* mnuLocalLanFolder;
  QAction* mnuFTPLocation;
  QAction* mnuEmailAddress;

 signals:
  // An e-mail destination was asked for before the mail settings were
  // made: the window holding the page opens the preferences over itself.
  void mailPreferencesWanted();

 public slots:
  void cmdAddNewDest_Click();
  void cmdDestDetails_Click();
  void cmdRemoveDest_Click();
  void mnuLocalLanFolder_Click();
  void mnuFTPLocation_Click();
  void mnuEmailAddress_Click();

 private:
  void showRow(int index);
  bool roomForAnother() const;

  bool m_wizard;
  std::vector<editor::DestinationRow> m_rows;
};
