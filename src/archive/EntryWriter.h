#pragma once

#include <sys/types.h>
#include <zip.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/UnzipLib.h"
#include "platform/FileOps.h"

// The safe writer of unpacked files: each file is written under a temporary
// name in its open folder and renamed over its own name only once all its
// data passed the length and CRC checks, with the mode and time it was
// stored with; on any failure the temporary goes and an old file stays. A
// file whose name is the caller's own working name is written under it at
// once and removed on any failure.
namespace archive {

// Severity order of the statuses: a later one replaces an earlier one.
int severity(std::int32_t status);

bool isDiskFull(int err);

// What reading or writing one entry has to say: the warning lines and the
// worst status. A worker collects them; the calling thread prints them.
struct Notes {
  std::vector<std::string> warnings;
  std::int32_t status = uzstatus::Ok;
  void warn(const std::string& line) { warnings.push_back(line); }
  void note(std::int32_t s) {
    if (severity(s) > severity(status)) status = s;
  }
};

// Reads an open entry to its end, handing each block to sink. Closes zf.
// Returns false when the data failed its checks (noted) or the sink refused.
template <class Sink>
bool drain(zip_file_t* zf, const zip_stat_t& zs, const std::string& name, Notes& notes, Sink&& sink) {
  static thread_local std::vector<char> buffer(1 << 18);
  std::uint64_t total = 0;
  bool ok = true;
  for (;;) {
    zip_int64_t n = zip_fread(zf, buffer.data(), buffer.size());
    if (n < 0) {
      notes.warn("error: " + name + ": " + zip_file_strerror(zf));
      notes.note(uzstatus::DamagedEntry);
      ok = false;
      break;
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (!sink(buffer.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  int closeErr = zip_fclose(zf);
  if (ok && closeErr != 0) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, closeErr);
    notes.warn("error: " + name + ": " + zip_error_strerror(&ze));
    zip_error_fini(&ze);
    notes.note(uzstatus::DamagedEntry);
    ok = false;
  }
  if (ok && (zs.valid & ZIP_STAT_SIZE) && total != zs.size) {
    notes.warn("error: " + name + ": wrong length");
    notes.note(uzstatus::DamagedEntry);
    ok = false;
  }
  return ok;
}

void writeFailed(Notes& notes, int err, const std::string& target);
// The errno behind a line writeFailed wrote, so a caller can say what
// failed in its own words about its own target; 0 for any other line.
int writeFailureErrno(const std::string& line);

// An open folder that files are written in, closed when its last holder
// lets it go: the entries handed to worker threads keep it open without a
// descriptor of their own.
using OpenFolder = platform::fileops::OpenFolder;

// One file to be written: where, with what mode and time.
struct EntryTarget {
  zip_uint64_t index = 0;
  zip_stat_t zs {};
  std::string name;
  int folderFd = -1;  // borrowed
  std::string leaf;
  std::string target;
  mode_t mode = 0666;            // as it will be set
  std::optional<gid_t> gid;      // the group setgid is kept for
  std::optional<time_t> mtime;   // the time it will get
  std::uint64_t dataOffset = 0;  // where a worker reads the packed data
  // The leaf is a name of the caller's own that nothing else uses: the file
  // is written under it at once (it must not exist), with no temporary and
  // no rename, and removed again when anything fails.
  bool direct = false;
};

// The file an entry is written to: a temporary "." + leaf + "." + six
// letters or digits in the entry's folder, renamed over the leaf once all
// its data is written and checked, or the leaf itself for a direct entry;
// on any failure, or when dropped, what was written goes. Not durable: one
// flush per file would cost more than the unpacking itself. Whole blocks of
// zeros are skipped, so the file keeps the holes its data has. It passes no
// checkpoint, so it may be used on a worker thread.
class EntryFile {
 public:
  EntryFile() = default;
  ~EntryFile() { Abort(); }
  EntryFile(const EntryFile&) = delete;
  EntryFile& operator=(const EntryFile&) = delete;

  // 0 or the errno.
  int Open(const EntryTarget& e);
  int Write(const char* data, size_t size);
  // Gives the file its length, mode (setgid only where the file's group is
  // the one it was kept for) and time, and puts it in place.
  int Commit(const EntryTarget& e);
  void Abort();

 private:
  int m_fd = -1;
  int m_folderFd = -1;
  std::string m_name;    // written under, in m_folderFd
  std::string m_target;  // the path faults name
  off_t m_at = 0;        // the end of the data handed over
  off_t m_written = 0;   // the end of the data written (skipped zeros after it)
};

// The file appears under its name only after all its data passed the CRC
// check; on any failure the temporary goes and an old file stays. goOn, if
// given, is asked between blocks; false drops the file the same way, with
// nothing noted. True when the file was written.
bool writeEntry(zip_file_t* zf, const EntryTarget& e, Notes& notes, const std::function<bool()>& goOn = {});

}  // namespace archive
