#include "archive/EntryWriter.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace archive {

int severity(std::int32_t status) {
  switch (status) {
    case uzstatus::Ok: return 0;
    case uzstatus::Warning: return 1;
    case uzstatus::NoMatch: return 2;
    case uzstatus::Unsupported: return 3;
    case uzstatus::BadPassword: return 4;
    case uzstatus::DamagedEntry: return 5;
    case uzstatus::Inconsistent: return 6;
    case uzstatus::DiskFull: return 7;
    case uzstatus::Cancelled: return 8;
    default: return 9;
  }
}

bool isDiskFull(int err) { return err == ENOSPC || err == EDQUOT; }

int openEntryFile(platform::fileops::AtomicWriter& file, const EntryTarget& e) {
  file.SetDurable(false);
  return file.OpenAt(e.folderFd, e.leaf, e.target);
}

int commitEntryFile(platform::fileops::AtomicWriter& file, const EntryTarget& e) {
  mode_t mode = e.mode;
  if (mode & S_ISGID) {
    struct stat st {};
    if (!e.gid || file.Stat(st) != 0 || st.st_gid != *e.gid) mode &= ~static_cast<mode_t>(S_ISGID);
  }
  file.SetExactMode(mode);
  if (e.mtime) file.SetTimes(timespec {*e.mtime, 0});
  return file.Commit();
}

void writeFailed(Notes& notes, int err, const std::string& target) {
  notes.warn("error: cannot write " + target + ": " + std::strerror(err));
  notes.note(isDiskFull(err) ? uzstatus::DiskFull : uzstatus::DamagedEntry);
}

bool writeEntry(zip_file_t* zf, const EntryTarget& e, Notes& notes, const std::function<bool()>& goOn) {
  platform::fileops::AtomicWriter out;
  if (int err = openEntryFile(out, e)) {
    zip_fclose(zf);
    writeFailed(notes, err, e.target);
    return false;
  }
  int writeErr = 0;
  bool stopped = false;
  bool ok = drain(zf, e.zs, e.name, notes, [&](const char* data, size_t n) {
    if (goOn && !goOn()) {
      stopped = true;
      return false;
    }
    writeErr = out.Write(data, n);
    return writeErr == 0;
  });
  if (stopped) return false;
  if (writeErr != 0) {
    writeFailed(notes, writeErr, e.target);
    return false;
  }
  if (!ok) return false;
  if (int err = commitEntryFile(out, e)) {
    writeFailed(notes, err, e.target);
    return false;
  }
  return true;
}

}  // namespace archive
