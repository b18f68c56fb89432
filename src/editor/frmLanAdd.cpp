/*
 * Sets up a dialog for a single local or network folder destination. Form_Load resets the accepted
 * row and proposes the stored folder setting. LoadDetails replaces that proposal with a row's
 * folder, and the tool button lets the user pick one. OK refuses unreadable, blank,
 * control-character, relative and ".." paths, then warns when the folder above is missing. Only
 * after that does it store the folder row and accept, while Cancel rejects with no row.
 */
#include "editor/frmLanAdd.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include "editor/EditorValues.h"
#include "editor/QtText.h"
#include "editor/SetSections.h"
#include "foundation/AppState.h"
#include "foundation/modLanguages.h"
#include "foundation/ProgramStart.h"
#include "foundation/modRegistry.h"
#include "platform/AppError.h"
#include "platform/FileCopy.h"
#include "platform/FileOps.h"
#include "platform/MsgBox.h"
#include "platform/PathParts.h"
#include "platform/TextUtil.h"
#include "platform/versioninfo.h"

using editor::qs;
using editor::ss;

frmLanAdd::frmLanAdd(QWidget* parent) : FormWindow(parent) {
  setObjectName("frmLanAdd");
  setWindowTitle("Add LAN / Local folder");
  auto* grid = new QGridLayout(this);
  lblInfo1 = addControl("Label", "lblInfo1", new QLabel("Select a folder on the local machine or LAN to backup", this));
  lblInfo2 = addControl("Label", "lblInfo2", new QLabel("&Folder:", this));
  txtFolderBackup = addControl("TextBox", "txtFolderBackup", new QLineEdit(this));
  txtFolderBackup->setToolTip("Specify the location");
  lblInfo2->setBuddy(txtFolderBackup);
  tbSearchFolder = addControl("Toolbar", "tbSearchFolder", new QToolButton(this));
  tbSearchFolder->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  tbSearchFolder->setToolTip("Browse for folder on local/LAN");
  cmdOK = addControl("CommandButton", "cmdOK", new QPushButton("Ok", this));
  cmdCancel = addControl("CommandButton", "cmdCancel", new QPushButton("Cancel", this));
  chkNew = addControl("CheckBox", "chkNew", new QCheckBox(this));
  // Set once here; no code in this window unchecks it.
  chkNew->setChecked(true);
  chkNew->setVisible(false);
  // Enter presses OK.
  cmdOK->setDefault(true);
  grid->addWidget(lblInfo1, 0, 0, 1, 3);
  grid->addWidget(lblInfo2, 1, 0);
  grid->addWidget(txtFolderBackup, 1, 1);
  grid->addWidget(tbSearchFolder, 1, 2);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  grid->addLayout(buttons, 2, 0, 1, 3);
  resize(460, 130);
  connect(tbSearchFolder, &QToolButton::clicked, this, &frmLanAdd::tbSearchFolder_ButtonClick);
  connect(cmdOK, &QPushButton::clicked, this, &frmLanAdd::cmdOK_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frmLanAdd::cmdCancel_Click);
}

void frmLanAdd::Form_Load() {
  // Row() reports nothing until OK accepts in this opening.
  m_row.reset();
  LoadLanguage();
  try {
    // With no stored folder the default "" leaves the box empty.
    editor::ShowPath(*txtFolderBackup,
                     modRegistry::GetRegistrySetting(QUILLON_PRODUCT_NAME, "Settings", "txtLanFolder", ""));
  } catch (const AppError&) {
    // An unreadable setting proposes no folder.
  }
  LoadSkin();
}

void frmLanAdd::LoadDetails(const editor::DestinationRow& row) {
  platform::Forms::Load(*this);
  // The row keeps the whole folder.
  editor::ShowPath(*txtFolderBackup, row.field(0));
}

void frmLanAdd::tbSearchFolder_ButtonClick() {
  // A cancelled or empty pick leaves the box as it was.
  if (auto folder = platform::PickFolder("Browse for folder on local/LAN"); folder && !folder->empty())
    editor::ShowPath(*txtFolderBackup, *folder);
}

// A backup makes the destination folder itself but not the folders above
// it: where those are missing (a disk not plugged in, a typing error) the
// user hears it now, not at the first failed run, and may keep the folder.
bool frmLanAdd::parentThereOrKept(const std::string& folder) {
  // Trailing slashes are dropped but a lone "/" survives: "/mnt/usb/" becomes "/mnt/usb", and "/"
  // stays "/".
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (platform::fileops::FolderExists(path)) return true;
  const std::string parent = platform::fileops::FolderOf(path);
  // No parent from FolderOf, or a parent that exists, asks nothing. For "/mnt/usb/backup" with
  // "/mnt/usb" missing, the question names "/mnt/usb".
  if (parent.empty() || platform::fileops::FolderExists(parent)) return true;
  // Yes keeps the folder; No returns false, so OK stops and the dialog stays open.
  return platform::MsgBox("The folder " + parent + " does not exist now (a disk not plugged in?). A backup makes " +
                              path +
                              " only where the folder above it is there, so it fails until then.\r\n\r\n"
                              "Keep this destination folder?",
                          platform::vbYesNo | platform::vbExclamation, ProgramStart().ProgramTitle) == platform::vbYes;
}

void frmLanAdd::cmdOK_Click() {
  const std::string folder = editor::PathOf(*txtFolderBackup);
  // An unreadable edit is refused before the path read above is used.
  if (editor::HoldsUnreadableEdit(*txtFolderBackup)) {
    platform::MsgBox(std::string("Folder: ") + editor::kUnreadableEdit, platform::vbExclamation);
    return;
  }
  // A path of only blanks is refused, but a path that passes is stored as typed, untrimmed.
  if (platform::TrimBlanks(folder).empty()) {
    platform::MsgBox(App().Languages.getMessages("MSG_DIRECTORY"), platform::vbInformation | platform::vbCritical);
    return;
  }
  if (platform::HoldsControlByte(folder)) {
    platform::MsgBox("The folder may not contain control characters.", platform::vbExclamation);
    return;
  }
  // The blank check above ensures folder[0] exists. "backup/x" and "/a/../b" are both refused
  // here.
  if (folder[0] != '/' || platform::HasDotDot(folder)) {
    platform::MsgBox(modLanguages::FillIn(App().Languages.getMessages("MSG_FOLDER_FULL_PATH"), {{"<folder>", folder}}),
                     platform::vbExclamation);
    return;
  }
  // The question comes last, so it is only asked about a well-formed absolute path.
  if (!parentThereOrKept(folder)) return;
  // Stored before accept(), so an accepted dialog always has a row.
  m_row = editor::FolderRow(folder);
  accept();
}

void frmLanAdd::cmdCancel_Click() { reject(); }
