#pragma once

#include <set>
#include <string>
#include <vector>

#include "foundation/VersionLines.h"

namespace storage {

class Journal;

// What a delivery may write below its working folder, relative to it ("/"
// between parts): each file's stored name, each folder it makes, and every
// folder those lie in. The delivery keeps them beside its record before the
// working folder is made (Journal::KeepNames); the folder then goes only
// with these and the program's own temporaries, and anything else in it (a
// file a user put there) keeps it.
struct WorkingNames {
  std::set<std::string> files;
  std::set<std::string> folders;

  // A line of the run's list (a source path; a folder's ends in "/") as a
  // delivery stored as `how` tells (its compression and cipher) writes it.
  void AddSource(const modGeneral::VersionLine& how, const std::string& source);
  void AddFile(const std::string& rel);
  void AddFolder(const std::string& rel);
  bool empty() const { return files.empty() && folders.empty(); }

  // The text kept beside the record (a list whose rows are the names,
  // each with "/" before it and a folder's with "/" after it).
  std::string Text() const;
  // The names a record's delivery kept. None kept (a record without them)
  // reads as no names: only temporaries go then. False, with why, when
  // they cannot be read.
  static bool Read(const Journal& journal, WorkingNames& out, std::string& why);
};

// "a, b, c and 4 more".
std::string NamedFew(const std::vector<std::string>& names);

}  // namespace storage
