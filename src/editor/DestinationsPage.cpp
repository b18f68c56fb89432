/*
 * Builds the destinations page inside a platform::Form and keeps m_rows in step, index for index,
 * with the top-level items of lvDestinations. AppendRow, RewriteSelectedRow, SetRows and
 * cmdRemoveDest_Click each change the vector and the tree together, and showRow repaints one item
 * from its row. Adding goes from the button's popup menu to one of three dialogs, each gated by
 * roomForAnother. Details opens the dialog that matches the selected row's type.
 * showDestinationDialog runs the chosen dialog modally and takes back the row it returns, if any.
 */
#include "editor/DestinationsPage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "editor/QtText.h"
#include "editor/frmAddFTP.h"
#include "editor/frmEmailAdd.h"
#include "editor/frmLanAdd.h"
#include "foundation/AppState.h"
#include "foundation/BackupItem.h"
#include "foundation/ErrorIn.h"
#include "foundation/modRegistry.h"
#include "platform/MsgBox.h"
#include "platform/versioninfo.h"

using editor::DestinationRow;
using editor::qs;

namespace {

// Opens a destination dialog filled from the selected row (Details) or from
// its own load step (add), and puts the row it returns in place: appended,
// or over the selected row.
template <class Dialog>
void showDestinationDialog(DestinationsPage& page, bool details) {
  Dialog dialog(page.window());
  const int selected = page.SelectedRow();
  // Details with a selection fills the dialog from that row; adding lets the dialog load its own
  // defaults.
  if (details && selected >= 0) dialog.LoadDetails(page.Rows()[static_cast<size_t>(selected)]);
  else platform::Forms::Load(dialog);
  // Clearing chkNew marks the dialog as editing an existing row.
  if (details) dialog.chkNew->setChecked(false);
  platform::ShowModal(dialog);
  // The row is taken before Unload, while the dialog still holds its values.
  const std::optional<DestinationRow> row = dialog.Row();
  platform::Forms::Unload(dialog);
  // A dialog that returns no row, for example when it is cancelled, leaves the list as it was.
  if (!row) return;
  // If the selection has gone by now, RewriteSelectedRow returns false and the row is dropped.
  if (details) page.RewriteSelectedRow(*row);
  else page.AppendRow(*row);
}

// True when the mail preferences name a recipient and a server.
bool mailSettingsComplete() {
  // Stays false when the guarded reads do not finish, so unreadable settings count as incomplete.
  bool complete = false;
  guarded("DestinationsPage.mnuEmailAddress_Click", NoArgs, [&] {
    // Both the recipient and the server must be non-empty; the && means txtServer is not read when
    // txtEmailTo is empty.
    complete = !modRegistry::GetRegistrySetting(QUILLON_PRODUCT_NAME, "Settings", "txtEmailTo", "").empty() &&
               !modRegistry::GetRegistrySetting(QUILLON_PRODUCT_NAME, "Settings", "txtServer", "").empty();
  });
  return complete;
}

}  // namespace

DestinationsPage::DestinationsPage(platform::Form& form, bool wizard, QWidget* parent)
    : QWidget(parent), m_wizard(wizard) {
  setObjectName("pctStep3");
  auto* grid = new QGridLayout(this);
  grid->addWidget(
      form.addControl("SkinLabel", "lblDestinationHint",
                      new QLabel("Select destination(s) for the backup set. You can backup your data locally, at a "
                                 "remote FTP server or at an email address.  Note that files that are backed up to an "
                                 "email address must be restored manually.",
                                 this)),
      0, 0, 1, 2);
  // The item at grid cell (0, 0) is the hint label added just above.
  static_cast<QLabel*>(grid->itemAtPosition(0, 0)->widget())->setWordWrap(true);
  lvDestinations = form.addControl("ListView", "lvDestinations", new QTreeWidget(this));
  lvDestinations->setColumnCount(2);
  lvDestinations->setHeaderLabels({"Destination", "Details"});
  lvDestinations->setRootIsDecorated(false);
  lvDestinations->setColumnWidth(0, 140);
  // The list spans grid rows 1 to 4 beside the three buttons in rows 1 to 3, and the stretch on
  // row 4 keeps the buttons packed at the top.
  grid->addWidget(lvDestinations, 1, 0, 4, 1);
  cmdAddNewDest = form.addControl("CommandButton", "cmdAddNewDest", new QPushButton("Add New Destination", this));
  cmdDestDetails = form.addControl("CommandButton", "cmdDestDetails", new QPushButton("Details", this));
  cmdRemoveDest = form.addControl("CommandButton", "cmdRemoveDest", new QPushButton("Remove", this));
  grid->addWidget(cmdAddNewDest, 1, 1);
  grid->addWidget(cmdDestDetails, 2, 1);
  grid->addWidget(cmdRemoveDest, 3, 1);
  grid->setRowStretch(4, 1);
  auto* frame = form.addControl("Frame", "fraRotation", new QGroupBox("Rotation", this));
  auto* rotation = new QVBoxLayout(frame);
  // Both options are registered under the single name "optRotation" with indices 0 and 1, as one
  // control array.
  optRotation[0] = form.addControl("OptionButton", "optRotation",
                                   new QRadioButton("Rotate destinations each time this item is backed up.", frame), 0);
  optRotation[1] = form.addControl("OptionButton", "optRotation",
                                   new QRadioButton("Backup to all destinations every time.", frame), 1);
  // The first option, rotation, is the default until a set's values say otherwise.
  optRotation[0]->setChecked(true);
  rotation->addWidget(optRotation[0]);
  rotation->addWidget(optRotation[1]);
  grid->addWidget(frame, 5, 0, 1, 2);

  // The menu and its LAN action get different control names in the wizard and in the properties
  // window.
  const char* menuName = wizard ? "mnuNewDestination" : "mnuSelectDest";
  mnuDestinations = new QMenu(this);
  mnuDestinations->setObjectName(menuName);
  form.addControl("Menu", menuName, mnuDestinations);
  mnuLocalLanFolder = mnuDestinations->addAction("Local or LAN folder");
  form.addControl("Menu", wizard ? "mnuLocalLanFolder" : "mnuLocalLANFolder", mnuLocalLanFolder);
  mnuFTPLocation = mnuDestinations->addAction("FTP Location");
  form.addControl("Menu", "mnuFTPLocation", mnuFTPLocation);
  mnuEmailAddress = mnuDestinations->addAction("Email Address");
  form.addControl("Menu", "mnuEmailAddress", mnuEmailAddress);

  connect(cmdAddNewDest, &QPushButton::clicked, this, &DestinationsPage::cmdAddNewDest_Click);
  connect(cmdDestDetails, &QPushButton::clicked, this, &DestinationsPage::cmdDestDetails_Click);
  connect(cmdRemoveDest, &QPushButton::clicked, this, &DestinationsPage::cmdRemoveDest_Click);
  connect(mnuLocalLanFolder, &QAction::triggered, this, &DestinationsPage::mnuLocalLanFolder_Click);
  connect(mnuFTPLocation, &QAction::triggered, this, &DestinationsPage::mnuFTPLocation_Click);
  connect(mnuEmailAddress, &QAction::triggered, this, &DestinationsPage::mnuEmailAddress_Click);
  // Double-clicking a row opens Details only in the properties window.
  if (!wizard) connect(lvDestinations, &QTreeWidget::itemDoubleClicked, this, &DestinationsPage::cmdDestDetails_Click);
}

// Both the tree and m_rows are emptied before appending, so indices line up from zero.
void DestinationsPage::SetRows(const std::vector<DestinationRow>& rows) {
  lvDestinations->clear();
  m_rows.clear();
  for (const DestinationRow& r : rows) AppendRow(r);
}

int DestinationsPage::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = lvDestinations->selectedItems();
  // With several items selected, only the first one counts.
  return selected.isEmpty() ? -1 : lvDestinations->indexOfTopLevelItem(selected.first());
}

void DestinationsPage::AppendRow(const DestinationRow& row) {
  // The row is pushed before its item is created, so showRow finds it at the last index.
  m_rows.push_back(row);
  new QTreeWidgetItem(lvDestinations);
  showRow(static_cast<int>(m_rows.size()) - 1);
}

bool DestinationsPage::RewriteSelectedRow(const DestinationRow& row) {
  const int i = SelectedRow();
  if (i < 0) return false;
  m_rows[static_cast<size_t>(i)] = row;
  showRow(i);
  return true;
}

void DestinationsPage::showRow(int index) {
  QTreeWidgetItem* item = lvDestinations->topLevelItem(index);
  const DestinationRow& r = m_rows[static_cast<size_t>(index)];
  item->setText(0, qs(r.typeWord));
  editor::ShowPath(*item, 1, r.details);
}

bool DestinationsPage::roomForAnother() const {
  // Below kMaxDestinations there is room; at the limit the message is shown and the add is
  // refused.
  if (m_rows.size() < static_cast<size_t>(kMaxDestinations)) return true;
  platform::MsgBox(App().Languages.getMessages("MSG_AT_MOST_DESTINATIONS"), platform::vbExclamation);
  return false;
}

void DestinationsPage::cmdAddNewDest_Click() {
  if (!roomForAnother()) return;
  // The menu pops up at the button's lower-left corner in screen coordinates.
  const QPoint at = cmdAddNewDest->mapToGlobal(QPoint(0, cmdAddNewDest->height()));
  platform::PopupMenu(*mnuDestinations, at);
}

void DestinationsPage::mnuLocalLanFolder_Click() {
  // Each menu action checks the limit again before opening its dialog.
  if (!roomForAnother()) return;
  showDestinationDialog<frmLanAdd>(*this, false);
}

void DestinationsPage::mnuFTPLocation_Click() {
  if (!roomForAnother()) return;
  showDestinationDialog<frmAddFTP>(*this, false);
}

void DestinationsPage::mnuEmailAddress_Click() {
  if (!roomForAnother()) return;
  if (!mailSettingsComplete()) {
    const std::string second = "Please enter email details before using this type of destination";
    if (m_wizard) {
      // The wizard shows two language messages; the properties window shows fixed English text.
      platform::MsgBox(App().Languages.getMessages("MSG_SMTP1") + "\r\n" + App().Languages.getMessages("MSG_SMTP2"));
    } else {
      platform::MsgBox("SMTP email settings have not been entered.\r\n" + second, platform::vbInformation);
    }
    // The holding window is asked to show the mail preferences, and the dialog is not opened
    // afterwards; the user must pick the menu entry again.
    emit mailPreferencesWanted();
    return;
  }
  showDestinationDialog<frmEmailAdd>(*this, false);
}

void DestinationsPage::cmdDestDetails_Click() {
  if (m_rows.empty()) return;
  // -1 for no selection and destUnused for an unknown type match none of the three branches, so
  // nothing opens.
  const int type = editor::GetDestinationType(m_rows, SelectedRow());
  if (type == destFolder) showDestinationDialog<frmLanAdd>(*this, true);
  if (type == destFtp) showDestinationDialog<frmAddFTP>(*this, true);
  if (type == destEmail) showDestinationDialog<frmEmailAdd>(*this, true);
}

void DestinationsPage::cmdRemoveDest_Click() {
  const int i = SelectedRow();
  if (i < 0) return;
  // The same index removes the row and takes the tree item, and the taken item is deleted.
  m_rows.erase(m_rows.begin() + i);
  delete lvDestinations->takeTopLevelItem(i);
}
