#pragma once

#include <cstddef>
#include <cstdint>

namespace archive {

// Bytes an archive is read from in place of the file ZipFile names: an
// enciphered archive deciphered as it is read, so that no plain copy of it
// is ever written. ReadAt is called from several threads at once.
class ArchiveReader {
 public:
  virtual ~ArchiveReader() = default;
  virtual std::uint64_t Size() const = 0;
  // Copies up to `size` bytes from `offset` into `out` and returns how many
  // (fewer only at the end), or -1 when they cannot be read. Never throws.
  virtual std::int64_t ReadAt(std::uint64_t offset, void* out, std::size_t size) const = 0;
};

// Exactly `size` bytes from `offset`, or false.
inline bool readExactly(const ArchiveReader& r, std::uint64_t offset, void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const std::int64_t n = r.ReadAt(offset, p, size);
    if (n <= 0) return false;
    p += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace archive
