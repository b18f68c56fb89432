/*
 * Walks a relative path down from a root folder one part at a time, each openat relative to the
 * previous folder's descriptor; StatBelow stats the last part from the folder that holds it.
 */
#include "platform/BelowFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace platform::fileops {

int OpenFolderBelow(const std::string& root, const std::string& rel, FolderRef& out) {
  out.reset();
  if (int e = OpenFolderAt(root, true, out)) return e;
  std::string path = root;
  for (size_t start = 0; start < rel.size();) {
    const size_t slash = rel.find('/', start);
    const std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    start = slash == std::string::npos ? rel.size() : slash + 1;
    // Empty and "." parts are skipped, so a//b/./c walks a, b, c; ".." is refused outright.
    if (part.empty() || part == ".") continue;
    if (part == "..") return EINVAL;
    path = out->PathOf(part);
    if (int e = InjectedFault("stat", path)) return e;
    // With O_NOFOLLOW a link fails here with ENOTDIR, which the check below turns into ELOOP.
    const int fd = ::openat(out->Fd(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      int e = errno;
      struct stat st {};
      // A link is named as one, whatever it leads to.
      if (e == ENOTDIR && ::fstatat(out->Fd(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        e = ELOOP;
      return e;
    }
    out = std::make_shared<const OpenFolder>(fd, path);
  }
  return 0;
}

int StatBelow(const std::string& root, const std::string& rel, struct stat& st) {
  const size_t slash = rel.rfind('/');
  FolderRef folder;
  if (int e = OpenFolderBelow(root, slash == std::string::npos ? std::string() : rel.substr(0, slash), folder))
    return e;
  // For a/b/c the folder a/b is entered and c is stated in it; a name without a slash is stated in
  // the root.
  return StatAt(*folder, slash == std::string::npos ? rel : rel.substr(slash + 1), st, false);
}

}  // namespace platform::fileops
