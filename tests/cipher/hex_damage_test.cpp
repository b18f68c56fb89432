// Damaged .bf files: the size check refuses them before any output, a
// changed data byte spoils only its own block and the next, and arbitrary
// input ends in an error, never a crash.
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cipher/BfImage.h"
#include "cipher/BlowfishCore.h"
#include "cipher/bf_test_support.h"
#include "cipher/clsBlowfish.h"
#include "common/fs_helpers.h"
#include "common/testenv.h"
#include "cipher/modHEX.h"

namespace {

using bftest::Bytes;
using bftest::FixedHeader;
using bftest::Raised;
using bftest::Text;

const std::string kPassword = "damage";

std::vector<std::uint8_t> keyedImage(const std::string& data) {
  FixedHeader fixed(0x1234567u, 0x7654321u);
  std::vector<std::uint8_t> bytes = Bytes(data);
  modHEX::EncryptByte(bytes, kPassword);
  return bytes;
}

TEST(HexDamage, SizeCheckRefusesBeforeAnyOutput) {
  const std::string data = bftest::Pattern(1003, 8);  // 1015 + 12 -> 1016 bytes, 1 padding byte
  const std::vector<std::uint8_t> good = keyedImage(data);
  ASSERT_EQ(good.size(), 1016u);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> image;
  };
  std::vector<Case> cases;
  cases.push_back({"cut to 15 bytes", {good.begin(), good.begin() + 15}});
  cases.push_back({"cut by 1", {good.begin(), good.end() - 1}});
  cases.push_back({"cut by 8", {good.begin(), good.end() - 8}});
  auto appended = good;
  appended.insert(appended.end(), 8, 0);
  cases.push_back({"8 bytes appended", appended});
  for (int offset = 8; offset < 16; ++offset) {
    auto changed = good;
    changed[static_cast<std::size_t>(offset)] ^= 0x01;
    cases.push_back({"a byte of the length block changed", changed});
  }

  const std::string dir = testenv::MakeScratchFolder("damage");
  for (const auto& c : cases) {
    auto bytes = c.image;
    bftest::ExpectSizeDescriptorError(Raised([&] { modHEX::DecryptByte(bytes, kPassword); }));
    EXPECT_EQ(bytes, c.image) << c.name;
    // The value below the raising form: the same refusal, naming no file.
    const platform::Failure f = modHEX::DecipherBytes(bytes, kPassword);
    EXPECT_EQ(f.code, bfimage::kObjectError) << c.name;
    EXPECT_EQ(f.what, "Incorrect size descriptor in Blowfish decryption") << c.name;
    EXPECT_EQ(f.path, "") << c.name;
    EXPECT_EQ(bytes, c.image) << c.name;
    testenv::WriteFile(dir + "/in.bf", Text(c.image));
    bftest::ExpectSizeDescriptorError(Raised([&] { modHEX::DecryptFile(dir + "/in.bf", dir + "/out", kPassword); }));
    EXPECT_FALSE(testenv::Exists(dir + "/out")) << c.name;
  }
  EXPECT_EQ(testfs::NamesIn(dir), std::vector<std::string> {"in.bf"});
}

// The two ways into the cipher over a byte array: the Blowfish class and the
// archive cipher. Both must lay out and check images alike.
struct EntryPoint {
  const char* name;
  std::function<void(std::vector<std::uint8_t>&, const std::string&)> encrypt, decrypt;
};
const EntryPoint kEntryPoints[] = {
    {"clsBlowfish", [](auto& b, const std::string& k) { clsBlowfish().EncryptByte(b, k); },
     [](auto& b, const std::string& k) { clsBlowfish().DecryptByte(b, k); }},
    {"modHEX", [](auto& b, const std::string& k) { modHEX::EncryptByte(b, k); },
     [](auto& b, const std::string& k) { modHEX::DecryptByte(b, k); }},
};

TEST(CipherImage, LengthsAndRoundTrip) {
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 16},  {1, 16},  {4, 16},     {5, 24},
                                                       {12, 24}, {20, 32}, {1000, 1016}};
  for (const auto& entry : kEntryPoints) {
    for (const auto& [plain, image] : cases) {
      SCOPED_TRACE(std::string(entry.name) + ", " + std::to_string(plain) + " bytes");
      const std::string data = bftest::Pattern(plain, 11);
      std::vector<std::uint8_t> bytes = Bytes(data);
      entry.encrypt(bytes, kPassword);
      EXPECT_EQ(bytes.size(), image);
      entry.decrypt(bytes, kPassword);
      EXPECT_EQ(Text(bytes), data);
    }
  }
}

// A 16-byte image holds 0 to 4 plaintext bytes; the length field decides,
// and every other value is refused with the array left as it was.
TEST(CipherImage, LengthFieldOfASixteenByteImage) {
  blowfish::Tables t;
  blowfish::ScheduleKey(t, kPassword);
  for (const auto& entry : kEntryPoints) {
    for (std::int64_t n : {-2147483648LL, -3LL, -1LL, 0LL, 1LL, 2LL, 3LL, 4LL, 5LL, 8LL, 2147483647LL}) {
      SCOPED_TRACE(std::string(entry.name) + ", length field " + std::to_string(n));
      std::vector<std::uint8_t> image = {9, 9, 9, 9, 8, 8, 8, 8, 0, 0, 0, 0, 'w', 'x', 'y', 'z'};
      const auto field = static_cast<std::uint32_t>(n);
      for (int i = 0; i < 4; ++i) image[8 + i] = static_cast<std::uint8_t>(field >> (8 * i));
      blowfish::Chain chain;
      blowfish::EncipherChained(t, image.data(), image.size(), chain);
      auto bytes = image;
      if (n >= 0 && n <= 4) {
        entry.decrypt(bytes, kPassword);
        EXPECT_EQ(Text(bytes), std::string("wxyz", static_cast<std::size_t>(n)));
      } else {
        bftest::ExpectSizeDescriptorError(Raised([&] { entry.decrypt(bytes, kPassword); }));
        EXPECT_EQ(bytes, image);
      }
    }
  }
}

TEST(HexDamage, ChangedDataByteSpoilsTwoBlocks) {
  const std::string data = bftest::Pattern(400, 12);
  const std::vector<std::uint8_t> good = keyedImage(data);
  for (std::size_t at : std::vector<std::size_t> {16, 21, 100, 203, good.size() - 9}) {
    auto bytes = good;
    bytes[at] ^= 0x80;
    modHEX::DecryptByte(bytes, kPassword);
    ASSERT_EQ(bytes.size(), data.size()) << at;
    const std::size_t block = at / 8 * 8;
    for (std::size_t i = 0; i < data.size(); ++i) {
      const std::size_t imageOffset = i + 12;
      const bool inReach = imageOffset >= block && imageOffset < block + 16;
      if (!inReach) {
        ASSERT_EQ(bytes[i], static_cast<std::uint8_t>(data[i])) << "changed " << at << ", byte " << i;
      }
    }
    // In the next block only the matching byte flips.
    if (at + 8 - 12 < data.size()) {
      EXPECT_EQ(bytes[at + 8 - 12], static_cast<std::uint8_t>(data[at + 8 - 12] ^ 0x80));
    }
  }
}

// Random and mutated input: every outcome is a plaintext or the size error.
TEST(HexDamage, ArbitraryInputEndsInAnErrorOrAPlaintext) {
  std::mt19937 rng(77);
  auto randomBytes = [&](std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
  };
  const std::vector<std::uint8_t> good = keyedImage(bftest::Pattern(77, 3));
  const std::string dir = testenv::MakeScratchFolder("fuzz");
  int plaintexts = 0;
  for (int round = 0; round < 4000; ++round) {
    std::vector<std::uint8_t> input;
    switch (round % 4) {
      case 0: input = randomBytes(rng() % 80); break;
      case 1: {  // a few bytes of a real image changed
        input = good;
        for (unsigned k = rng() % 4 + 1; k > 0; --k) input[rng() % input.size()] = static_cast<std::uint8_t>(rng());
        break;
      }
      case 2: {  // cut or grown
        input = good;
        input.resize(rng() % (good.size() + 24), 0xEE);
        break;
      }
      default: {  // random blocks whose length field fits under some transform sometimes
        input = randomBytes(16 + 8 * (rng() % 4));
        break;
      }
    }
    const char* password = round % 3 == 0 ? "" : kPassword.c_str();
    auto bytes = input;
    try {
      modHEX::DecryptByte(bytes, password);
      ++plaintexts;
      EXPECT_LE(bytes.size() + 12, input.size());
      EXPECT_GE(bytes.size() + 19, input.size());
    } catch (const AppError& e) {
      ASSERT_EQ(e.description, bfimage::kSizeDescriptorText);
      ASSERT_EQ(bytes, input);
    }
    if (round % 40 == 0) {
      testenv::WriteFile(dir + "/in", Text(input));
      try {
        modHEX::DecryptFile(dir + "/in", dir + "/out", password);
      } catch (const AppError& e) {
        ASSERT_EQ(e.description, bfimage::kSizeDescriptorText);
      }
    }
  }
  EXPECT_GT(plaintexts, 0);
}

}  // namespace
