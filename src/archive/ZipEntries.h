#pragma once

#include <zip.h>

#include "archive/Packer.h"
#include "archive/PackProgress.h"
#include "archive/ZipPlan.h"

namespace archive {

// Adds one entry to the archive, or replaces the one of its name; when
// `update` is set an entry at least as new as the file is kept as it is.
// A file with data at a nonzero level is deflated by `packer`; folders,
// stored and empty files are read by libzip itself when it closes the
// archive. Returns false (with the libzip error) on failure.
bool AddEntry(zip_t* za, const Planned& p, bool update, int level, const Printer& print, Failure& failure,
              Thrown& thrown, Packer& packer, PackTally& tally);

}  // namespace archive
