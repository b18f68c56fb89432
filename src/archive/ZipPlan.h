#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>

#include "archive/ZipLib.h"

// What ZpArchive is to write, and the first failure met while writing it;
// shared by the writer and the packer that deflates for it.
namespace archive {

// The first failure met while libzip reads the files; it names the file,
// which libzip's own error does not.
struct Failure {
  std::int32_t result = zpresult::Ok;
  std::string text;
  // A file that could not be opened when it was to be read (it vanished,
  // or is no regular file any more), and why: the archive is made again
  // without it rather than given up.
  std::string unopened;
  std::string why;

  void Set(std::int32_t r, std::string t) {
    if (result != zpresult::Ok) return;
    result = r;
    text = std::move(t);
  }
  void SetUnopened(std::string path, std::string reason, std::string t) {
    if (result != zpresult::Ok) return;
    Set(zpresult::OpenError, std::move(t));
    unopened = std::move(path);
    why = std::move(reason);
  }
};

struct Planned {
  std::string entry;  // "a/b.txt", or "a/" for a folder
  std::string path;   // the file or folder on disk
  struct stat st {};
  bool folder = false;
};

}  // namespace archive
