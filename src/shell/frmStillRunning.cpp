/*
 * Builds the reminder dialog shown after the main window closes: two labels, two check boxes and
 * an OK button. Form_Load runs first and may end everything unseen: with the "always exit" setting
 * at "1" it hides the dialog and calls UnloadMain. Otherwise it translates the title, switches to
 * the minimised wording when InTray reports no tray, and applies the skin. cmdOK_Click saves the
 * ticked boxes, unloads the dialog, and then unloads the main window only when "always exit" was
 * ticked.
 */
#include "shell/frmStillRunning.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"
#include "foundation/modRegistry.h"
#include "platform/versioninfo.h"
#include "windows/SettingsQuestion.h"

namespace {
const char* const kInTray = QUILLON_PRODUCT_NAME
    " will continue to run in the system tray, so that scheduled backup sets will be executed in time.";

// v starts at "0", so a read that guarded does not complete leaves the same default as a missing
// setting.
std::string setting(const char* key) {
  std::string v = "0";
  guarded("frmStillRunning.Form_Load", NoArgs,
          [&] { v = modRegistry::GetRegistrySetting(QUILLON_PRODUCT_NAME, "Settings", key, "0"); });
  return v;
}
}  // namespace

frmStillRunning::frmStillRunning(QWidget* parent) : FormWindow(parent) {
  setObjectName("frmStillRunning");
  setWindowTitle(QUILLON_PRODUCT_NAME);
  auto* layout = new QVBoxLayout(this);
  Label1 = addControl("SkinLabel", "Label1", new QLabel("Still Running", this));
  QFont bold = Label1->font();
  bold.setBold(true);
  Label1->setFont(bold);
  Label2 = addControl("SkinLabel", "Label2", new QLabel(kInTray, this));
  Label2->setWordWrap(true);
  chkNoShow = addControl("CheckBox", "chkNoShow", new QCheckBox("Don't show this reminder again", this));
  chkAlwaysExit =
      addControl("CheckBox", "chkAlwaysExit",
                 new QCheckBox("Always exit completely when I close the program, don't run scheduled events.", this));
  cmdOK = addControl("CommandButton", "cmdOK", new QPushButton("Ok", this));
  EnterPresses(cmdOK);
  cmdOK->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
  for (QWidget* w : std::initializer_list<QWidget*> {Label1, Label2, chkNoShow, chkAlwaysExit, cmdOK})
    layout->addWidget(w);
  connect(cmdOK, &QPushButton::clicked, this, &frmStillRunning::cmdOK_Click);
  UnloadOnClose();
}

void frmStillRunning::Form_Load() {
  // Restores the tray wording on each load, so the no-tray text below is decided afresh rather
  // than kept from an earlier load.
  Label2->setText(kInTray);
  LoadLanguage();
  // Only the exact value "1" counts; "0", a missing setting or a failed read all show the
  // reminder.
  if (setting("chkAlwaysExit") == "1") {
    setVisible(false);
    // UnloadMain is set by the owner and may be empty; then the dialog just stays hidden.
    if (UnloadMain) UnloadMain();
    return;
  }
  setWindowTitle(
      QString::fromStdString(std::string(QUILLON_PRODUCT_NAME) + App().Languages.getMessages("MSG_RUNNING1")));
  // Where the desktop has no tray, the closed window is only minimised.
  if (InTray && !InTray())
    Label2->setText(QUILLON_PRODUCT_NAME " will continue to run, minimised, so that scheduled backup sets will be "
                                         "executed in time.");
  LoadSkin();
}

void frmStillRunning::cmdOK_Click() {
  bool endAll = false;
  // endAll becomes true only after the always-exit setting was handed to
  // SaveRegistrySettingAsking, so the main window is never ended when that step is not reached.
  guarded("frmStillRunning.cmdOK_Click", NoArgs, [&] {
    if (chkNoShow->isChecked()) windows::SaveRegistrySettingAsking(QUILLON_PRODUCT_NAME, "Settings", "chkNoShow", "1");
    if (chkAlwaysExit->isChecked()) {
      windows::SaveRegistrySettingAsking(QUILLON_PRODUCT_NAME, "Settings", "chkAlwaysExit", "1");
      endAll = true;
    }
  });
  // The dialog is unloaded before UnloadMain runs; without "always exit" ticked the program keeps
  // running.
  platform::Forms::Unload(*this);
  if (endAll && UnloadMain) UnloadMain();
}
