/*
 * Small byte helpers: a file-presence test by stat, 32-bit big-endian reads and writes into byte
 * vectors with a bounds check that raises error 9, and wrapping 32-bit addition.
 */
#include "cipher/modEncrypt.h"

#include <sys/stat.h>

#include "foundation/ErrorIn.h"
#include "platform/FileOps.h"

namespace modEncrypt {
namespace {

void checkRange(const std::vector<std::uint8_t>& bytes, std::int64_t offset) {
  // Four bytes must fit: a 10-byte vector accepts offsets 0 to 6. The signed size keeps a vector
  // under 4 bytes from wrapping, so every offset is refused.
  if (offset < 0 || offset > static_cast<std::int64_t>(bytes.size()) - 4)
    Raise(9, "Subscript out of range", "modEncrypt");
}

}  // namespace

bool FileIsPresent(const std::string& path) {
  struct stat st {};
  return platform::fileops::Stat(path, st) == 0;
}

void GetLongBigEndian(std::int32_t& value, const std::vector<std::uint8_t>& bytes, std::int64_t offset) {
  checkRange(bytes, offset);
  const auto* p = bytes.data() + offset;
  // Example: bytes 01 02 03 04 give 0x01020304.
  value = static_cast<std::int32_t>(std::uint32_t {p[0]} << 24 | std::uint32_t {p[1]} << 16 |
                                    std::uint32_t {p[2]} << 8 | std::uint32_t {p[3]});
}

void PutLongBigEndian(std::int32_t value, std::vector<std::uint8_t>& bytes, std::int64_t offset) {
  checkRange(bytes, offset);
  auto* p = bytes.data() + offset;
  const auto v = static_cast<std::uint32_t>(value);
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

std::int32_t AddUnsigned32(std::int32_t a, std::int32_t b) {
  // Adding as unsigned wraps instead of overflowing: 0x7FFFFFFF + 1 gives the most negative int32.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace modEncrypt
