#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "cipher/BlowfishCore.h"

// Chained deciphering shared out over threads. A plaintext block depends only
// on its own and the previous enciphered block, so a run of blocks can be cut
// into parts deciphered side by side, as long as each part is handed the
// enciphered block before it, taken before anything is overwritten. The
// result is byte for byte that of one thread.
namespace bfimage {

// How many threads deciphering may use: one per core, or the number in the
// environment variable QUILLON_THREADS (1 to 64), as for packing.
unsigned CipherThreads();

class DecipherCrew {
 public:
  // Starts `helpers` threads beside the caller's own; they live until the
  // crew is destroyed, which joins them.
  explicit DecipherCrew(unsigned helpers);
  ~DecipherCrew();
  DecipherCrew(const DecipherCrew&) = delete;
  DecipherCrew& operator=(const DecipherCrew&) = delete;

  // Deciphers `size` bytes (whole blocks) in place, as DecipherChained does;
  // returns when every part is done. The caller deciphers the first part.
  void Decipher(const blowfish::Tables& t, std::uint8_t* data, std::size_t size, blowfish::Chain& chain);

  // Helper threads started by any crew and not yet joined.
  static int LiveHelpers();

 private:
  struct Part {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    blowfish::Chain before;
  };
  void helperLoop(std::size_t index);
  void stopHelpers();

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_done;
  const blowfish::Tables* m_tables = nullptr;
  std::vector<Part> m_parts;  // one per thread, the caller's first
  std::uint64_t m_round = 0;  // bumped for each job handed out
  std::size_t m_pending = 0;  // helpers' parts not yet finished
  bool m_stop = false;
  std::vector<std::thread> m_helpers;
};

}  // namespace bfimage
