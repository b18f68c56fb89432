/*
 * Builds the zip extractor window. The picker fills the archive box and suggests a target folder,
 * which is the archive path without its ".zip". Extract checks that both paths are absolute and
 * that the archive exists. It then makes the folder and runs one clsUnzip over it, keeping the
 * archive's folder names. The status line ends with success, or with the library's status code and
 * the first message the unzip raised. Escape, the title bar and Close all end in closing the
 * window, which unloads the form if it is still loaded.
 */
#include "restore/frmExtract.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include "foundation/ErrorIn.h"
#include "foundation/Paths.h"
#include "foundation/modBranding.h"
#include "platform/DoEvents.h"
#include "platform/MsgBox.h"
#include "platform/PathParts.h"
#include "restore/WindowText.h"
#include "restore/clsUnzip.h"

using restore::qs;
using restore::str;
using runview::Message;

namespace {

// True only when the path parses, is absolute and has something after its root, so a bare root
// such as "/" is rejected.
bool absolutePath(const std::string& p) {
  auto parts = platform::SplitRoot(p);
  return parts && parts->absolute() && !parts->rest.empty();
}

}  // namespace

// Same layout as the decryptor: the archive row, the target folder row, Extract at row 2, and the
// status line beside Close on row 3.
frmExtract::frmExtract(QWidget* parent) : QWidget(parent) {
  setObjectName("frmExtract");
  setWindowTitle("File Extractor");
  Label1 = addControl("Label", "Label1", new QLabel("Zip File:", this));
  Text1 = addControl("TextBox", "Text1", new QLineEdit(this));
  Command1 = addControl("CommandButton", "Command1", new QPushButton("...", this));
  Label2 = addControl("Label", "Label2", new QLabel("Save To:", this));
  Text2 = addControl("TextBox", "Text2", new QLineEdit(this));
  Command2 = addControl("CommandButton", "Command2", new QPushButton("Extract", this));
  cmdClose = addControl("CommandButton", "cmdClose", new QPushButton("Close", this));
  lblStatus = addControl("SkinLabel", "lblStatus", new QLabel("Status:", this));

  auto* layout = new QGridLayout(this);
  layout->addWidget(Label1, 0, 0);
  layout->addWidget(Text1, 0, 1);
  layout->addWidget(Command1, 0, 2);
  layout->addWidget(Label2, 1, 0);
  layout->addWidget(Text2, 1, 1);
  layout->addWidget(Command2, 2, 2);
  layout->addWidget(cmdClose, 3, 2);
  layout->addWidget(lblStatus, 3, 0, 1, 2);
  resize(480, 140);

  connect(Command1, &QPushButton::clicked, this, &frmExtract::Command1_Click);
  connect(Command2, &QPushButton::clicked, this, &frmExtract::Command2_Click);
  connect(cmdClose, &QPushButton::clicked, this, &frmExtract::cmdClose_Click);
}

// The IsLoaded check keeps an already unloaded window from being unloaded a second time.
void frmExtract::closeEvent(QCloseEvent* e) {
  QWidget::closeEvent(e);
  if (platform::Forms::IsLoaded(*this)) platform::Forms::Unload(*this);
}

void frmExtract::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(e);
}

void frmExtract::Form_Load() {
  guarded("frmExtract.Form_Load", NoArgs, [&] {
    App().Languages.ChangeLanguage(*this, App().CurrentLanguage);
    if (App().SkinEnabled) modBranding::ApplySkin(*this);
  });
}

void frmExtract::Command1_Click() {
  // A cancelled picker leaves both boxes unchanged.
  auto file = platform::PickFile("Open", "Zip Files (*.zip)");
  if (!file) return;
  Text1->setText(qs(*file));
  QString target = Text1->text();
  // Only the name's own ending goes: a ".zip" inside a folder name stays.
  target.remove(QRegularExpression("\\.zip$", QRegularExpression::CaseInsensitiveOption));
  // For example, "/home/u/Set.ZIP" suggests "/home/u/Set"; a name without the ending is suggested
  // unchanged.
  Text2->setText(target);
}

void frmExtract::Command2_Click() {
  const std::string zip = str(Text1->text());
  const std::string folder = str(Text2->text());
  // Either path not absolute: nothing happens and no status is shown.
  if (!absolutePath(zip) || !absolutePath(folder)) return;
  if (!modGeneral::FileExists(zip)) {
    lblStatus->setText("Status: Zip file does not exists");
    platform::DoEvents();
    return;
  }
  modGeneral::MakePath(folder + "/");
  clsUnzip unzip;
  std::string first;
  // Keeps only the first message of the run, for the failure line; the capture by reference is
  // valid because unzip lives only in this call.
  unzip.UnzipMessage = [&first](std::int32_t, const std::string& m) {
    if (first.empty()) first = m;
  };
  unzip.ZipFile(zip);
  unzip.UnzipFolder(folder);
  unzip.UseFolderNames(true);
  lblStatus->setText(qs(Message("MSG_STATUS1", "Status: Unzipping Files...")));
  platform::DoEvents();
  // Runs to the end before returning, so LastStatus below is the status of this whole run.
  unzip.Unzip();
  // 0 is success. Otherwise the line reads, for example, "Status: Not all files were extracted
  // (code 11): " followed by the first message, or by nothing if none came.
  if (unzip.LastStatus() == 0)
    lblStatus->setText(qs(Message("MSG_STATUS2", "Status: Finished Extracting ") + modGeneral::Basename(zip)));
  else
    lblStatus->setText(
        qs("Status: Not all files were extracted (code " + std::to_string(unzip.LastStatus()) + "): " + first));
}
