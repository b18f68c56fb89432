#pragma once

#include <span>
#include <string>
#include <vector>

#include "archive/ZipPlan.h"

namespace archive {

class WorkerPool;

// The entries to write for the given names, in order: relative names are
// taken from `rootFolder` (or the current folder), folders are walked when
// `recurse` is set, links followed (a folder met again inside itself is not
// walked twice), and the first entry of a name kept. A name not found, a
// special file or a file that does not open is left out with a line
// printed. The paths are probed side by side on `pool` when one is given.
// False when a name is refused outright (it holds ".."): the whole call fails.
bool GatherEntries(std::span<const std::string> names, const std::string& rootFolder, bool recurse, WorkerPool* pool,
                   const Printer& print, std::vector<Planned>& list);

}  // namespace archive
