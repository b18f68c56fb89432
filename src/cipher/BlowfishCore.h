#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// The one Blowfish block core behind both the archive cipher and clsBlowfish:
// the table set, the key schedule, the block transform and cipher-block
// chaining. Callers own their table sets, so two transforms never share
// working storage.
namespace blowfish {

constexpr std::size_t kPiWordCount = 1042;
extern const std::uint32_t kPiWords[kPiWordCount];

struct Tables {
  std::uint32_t P[18];
  std::uint32_t S[4][256];
};

// The published initial values (the pi words), as an unkeyed instance holds.
void LoadInitialTables(Tables& t);
// Every entry zero: the transform of the first .bf files, which only
// exchanges the two words of each block.
void LoadZeroTables(Tables& t);
// The standard key schedule, starting from the initial values. The key bytes
// are taken cyclically; only the first 72 count. `key` must not be empty.
void ScheduleKey(Tables& t, std::string_view key);

inline std::uint32_t LoadBigEndian(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

inline void StoreBigEndian(std::uint8_t* p, std::uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

inline std::uint32_t RoundFunction(const Tables& t, std::uint32_t x) {
  return ((t.S[0][x >> 24] + t.S[1][(x >> 16) & 0xFF]) ^ t.S[2][(x >> 8) & 0xFF]) + t.S[3][x & 0xFF];
}

// Sixteen rounds written out as eight double rounds, so no halves are
// exchanged inside; the closing exchange gives left = R ^ P17, right = L ^ P16.
// Written out in full because this loop is where every byte's time goes.
[[gnu::always_inline]] inline void EncipherBlock(const Tables& t, std::uint32_t& left, std::uint32_t& right) {
  const std::uint32_t* P = t.P;
  std::uint32_t L = left ^ P[0];
  std::uint32_t R = right;
  R ^= RoundFunction(t, L) ^ P[1];
  L ^= RoundFunction(t, R) ^ P[2];
  R ^= RoundFunction(t, L) ^ P[3];
  L ^= RoundFunction(t, R) ^ P[4];
  R ^= RoundFunction(t, L) ^ P[5];
  L ^= RoundFunction(t, R) ^ P[6];
  R ^= RoundFunction(t, L) ^ P[7];
  L ^= RoundFunction(t, R) ^ P[8];
  R ^= RoundFunction(t, L) ^ P[9];
  L ^= RoundFunction(t, R) ^ P[10];
  R ^= RoundFunction(t, L) ^ P[11];
  L ^= RoundFunction(t, R) ^ P[12];
  R ^= RoundFunction(t, L) ^ P[13];
  L ^= RoundFunction(t, R) ^ P[14];
  R ^= RoundFunction(t, L) ^ P[15];
  L ^= RoundFunction(t, R);
  left = R ^ P[17];
  right = L ^ P[16];
}

[[gnu::always_inline]] inline void DecipherBlock(const Tables& t, std::uint32_t& left, std::uint32_t& right) {
  const std::uint32_t* P = t.P;
  std::uint32_t L = right ^ P[16];
  std::uint32_t R = left ^ P[17];
  L ^= RoundFunction(t, R);
  R ^= RoundFunction(t, L) ^ P[15];
  L ^= RoundFunction(t, R) ^ P[14];
  R ^= RoundFunction(t, L) ^ P[13];
  L ^= RoundFunction(t, R) ^ P[12];
  R ^= RoundFunction(t, L) ^ P[11];
  L ^= RoundFunction(t, R) ^ P[10];
  R ^= RoundFunction(t, L) ^ P[9];
  L ^= RoundFunction(t, R) ^ P[8];
  R ^= RoundFunction(t, L) ^ P[7];
  L ^= RoundFunction(t, R) ^ P[6];
  R ^= RoundFunction(t, L) ^ P[5];
  L ^= RoundFunction(t, R) ^ P[4];
  R ^= RoundFunction(t, L) ^ P[3];
  L ^= RoundFunction(t, R) ^ P[2];
  R ^= RoundFunction(t, L) ^ P[1];
  left = L ^ P[0];
  right = R;
}

// The previous enciphered block of a chain (the start block before the first).
struct Chain {
  std::uint32_t L = 0;
  std::uint32_t R = 0;
};

// Cipher-block chaining in place over `size` bytes (a multiple of 8); each
// block is two big-endian words. `chain` carries on across calls, so a stream
// can be transformed in chunks with the same result as in one go.
void EncipherChained(const Tables& t, std::uint8_t* data, std::size_t size, Chain& chain);
void DecipherChained(const Tables& t, std::uint8_t* data, std::size_t size, Chain& chain);

}  // namespace blowfish
