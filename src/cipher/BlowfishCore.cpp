#include "cipher/BlowfishCore.h"

namespace blowfish {

void LoadInitialTables(Tables& t) {
  static_assert(sizeof(Tables) == kPiWordCount * sizeof(std::uint32_t), "tables are the pi words in order");
  std::memcpy(t.P, kPiWords, sizeof t.P);
  std::memcpy(t.S, kPiWords + 18, sizeof t.S);
}

void LoadZeroTables(Tables& t) { std::memset(&t, 0, sizeof t); }

void ScheduleKey(Tables& t, std::string_view key) {
  LoadInitialTables(t);
  if (key.empty()) return;
  const std::size_t m = key.size();
  std::size_t at = 0;
  for (std::uint32_t& p : t.P) {
    std::uint32_t w = 0;
    for (int k = 0; k < 4; ++k) {
      w = (w << 8) | static_cast<std::uint8_t>(key[at]);
      if (++at == m) at = 0;
    }
    p ^= w;
  }
  // Each encipherment starts from the output of the one before: 521 in all.
  std::uint32_t L = 0, R = 0;
  for (int i = 0; i < 18; i += 2) {
    EncipherBlock(t, L, R);
    t.P[i] = L;
    t.P[i + 1] = R;
  }
  for (auto& box : t.S) {
    for (int j = 0; j < 256; j += 2) {
      EncipherBlock(t, L, R);
      box[j] = L;
      box[j + 1] = R;
    }
  }
}

void EncipherChained(const Tables& t, std::uint8_t* data, std::size_t size, Chain& chain) {
  std::uint32_t L = chain.L, R = chain.R;
  for (std::uint8_t* p = data; p < data + size; p += 8) {
    L ^= LoadBigEndian(p);
    R ^= LoadBigEndian(p + 4);
    EncipherBlock(t, L, R);
    StoreBigEndian(p, L);
    StoreBigEndian(p + 4, R);
  }
  chain.L = L;
  chain.R = R;
}

namespace {

// One round over four independent blocks: a ^= F(b) ^ p for each.
[[gnu::always_inline]] inline void roundOfFour(const Tables& t, std::uint32_t& a0, std::uint32_t& a1, std::uint32_t& a2,
                                               std::uint32_t& a3, std::uint32_t b0, std::uint32_t b1, std::uint32_t b2,
                                               std::uint32_t b3, std::uint32_t p) {
  a0 ^= RoundFunction(t, b0) ^ p;
  a1 ^= RoundFunction(t, b1) ^ p;
  a2 ^= RoundFunction(t, b2) ^ p;
  a3 ^= RoundFunction(t, b3) ^ p;
}

}  // namespace

void DecipherChained(const Tables& t, std::uint8_t* data, std::size_t size, Chain& chain) {
  // Blocks depend only on their own and the previous enciphered words, so
  // four are deciphered round by round side by side: one block's rounds are
  // a chain of table look-ups, and four chains keep the processor busy where
  // one would leave it waiting on each look-up.
  const std::uint32_t* P = t.P;
  std::uint32_t prevL = chain.L, prevR = chain.R;
  std::uint8_t* p = data;
  std::uint8_t* const end = data + size;
  for (; end - p >= 32; p += 32) {
    const std::uint32_t c0L = LoadBigEndian(p), c0R = LoadBigEndian(p + 4);
    const std::uint32_t c1L = LoadBigEndian(p + 8), c1R = LoadBigEndian(p + 12);
    const std::uint32_t c2L = LoadBigEndian(p + 16), c2R = LoadBigEndian(p + 20);
    const std::uint32_t c3L = LoadBigEndian(p + 24), c3R = LoadBigEndian(p + 28);
    // As DecipherBlock, with the last round's key word folded in.
    std::uint32_t L0 = c0R ^ P[16], L1 = c1R ^ P[16], L2 = c2R ^ P[16], L3 = c3R ^ P[16];
    std::uint32_t R0 = c0L ^ P[17], R1 = c1L ^ P[17], R2 = c2L ^ P[17], R3 = c3L ^ P[17];
    roundOfFour(t, L0, L1, L2, L3, R0, R1, R2, R3, 0);
    for (int i = 15; i >= 1; i -= 2) {
      roundOfFour(t, R0, R1, R2, R3, L0, L1, L2, L3, P[i]);
      if (i > 1) roundOfFour(t, L0, L1, L2, L3, R0, R1, R2, R3, P[i - 1]);
    }
    StoreBigEndian(p, L0 ^ P[0] ^ prevL);
    StoreBigEndian(p + 4, R0 ^ prevR);
    StoreBigEndian(p + 8, L1 ^ P[0] ^ c0L);
    StoreBigEndian(p + 12, R1 ^ c0R);
    StoreBigEndian(p + 16, L2 ^ P[0] ^ c1L);
    StoreBigEndian(p + 20, R2 ^ c1R);
    StoreBigEndian(p + 24, L3 ^ P[0] ^ c2L);
    StoreBigEndian(p + 28, R3 ^ c2R);
    prevL = c3L;
    prevR = c3R;
  }
  for (; p < end; p += 8) {
    const std::uint32_t cL = LoadBigEndian(p);
    const std::uint32_t cR = LoadBigEndian(p + 4);
    std::uint32_t L = cL, R = cR;
    DecipherBlock(t, L, R);
    StoreBigEndian(p, L ^ prevL);
    StoreBigEndian(p + 4, R ^ prevR);
    prevL = cL;
    prevR = cR;
  }
  chain.L = prevL;
  chain.R = prevR;
}

}  // namespace blowfish
