/*
 * Builds one process-wide 64-bit Mersenne Twister on first use, seeded from eight getrandom words,
 * and draws inclusive uniform ranges from it.
 */
#include "platform/RandomSource.h"

#include <sys/random.h>

#include <array>

namespace platform {

std::mt19937_64& RandomSource() {
  static std::mt19937_64 generator = [] {
    std::array<std::uint32_t, 8> seed {};
    // A short or failed getrandom read refills all eight words from std::random_device.
    if (::getrandom(seed.data(), sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
      std::random_device device;
      for (auto& s : seed) s = device();
    }
    std::seed_seq seq(seed.begin(), seed.end());
    return std::mt19937_64(seq);
  }();
  return generator;
}

std::uint64_t RandomBetween(std::uint64_t lo, std::uint64_t hi) {
  return std::uniform_int_distribution<std::uint64_t>(lo, hi)(RandomSource());
}

}  // namespace platform
