/*
 * Opens the shipped HTML help from an invisible window. Each load resets the outcome, checks that
 * the file exists and hands it to the shell, then keeps either success or a translated failure
 * message for Opened and Failure.
 */
#include "shell/Form8.h"

#include "foundation/Paths.h"
#include "foundation/modLanguages.h"
#include "platform/ProgramFolder.h"
#include "platform/versioninfo.h"
#include "windows/SettingsQuestion.h"

Form8::Form8(QWidget* parent) : FormWindow(parent) {
  setObjectName("Form8");
  setWindowTitle("Form8");
}

std::string Form8::HelpFile() { return platform::ShippedFolder() + "/help/index.html"; }

void Form8::Form_Load() {
  resize(0, 0);
  setVisible(false);
  m_opened = false;
  m_failure.clear();
  if (!modGeneral::FileExists(HelpFile())) {
    m_failure = modLanguages::Message("MSG_HELP_MISSING", {{"<file>", HelpFile()}});
    return;
  }
  // The help is HTML: it opens in the user's web browser.
  if (const std::int32_t r = modGeneral::ExecShell(HelpFile(), ""); r <= 32) {
    // ExecShell results of 32 or below count as failure; the shell's error text and the file path
    // fill the message's placeholders.
    m_failure =
        modLanguages::Message("MSG_HELP_NOT_OPENED", {{"<reason>", modGeneral::ShellErrorText(r)}, {"<file>", HelpFile()}});
    return;
  }
  m_opened = true;
  // Only a successful open stores showHelp as "0".
  windows::SaveRegistrySettingAsking(QUILLON_PRODUCT_NAME, "Settings", "showHelp", "0");
}
