// Deciphering shared out over threads: every thread count gives one thread's
// bytes and the same progress reports, and a stop leaves nothing behind.
#include <cstdint>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/blowfish.h>

#include "cipher/BfImage.h"
#include "cipher/DecipherCrew.h"
#include "cipher/bf_test_support.h"
#include "cipher/modHEX.h"
#include "common/fs_helpers.h"
#include "common/testenv.h"
#include "common/threads.h"

namespace {

using bftest::Bytes;
using bftest::Text;

const std::string kKey = "crew key";

// The crew against libcrypto's chained deciphering, from a start block that
// is not zero, over runs shorter than the crew, runs that do not split
// evenly, and a run fed in two calls.
TEST(DecipherCrew, AgreesWithLibcryptoForEveryCrewSize) {
  BF_KEY reference;
  BF_set_key(&reference, static_cast<int>(kKey.size()), reinterpret_cast<const unsigned char*>(kKey.data()));
  blowfish::Tables tables;
  blowfish::ScheduleKey(tables, kKey);
  std::mt19937 rng(11);
  for (unsigned helpers : {0u, 1u, 2u, 7u}) {
    bfimage::DecipherCrew crew(helpers);
    for (std::size_t blocks : {1u, 2u, 3u, 7u, 8u, 17u, 1001u, 131075u}) {
      std::vector<std::uint8_t> data(blocks * 8);
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
      unsigned char iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
      std::vector<std::uint8_t> expected(data.size());
      BF_cbc_encrypt(data.data(), expected.data(), static_cast<long>(data.size()), &reference, iv, BF_DECRYPT);

      blowfish::Chain chain {0x01020304u, 0x05060708u};
      const std::size_t cut = (blocks / 3) * 8;
      crew.Decipher(tables, data.data(), cut, chain);
      crew.Decipher(tables, data.data() + cut, data.size() - cut, chain);
      EXPECT_TRUE(data == expected) << helpers << " helpers, " << blocks << " blocks";
      // The chain carries the last enciphered block, as libcrypto's iv does.
      std::uint8_t last[8];
      blowfish::StoreBigEndian(last, chain.L);
      blowfish::StoreBigEndian(last + 4, chain.R);
      EXPECT_EQ(std::vector<std::uint8_t>(last, last + 8), std::vector<std::uint8_t>(iv, iv + 8))
          << helpers << " helpers, " << blocks << " blocks";
    }
  }
}

struct Reports {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  int pumps = 0;
  bool operator==(const Reports&) const = default;
};

// Deciphers `image` from a file and in memory on `threads` threads; returns
// both results and what the hooks saw in each.
struct Outcome {
  std::string fromFile, fromBytes;
  Reports fileReports, byteReports;
};

Outcome decipherOn(int threads, const std::string& dir, const std::string& image) {
  testthreads::Threads fixed(threads);
  blowfish::Tables tables;
  blowfish::ScheduleKey(tables, kKey);
  const blowfish::Tables* order[] = {&tables};
  Outcome out;
  auto hooksFor = [](Reports& r) {
    return bfimage::Hooks {[&r] { ++r.pumps; },
                           [&r](std::uint64_t b, std::uint64_t e, std::uint64_t) { r.ranges.emplace_back(b, e); }};
  };
  testenv::WriteFile(dir + "/image.bf", image);
  const platform::Failure f =
      bfimage::DecipherFile(order, dir + "/image.bf", dir + "/back", hooksFor(out.fileReports), {53, "File not found"});
  EXPECT_FALSE(f.failed()) << f.what;
  out.fromFile = testenv::ReadFile(dir + "/back");
  std::vector<std::uint8_t> bytes = Bytes(image);
  EXPECT_FALSE(bfimage::DecipherBytes(order, bytes, hooksFor(out.byteReports)).failed());
  out.fromBytes = Text(bytes);
  return out;
}

// Sizes around the 4 MiB pieces, the 64 KiB progress steps and the 256 KiB
// thread share; thread counts that do and do not divide the blocks evenly.
// One size a case, so CTest runs the sizes side by side.
struct Size {
  const char* name;
  std::size_t bytes;
};

void PrintTo(const Size& s, std::ostream* os) { *os << s.bytes << " bytes"; }

class DecipherThreads : public testing::TestWithParam<Size> {};

constexpr std::size_t kKiB = 1024, kMiB = kKiB * kKiB;
const Size kSizes[] = {{"empty", 0},
                       {"300KiB", 300 * kKiB},
                       {"4MiB_less12", 4 * kMiB - 12},
                       {"4MiB_less11", 4 * kMiB - 11},
                       {"9MiB_and5", 9 * kMiB + 5}};

TEST_P(DecipherThreads, EveryThreadCountGivesOneThreadsBytesAndReports) {
  const std::string dir = testenv::MakeScratchFolder("crew");
  const std::size_t n = GetParam().bytes;
  const std::string data = bftest::Pattern(n, static_cast<std::uint32_t>(n + 3));
  std::vector<std::uint8_t> image = Bytes(data);
  {
    bftest::FixedHeader header;
    blowfish::Tables tables;
    blowfish::ScheduleKey(tables, kKey);
    ASSERT_FALSE(bfimage::EncipherBytes(tables, image, {}).failed());
  }
  const Outcome one = decipherOn(1, dir, Text(image));
  // Compared whole, not printed: a difference in megabytes is no help.
  ASSERT_TRUE(one.fromFile == data) << n;
  ASSERT_TRUE(one.fromBytes == data) << n;
  ASSERT_EQ(one.fileReports, one.byteReports) << n;
  for (int threads : {2, 3, 8}) {
    const Outcome many = decipherOn(threads, dir, Text(image));
    EXPECT_TRUE(many.fromFile == data) << n << " on " << threads;
    EXPECT_TRUE(many.fromBytes == data) << n << " on " << threads;
    EXPECT_EQ(many.fileReports, one.fileReports) << n << " on " << threads;
    EXPECT_EQ(many.byteReports, one.byteReports) << n << " on " << threads;
  }
}

INSTANTIATE_TEST_SUITE_P(, DecipherThreads, testing::ValuesIn(kSizes),
                         [](const testing::TestParamInfo<Size>& info) { return std::string(info.param.name); });

// A stop from the pump while the helpers run: the stop reaches the caller,
// the old destination stays, no temporary is left, and no helper thread
// outlives the call.
TEST(DecipherThreadsStop, StopFromThePumpEndsEveryHelper) {
  const std::string dir = testenv::MakeScratchFolder("stop");
  testthreads::Threads fixed(6);
  const std::string data = bftest::Pattern(10 * 1024 * 1024, 8);
  testenv::WriteFile(dir + "/src", data);
  modHEX::EncryptFile(dir + "/src", dir + "/src.bf", kKey);
  testenv::WriteFile(dir + "/dest", "the old destination");
  for (int stopAt : {1, 70, 150}) {
    int pumps = 0;
    EXPECT_THROW(modHEX::DecryptFile(dir + "/src.bf", dir + "/dest", kKey,
                                     [&] {
                                       if (++pumps == stopAt) throw std::runtime_error("stopped");
                                     }),
                 std::runtime_error)
        << stopAt;
    EXPECT_EQ(bfimage::DecipherCrew::LiveHelpers(), 0) << stopAt;
    EXPECT_EQ(testenv::ReadFile(dir + "/dest"), "the old destination") << stopAt;
    EXPECT_EQ(testfs::NamesIn(dir), (std::vector<std::string> {"dest", "src", "src.bf"})) << stopAt;
  }
}

}  // namespace
