#pragma once

// Repeatable test data for the benchmarks: a fast generator, text that packs
// like documents do, and bytes that do not pack at all.
#include <cstddef>
#include <cstdint>
#include <string>

namespace benchdata {

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

inline std::string textLike(Rng& rng, size_t size) {
  static const char* words[] = {"backup ",      "version ", "archive ", "folder ",     "the ",      "of ", "schedule ",
                                "destination ", "restore ", "file ",    "2024-05-17 ", "12:30:00 ", "=",   "\r\n",
                                "Status ",      "Success ", "size ",    "1024 ",       "quillon ",  "set "};
  std::string s;
  s.reserve(size + 16);
  while (s.size() < size) s += words[rng.next() % 20];
  s.resize(size);
  return s;
}

inline std::string randomBytes(Rng& rng, size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    std::uint64_t v = rng.next();
    for (size_t k = 0; k < 8 && i + k < size; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
  }
  return s;
}

}  // namespace benchdata
