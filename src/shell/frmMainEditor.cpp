// The main window's editor commands: New opens the wizard, Settings the
// properties window of the loaded set.
#include "shell/frmMain.h"

#include "editor/WizardItem.h"
#include "editor/frmSettings.h"
#include "editor/frmWizard.h"
#include "foundation/BackupItem.h"
#include "platform/MsgBox.h"
#include "shell/LoadedSet.h"

void frmMain::mnuFileNewItem_Click() {
  frmWizard wizard(*this, this);
  platform::Forms::Load(wizard);
  platform::ShowModal(wizard);
  platform::Forms::Unload(wizard);
  if (newItem) {
    newItem = false;
    m_core.Catalogue().ReloadSelecting(editor::WizardItem().ItemName);
  }
}

void frmMain::mnuProjectSettings_Click() {
  // There is nothing to edit until a set is loaded.
  if (!m_core.Catalogue().Selected() || Sets().ProjectData.empty()) return;
  Modified = false;
  if (!m_settings) {
    m_settings = new frmSettings(*this, this);
    // Each opening after a close starts from a fresh window.
    m_settings->setAttribute(Qt::WA_DeleteOnClose);
  }
  platform::Forms::Load(*m_settings);
  m_settings->show();
  m_settings->raise();
  m_settings->activateWindow();
}

const SetState& frmMain::LoadedSet() const { return Sets(); }
