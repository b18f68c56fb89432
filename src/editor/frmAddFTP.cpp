/*
 * Builds and drives the FTP destination dialog. The constructor lays the boxes out in a grid and
 * wires the buttons. Form_Load clears the previous result, loads the language, fills the boxes
 * from the stored FTP defaults and applies the skin; LoadDetails then overwrites the boxes from an
 * existing row. Browse and OK both read the boxes through Fields, run the shared field checks and
 * show any refusal. OK then stores a DestinationRow, remembers the values as defaults and accepts.
 * Unloading puts the design values back.
 */
#include "editor/frmAddFTP.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolBar>

#include "editor/FtpFolderBrowser.h"
#include "editor/QtText.h"
#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"
#include "foundation/ProgramStart.h"
#include "foundation/modLanguages.h"
#include "platform/MsgBox.h"

using editor::FieldRefusal;
using editor::FtpFields;
using editor::qs;
using editor::ss;

frmAddFTP::frmAddFTP(QWidget* parent) : FormWindow(parent) {
  setObjectName("frmAddFTP");
  setWindowTitle("Add FTP Destination");
  auto* grid = new QGridLayout(this);
  // Each box is registered with addControl under the same control name that refusals carry, such
  // as txtFTPFolder.
  auto box = [this](const char* name, const char* tip) {
    auto* edit = addControl("TextBox", name, new QLineEdit(this));
    edit->setToolTip(tip);
    return edit;
  };
  lblInfo1 = addControl("Label", "lblInfo1", new QLabel("&Host:", this));
  txtFTPHost = box("txtFTPHost", "Specify the host to connect to");
  lblInfo5 = addControl("Label", "lblInfo5", new QLabel("Por&t:", this));
  txtFTPPort = box("txtFTPPort", "Specify the port number (default is 21)");
  lblInfo2 = addControl("Label", "lblInfo2", new QLabel("&Username:", this));
  txtFTPUsername = box("txtFTPUsername", "Enter username");
  lblInfo3 = addControl("Label", "lblInfo3", new QLabel("&Password:", this));
  txtFTPPassword = box("txtFTPPassword", "Enter password for the user");
  txtFTPPassword->setEchoMode(QLineEdit::Password);
  lblInfo4 = addControl("Label", "lblInfo4", new QLabel("&Folder:", this));
  txtFTPFolder = box("txtFTPFolder", "Specify the location");
  lblInfo1->setBuddy(txtFTPHost);
  lblInfo5->setBuddy(txtFTPPort);
  lblInfo2->setBuddy(txtFTPUsername);
  lblInfo3->setBuddy(txtFTPPassword);
  lblInfo4->setBuddy(txtFTPFolder);
  cmdBrowse = addControl("CommandButton", "cmdBrowse", new QPushButton("...", this));
  // Focusing Browse does not take Enter away from the default OK button.
  cmdBrowse->setAutoDefault(false);
  Toolbar1 = addControl("Toolbar", "Toolbar1", new QToolBar(this));
  Toolbar1Browse = Toolbar1->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), "");
  Toolbar1Browse->setToolTip("Browse for folder on the FTP location specified");
  chkFTPPassive = addControl("CheckBox", "chkFTPPassive", new QCheckBox("Passive Mode", this));
  cmdOK = addControl("CommandButton", "cmdOK", new QPushButton("Ok", this));
  cmdCancel = addControl("CommandButton", "cmdCancel", new QPushButton("Cancel", this));
  chkNew = addControl("CheckBox", "chkNew", new QCheckBox(this));
  chkNew->setVisible(false);
  cmdOK->setDefault(true);

  // Port sits beside host in columns 2 and 3. The folder box spans columns 1 and 2, so the two
  // browse controls share column 3.
  grid->addWidget(lblInfo1, 0, 0);
  grid->addWidget(txtFTPHost, 0, 1);
  grid->addWidget(lblInfo5, 0, 2);
  grid->addWidget(txtFTPPort, 0, 3);
  grid->addWidget(lblInfo2, 1, 0);
  grid->addWidget(txtFTPUsername, 1, 1, 1, 3);
  grid->addWidget(lblInfo3, 2, 0);
  grid->addWidget(txtFTPPassword, 2, 1, 1, 3);
  grid->addWidget(lblInfo4, 3, 0);
  grid->addWidget(txtFTPFolder, 3, 1, 1, 2);
  auto* browseButtons = new QHBoxLayout();
  browseButtons->addWidget(cmdBrowse);
  browseButtons->addWidget(Toolbar1);
  grid->addLayout(browseButtons, 3, 3);
  grid->addWidget(chkFTPPassive, 4, 1, 1, 3);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  grid->addLayout(buttons, 5, 0, 1, 4);
  resize(440, 200);
  // The boxes start at port 21 and folder "/" before any load.
  setDesignValues();

  connect(cmdBrowse, &QPushButton::clicked, this, &frmAddFTP::cmdBrowse_Click);
  connect(Toolbar1Browse, &QAction::triggered, this, &frmAddFTP::Toolbar1_ButtonClick);
  connect(cmdOK, &QPushButton::clicked, this, &frmAddFTP::cmdOK_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frmAddFTP::cmdCancel_Click);
}

void frmAddFTP::setDesignValues() {
  txtFTPHost->clear();
  txtFTPPort->setText("21");
  txtFTPUsername->clear();
  txtFTPPassword->clear();
  txtFTPFolder->setText("/");
  chkFTPPassive->setChecked(false);
  chkNew->setChecked(true);
}

void frmAddFTP::showFields(const FtpFields& f) {
  txtFTPHost->setText(qs(f.host));
  txtFTPPort->setText(qs(f.port));
  txtFTPUsername->setText(qs(f.user));
  txtFTPPassword->setText(qs(f.password));
  // The folder goes through ShowPath, the counterpart of PathOf in Fields, rather than being set
  // as plain text.
  editor::ShowPath(*txtFTPFolder, f.folder);
  chkFTPPassive->setChecked(f.passive);
}

FtpFields frmAddFTP::Fields() const {
  // The order must follow FtpFields: host, port, user, password, folder, passive.
  return {ss(txtFTPHost->text()),     ss(txtFTPPort->text()),        ss(txtFTPUsername->text()),
          ss(txtFTPPassword->text()), editor::PathOf(*txtFTPFolder), chkFTPPassive->isChecked()};
}

void frmAddFTP::Form_Load() {
  // The previous result is dropped, so Row() stays empty until OK.
  m_row.reset();
  LoadLanguage();
  showFields(editor::ReadFtpDefaults());
  LoadSkin();
}

// No password lingers in a hidden dialog.
void frmAddFTP::Form_Unload() { setDesignValues(); }

void frmAddFTP::LoadDetails(const editor::DestinationRow& r) {
  // The row's fields are shown after the load, so they win over whatever the load put in the
  // boxes.
  platform::Forms::Load(*this);
  // The row keeps the password in clear; only the set file holds it scrambled.
  showFields(
      {r.field(0), r.field(1), r.field(2), r.field(3), r.field(4), editor::ReadPassive(r.field(5)).value_or(false)});
}

bool frmAddFTP::accepted(const std::optional<FieldRefusal>& refusal) {
  if (!refusal) return true;
  editor::ShowFieldRefusal(*this, *refusal);
  return false;
}

void frmAddFTP::browse() {
  const FtpFields f = Fields();
  // Browse runs the checks with false and OK with true; either way, a host is required before the
  // browser opens.
  if (!accepted(editor::CheckFtpFields(f, false))) return;
  if (f.host.empty()) {
    editor::PageMessage(App().Languages.getMessages("MSG_FTP_DATA_NOT_COMPLETED"));
    return;
  }
  const std::optional<std::string> folder = editor::CurrentFtpFolderBrowser().Browse(this, f);
  // A cancelled browse leaves the folder box unchanged; focus returns to it in both cases.
  if (folder) editor::ShowPath(*txtFTPFolder, *folder);
  txtFTPFolder->setFocus();
}

void frmAddFTP::cmdBrowse_Click() {
  guarded("frmAddFTP.cmdBrowse_Click", NoArgs, [&] { browse(); });
}

void frmAddFTP::Toolbar1_ButtonClick() {
  // The argument list names the toolbar's Button object for the error record.
  guarded(
      "frmAddFTP.Toolbar1_ButtonClick", [] { return Args {ArgValue::Object("Button")}; }, [&] { browse(); });
}

void frmAddFTP::cmdOK_Click() {
  guarded("frmAddFTP.cmdOK_Click", NoArgs, [&] {
    const FtpFields f = Fields();
    // An unreadable folder box is refused before the field checks and reported against
    // txtFTPFolder.
    if (editor::HoldsUnreadableEdit(*txtFTPFolder)) {
      accepted(FieldRefusal {"txtFTPFolder", editor::UnreadableEdit(*txtFTPFolder)});
      return;
    }
    if (!accepted(editor::CheckFtpFields(f, true))) return;
    // OK also needs a port. An empty port or host shows the incomplete-data message and keeps the
    // dialog open.
    if (f.port.empty() || f.host.empty()) {
      editor::PageMessage(App().Languages.getMessages("MSG_FTP_DATA_NOT_COMPLETED"));
      return;
    }
    // The row carries kFtpWord, the host and six fields in the order LoadDetails reads them;
    // passive is stored as "1" or "0".
    m_row = editor::DestinationRow {
        editor::kFtpWord, f.host, {f.host, f.port, f.user, f.password, f.folder, f.passive ? "1" : "0"}};
    // Defaults are remembered only after a successful OK.
    editor::RememberFtpDefaults(f);
    accept();
  });
}

// Cancel leaves m_row as Form_Load reset it, so Row() gives none.
void frmAddFTP::cmdCancel_Click() { reject(); }
