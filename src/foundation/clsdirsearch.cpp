/*
 * Walks a folder tree depth first and collects the files whose names match any of a set of masks,
 * along with the empty folders it meets and the entries it could not read. findfiles resets the
 * per-search state and splits the masks, then walkfolder reads each folder through readFolder,
 * which sorts entries with classify and linkTarget. While reading, pumpIfDue hands control to the
 * event loop at most once per kPumpInterval, so a Cancel() or pause(true) made by a window handler
 * during that pump is seen at the next check. skipfolders must run before findfiles for its
 * folders to be passed over.
 */
#include "foundation/clsdirsearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <thread>

#include "foundation/ErrorIn.h"
#include "foundation/StatusLog.h"
#include "platform/DoEvents.h"
#include "platform/FileOps.h"

namespace {

constexpr auto kPumpInterval = std::chrono::milliseconds(10);

enum class EntryKind { Skip, File, Folder };

// What a link leads to: only a regular file counts. A link to a folder is not
// followed, and a dangling or looping link has nothing to offer.
// `err` is set when the entry exists but cannot be examined (as opposed to a
// dangling or looping link, which is no file at all).
// `path` is the link's own path, where a test injects a "stat" fault.
EntryKind linkTarget(int dirFd, const char* name, const std::string& path, int& err) {
  struct stat st {};
  int failure = platform::fileops::InjectedFault("stat", path);
  // Flags 0 makes fstatat follow the link, so st describes the target, not the link itself.
  if (failure == 0 && ::fstatat(dirFd, name, &st, 0) != 0) failure = errno;
  if (failure != 0) {
    // ENOENT, ELOOP and ENOTDIR mean the link leads nowhere usable and are skipped quietly; any
    // other error, such as EACCES, is handed back for noteUnreadable.
    if (failure != ENOENT && failure != ELOOP && failure != ENOTDIR) err = failure;
    return EntryKind::Skip;
  }
  return S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Skip;
}

// The listing's own type where the file system gives one; a stat only for
// links and unknown types, which keeps a large tree cheap to walk.
EntryKind classify(int dirFd, const dirent* e, const std::string& folder, int& err) {
  switch (e->d_type) {
    case DT_REG: return EntryKind::File;
    case DT_DIR: return EntryKind::Folder;
    case DT_LNK: return linkTarget(dirFd, e->d_name, folder + e->d_name, err);
    case DT_UNKNOWN: {
      struct stat st {};
      // AT_SYMLINK_NOFOLLOW lets a link show up as a link, so it takes the same linkTarget test as
      // a DT_LNK entry instead of being entered as a folder.
      if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) err = errno;
        return EntryKind::Skip;
      }
      if (S_ISREG(st.st_mode)) return EntryKind::File;
      if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
      if (S_ISLNK(st.st_mode)) return linkTarget(dirFd, e->d_name, folder + e->d_name, err);
      return EntryKind::Skip;
    }
    default: return EntryKind::Skip;  // FIFO, socket, device
  }
}

}  // namespace

// m_keys holds string_views into the stored strings; a deque never moves its elements on
// push_back, so the views stay valid. The key is inserted after push_back so that it points at the
// stored copy, not at the moved-from argument.
bool FoundPaths::Add(std::string path) {
  if (m_keys.count(path)) return false;
  m_items.push_back(std::move(path));
  m_keys.insert(m_items.back());
  return true;
}

void FoundPaths::Clear() {
  m_keys.clear();
  m_items.clear();
}

void clsdirsearch::findfiles(const std::string& path, const std::string& search) {
  guarded(
      "clsdirsearch.findfiles(path,search)",
      [&] {
        return Args {path, search};
      },
      [&] {
        // Only per-search results are reset; m_skip and m_skipped stay until the next skipfolders.
        m_files.Clear();
        m_emptyFolders.Clear();
        m_unreadable.clear();
        m_masks.clear();
        m_cancel = false;
        m_pause = false;
        // Splits at each "|": "*.txt|*.doc" gives two masks, "*.txt|" gives "*.txt" and an empty
        // one, and "" gives one empty mask.
        std::string_view rest = search;
        for (;;) {
          const auto bar = rest.find('|');
          m_masks.emplace_back(rest.substr(0, bar));
          if (bar == std::string_view::npos) break;
          rest.remove_prefix(bar + 1);
        }
        m_lastPump = timeNow();
        walkfolder(path, true);
      });
}

void clsdirsearch::noteUnreadable(const std::string& path, int err) {
  modGeneral::LogEvent("Search could not read " + path + " (" + std::strerror(err) + ")");
  // The trailing slash is dropped for display unless the path is the root: "/data/" is stored as
  // "/data", while "/" stays "/".
  const bool slash = path.size() > 1 && path.back() == '/';
  m_unreadable.push_back({slash ? path.substr(0, path.size() - 1) : path, std::strerror(err)});
}

void clsdirsearch::skipfolders(const std::vector<std::string>& folders) {
  m_skip.clear();
  m_skipped.clear();
  for (const std::string& f : folders) {
    struct stat st {};
    // stat follows links and folders are keyed by device and inode, so another path that leads
    // through a link to the same folder is also passed over; missing paths and paths that are not
    // folders add nothing.
    if (::stat(f.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) m_skip.insert({st.st_dev, st.st_ino});
  }
}

bool clsdirsearch::isSkipped(const std::string& folder) {
  if (m_skip.empty()) return false;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !m_skip.count({st.st_dev, st.st_ino})) return false;
  std::string shown = folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
  if (std::find(m_skipped.begin(), m_skipped.end(), shown) == m_skipped.end()) m_skipped.push_back(shown);
  return true;
}

std::chrono::steady_clock::time_point clsdirsearch::timeNow() const {
  return clock ? clock() : std::chrono::steady_clock::now();
}

bool clsdirsearch::stopped() const { return m_cancel || runCancelled(); }

bool clsdirsearch::runCancelled() const { return m_control && m_control->Cancelled(); }

void clsdirsearch::pumpIfDue(const std::string& folder, std::string_view name) {
  if (timeNow() - m_lastPump < kPumpInterval) return;
  if (progress) {
    std::string text = "[Indexing Files]\r\n";
    text += folder;
    text += name;
    progress(text);
  }
  // Window handlers run inside DoEvents and may set m_pause or m_cancel, which callers check after
  // this returns.
  platform::DoEvents();
  m_lastPump = timeNow();
}

void clsdirsearch::waitWhilePaused() {
  // The program-wide stop also ends a pause: nobody may be left to lift it.
  while (m_pause && !stopped()) {
    platform::DoEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  m_lastPump = timeNow();
}

bool clsdirsearch::readFolder(const std::string& folder, std::vector<std::string>& files,
                              std::vector<std::string>& subfolders, bool& whole) {
  whole = false;
  DIR* dir = nullptr;
  int err = platform::fileops::InjectedFault("list", folder);
  if (err == 0) {
    dir = ::opendir(folder.c_str());
    if (!dir) err = errno;
  }
  if (!dir) {
    noteUnreadable(folder, err);
    // A folder that cannot be opened does not stop the walk: the result is true with whole false,
    // so the folder is neither read nor listed as empty.
    return true;
  }
  const int dirFd = ::dirfd(dir);
  whole = true;
  for (;;) {
    // readdir returns null both at the end and on an error; only a cleared errno tells the two
    // apart.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      // Entries read before a failing read are kept, as a partial listing.
      if (errno != 0) {
        noteUnreadable(folder, errno);
        whole = false;
      }
      break;
    }
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    int entryErr = 0;
    const EntryKind kind = classify(dirFd, e, folder, entryErr);
    if (entryErr != 0) {
      // One entry that cannot be examined makes the listing partial, so its folder can never count
      // as empty.
      noteUnreadable(folder + name, entryErr);
      whole = false;
    }
    switch (kind) {
      case EntryKind::File: files.emplace_back(name); break;
      case EntryKind::Folder: subfolders.emplace_back(name); break;
      case EntryKind::Skip: break;
    }
    // The run's cancel is checked before pumping; m_cancel is checked afterwards, because a
    // handler run by the pump or the pause may set it.
    if (runCancelled()) {
      ::closedir(dir);
      return false;
    }
    pumpIfDue(folder, name);
    if (m_pause) waitWhilePaused();
    if (m_cancel) {
      ::closedir(dir);
      return false;
    }
  }
  ::closedir(dir);
  return true;
}

void clsdirsearch::walkfolder(std::string folder, bool top) {
  if (runCancelled()) return;
  if (folder.empty() || folder.back() != '/') folder += '/';
  if (isSkipped(folder)) return;
  if (searching) searching(folder);

  std::vector<std::string> files;
  std::vector<std::string> subfolders;
  bool whole = false;
  if (!readFolder(folder, files, subfolders, whole)) return;
  if (!top && whole && files.empty() && subfolders.empty()) m_emptyFolders.Add(folder);

  // Masks form the outer loop, which gives the mask-by-mask order; Add drops a file an earlier
  // mask already took. With masks "*.txt|a*" and files a.txt, b.txt and abc, the order is a.txt,
  // b.txt, abc.
  for (const maskmatch::Mask& mask : m_masks) {
    for (const std::string& name : files) {
      if (!mask.Matches(name)) continue;
      if (m_files.Add(folder + name)) {
        pumpIfDue(folder, name);
        if (found) found(name, folder);
      }
      if (m_pause) waitWhilePaused();
      if (m_cancel) return;
    }
    if (runCancelled()) return;
  }

  if (!m_searchinsubfolders) return;
  for (const std::string& sub : subfolders) {
    if (m_pause) waitWhilePaused();
    if (stopped()) return;
    walkfolder(folder + sub, false);
    pumpIfDue(folder, sub);
  }
}
