#pragma once

#include <cstdint>
#include <random>

namespace platform {

// The one random generator of the program, seeded once from the system's
// entropy (never from the clock).
std::mt19937_64& RandomSource();

// A whole number from lo to hi, both included.
std::uint64_t RandomBetween(std::uint64_t lo, std::uint64_t hi);

}  // namespace platform
