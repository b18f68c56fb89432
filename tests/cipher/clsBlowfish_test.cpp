// clsBlowfish: keying, refusals, re-entry, progress, the image layout and the
// byte, string and file members.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cipher/BfImage.h"
#include "cipher/BlowfishCore.h"
#include "cipher/bf_test_support.h"
#include "cipher/clsBlowfish.h"
#include "common/testenv.h"

namespace {

using bftest::Bytes;
using bftest::FixedHeader;
using bftest::Raised;
using bftest::Text;

// 43 bytes, which is not a whole number of 8-byte blocks.
const std::string kSample = "The quick brown fox jumps over the lazy dog";

// Applies each key in turn, then encrypts with "", which keeps the last key in force. Images from
// separate instances compare equal only under FixedHeader, which pins the header values.
std::string encryptedUnder(const std::vector<std::string>& keys) {
  clsBlowfish bf;
  for (const auto& k : keys) bf.Key(k);
  return bf.EncryptString(kSample, "");
}

TEST(clsBlowfishKey, TablesDependOnTheLastKeyAlone) {
  FixedHeader fixed;
  const std::string k1 = encryptedUnder({"K1"});
  EXPECT_EQ(encryptedUnder({"K1", "K2", "K1"}), k1);
  EXPECT_EQ(encryptedUnder({"K1", "K1"}), k1);
  EXPECT_NE(encryptedUnder({"K2"}), k1);
  // Letter case counts.
  EXPECT_NE(encryptedUnder({"k1"}), k1);
}

TEST(clsBlowfishKey, EmptyArgumentKeepsTheKeyInForce) {
  FixedHeader fixed;
  clsBlowfish bf;
  const std::string withArgument = bf.EncryptString(kSample, "K1");
  EXPECT_EQ(bf.EncryptString(kSample, ""), withArgument);
  // An argument replaces the key, which then stays.
  const std::string k2 = bf.EncryptString(kSample, "K2");
  EXPECT_NE(k2, withArgument);
  EXPECT_EQ(bf.EncryptString(kSample, ""), k2);
}

TEST(clsBlowfishKey, NoKeyAndEmptyKeyAreRefused) {
  const std::string dir = testenv::MakeScratchFolder("nokey");
  testenv::WriteFile(dir + "/src", kSample);
  // A refused call must raise the object error number with exactly this text.
  auto expectNoKey = [](const AppError& e) {
    EXPECT_EQ(e.number, bfimage::kObjectError);
    EXPECT_EQ(e.description, "No key is set for Blowfish encryption");
  };

  clsBlowfish never;
  std::vector<std::uint8_t> bytes = Bytes(kSample);
  expectNoKey(Raised([&] { never.EncryptByte(bytes, ""); }));
  expectNoKey(Raised([&] { never.DecryptByte(bytes, ""); }));
  expectNoKey(Raised([&] { never.EncryptString(kSample, ""); }));
  expectNoKey(Raised([&] { never.DecryptString(kSample, ""); }));
  expectNoKey(Raised([&] { never.EncryptFile(dir + "/src", dir + "/dst", ""); }));
  expectNoKey(Raised([&] { never.DecryptFile(dir + "/src", dir + "/dst", ""); }));
  expectNoKey(Raised([&] { never.Key(""); }));
  // Every refusal left the caller's array untouched and created no destination file.
  EXPECT_EQ(Text(bytes), kSample);
  EXPECT_FALSE(testenv::Exists(dir + "/dst"));

  // On a keyed instance "" is refused before anything changes.
  FixedHeader fixed;
  clsBlowfish keyed;
  keyed.Key("K1");
  expectNoKey(Raised([&] { keyed.Key(""); }));
  // The output matches a fresh instance keyed with K1, which shows that K1 is still in force.
  EXPECT_EQ(keyed.EncryptString(kSample, ""), encryptedUnder({"K1"}));
}

TEST(clsBlowfishReentry, RefusedFromProgressAndPump) {
  FixedHeader fixed;
  // 200000 bytes is enough to produce several progress events and pump calls during a single call.
  const std::string big = bftest::Pattern(200000);
  clsBlowfish plain;
  // The expected image comes from a separate instance with no hooks, so the hooks cannot affect
  // it.
  const std::string expected = plain.EncryptString(big, "K1");

  clsBlowfish bf;
  bf.Key("K1");
  std::vector<std::string> refusals;
  // Tries a nested EncryptString and then a nested Key, recording either "accepted" or the refusal
  // text.
  auto tryAgain = [&] {
    for (auto attempt : {0, 1}) {
      try {
        if (attempt == 0) bf.EncryptString("x", "");
        else bf.Key("K2");
        refusals.push_back("accepted");
      } catch (const AppError& e) {
        EXPECT_EQ(e.number, bfimage::kObjectError);
        refusals.push_back(e.description);
      }
    }
  };
  int events = 0, pumps = 0;
  bf.OnPercentDone([&](std::int32_t) {
    // events++ == 1 holds on the second progress event only.
    if (events++ == 1) tryAgain();
  });
  bf.SetPump([&] {
    if (pumps++ == 0) tryAgain();
  });
  EXPECT_EQ(bf.EncryptString(big, ""), expected);
  EXPECT_GT(pumps, 1);
  // Four entries: two nested calls from the progress hook and two from the pump.
  ASSERT_EQ(refusals.size(), 4u);
  for (const auto& r : refusals) EXPECT_EQ(r, "Blowfish operation already in progress");
  // The refused Key left the key in force, and the instance works again.
  EXPECT_EQ(bf.EncryptString(big, ""), expected);
}

// The progress step, block by block, as the reference for the grouped form.
std::vector<std::int32_t> referenceProgress(std::uint64_t total) {
  std::vector<std::int32_t> out;
  double threshold = 0;
  // Visits every 8-byte block offset and reports only when o reaches the threshold. For a total of
  // 24: o = 0 reports 0 and sets threshold nearbyint(1.24) = 1; o = 8 reports 33 and sets
  // nearbyint(9.16) = 9; o = 16 reports 66.
  for (std::uint64_t o = 0; o < total; o += 8) {
    if (static_cast<double>(o) >= threshold) {
      const auto percent = static_cast<std::int32_t>(static_cast<double>(o) / static_cast<double>(total) * 100);
      threshold = std::nearbyint((percent + 1) / 100.0 * static_cast<double>(total) + 1);
      out.push_back(percent);
    }
  }
  // 100 is reported after the last block, so the 24-byte case gives 0, 33, 66, 100.
  out.push_back(100);
  return out;
}

TEST(clsBlowfishProgress, ReportsEachPercentOnce) {
  struct Case {
    std::size_t plain;
    std::vector<std::int32_t> expected;  // empty: the reference step
  };
  // Plaintexts of 0 and 4 bytes make 16-byte images, giving 0, 50, 100. Plaintexts of 5 and 12
  // bytes make 24-byte images, as in the traced example.
  const Case cases[] = {
      {0, {0, 50, 100}}, {4, {0, 50, 100}},   {5, {0, 33, 66, 100}}, {12, {0, 33, 66, 100}},
      {100, {}},         {65536 * 3 + 5, {}}, {1234567, {}},
  };
  for (const auto& c : cases) {
    // Progress is measured over the image size, so enciphering and deciphering expect the same
    // list.
    const std::uint64_t total = bfimage::ImageSize(c.plain);
    const auto expected = c.expected.empty() ? referenceProgress(total) : c.expected;
    clsBlowfish bf;
    std::vector<std::int32_t> seen;
    bf.OnPercentDone([&](std::int32_t p) { seen.push_back(p); });
    std::vector<std::uint8_t> bytes = Bytes(bftest::Pattern(c.plain));
    bf.EncryptByte(bytes, "progress");
    EXPECT_EQ(seen, expected) << "enciphering " << c.plain << " bytes";
    seen.clear();
    // The empty argument reuses the "progress" key set by the encipher call.
    bf.DecryptByte(bytes, "");
    EXPECT_EQ(seen, expected) << "deciphering " << c.plain << " bytes";
  }
}

TEST(clsBlowfishProgress, FileMembersReportLikeTheArrays) {
  const std::string dir = testenv::MakeScratchFolder("progress");
  testenv::WriteFile(dir + "/src", bftest::Pattern(3 * 1024 * 1024 + 3));
  clsBlowfish bf;
  std::vector<std::int32_t> seen;
  bf.OnPercentDone([&](std::int32_t p) { seen.push_back(p); });
  bf.EncryptFile(dir + "/src", dir + "/img", "progress");
  const auto expected = referenceProgress(bfimage::ImageSize(3 * 1024 * 1024 + 3));
  EXPECT_EQ(seen, expected);
  seen.clear();
  bf.DecryptFile(dir + "/img", dir + "/back", "");
  EXPECT_EQ(seen, expected);
}

TEST(clsBlowfishImage, EveryByteValueThroughTheStringMembers) {
  std::string all;
  for (int round = 0; round < 3; ++round)
    for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::string key = "\xff\x80key\x01";
  // The NUL byte is pushed on its own, since a string literal would end at it.
  key.push_back('\0');
  key += "\xc3\xa4";
  clsBlowfish bf;
  const std::string image = bf.EncryptString(all, key);
  EXPECT_EQ(image.size(), bfimage::ImageSize(all.size()));
  clsBlowfish other;
  // A fresh instance deciphers the image, so only the key is shared between the two.
  EXPECT_EQ(other.DecryptString(image, key), all);
}

// Image lengths and the length field are checked for clsBlowfish and the
// archive cipher together in tests/engine/hex_damage_test.cpp.
TEST(clsBlowfishImage, ShortOrRaggedInputIsRefused) {
  clsBlowfish bf;
  // Images of 0 and 8 bytes are shorter than the 16-byte empty image; 15, 17 and 23 bytes are not
  // whole blocks.
  for (std::size_t size : {0, 8, 15, 17, 23}) {
    std::vector<std::uint8_t> bytes(size, 0x5A);
    bftest::ExpectSizeDescriptorError(Raised([&] { bf.DecryptByte(bytes, "size check"); }));
    // The refusal does not resize the array.
    EXPECT_EQ(bytes.size(), size);
  }
}

TEST(clsBlowfishImage, WrongKeyFailsTheSizeCheck) {
  FixedHeader fixed;
  clsBlowfish bf;
  const std::string image = bf.EncryptString(kSample, "secret");
  clsBlowfish other;
  // A key that differs only in letter case gives the wrong tables, and the length field then fails
  // the size check.
  bftest::ExpectSizeDescriptorError(Raised([&] { other.DecryptString(image, "Secret"); }));
}

TEST(clsBlowfishFiles, RoundTripInPlaceEmptyAndMissing) {
  const std::string dir = testenv::MakeScratchFolder("clsfiles");
  const std::string text = bftest::Pattern(70000, 3);
  testenv::WriteFile(dir + "/a", text);
  clsBlowfish bf;
  // The source and destination are the same path, so the file is enciphered in place.
  bf.EncryptFile(dir + "/a", dir + "/a", "file key");
  EXPECT_EQ(testenv::ReadFile(dir + "/a").size(), bfimage::ImageSize(text.size()));
  // The file member writes what the array member makes.
  std::vector<std::uint8_t> image = Bytes(testenv::ReadFile(dir + "/a"));
  bf.DecryptByte(image, "");
  EXPECT_EQ(Text(image), text);
  // Deciphering in place restores the original bytes.
  bf.DecryptFile(dir + "/a", dir + "/a", "");
  EXPECT_EQ(testenv::ReadFile(dir + "/a"), text);

  testenv::WriteFile(dir + "/empty", "");
  bf.EncryptFile(dir + "/empty", dir + "/empty.img", "");
  // An empty plaintext still yields a 16-byte image.
  EXPECT_EQ(testenv::ReadFile(dir + "/empty.img").size(), 16u);
  bf.DecryptFile(dir + "/empty.img", dir + "/empty.back", "");
  // The destination is created even when the plaintext is empty.
  EXPECT_TRUE(testenv::Exists(dir + "/empty.back"));
  EXPECT_EQ(testenv::ReadFile(dir + "/empty.back"), "");

  for (bool encrypt : {true, false}) {
    AppError e = Raised([&] {
      if (encrypt) bf.EncryptFile(dir + "/missing", dir + "/out", "");
      else bf.DecryptFile(dir + "/missing", dir + "/out", "");
    });
    EXPECT_EQ(e.number, bfimage::kObjectError);
    // Both directions report the same description, which names EncryptFile.
    EXPECT_EQ(e.description, "Error in Blowfish EncryptFile procedure (Source file does not exist).");
    EXPECT_FALSE(testenv::Exists(dir + "/out"));
  }
  // The missing source is refused before the Key argument is taken.
  clsBlowfish fresh;
  EXPECT_EQ(Raised([&] { fresh.EncryptFile(dir + "/missing", dir + "/out", "K9"); }).description,
            "Error in Blowfish EncryptFile procedure (Source file does not exist).");
  // The fresh instance still has no key, which shows that K9 was never taken.
  EXPECT_EQ(Raised([&] { fresh.EncryptString("x", ""); }).description, "No key is set for Blowfish encryption");
}

}  // namespace
