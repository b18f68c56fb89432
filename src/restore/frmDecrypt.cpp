/*
 * Builds the file decryptor window and runs its one job. The picker fills the file box. The
 * Decrypt button checks the path, asks before replacing an existing output, and deciphers the
 * file, under the typed password, into the same path without its last three characters. The status
 * line reports each outcome. DoEvents calls let the window repaint and take events while the
 * cipher runs, so the button is off for that time. Closing by the button, by Escape or from the
 * title bar unloads the form if it is still loaded.
 */
#include "restore/frmDecrypt.h"

#include <exception>

#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "cipher/modHEX.h"
#include "foundation/ErrorIn.h"
#include "foundation/Paths.h"
#include "foundation/modBranding.h"
#include "platform/DoEvents.h"
#include "platform/MsgBox.h"
#include "platform/PathParts.h"
#include "restore/WindowText.h"

using restore::qs;
using restore::str;
using runview::Message;

// Each control is made with the window as parent and passed through addControl under a control
// type and name; the member keeps what addControl returns.
frmDecrypt::frmDecrypt(QWidget* parent) : QWidget(parent) {
  setObjectName("frmDecrypt");
  setWindowTitle("File Decryptor");
  Label1 = addControl("Label", "Label1", new QLabel("Encrypted File:", this));
  Text1 = addControl("TextBox", "Text1", new QLineEdit(this));
  Command1 = addControl("CommandButton", "Command1", new QPushButton("...", this));
  Label3 = addControl("Label", "Label3", new QLabel("Password:", this));
  Text3 = addControl("TextBox", "Text3", new QLineEdit(this));
  Text3->setEchoMode(QLineEdit::Password);
  Command2 = addControl("CommandButton", "Command2", new QPushButton("Decrypt", this));
  cmdClose = addControl("CommandButton", "cmdClose", new QPushButton("Close", this));
  lblStatus = addControl("SkinLabel", "lblStatus", new QLabel("Status:", this));

  // The grid has the file row on row 0 and the password row on row 1, the Decrypt button at row 2,
  // column 2, and the status line across columns 0 and 1 of row 3 beside Close.
  auto* layout = new QGridLayout(this);
  layout->addWidget(Label1, 0, 0);
  layout->addWidget(Text1, 0, 1);
  layout->addWidget(Command1, 0, 2);
  layout->addWidget(Label3, 1, 0);
  layout->addWidget(Text3, 1, 1);
  layout->addWidget(Command2, 2, 2);
  layout->addWidget(cmdClose, 3, 2);
  layout->addWidget(lblStatus, 3, 0, 1, 2);
  resize(480, 140);

  connect(Command1, &QPushButton::clicked, this, &frmDecrypt::Command1_Click);
  connect(Command2, &QPushButton::clicked, this, &frmDecrypt::Command2_Click);
  connect(cmdClose, &QPushButton::clicked, this, &frmDecrypt::cmdClose_Click);
}

// The base handler runs first, and the IsLoaded check keeps a window that is already unloaded from
// being unloaded again.
void frmDecrypt::closeEvent(QCloseEvent* e) {
  QWidget::closeEvent(e);
  if (platform::Forms::IsLoaded(*this)) platform::Forms::Unload(*this);
}

void frmDecrypt::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(e);
}

// Language first, then the skin; a throw inside is reported under the given name rather than
// escaping the load.
void frmDecrypt::Form_Load() {
  guarded("frmDecrypt.Form_Load", NoArgs, [&] {
    App().Languages.ChangeLanguage(*this, App().CurrentLanguage);
    if (App().SkinEnabled) modBranding::ApplySkin(*this);
  });
}

void frmDecrypt::Command1_Click() {
  // A cancelled picker returns no value and leaves the box as it was.
  auto file = platform::PickFile("Open", "Blowfish Files (*.bf)");
  if (file) Text1->setText(qs(*file));
}

void frmDecrypt::Command2_Click() {
  const std::string source = str(Text1->text());
  auto parts = platform::SplitRoot(source);
  // A path that is not absolute, or whose part after the root is shorter than four characters, is
  // ignored without a message. For example, "/.bf" has rest ".bf" and is rejected. This keeps at
  // least one character of name after the cut below.
  if (!parts || !parts->absolute() || parts->rest.size() < 4) return;
  if (!modGeneral::FileExists(source)) {
    lblStatus->setText("Status: Zip file does not exist");
    platform::DoEvents();
    return;
  }
  // Drops the last three characters whatever they are, e.g. "/home/u/set.zip.bf" becomes
  // "/home/u/set.zip".
  const std::string out = source.substr(0, source.size() - 3);
  if (modGeneral::FileExists(out) &&
      platform::MsgBox(out + " exists already. Replace it?",
                       platform::vbYesNo | platform::vbQuestion | platform::vbDefaultButton2) != platform::vbYes)
    return;
  // One file at a time: deciphering lets the window's events run.
  Command2->setEnabled(false);
  // The status is set and then pumped so that it shows before the long decipher starts.
  lblStatus->setText(qs(Message("MSG_STATUS3", "Status: Decrypting file")));
  platform::DoEvents();
  try {
    // The callback pumps events as the cipher works; a failed result carries its reason in what,
    // which goes into the status line.
    const platform::Failure f = modHEX::DecipherFile(source, out, str(Text3->text()), [] { platform::DoEvents(); });
    if (f.failed()) lblStatus->setText(qs("Status: Decryption failed: " + f.what));
    else lblStatus->setText(qs(Message("MSG_STATUS4", "Status: Finished Decrypting ") + modGeneral::Basename(source)));
  } catch (const std::exception& e) {
    // No thread or no memory for the cipher's workers: the status line says
    // so, and the window stays for another try.
    lblStatus->setText(qs(std::string("Status: Decryption failed: ") + e.what()));
  }
  // Reached after success, failure and caught exceptions alike, so the button comes back for
  // another file.
  Command2->setEnabled(true);
  platform::DoEvents();
}
