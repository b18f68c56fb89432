#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/MaskMatch.h"
#include "platform/RunControl.h"

// The full paths one search collected, in the order found, each held once.
// Paths are keys by their exact bytes: "Report.txt" and "report.txt" are two
// files on Linux and both are kept.
class FoundPaths {
 public:
  FoundPaths() = default;
  FoundPaths(const FoundPaths&) = delete;
  FoundPaths& operator=(const FoundPaths&) = delete;

  std::size_t Count() const { return m_items.size(); }
  const std::string& operator[](std::size_t index) const { return m_items[index]; }
  bool Contains(std::string_view path) const { return m_keys.count(path) != 0; }
  std::deque<std::string>::const_iterator begin() const { return m_items.begin(); }
  std::deque<std::string>::const_iterator end() const { return m_items.end(); }

  // False, and nothing added, when the path is held already.
  bool Add(std::string path);
  void Clear();

 private:
  std::deque<std::string> m_items;  // a deque keeps the keys' bytes in place
  std::unordered_set<std::string_view> m_keys;
};

// Finds the files under a folder whose names match any of a list of masks.
//
// Each folder is read once, in the order the file system lists it. Regular
// files and links to regular files are candidates; subfolders are walked
// (when searchinsubfolders is on) but never listed among the files (empty
// ones are listed apart, see emptyfolders). A link to a folder met during
// the walk is neither entered nor listed, so a link to an ancestor
// cannot make the walk endless; the folder given to findfiles is entered even
// when it is a link. FIFOs, sockets, devices, dangling links and entries that
// cannot be examined are skipped: opening a FIFO would hang the backup run.
//
// Within a folder the files matching the first mask come first (in listing
// order), then those matching the second mask and not found yet, and so on;
// then the subfolders, depth first. The walk pumps the event loop every
// 10 ms and stops early when the run's control it was handed is cancelled
// or Cancel() is called.
class clsdirsearch {
 public:
  // `control`: the run searching, whose Cancel stops the walk; null for a
  // search no run owns.
  explicit clsdirsearch(const platform::RunControl* control = nullptr) : m_control(control) {}
  clsdirsearch(const clsdirsearch&) = delete;
  clsdirsearch& operator=(const clsdirsearch&) = delete;

  // Searches `path` for the masks in `search`, separated by "|" (an empty
  // part matches nothing). Discards the previous result first.
  void findfiles(const std::string& path, const std::string& search);
  const FoundPaths& filesfound() const { return m_files; }
  // The folders below `path` the last search found empty, each with a
  // trailing "/", in the order met: a whole listing held no file and no
  // folder the walk takes (FIFOs, sockets, devices and links to folders or
  // to nothing count as nothing). The masks choose files only, so they do
  // not decide this; the folder given to findfiles itself is never listed
  // (an unplugged disk's mount point looks just the same).
  const FoundPaths& emptyfolders() const { return m_emptyFolders; }

  // A folder the last search could not read (wholly or in part), or an entry
  // it could not examine, with the system's reason.
  struct Unreadable {
    std::string path;
    std::string reason;
  };
  const std::vector<Unreadable>& unreadable() const { return m_unreadable; }

  // Folders no search enters (a backup's own destinations): a folder is
  // passed over when it is the same folder on disk as one of them, whatever
  // path leads to it. Folders that do not exist are ignored. Each folder
  // passed over is added to skipped() (kept across searches).
  void skipfolders(const std::vector<std::string>& folders);
  const std::vector<std::string>& skipped() const { return m_skipped; }

  void Cancel() { m_cancel = true; }
  bool pause() const { return m_pause; }
  void pause(bool value) { m_pause = value; }
  bool searchinsubfolders() const { return m_searchinsubfolders; }
  void searchinsubfolders(bool value) { m_searchinsubfolders = value; }

  // Raised for every folder entered, with its path ending in "/".
  std::function<void(const std::string& folder)> searching;
  // Raised for every file newly added to filesfound.
  std::function<void(const std::string& filename, const std::string& folder)> found;
  // The run window's status text: "[Indexing Files]", CR LF and the path of
  // the entry being read, given each time the walk pumps the event loop.
  std::function<void(const std::string& text)> progress;
  // The time the walk's pumping goes by; the system's steady clock when
  // empty. A test steps it by hand to stand for a slow walk.
  std::function<std::chrono::steady_clock::time_point()> clock;

 private:
  void walkfolder(std::string folder, bool top);
  // Reads a folder's entries; false when the walk must stop. `whole` tells
  // that every entry was read and examined.
  bool readFolder(const std::string& folder, std::vector<std::string>& files, std::vector<std::string>& subfolders,
                  bool& whole);
  bool stopped() const;
  bool runCancelled() const;
  std::chrono::steady_clock::time_point timeNow() const;
  void pumpIfDue(const std::string& folder, std::string_view name);
  void waitWhilePaused();

  bool isSkipped(const std::string& folder);
  void noteUnreadable(const std::string& path, int err);

  FoundPaths m_files;
  FoundPaths m_emptyFolders;
  std::vector<Unreadable> m_unreadable;
  std::set<std::pair<unsigned long long, unsigned long long>> m_skip;  // device and inode
  std::vector<std::string> m_skipped;
  std::vector<maskmatch::Mask> m_masks;
  bool m_cancel = false;
  const platform::RunControl* m_control;
  bool m_pause = false;
  bool m_searchinsubfolders = true;
  std::chrono::steady_clock::time_point m_lastPump;
};
