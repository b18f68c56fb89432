/*
 * Extractor window built on FileToolWindow. Command1 picks a zip into Text1 and proposes Text2 as
 * the same path without ".zip". Command2 unpacks the zip into that folder, keeping the folder
 * names inside the archive, and reports the result on lblStatus.
 */
#include "restoreview/frmExtract.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include "foundation/Paths.h"
#include "foundation/modLanguages.h"
#include "platform/DoEvents.h"
#include "platform/MsgBox.h"
#include "platform/PathParts.h"
#include "restoreview/WindowText.h"
#include "restore/clsUnzip.h"

using restore::qs;
using restore::ss;
using runview::Message;

namespace {

// A bare root such as "/" is refused, because some text must follow it.
bool absolutePath(const std::string& p) {
  auto parts = platform::SplitRoot(p);
  return parts && parts->absolute() && !parts->rest.empty();
}

const restore::FileToolDesign kDesign {"frmExtract", "File Extractor", "Zip File:", "Label2",
                                       "Save To:",   "Text2",          false,       "Extract"};

}  // namespace

frmExtract::frmExtract(QWidget* parent) : FileToolWindow(kDesign, parent), Label2(m_rowLabel), Text2(m_rowBox) {}

void frmExtract::Command1_Click() {
  if (Busy()) return;
  auto file = platform::PickFile("Open", "Zip Files (*.zip)");
  if (!file) return;
  Text1->setText(qs(*file));
  QString target = Text1->text();
  // Only the name's own ending goes: a ".zip" inside a folder name stays.
  target.remove(QRegularExpression("\\.zip$", QRegularExpression::CaseInsensitiveOption));
  Text2->setText(target);
}

void frmExtract::Command2_Click() {
  if (Busy()) return;
  const std::string zip = ss(Text1->text());
  const std::string folder = ss(Text2->text());
  // If either path is not absolute, nothing happens and no message is shown.
  if (!absolutePath(zip) || !absolutePath(folder)) return;
  if (!modGeneral::FileExists(zip)) {
    lblStatus->setText("Status: Zip file does not exists");
    platform::DoEvents();
    return;
  }
  // One extraction at a time: unpacking lets the window's events run.
  const Work work(*this);
  // The target folder is made, with a slash appended, before the unzip is pointed at it.
  modGeneral::MakePath(folder + "/");
  clsUnzip unzip;
  std::string first;
  // Only the first message is kept, for the failure text; the code passed with each message is
  // ignored.
  unzip.UnzipMessage = [&first](std::int32_t, const std::string& m) {
    if (first.empty()) first = m;
  };
  unzip.ZipFile(zip);
  unzip.UnzipFolder(folder);
  unzip.UseFolderNames(true);
  lblStatus->setText(qs(Message("MSG_STATUS1", "Status: Unzipping Files...")));
  platform::DoEvents();
  unzip.Unzip();
  // Zero means success; otherwise the nonzero code and the first message fill the failure text.
  if (unzip.LastStatus() == 0)
    lblStatus->setText(qs(Message("MSG_STATUS2", "Status: Finished Extracting ") + modGeneral::Basename(zip)));
  else
    lblStatus->setText(qs(modLanguages::Message(
        "MSG_NOT_ALL_EXTRACTED", {{"<code>", std::to_string(unzip.LastStatus())}, {"<reason>", first}})));
}
