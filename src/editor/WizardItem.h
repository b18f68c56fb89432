#pragma once

#include "foundation/BackupItem.h"

// The record the wizard builds a new set in, page by page, until Finish
// writes its set file.
namespace editor {

BackupItem& WizardItem();
void ResetWizardItem();

}  // namespace editor
