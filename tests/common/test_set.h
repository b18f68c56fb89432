#pragma once

#include "foundation/BackupItem.h"

// The set a case hands to the work it tests (a run, a rotation, a mail), as
// the shell hands the loaded set's copy. Emptied before every case.
SetState& TestSet();
