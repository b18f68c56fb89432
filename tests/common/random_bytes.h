#pragma once
// Reproducible binary test data: the same seed gives the same bytes in every
// run, so a failing case can be run again as it was.

#include <cstddef>
#include <random>
#include <string>

namespace testdata {

// n bytes of every value 0 to 255, drawn from a generator started at seed.
inline std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

}  // namespace testdata
