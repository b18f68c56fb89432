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

void DecipherChained(const Tables& t, std::uint8_t* data, std::size_t size, Chain& chain) {
  // Blocks depend only on their own and the previous enciphered words, so the
  // processor can overlap consecutive blocks; nothing carries between them but
  // the two loaded words.
  std::uint32_t prevL = chain.L, prevR = chain.R;
  for (std::uint8_t* p = data; p < data + size; p += 8) {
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
