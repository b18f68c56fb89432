/*
 * Lists the stored versions of the set chosen in the main window and passes the picked one to the
 * next restore window. Form_Load reads the set file, parses its version rows into m_rows and adds
 * one list row per entry, each tagged with its index. GetSelectedArchive turns the selected row
 * back into a RestoreRequest. Both restore buttons unload this window before they open either the
 * file picker or the new-location window.
 */
#include "restoreview/frmVersions.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "storage/Storage.h"
#include "foundation/ErrorIn.h"
#include "foundation/SetFile.h"
#include "foundation/StatusLog.h"
#include "platform/MsgBox.h"
#include "restoreview/RestoreHost.h"
#include "restoreview/RestoreWindows.h"
#include "restoreview/WindowText.h"
#include "restoreview/frmRestoreToNew.h"
#include "restoreview/frmSelectFiles.h"

using restore::qs;
using runview::Message;

frmVersions::frmVersions(QWidget* parent) : FormWindow(parent) {
  setObjectName("frmVersions");
  setWindowTitle("Backup versions");
  Label1 = addControl(
      "Label", "Label1",
      new QLabel("Please select a backup archive to restore from (you cannot restore from email backups).", this));
  lblException = addControl("Label", "lblException", new QLabel("Backup archives.", this));
  lvArchives = addControl("ListView", "lvArchives", new QTreeWidget(this));
  lvArchives->setHeaderLabels({"Type", "Created Date", "Details", "Compression", "Encryption"});
  lvArchives->setRootIsDecorated(false);
  lvArchives->setSelectionMode(QAbstractItemView::SingleSelection);
  // Versions differ in their date and time and folder: no column may cut them.
  lvArchives->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  lvArchives->header()->setStretchLastSection(false);
  // The details (a folder or an address) are the one column that can outgrow
  // the window; shown last, they never push another column out of sight.
  lvArchives->header()->moveSection(2, 4);
  cmdContinue = addControl("CommandButton", "cmdContinue", new QPushButton("Restore to Previous Location", this));
  cmdRestoreToNewLocation =
      addControl("CommandButton", "cmdRestoreToNewLocation", new QPushButton("Restore to New Location", this));
  cmdCancel = addControl("CommandButton", "cmdCancel", new QPushButton("Cancel", this));

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cmdContinue);
  buttons->addWidget(cmdRestoreToNewLocation);
  buttons->addStretch(1);
  buttons->addWidget(cmdCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1);
  layout->addWidget(lblException);
  layout->addWidget(lvArchives, 1);
  layout->addLayout(buttons);
  resize(640, 320);

  connect(cmdContinue, &QPushButton::clicked, this, &frmVersions::cmdContinue_Click);
  connect(cmdRestoreToNewLocation, &QPushButton::clicked, this, &frmVersions::cmdRestoreToNewLocation_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frmVersions::cmdCancel_Click);
  // Escape closes the window the same way Cancel does.
  OnEscape([this] { cmdCancel_Click(); });
}

// Every load starts from an empty list and empty state, so no rows from an earlier load remain; an
// invalid set name leaves the list empty.
void frmVersions::Form_Load() {
  lvArchives->clear();
  m_rows.clear();
  m_setName.clear();
  m_setText.clear();
  guarded("frmVersions.Form_Load", NoArgs, [&] { LoadLanguage(); });
  guarded("frmVersions.Form_Load", NoArgs, [&] {
    if (restore::Host()) m_setName = restore::Host()->selectedSetName();
    if (!modGeneral::ValidSetName(m_setName)) return;
    const std::string path = modGeneral::SetFilePath(m_setName);
    m_setText = modGeneral::ReadSetTextAt(path);
    std::vector<std::string> skipped;
    // Rows that cannot be parsed are left out of m_rows and named in skipped, and each is logged
    // with the set's name.
    m_rows = restore::ParseVersionRows(modGeneral::ReadVersions(path), &skipped);
    for (const std::string& s : skipped) modGeneral::LogEvent(s + " in set " + m_setName);
    for (size_t i = 0; i < m_rows.size(); ++i) {
      const restore::VersionRow& r = m_rows[i];
      auto* item = new QTreeWidgetItem(
          lvArchives, {qs(r.TypeText), qs(r.Created), qs(r.Details), qs(r.CompressionText), qs(r.EncryptionText)});
      // Each row keeps its index into m_rows, so GetSelectedArchive finds the request by that
      // index rather than by the shown text.
      item->setData(0, Qt::UserRole, static_cast<int>(i));
    }
  });
  guarded("frmVersions.Form_Load", NoArgs, [&] { LoadSkin(); });
  // Sizing runs after the skin and the rows are in place, so the measured widths are the ones
  // shown.
  fitToRows();
}

void frmVersions::fitToRows() {
  // As wide as the rows need, where the screen has room.
  const int frame = lvArchives->frameWidth() * 2 + layout()->contentsMargins().left() +
                    layout()->contentsMargins().right() + lvArchives->verticalScrollBar()->sizeHint().width();
  const QAbstractItemView* view = lvArchives;
  int wanted = frame;
  for (int c = 0; c < lvArchives->columnCount(); ++c)
    wanted += std::max(lvArchives->header()->sectionSizeHint(c), view->sizeHintForColumn(c));
  int width = std::max(this->width(), wanted);
  if (const QScreen* s = screen()) width = std::min(width, s->availableGeometry().width());
  if (width > this->width()) resize(width, height());
}

bool frmVersions::GetSelectedArchive(RestoreRequest& out) const {
  QTreeWidgetItem* item = lvArchives->currentItem();
  // A current item that is not selected counts as no choice.
  if (!item || !item->isSelected()) return false;
  const int i = item->data(0, Qt::UserRole).toInt();
  // An index outside m_rows is refused rather than read.
  if (i < 0 || static_cast<size_t>(i) >= m_rows.size()) return false;
  out = m_rows[static_cast<size_t>(i)].Request;
  // The stored row carries the version. The set name and the passive FTP flag for that version are
  // added from the set text read in Form_Load.
  out.SetName = m_setName;
  out.FtpPassive = storage::PassiveFor(m_setText, out.Version);
  return true;
}

void frmVersions::cmdContinue_Click() {
  // With no versions there is nothing to restore, so this button just closes the window.
  if (m_rows.empty()) {
    platform::Forms::Unload(*this);
    return;
  }
  RestoreRequest r;
  if (!GetSelectedArchive(r)) {
    platform::MsgBox(Message("MSG_RESTORE", "Please select a version to restore"), platform::vbOKOnly);
    return;
  }
  // NewFolder is cleared because this button restores to the previous locations.
  r.NewFolder.clear();
  platform::Forms::Unload(*this);
  restore::SelectFiles().Open(r);
}

void frmVersions::cmdRestoreToNewLocation_Click() {
  // Unlike Continue, an empty list leaves this window open.
  if (m_rows.empty()) return;
  RestoreRequest r;
  if (!GetSelectedArchive(r)) {
    platform::MsgBox(Message("MSG_RESTORE", "Please select a version to restore"), platform::vbOKOnly);
    return;
  }
  // This window is unloaded before the next window opens with the request.
  platform::Forms::Unload(*this);
  restore::RestoreToNew().Open(r);
}

void frmVersions::cmdCancel_Click() { platform::Forms::Unload(*this); }
