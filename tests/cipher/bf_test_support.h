#pragma once

// Helpers shared by the cipher and archive-cipher tests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cipher/BfImage.h"
#include "foundation/ErrorIn.h"
#include "common/fs_helpers.h"
#include "common/testenv.h"

namespace bftest {

// Fixes the two random header values for the life of the object.
class FixedHeader {
 public:
  explicit FixedHeader(std::uint32_t first = 0x11223344u, std::uint32_t second = 0x55667788u) {
    bfimage::FixHeaderValuesForTest(bfimage::HeaderValues {first, second});
  }
  ~FixedHeader() { bfimage::FixHeaderValuesForTest(std::nullopt); }
  FixedHeader(const FixedHeader&) = delete;
  FixedHeader& operator=(const FixedHeader&) = delete;
};

inline std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
inline std::string Text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Deterministic filler bytes.
inline std::string Pattern(std::size_t n, std::uint32_t seed = 1) {
  std::string out(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// The AppError a call raises; a failure when it raises none.
template <class Fn>
AppError Raised(Fn&& fn) {
  try {
    fn();
  } catch (const AppError& e) {
    return e;
  }
  ADD_FAILURE() << "no error raised";
  return AppError(0, "");
}

inline void ExpectSizeDescriptorError(const AppError& e) {
  EXPECT_EQ(e.number, bfimage::kObjectError);
  EXPECT_EQ(e.description, "Incorrect size descriptor in Blowfish decryption");
}

inline void ExpectSizeDescriptorError(const platform::Failure& f) {
  EXPECT_EQ(f.code, bfimage::kObjectError);
  EXPECT_EQ(f.what, "Incorrect size descriptor in Blowfish decryption");
}

}  // namespace bftest
