// The block core against the published Blowfish vectors, libcrypto's BF_*
// and the pi words regenerated from Machin's formula.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/blowfish.h>

#include "cipher/BlowfishCore.h"
#include "cipher/modEncrypt.h"
#include "common/testenv.h"
#include "foundation/ErrorIn.h"

namespace {

// Reads two hex digits at a time, so a trailing odd digit is dropped: "0A1" gives the single byte
// 0x0A. A pair that is not hex makes std::stoul throw.
std::string fromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Writes uppercase digits, high nibble first, so that results compare directly with the uppercase
// vector tables: the byte 0x4E becomes "4E".
std::string toHex(const std::uint8_t* p, std::size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

// Enciphers one block given as 16 hex digits under a key given as bytes.
std::string encipherHex(const std::string& key, const std::string& blockHex) {
  blowfish::Tables t;
  blowfish::ScheduleKey(t, key);
  const std::string block = fromHex(blockHex);
  auto* p = reinterpret_cast<const std::uint8_t*>(block.data());
  // The block is split big-endian into two 32-bit halves, as the published vectors write it:
  // "0123456789ABCDEF" gives L = 0x01234567 and R = 0x89ABCDEF.
  std::uint32_t L = blowfish::LoadBigEndian(p), R = blowfish::LoadBigEndian(p + 4);
  blowfish::EncipherBlock(t, L, R);
  std::uint8_t out[8];
  blowfish::StoreBigEndian(out, L);
  blowfish::StoreBigEndian(out + 4, R);

  // Deciphering gives the block back.
  blowfish::DecipherBlock(t, L, R);
  std::uint8_t back[8];
  blowfish::StoreBigEndian(back, L);
  blowfish::StoreBigEndian(back + 4, R);
  // The round trip is compared with blockHex as given, so a caller must pass uppercase hex;
  // lowercase digits would fail this check even when the cipher is right.
  EXPECT_EQ(toHex(back, 8), blockHex) << "decipher under key "
                                      << toHex(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
  // The ciphertext was stored in out before deciphering overwrote L and R, so the value returned
  // is the enciphered block.
  return toHex(out, 8);
}

// All three fields are hex text; the key is turned into raw bytes by fromHex before scheduling,
// while the plaintext stays as hex for encipherHex.
struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// The published electronic-codebook set (key, plaintext, ciphertext).
const Vector kEcbSet[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

// The published variable-key set: the first 1 to 24 bytes of this key on
// FEDCBA9876543210.
const char kVariableKey[] = "F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677";
// Holds 24 entries; entry len - 1 is the ciphertext under the first len bytes of kVariableKey.
const char* const kVariableKeyCiphers[] = {
    "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05", "B39E44481BDB1E6E",
    "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577", "122BA70B3AB64AE0",
    "3A833C9AFFC537F6", "9409DA87A90F6BF2", "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
    "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
    "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
};

TEST(BlowfishBlock, PublishedCodebookVectors) {
  // Only the key is decoded here, because encipherHex takes its block as hex digits.
  for (const auto& v : kEcbSet) EXPECT_EQ(encipherHex(fromHex(v.key), v.plain), v.cipher) << "key " << v.key;
}

TEST(BlowfishBlock, PublishedVariableKeyVectors) {
  const std::string key = fromHex(kVariableKey);
  // kVariableKey is 48 hex digits, so its 24 bytes allow prefixes of length 1 through 24.
  for (std::size_t len = 1; len <= 24; ++len)
    EXPECT_EQ(encipherHex(key.substr(0, len), "FEDCBA9876543210"), kVariableKeyCiphers[len - 1]) << len << " key bytes";
}

TEST(BlowfishBlock, TextKeyOnTextBlock) {
  // The 26 letters are used as raw key bytes, while the ASCII block "BLOWFISH" is first turned
  // into hex because encipherHex expects that form.
  EXPECT_EQ(encipherHex("abcdefghijklmnopqrstuvwxyz", toHex(reinterpret_cast<const std::uint8_t*>("BLOWFISH"), 8)),
            "324ED0FEF413A203");
}

// The chaining takes its start block: here the published vector's; the .bf
// layout passes a zero block.
TEST(BlowfishChain, PublishedChainingVector) {
  blowfish::Tables t;
  blowfish::ScheduleKey(t, fromHex("0123456789ABCDEFF0E1D2C3B4A59687"));
  // The 28 text bytes fill the front of a 32-byte buffer; the last four bytes stay zero, so the
  // run is exactly four blocks.
  std::vector<std::uint8_t> data(32, 0);
  const std::string text = "7654321 Now is the time for ";
  std::copy(text.begin(), text.end(), data.begin());
  // The start block is the published 8-byte vector FEDCBA9876543210, split into big-endian halves.
  blowfish::Chain chain {0xFEDCBA98u, 0x76543210u};
  // In two calls, to show the chain carries across chunks.
  blowfish::EncipherChained(t, data.data(), 8, chain);
  // This call continues from the chain the first call left, so 8 + 24 bytes give the same result
  // as one 32-byte call.
  blowfish::EncipherChained(t, data.data() + 8, 24, chain);
  EXPECT_EQ(toHex(data.data(), 32), "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");

  blowfish::Chain back {0xFEDCBA98u, 0x76543210u};
  // Deciphering splits the run as 16 + 16, unlike the 8 + 24 used to encipher, which shows that
  // the chunk boundaries need not match.
  blowfish::DecipherChained(t, data.data(), 16, back);
  blowfish::DecipherChained(t, data.data() + 16, 16, back);
  EXPECT_EQ(std::string(data.begin(), data.begin() + 28), text);
  // The four zero padding bytes come back as zeros.
  EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + 28, data.end()), std::vector<std::uint8_t>(4, 0));
}

TEST(BlowfishKeySchedule, AgreesWithLibcrypto) {
  // The fixed seed makes a failing key length reproducible.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 400; ++round) {
    // Key lengths cycle from 1 to 100, each used four times; this covers lengths above the 72
    // bytes the schedule uses.
    const int keyLen = 1 + round % 100;
    std::string key;
    for (int i = 0; i < keyLen; ++i) key.push_back(static_cast<char>(byte(rng)));
    blowfish::Tables ours;
    blowfish::ScheduleKey(ours, key);
    BF_KEY ref;
    BF_set_key(&ref, keyLen, reinterpret_cast<const unsigned char*>(key.data()));

    for (int b = 0; b < 4; ++b) {
      unsigned char block[8], theirs[8];
      for (auto& c : block) c = static_cast<unsigned char>(byte(rng));
      BF_ecb_encrypt(block, theirs, &ref, BF_ENCRYPT);
      std::uint32_t L = blowfish::LoadBigEndian(block), R = blowfish::LoadBigEndian(block + 4);
      blowfish::EncipherBlock(ours, L, R);
      std::uint8_t mine[8];
      blowfish::StoreBigEndian(mine, L);
      blowfish::StoreBigEndian(mine + 4, R);
      ASSERT_EQ(toHex(mine, 8), toHex(theirs, 8)) << "key length " << keyLen;

      // Here BF_DECRYPT turns theirs back into block. L and R still hold our ciphertext, which the
      // previous assert showed equals theirs, so both decipherings start from the same block.
      BF_ecb_encrypt(theirs, block, &ref, BF_DECRYPT);
      blowfish::DecipherBlock(ours, L, R);
      blowfish::StoreBigEndian(mine, L);
      blowfish::StoreBigEndian(mine + 4, R);
      ASSERT_EQ(toHex(mine, 8), toHex(block, 8)) << "key length " << keyLen;
    }
  }
}

TEST(BlowfishKeySchedule, OnlyTheFirst72KeyBytesCount) {
  std::string key;
  // Builds 100 key bytes from i * 37 + 11, truncated to char.
  for (int i = 0; i < 100; ++i) key.push_back(static_cast<char>(i * 37 + 11));
  blowfish::Tables whole, first72, first71;
  blowfish::ScheduleKey(whole, key);
  blowfish::ScheduleKey(first72, key.substr(0, 72));
  blowfish::ScheduleKey(first71, key.substr(0, 71));
  // Bytes past the 72nd leave the schedule unchanged, so the two table sets match byte for byte;
  // dropping the 72nd byte changes them.
  EXPECT_EQ(std::memcmp(&whole, &first72, sizeof whole), 0);
  EXPECT_NE(std::memcmp(&whole, &first71, sizeof whole), 0);
}

TEST(BlowfishPiWords, MatchMachinsFormula) {
  std::string out;
  // The script's output is read one word per line, each line in hex.
  ASSERT_EQ(testenv::Run("/usr/bin/python3 " + testenv::Quote(QUILLON_SOURCE_DIR "/tests/cipher/pi_words.py"), &out),
            0);
  std::istringstream lines(out);
  std::vector<std::uint32_t> words;
  std::string line;
  while (std::getline(lines, line)) words.push_back(static_cast<std::uint32_t>(std::stoul(line, nullptr, 16)));
  // The count is checked before the loop, so indexing kPiWords by i cannot run past its end.
  ASSERT_EQ(words.size(), blowfish::kPiWordCount);
  for (std::size_t i = 0; i < words.size(); ++i) ASSERT_EQ(blowfish::kPiWords[i], words[i]) << "word " << i;

  // The initial tables are those words in order: P0..P17, then S0..S3.
  blowfish::Tables t;
  blowfish::LoadInitialTables(t);
  // P holds words 0 to 17, so S0 starts at word 18, and S3[255] is word 18 + 4 * 256 - 1 = 1041.
  EXPECT_EQ(t.P[17], words[17]);
  EXPECT_EQ(t.S[0][0], words[18]);
  EXPECT_EQ(t.S[3][255], words[1041]);
}

// The checked word accessors refuse positions outside the array and change
// nothing; the block core uses unchecked loads only after the size check.
TEST(BigEndianWords, RefuseOutsideTheArray) {
  std::vector<std::uint8_t> bytes {0x80, 0x01, 0x02, 0x03, 0x04};
  std::int32_t value = 7;
  // Offset 1 reads bytes 1 to 4 big-endian, giving 0x01020304.
  modEncrypt::GetLongBigEndian(value, bytes, 1);
  EXPECT_EQ(value, 0x01020304);
  modEncrypt::GetLongBigEndian(value, bytes, 0);
  // The leading byte 0x80 sets the sign bit, so the word reads as a negative int32.
  EXPECT_EQ(value, static_cast<std::int32_t>(0x80010203u));

  // -1 lies before the array. At offsets 2 and 5, a four-byte word would run past the five-byte
  // array (2 + 4 > 5). 1 << 40 lies far beyond it.
  for (std::int64_t offset : {-1LL, 2LL, 5LL, 1LL << 40}) {
    value = 7;
    try {
      modEncrypt::GetLongBigEndian(value, bytes, offset);
      ADD_FAILURE() << "read at " << offset;
    } catch (const AppError& e) {
      // A refused read raises error number 9.
      EXPECT_EQ(e.number, 9);
    }
    // The refusal leaves the output argument as it was.
    EXPECT_EQ(value, 7);
    auto before = bytes;
    // A refused write likewise leaves every byte of the array unchanged.
    EXPECT_THROW(modEncrypt::PutLongBigEndian(-1, bytes, offset), AppError);
    EXPECT_EQ(bytes, before);
  }
  // The word is written big-endian into bytes 1 to 4, and byte 0 keeps 0x80.
  modEncrypt::PutLongBigEndian(static_cast<std::int32_t>(0xA1B2C3D4u), bytes, 1);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t> {0x80, 0xA1, 0xB2, 0xC3, 0xD4}));
}

}  // namespace
