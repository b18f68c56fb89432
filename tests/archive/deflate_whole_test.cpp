// Whole-buffer deflate and inflate: what the packer writes is an ordinary raw
// deflate stream that zlib reads back, one thread's compressor never meets
// another's, and an entry whose sizes or data do not fit is refused without
// a byte written past the size it declares.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "archive/ArchiveReader.h"
#include "archive/DeflateWhole.h"
#include "common/random_bytes.h"

namespace {

namespace dw = archive::deflatewhole;
using Bytes = std::vector<unsigned char>;

Bytes Text(size_t size, unsigned seed) {
  static const char* const words[] = {"quill ", "backup ", "archive ", "entry ", "\n", "42 "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) s += words[rng() % 6];
  s.resize(size);
  return Bytes(s.begin(), s.end());
}

// An archive whose reads a case shapes: in small pieces, or failing after so
// many bytes.
class ShapedReader : public archive::ArchiveReader {
 public:
  using ReadFn = std::function<std::int64_t(std::uint64_t offset, void* out, size_t n)>;
  ShapedReader(std::uint64_t size, ReadFn read) : m_size(size), m_read(std::move(read)) {}
  std::uint64_t Size() const override { return m_size; }
  std::int64_t ReadAt(std::uint64_t offset, void* out, std::size_t size) const override {
    return m_read(offset, out, size);
  }

 private:
  std::uint64_t m_size;
  ReadFn m_read;
};

Bytes Noise(size_t size, unsigned seed) {
  const std::string s = testdata::RandomBytes(size, seed);
  return Bytes(s.begin(), s.end());
}

// zlib's reading of a raw stream: the bytes, and whether the stream ended
// exactly at the end of `packed`.
Bytes ZlibInflate(const Bytes& packed, bool& wholeStream) {
  z_stream zs {};
  EXPECT_EQ(inflateInit2(&zs, -MAX_WBITS), Z_OK);
  Bytes out;
  unsigned char buf[65536];
  zs.next_in = const_cast<Bytef*>(packed.data());
  zs.avail_in = static_cast<uInt>(packed.size());
  int r = Z_OK;
  while (r == Z_OK) {
    zs.next_out = buf;
    zs.avail_out = sizeof buf;
    r = inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - zs.avail_out));
  }
  wholeStream = r == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  return out;
}

Bytes Packed(const Bytes& data, int level = 6) {
  Bytes out;
  EXPECT_TRUE(dw::Deflate(data.data(), data.size(), level, out));
  return out;
}

TEST(DeflateWhole, EveryLevelGivesOneRawStreamThatZlibReadsBack) {
  struct Case {
    const char* what;
    Bytes data;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"one byte", {'x'}},
      {"text", Text(128 * 1024, 1)},
      {"noise, larger packed than plain", Noise(100000, 2)},
      {"text over several megabytes", Text(3 * 1024 * 1024 + 7, 3)},
  };
  for (const auto& c : cases) {
    for (int level : {1, 6, 9}) {
      SCOPED_TRACE(std::string(c.what) + " level " + std::to_string(level));
      const Bytes packed = Packed(c.data, level);
      bool whole = false;
      EXPECT_TRUE(ZlibInflate(packed, whole) == c.data);
      EXPECT_TRUE(whole);
      EXPECT_EQ(dw::Crc32(0, c.data.data(), c.data.size()), crc32_z(0, c.data.data(), c.data.size()));
    }
  }
}

// Data deflate cannot shrink is written as stored blocks without trying
// (judged by its first and last 4 KiB); data that shrinks, even with a
// noisy start or end or made of one noisy stretch repeated, is deflated.
TEST(DeflateWhole, OnlyDataThatCannotShrinkIsStored) {
  const auto joined = [](std::vector<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const Bytes stretch = Noise(2048, 7);
  Bytes repeated;
  while (repeated.size() < 64 * 1024) repeated.insert(repeated.end(), stretch.begin(), stretch.end());
  struct Case {
    const char* what;
    Bytes data;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"noise of 4 KiB", Noise(4096, 8), true},
      {"noise of 6,000 bytes", Noise(6000, 9), true},
      {"noise over several stored blocks", Noise(200001, 10), true},
      {"noise just under 4 KiB", Noise(4095, 11), true},  // deflate finds nothing either
      {"a noisy 2 KiB repeated", repeated, false},
      {"a noisy start, then text", joined({Noise(5000, 12), Text(60000, 13)}), false},
      {"text, then a noisy end", joined({Text(60000, 14), Noise(5000, 15)}), false},
      {"text", Text(20000, 16), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes packed = Packed(c.data);
    bool whole = false;
    EXPECT_TRUE(ZlibInflate(packed, whole) == c.data);
    EXPECT_TRUE(whole);
    // Stored: five bytes of header for each 65,535 bytes or fewer.
    const size_t storedSize = c.data.size() + 5 * ((c.data.size() + 65534) / 65535);
    if (c.stored) EXPECT_EQ(packed.size(), storedSize);
    else EXPECT_LT(packed.size(), c.data.size() / 2);
  }
}

TEST(DeflateWhole, ThreadsDeflatingAtOnceGiveWhatOneThreadGives) {
  std::vector<Bytes> inputs;
  for (unsigned i = 0; i < 8; ++i) inputs.push_back(i % 2 ? Noise(70000, i) : Text(100000 + i, i));
  std::vector<Bytes> alone;
  for (const auto& in : inputs) alone.push_back(Packed(in));
  std::vector<Bytes> together(inputs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < inputs.size(); ++i)
    threads.emplace_back([&, i] {
      // Several rounds each, so the compressors are reused while others run.
      for (int round = 0; round < 5; ++round) dw::Deflate(inputs[i].data(), inputs[i].size(), 6, together[i]);
    });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < inputs.size(); ++i) EXPECT_TRUE(together[i] == alone[i]) << i;
}

TEST(DeflateWhole, OnlyAWholeStreamOfExactlyTheDeclaredSizeInflates) {
  const Bytes text = Text(50000, 4);
  const Bytes packed = Packed(text);
  Bytes truncated(packed.begin(), packed.end() - 10);
  Bytes damaged = packed;
  damaged[0] |= 0x06;  // the first block's type becomes the reserved one
  Bytes trailing = packed;
  trailing.insert(trailing.end(), {'P', 'K', 7, 8});
  struct Case {
    const char* what;
    const Bytes& stream;
    size_t declared;
    bool inflates;
  };
  const Case cases[] = {
      {"the stream as it is", packed, text.size(), true},
      {"bytes after the stream's end", trailing, text.size(), true},
      {"a declared size smaller than the data gives", packed, text.size() - 100, false},
      {"a declared size of nothing", packed, 0, false},
      {"a declared size larger than the data gives", packed, text.size() + 100, false},
      {"a stream cut short", truncated, text.size(), false},
      {"a damaged stream", damaged, text.size(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Guard bytes after the declared size must come back untouched.
    constexpr size_t kGuard = 4096;
    Bytes out(c.declared + kGuard, 0xA5);
    EXPECT_EQ(dw::Inflate(c.stream.data(), c.stream.size(), out.data(), c.declared), c.inflates);
    EXPECT_EQ(std::count(out.begin() + static_cast<std::ptrdiff_t>(c.declared), out.end(), 0xA5),
              static_cast<std::ptrdiff_t>(kGuard));
    if (c.inflates) {
      EXPECT_EQ(std::memcmp(out.data(), text.data(), text.size()), 0);
    }
  }
}

TEST(DeflateWhole, AnEntryInflatesWholeOnlyWhenAllOfItCanBeRead) {
  const Bytes text = Text(200000, 5);
  const Bytes packed = Packed(text);
  const Bytes big = Text(dw::kInflateLimit + 1, 6);
  const Bytes bigPacked = Packed(big);
  // The archive: some bytes before the entry, as a local header would be.
  const std::uint64_t at = 37;
  Bytes archive(at + packed.size(), 'h');
  std::copy(packed.begin(), packed.end(), archive.begin() + at);
  struct Case {
    const char* what;
    bool smallPieces;        // the reader gives at most 4093 bytes a call
    std::int64_t failAfter;  // bytes the reader gives before it fails (-1: never)
    std::int64_t failWith;   // what it then returns: 0 for the end, -1 for an error
    std::uint64_t packedSize;
    std::uint64_t size;
    bool inflates;
  };
  const Case cases[] = {
      {"every byte there", false, -1, 0, packed.size(), text.size(), true},
      {"read in small pieces", true, -1, 0, packed.size(), text.size(), true},
      {"the archive ends early", false, 1000, 0, packed.size(), text.size(), false},
      {"a read error", false, 1000, -1, packed.size(), text.size(), false},
      {"a packed size shorter than the stream", false, -1, 0, packed.size() - 1, text.size(), false},
      {"a size over the limit", false, -1, 0, packed.size(), dw::kInflateLimit + 1, false},
      {"a packed size over the limit", false, -1, 0, dw::kInflateLimit + 1, text.size(), false},
      {"no packed bytes", false, -1, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool pieces = c.smallPieces;
    std::uint64_t given = 0;
    const ShapedReader read(archive.size(), [&](std::uint64_t offset, void* out, size_t n) -> std::int64_t {
      if (c.failAfter >= 0 && given >= static_cast<std::uint64_t>(c.failAfter)) return c.failWith;
      if (offset >= archive.size()) return 0;
      n = std::min<size_t>(n, archive.size() - offset);
      if (pieces) n = std::min<size_t>(n, 4093);
      if (c.failAfter >= 0)
        n = std::min<size_t>(n, static_cast<size_t>(c.failAfter - static_cast<std::int64_t>(given)));
      std::memcpy(out, archive.data() + offset, n);
      given += n;
      return static_cast<std::int64_t>(n);
    });
    const unsigned char* data = nullptr;
    std::uint32_t crc = 0;
    ASSERT_EQ(dw::InflateEntry(read, at, c.packedSize, c.size, data, crc), c.inflates);
    if (!c.inflates) continue;
    EXPECT_EQ(std::memcmp(data, text.data(), text.size()), 0);
    EXPECT_EQ(crc, crc32_z(0, text.data(), text.size()));
  }
  // An entry past the limit is left to the streaming inflate, unread.
  bool called = false;
  const ShapedReader never(bigPacked.size(), [&](std::uint64_t, void*, size_t) -> std::int64_t {
    called = true;
    return 0;
  });
  const unsigned char* data = nullptr;
  std::uint32_t crc = 0;
  EXPECT_FALSE(dw::InflateEntry(never, 0, bigPacked.size(), big.size(), data, crc));
  EXPECT_FALSE(called);
}

}  // namespace
