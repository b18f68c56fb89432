#include "shell/Form8.h"

#include "foundation/Paths.h"
#include "foundation/modRegistry.h"
#include "platform/ProgramFolder.h"
#include "platform/versioninfo.h"

Form8::Form8(QWidget* parent) : QWidget(parent) {
  setObjectName("Form8");
  setWindowTitle("Form8");
}

std::string Form8::HelpFile() { return platform::ProgramFolder() + "/Help.chm"; }

void Form8::Form_Load() {
  resize(0, 0);
  setVisible(false);
  m_opened = false;
  if (!modGeneral::FileExists(HelpFile())) return;
  modGeneral::ExecShell(HelpFile(), "");
  m_opened = true;
  modRegistry::SaveRegistrySetting(QUILLON_PRODUCT_NAME, "Settings", "showHelp", "0");
}
