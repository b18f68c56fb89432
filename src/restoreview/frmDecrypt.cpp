/*
 * Decryptor window built on FileToolWindow. Command1 picks a .bf file into Text1. Command2
 * deciphers it with the password in Text3 into the same path minus its last three characters, and
 * reports the result on lblStatus.
 */
#include "restoreview/frmDecrypt.h"

#include <exception>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "cipher/modHEX.h"
#include "foundation/Paths.h"
#include "foundation/modLanguages.h"
#include "platform/DoEvents.h"
#include "platform/MsgBox.h"
#include "platform/PathParts.h"
#include "restoreview/WindowText.h"

using restore::qs;
using restore::ss;
using runview::Message;

namespace {

const restore::FileToolDesign kDesign {
    "frmDecrypt", "File Decryptor", "Encrypted File:", "Label3", "Password:", "Text3", true, "Decrypt"};

}  // namespace

frmDecrypt::frmDecrypt(QWidget* parent) : FileToolWindow(kDesign, parent), Label3(m_rowLabel), Text3(m_rowBox) {}

void frmDecrypt::Command1_Click() {
  if (Busy()) return;
  auto file = platform::PickFile("Open", "Blowfish Files (*.bf)");
  if (file) Text1->setText(qs(*file));
}

void frmDecrypt::Command2_Click() {
  if (Busy()) return;
  const std::string source = ss(Text1->text());
  auto parts = platform::SplitRoot(source);
  // Only an absolute path with at least four characters after the root is taken; anything else
  // returns silently.
  if (!parts || !parts->absolute() || parts->rest.size() < 4) return;
  if (!modGeneral::FileExists(source)) {
    lblStatus->setText("Status: Zip file does not exist");
    platform::DoEvents();
    return;
  }
  // For example "/home/me/a.txt.bf" gives "/home/me/a.txt"; the length check above leaves at least
  // one character after the root.
  const std::string out = source.substr(0, source.size() - 3);
  // No is the default button, so Enter keeps an existing file; any answer but Yes stops.
  if (modGeneral::FileExists(out) &&
      platform::MsgBox(modLanguages::Message("MSG_REPLACE_DECIPHERED", {{"<file>", out}}),
                       platform::vbYesNo | platform::vbQuestion | platform::vbDefaultButton2) != platform::vbYes)
    return;
  // One file at a time: deciphering lets the window's events run.
  {
    const Work work(*this);
    lblStatus->setText(qs(Message("MSG_STATUS3", "Status: Decrypting file")));
    platform::DoEvents();
    try {
      // The callback pumps events between cipher steps, and a returned Failure carries the reason
      // that is shown.
      const platform::Failure f = modHEX::DecipherFile(source, out, ss(Text3->text()), [] { platform::DoEvents(); });
      if (f.failed()) lblStatus->setText(qs(modLanguages::Message("MSG_DECRYPTION_FAILED", {{"<reason>", f.what}})));
      else
        lblStatus->setText(qs(Message("MSG_STATUS4", "Status: Finished Decrypting ") + modGeneral::Basename(source)));
    } catch (const std::exception& e) {
      // No thread or no memory for the cipher's workers: the status line says
      // so, and the window stays for another try.
      lblStatus->setText(qs(modLanguages::Message("MSG_DECRYPTION_FAILED", {{"<reason>", e.what()}})));
    }
  }
  // Runs once the block, and the Work it held, has ended.
  platform::DoEvents();
}
