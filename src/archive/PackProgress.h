#pragma once

#include <cstdint>
#include <functional>

// How far the packing of one archive has come: the hook the zip library
// tells its caller through (ZipCallbacks::Progress). Kept apart from the
// packer's threads: it is fed and told only on the thread that called
// ZpArchive, as libzip takes each entry's data, so it needs no lock.
namespace archive {

struct PackProgress {
  std::uint64_t entries = 0;  // files whose data is all in the archive
  std::uint64_t bytes = 0;    // of their data, and of the entry in progress
};

using ZipProgressFn = std::function<void(const PackProgress&)>;

// One attempt at an archive counts here; a new attempt starts from 0.
class PackTally {
 public:
  explicit PackTally(const ZipProgressFn& tell) : m_tell(tell) {}
  PackTally(const PackTally&) = delete;
  PackTally& operator=(const PackTally&) = delete;

  // `bytes` of the entry in progress are packed; told only when it grew.
  void Part(std::uint64_t bytes) {
    if (!m_tell || bytes == m_part) return;
    m_part = bytes;
    m_tell({m_done.entries, m_done.bytes + bytes});
  }
  // An entry is whole, with `bytes` of data (a folder counts no entry).
  void Whole(std::uint64_t bytes, bool file) {
    m_part = 0;
    m_done.bytes += bytes;
    if (file) ++m_done.entries;
    if (m_tell) m_tell(m_done);
  }

 private:
  const ZipProgressFn& m_tell;
  PackProgress m_done;
  std::uint64_t m_part = 0;
};

}  // namespace archive
