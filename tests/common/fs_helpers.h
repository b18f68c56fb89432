#pragma once

// Folder listings, fixture files and shell runs shared by the tests of every
// subsystem.
#include <algorithm>
#include <string>
#include <vector>

#include "common/testenv.h"
#include "platform/FileOps.h"

namespace testfs {

// Runs a shell command in a UTF-8 locale (so that names come back as
// bytes), its errors collected with its output.
inline int Sh(const std::string& command, std::string* out = nullptr) {
  std::string ignored;
  return testenv::Run("LC_ALL=C.UTF-8 " + command + " 2>&1", out ? out : &ignored);
}

// The names in one folder, sorted; empty when it cannot be read.
inline std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<platform::fileops::Entry> entries;
  platform::fileops::ListFolder(folder, entries);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

namespace detail {
inline void CollectFiles(const std::string& root, const std::string& rel, std::vector<std::string>& out) {
  std::vector<platform::fileops::Entry> entries;
  platform::fileops::ListFolder(rel.empty() ? root : root + "/" + rel, entries);
  for (const auto& e : entries) {
    const std::string r = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.isFolder && !e.isLink) CollectFiles(root, r, out);
    else out.push_back(r);
  }
}
}  // namespace detail

// Every entry below a folder that is not itself a folder (files and links),
// relative to it with "/" separators, sorted. Links to folders are not
// followed.
inline std::vector<std::string> FilesBelow(const std::string& root) {
  std::vector<std::string> out;
  detail::CollectFiles(root, "", out);
  std::sort(out.begin(), out.end());
  return out;
}

// Writes a fixture file, making its folders first.
inline void MakeFile(const std::string& path, const std::string& data) {
  const auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) Sh("mkdir -p " + testenv::Quote(path.substr(0, slash)));
  testenv::WriteFile(path, data);
}

}  // namespace testfs
