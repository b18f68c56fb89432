#pragma once

// Folder listings, fixture files and shell runs shared by the tests of every
// subsystem.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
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

// Copies a tree as `cp -a` would (files with their bytes, modes and times,
// folders, links as links) to `to`, which must not exist; false when
// anything could not be copied. In the process: the kill tables copy their
// starting state back before every step.
inline bool CopyTree(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return false;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return false;
    target.resize(static_cast<size_t>(n));
    return ::symlink(target.c_str(), to.c_str()) == 0 &&
           ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
  }
  if (S_ISDIR(st.st_mode)) {
    if (::mkdir(to.c_str(), 0700) != 0) return false;
    std::vector<platform::fileops::Entry> entries;
    platform::fileops::ListFolder(from, entries);
    for (const auto& e : entries)
      if (!CopyTree(from + "/" + e.name, to + "/" + e.name)) return false;
    return ::chmod(to.c_str(), st.st_mode & 07777) == 0 && ::utimensat(AT_FDCWD, to.c_str(), times, 0) == 0;
  }
  std::string data;
  if (!S_ISREG(st.st_mode) || platform::fileops::ReadWhole(from, data) != 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return false;
  bool ok = platform::fileops::WriteAll(out, data.data(), data.size()) == 0 &&
            ::fchmod(out, st.st_mode & 07777) == 0 && ::futimens(out, times) == 0;
  return ::close(out) == 0 && ok;
}

// Writes a fixture file, making its folders first.
inline void MakeFile(const std::string& path, const std::string& data) {
  const auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    std::error_code ignored;
    std::filesystem::create_directories(path.substr(0, slash), ignored);
  }
  testenv::WriteFile(path, data);
}

}  // namespace testfs
