#pragma once

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "archive/ZipPlan.h"
#include "platform/FileOps.h"

namespace archive {

// The archive written into an open descriptor: the libzip source behind
// zip_open_from_source. It holds an archive that must never have a name (it
// is enciphered from the descriptor afterwards), and a new archive's
// temporary file until it is renamed to its name. Writing starts over at
// offset 0 at each BEGIN_WRITE; reading sees what is written. Writes are
// gathered in a buffer of kWriteBuffer bytes, so that an entry's local
// header, its data and the header written again once the data's size and
// CRC are known cost no system call of their own; a seek outside the
// buffered bytes writes them out first.
constexpr size_t kWriteBuffer = 512 * 1024;

struct DescriptorTarget {
  int fd = -1;
  std::string shown;  // names the archive for faults and messages
  bool injectable = true;  // faults injected for `shown` apply
  Thrown* thrown = nullptr;  // what a command throws is kept there
  zip_uint64_t readAt = 0;
  zip_uint64_t writeAt = 0;
  zip_uint64_t length = 0;  // bytes written so far, buffered ones too
  std::unique_ptr<char[]> buffer;
  zip_uint64_t bufferAt = 0;  // the file offset of buffer[0]
  size_t buffered = 0;
  zip_error_t error {};

  DescriptorTarget(int descriptor, std::string name) : fd(descriptor), shown(std::move(name)) {
    zip_error_init(&error);
  }
  ~DescriptorTarget() { zip_error_fini(&error); }
  DescriptorTarget(const DescriptorTarget&) = delete;
  DescriptorTarget& operator=(const DescriptorTarget&) = delete;

  zip_int64_t fail(int zipError, int sysError) {
    zip_error_set(&error, zipError, sysError);
    return -1;
  }
  zip_int64_t empty() {
    buffered = 0;
    if (int e = cutTo(0)) return fail(ZIP_ER_WRITE, e);
    length = writeAt = readAt = 0;
    return 0;
  }
  // Cuts the file to `size` bytes; a file already that long is left alone.
  // ext4 takes a cut to nothing, even of an empty file, as a sign to write
  // the file out as soon as it is closed: each fresh archive would pay for
  // an early write-back of its own on the thread that closes it.
  int cutTo(zip_uint64_t size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    if (static_cast<zip_uint64_t>(st.st_size) == size) return 0;
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
  }
  // 0, or the errno of a write that failed or took nothing.
  int put(const char* p, zip_uint64_t len, zip_uint64_t at) {
    return platform::fileops::WriteAllAt(fd, p, static_cast<size_t>(len), static_cast<off_t>(at));
  }
  int flush() {
    if (buffered == 0) return 0;
    const size_t n = buffered;
    buffered = 0;
    return put(buffer.get(), n, bufferAt);
  }
  zip_int64_t write(const char* p, zip_uint64_t len) {
    const bool fits = buffered > 0 && writeAt >= bufferAt && writeAt <= bufferAt + buffered &&
                      writeAt + len <= bufferAt + kWriteBuffer;
    if (!fits) {
      if (int e = flush()) return fail(ZIP_ER_WRITE, e);
      if (len >= kWriteBuffer) {
        if (int e = put(p, len, writeAt)) return fail(ZIP_ER_WRITE, e);
      } else {
        if (!buffer) buffer.reset(new char[kWriteBuffer]);
        bufferAt = writeAt;
      }
    }
    if (len < kWriteBuffer || fits) {
      const auto from = static_cast<size_t>(writeAt - bufferAt);
      std::memcpy(buffer.get() + from, p, static_cast<size_t>(len));
      buffered = std::max(buffered, from + static_cast<size_t>(len));
    }
    writeAt += len;
    length = std::max(length, writeAt);
    return static_cast<zip_int64_t>(len);
  }
};

// A new archive's file while it is written: "NAME.XXXXXX" beside NAME, with
// the mode of the file it replaces, or 0666 less the umask for a new one.
// Renamed over NAME only once the archive is whole; removed otherwise.
class TempArchive {
 public:
  TempArchive() = default;
  TempArchive(const TempArchive&) = delete;
  TempArchive& operator=(const TempArchive&) = delete;
  ~TempArchive();

  // 0 or the errno.
  int Create(const std::string& name);
  int Descriptor() const { return m_fd; }
  // Closes the file and renames it over `name`: 0, or the errno with the
  // zip result it stands for.
  int Commit(const std::string& name, std::int32_t& result);

 private:
  int m_fd = -1;
  std::string m_temp;
};

// Makes sure libzip has settled, before any archive of this process is
// opened, what its sources must do to be written (see ZipTarget.cpp).
void SettleLibzip();

// A fresh archive on the target's descriptor; nullptr with the libzip error.
zip_t* OpenOnDescriptor(DescriptorTarget& target, int& err);

}  // namespace archive
