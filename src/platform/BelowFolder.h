#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/FileOps.h"

// Paths below a folder the program writes in (a destination), walked part
// by part from that folder down, no link followed: a link that took the
// place of a folder below it leads nowhere, so nothing outside the folder
// is looked at, read or written through it. The folder itself is taken as
// its path names it (the user chose it, a link perhaps).
namespace platform::fileops {

// Opens the folder `rel` (relative, "/"-separated; "" the root itself)
// below `root`. 0 with `out` set (its Path() the whole path), or the
// errno: ELOOP where a part is a link, ENOTDIR where it is no folder.
int OpenFolderBelow(const std::string& root, const std::string& rel, FolderRef& out);

// lstat of `rel` below `root`, the folders above it entered as
// OpenFolderBelow enters them: a link in the last place is told as a link.
int StatBelow(const std::string& root, const std::string& rel, struct stat& st);

}  // namespace platform::fileops
