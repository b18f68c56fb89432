#pragma once

#include "foundation/BackupItem.h"

// The set the main window has loaded: the shell's own state. The catalogue
// fills it when a set is loaded, the window and its commands read it. Work
// below the shell never sees it: a run, a restore, a rotation and a test
// mail are each handed a copy when they start and write their outcome to
// the set's file by name.
SetState& Sets();
void ResetSetState();
