/*
 * Keeps one function-local static BackupItem; reset assigns a default one.
 */
#include "editor/WizardItem.h"

namespace editor {

BackupItem& WizardItem() {
  static BackupItem item;
  return item;
}

void ResetWizardItem() { WizardItem() = BackupItem {}; }

}  // namespace editor
