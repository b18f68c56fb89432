// Reading an image's plaintext at any offset, deciphered as it is read.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cipher/BfReader.h"
#include "cipher/bf_test_support.h"
#include "cipher/modHEX.h"
#include "common/testenv.h"

namespace {

const bfimage::MissingSource kMissing {53, "File not found"};

// The reader of an image that must open.
std::unique_ptr<bfimage::BfReader> Opened(std::span<const blowfish::Tables* const> order, const std::string& path) {
  platform::Failure failure;
  auto reader = bfimage::BfReader::Open(order, path, kMissing, failure);
  EXPECT_TRUE(reader) << failure.what;
  EXPECT_FALSE(failure.failed());
  return reader;
}

// Why an image that must not open does not.
platform::Failure Refused(std::span<const blowfish::Tables* const> order, const std::string& path) {
  platform::Failure failure;
  EXPECT_FALSE(bfimage::BfReader::Open(order, path, kMissing, failure));
  EXPECT_EQ(failure.path, path);
  return failure;
}

struct Keyed {
  explicit Keyed(const std::string& key) {
    blowfish::ScheduleKey(tables, key);
    blowfish::LoadZeroTables(zero);
  }
  blowfish::Tables tables, zero;
  const blowfish::Tables* order[2] = {&tables, &zero};
};

std::string readRange(const bfimage::BfReader& r, std::uint64_t offset, std::size_t size) {
  std::string out(size, '\0');
  const std::int64_t got = r.ReadAt(offset, reinterpret_cast<std::uint8_t*>(out.data()), size);
  EXPECT_GE(got, 0);
  out.resize(static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
  return out;
}

// Ranges inside the first block (which shares its block with the header),
// across block edges, across the reader's 256 KiB steps, at and past the
// end, and then ranges drawn at random.
TEST(BfReader, RangesAgreeWithThePlaintext) {
  const std::string dir = testenv::MakeScratchFolder("reader");
  const std::string data = bftest::Pattern(700001, 21);
  testenv::WriteFile(dir + "/src", data);
  modHEX::EncryptFile(dir + "/src", dir + "/src.bf", "reader");
  Keyed keys("reader");
  const auto readerOpened = Opened(keys.order, dir + "/src.bf");
  ASSERT_TRUE(readerOpened);
  const bfimage::BfReader& reader = *readerOpened;
  ASSERT_EQ(reader.Size(), data.size());
  const std::uint64_t n = data.size(), step = 256 * 1024;
  struct Range {
    std::uint64_t offset;
    std::size_t size;
  };
  std::vector<Range> ranges = {
      {0, 1},      {0, 4},     {3, 2}, {4, 8},       {5, 16}, {0, n}, {step - 13, step + 30}, {step - 12, 2 * step},
      {n - 1, 10}, {n - 9, 9}, {n, 5}, {n + 100, 5}, {17, 0}};
  std::mt19937_64 rng(3);
  for (int i = 0; i < 200; ++i) ranges.push_back({rng() % n, static_cast<std::size_t>(rng() % 5000)});
  for (const auto& r : ranges) {
    const std::string expected = r.offset < n ? data.substr(r.offset, r.size) : std::string();
    EXPECT_TRUE(readRange(reader, r.offset, r.size) == expected) << r.offset << "+" << r.size;
  }
}

// Reads from several threads at once see the same bytes as one reader alone.
TEST(BfReader, ThreadsReadSideBySide) {
  const std::string dir = testenv::MakeScratchFolder("reader-threads");
  const std::string data = bftest::Pattern(2 * 1024 * 1024 + 5, 22);
  testenv::WriteFile(dir + "/src", data);
  modHEX::EncryptFile(dir + "/src", dir + "/src.bf", "side");
  Keyed keys("side");
  const auto readerOpened = Opened(keys.order, dir + "/src.bf");
  ASSERT_TRUE(readerOpened);
  const bfimage::BfReader& reader = *readerOpened;
  std::vector<int> wrong(6, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 rng(100 + t);
      for (int i = 0; i < 100; ++i) {
        const std::uint64_t offset = rng() % data.size();
        const std::size_t size = static_cast<std::size_t>(rng() % 70000);
        if (readRange(reader, offset, size) != data.substr(offset, size)) ++wrong[t];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(6, 0));
}

// Images of the first, unkeyed transform read with any password; an empty
// plaintext reads as nothing; what does not fit is refused as the file
// transforms refuse it.
TEST(BfReader, ChoosesTheTransformAndRefusesWhatDoesNotFit) {
  const std::string dir = testenv::MakeScratchFolder("reader-refuse");
  testenv::WriteFile(dir + "/src", "abc");
  modHEX::EncryptFile(dir + "/src", dir + "/src.bf", "right");
  testenv::WriteFile(dir + "/empty", "");
  modHEX::EncryptFile(dir + "/empty", dir + "/empty.bf", "right");
  {
    Keyed keys("right");
    const auto emptyOpened = Opened(keys.order, dir + "/empty.bf");
    ASSERT_TRUE(emptyOpened);
    const bfimage::BfReader& empty = *emptyOpened;
    EXPECT_EQ(empty.Size(), 0u);
    EXPECT_EQ(readRange(empty, 0, 10), "");
  }
  {
    // The unkeyed transform only exchanges the two words of each block.
    blowfish::Tables zero;
    blowfish::LoadZeroTables(zero);
    std::vector<std::uint8_t> image = bftest::Bytes("old");
    bftest::FixedHeader header;
    ASSERT_FALSE(bfimage::EncipherBytes(zero, image, {}).failed());
    testenv::WriteFile(dir + "/old.bf", bftest::Text(image));
    Keyed keys("any password");
    const auto oldOpened = Opened(keys.order, dir + "/old.bf");
    ASSERT_TRUE(oldOpened);
    const bfimage::BfReader& old = *oldOpened;
    EXPECT_EQ(readRange(old, 0, 10), "old");
  }
  testenv::WriteFile(dir + "/short.bf", "12345678");
  testenv::WriteFile(dir + "/odd.bf", std::string(17, 'x'));
  struct Case {
    const char* file;
    const char* key;
  };
  for (const Case& c : {Case {"/src.bf", "wrong"}, Case {"/short.bf", "right"}, Case {"/odd.bf", "right"}}) {
    Keyed keys(c.key);
    bftest::ExpectSizeDescriptorError(Refused(keys.order, dir + c.file));
  }
  Keyed keys("right");
  EXPECT_EQ(Refused(keys.order, dir + "/none.bf").code, 53);
}

}  // namespace
