#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "archive/ZipLib.h"

// What ZpArchive is to write, the first failure met while writing it, and
// how what is thrown inside libzip's callbacks is kept; shared by the
// writer's files (listing, entries, target) and the packer that deflates
// for it.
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
  // A file that changed while it was read (or since it was listed): what
  // was read of it is no state it ever had, or not the listed one. It is
  // listed and read again, a few times at most, then left out.
  std::string changed;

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
  void SetChanged(std::string path, std::string t) {
    if (result != zpresult::Ok) return;
    Set(zpresult::ReadError, std::move(t));
    changed = std::move(path);
  }
};

// What was thrown where libzip calls back (its progress, its sources, the
// caller's callbacks run from them) or on a packing worker: none of it may
// unwind through libzip or leave a worker, so the first is kept, libzip is
// told to stop at its next look, and once libzip has returned the caller
// gets it as it is (ZpArchive's failure with its own words, or a stop of
// the caller's as it was thrown). Kept from the writer's and the workers'
// threads alike.
class Thrown {
 public:
  void Keep(std::exception_ptr e) {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (!m_first) m_first = std::move(e);
  }
  // What was kept, or nullptr.
  std::exception_ptr First() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_first;
  }
  explicit operator bool() const { return First() != nullptr; }
  // The first, once: the caller is told of it only once.
  std::exception_ptr Take() {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_told || !m_first) return nullptr;
    m_told = true;
    return m_first;
  }

 private:
  mutable std::mutex m_mutex;
  std::exception_ptr m_first;
  bool m_told = false;
};

// The caller's print callback as the writer uses it, a line at a time.
class Printer {
 public:
  Printer(ZipPrintFn fn, Thrown& thrown) : m_fn(std::move(fn)), m_thrown(thrown) {}
  // The caller's callback (which may run the pending events) may not throw
  // through libzip: what it throws is kept for the caller, and libzip stops.
  void operator()(const std::string& line) const noexcept {
    if (!m_fn) return;
    try {
      std::string text = line + "\n";
      m_fn(text.c_str(), static_cast<unsigned long>(text.size()));
    } catch (...) {
      m_thrown.Keep(std::current_exception());
    }
  }

 private:
  ZipPrintFn m_fn;
  Thrown& m_thrown;
};

// libzip calls its sources from inside itself, so nothing may escape one:
// what a command throws (the caller's callbacks it runs, the pending events,
// no memory) is kept for the caller, and libzip told the command failed.
template <class Command>
zip_int64_t SourceStep(Thrown* thrown, zip_error_t& error, Command&& command) noexcept {
  try {
    return command();
  } catch (...) {
    if (thrown) thrown->Keep(std::current_exception());
    zip_error_set(&error, ZIP_ER_MEMORY, 0);
    return -1;
  }
}

// What the archive records of a file's stat, kept for each entry while the
// archive is written (a whole stat is three times its size).
struct Listed {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  off_t size = 0;
  time_t mtime = 0;

  static Listed Of(const struct stat& st) { return {st.st_mode, st.st_uid, st.st_gid, st.st_size, st.st_mtime}; }
  // Whether the file opened for reading is still in the state listed: the
  // entry gets the listed time, mode and owner with the bytes read, so a
  // file that changed since is read again, listed afresh.
  bool Same(const struct stat& st) const {
    const Listed now = Of(st);
    return now.mode == mode && now.uid == uid && now.gid == gid && now.size == size && now.mtime == mtime;
  }
};

struct Planned {
  std::string entry;  // "a/b.txt", or "a/" for a folder
  std::string path;   // the file or folder on disk
  Listed st;
  bool folder = false;
};

}  // namespace archive
