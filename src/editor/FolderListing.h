#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <system_error>
#include <vector>

// What the folder tree window reads of a folder, apart from any window.
namespace editor {

struct FolderEntry {
  std::string name;
  std::string path;
  bool folder = false;
  // The folder's identity (of the link's target for a link), so that a
  // link back to an ancestor can be recognised.
  dev_t dev = 0;
  ino_t ino = 0;
};

// Reads one folder; on failure returns what it has and sets ec.
using FolderLister = std::function<std::vector<FolderEntry>(const std::string& folder, std::error_code& ec)>;

// The folders of `folder` and then its files, each by name. Names
// beginning with "." are left out, and so are FIFOs, sockets, devices and
// links that lead nowhere, as in the main window's file view; a link
// counts as what it leads to.
std::vector<FolderEntry> ListFolder(const std::string& folder, std::error_code& ec);

}  // namespace editor
