/*
 * Target-folder step of a restore. Open stores the chosen version's RestoreRequest and reloads the
 * window, and Browse or typing fills the folder box. OK checks that the folder is absolute, copies
 * the request with that folder as NewFolder and passes it to the file selection window. Unloading,
 * by OK, Cancel or Escape, lets the restore window start its keep-on-top timer again.
 */
#include "restoreview/frmRestoreToNew.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

#include "foundation/ErrorIn.h"
#include "platform/MsgBox.h"
#include "platform/PathParts.h"
#include "restoreview/RestoreWindows.h"
#include "restoreview/WindowText.h"
#include "restoreview/frmRestoring.h"
#include "restoreview/frmSelectFiles.h"

using restore::qs;
using restore::ss;

frmRestoreToNew::frmRestoreToNew(QWidget* parent) : FormWindow(parent) {
  setObjectName("frmRestoreToNew");
  setWindowTitle("Restore to new location");
  lblInfo = addControl("Label", "lblInfo", new QLabel("&Folder:", this));
  Label1 = addControl("Label", "Label1", new QLabel("Select a folder to restore the selected backup", this));
  txtnewFolder = addControl("TextBox", "txtnewFolder", new QLineEdit(this));
  txtnewFolder->setToolTip("Specify the location");
  lblInfo->setBuddy(txtnewFolder);
  tbSearchFolder = addControl("Toolbar", "tbSearchFolder", new QToolBar(this));
  // A labelled button: an icon-less action would show as an empty square.
  tbSearchFolder->setToolButtonStyle(Qt::ToolButtonTextOnly);
  QAction* browse = tbSearchFolder->addAction("Browse...");
  browse->setObjectName("tbSearchFolder_1");
  browse->setIconText("Browse...");
  browse->setToolTip("Choose the folder");
  cmdOK = addControl("CommandButton", "cmdOK", new QPushButton("Ok", this));
  cmdCancel = addControl("CommandButton", "cmdCancel", new QPushButton("Cancel", this));

  auto* row = new QHBoxLayout;
  row->addWidget(lblInfo);
  row->addWidget(txtnewFolder, 1);
  row->addWidget(tbSearchFolder);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1);
  layout->addLayout(row);
  layout->addLayout(buttons);
  resize(480, 130);

  connect(browse, &QAction::triggered, this, &frmRestoreToNew::tbSearchFolder_ButtonClick);
  connect(cmdOK, &QPushButton::clicked, this, &frmRestoreToNew::cmdOK_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frmRestoreToNew::cmdCancel_Click);
  OnEscape([this] { cmdCancel_Click(); });
  EnterPresses(cmdOK);
}

// The window is unloaded before the request is stored, so an open window is reloaded for the new
// version and Form_Load's clear empties the folder box.
void frmRestoreToNew::Open(const RestoreRequest& request) {
  platform::Forms::Unload(*this);
  m_request = request;
  platform::Forms::Load(*this);
  show();
  raise();
}

void frmRestoreToNew::Form_Load() {
  txtnewFolder->clear();
  LoadLanguageAndSkin("frmRestoreToNew.Form_Load");
}

// RestoringIfMade avoids creating a restore window just to restart its timer. turnOnOnTopTimer
// itself declines when that window is not loaded or a question is open.
void frmRestoreToNew::Form_Unload() {
  if (frmRestoring* restoring = restore::RestoringIfMade()) restoring->turnOnOnTopTimer();
}

void frmRestoreToNew::tbSearchFolder_ButtonClick() {
  guarded("frmCalling.tbSearchFolder_ButtonClick(Button)", NoArgs, [&] {
    // Each choice replaces the box, so a second Browse corrects the first.
    auto folder = platform::PickFolder("Select a folder to restore selected archive:", ss(txtnewFolder->text()));
    if (folder) txtnewFolder->setText(qs(*folder));
  });
}

void frmRestoreToNew::cmdOK_Click() {
  const std::string folder = ss(txtnewFolder->text());
  // A relative folder would land wherever the program happens to run.
  auto parts = platform::SplitRoot(folder);
  // An empty box, text SplitRoot rejects, or a relative path each keep the window open with the
  // box focused.
  if (folder.empty() || !parts || !parts->absolute()) {
    platform::MsgBox(
        "Please enter the full path of the folder to restore into, beginning with \"/\" and without "
        "\"..\" (or choose one with Browse...).",
        platform::vbOKOnly);
    txtnewFolder->setFocus();
    return;
  }
  RestoreRequest r = m_request;
  // The folder is rebuilt from SplitRoot's remainder, e.g. "/home/me/out" is stored as "/" +
  // "home/me/out"; m_request itself is left unchanged.
  r.NewFolder = "/" + parts->rest;
  // Unloaded before the selection opens, so this window's Form_Unload runs first.
  platform::Forms::Unload(*this);
  restore::SelectFiles().Open(r);
}

void frmRestoreToNew::cmdCancel_Click() { platform::Forms::Unload(*this); }
