#include "archive/DeflateWhole.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace archive::deflatewhole {
namespace {

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// A compressor holds up to about 650 KiB of match-finder state and is not
// to be shared between threads: one per thread and level, made on first use
// and freed when the thread ends.
libdeflate_compressor* compressor(int level) {
  thread_local std::array<std::unique_ptr<libdeflate_compressor, FreeCompressor>, 10> byLevel;
  auto& c = byLevel[static_cast<std::size_t>(level)];
  if (!c) c.reset(libdeflate_alloc_compressor(level));
  return c.get();
}

libdeflate_decompressor* decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, FreeDecompressor> d {libdeflate_alloc_decompressor()};
  return d.get();
}

// The stretches of data judged before it is deflated.
constexpr std::size_t kStretch = 4096;

// The raw deflate stream of in[0, size) as stored blocks of at most
// 65,535 bytes each, as libdeflate writes data it could not shrink; 0 when
// it does not fit in `capacity` (a capacity of DeflateBound always holds it).
std::size_t storedInto(const unsigned char* in, std::size_t size, unsigned char* out, std::size_t capacity) {
  std::size_t at = 0;
  std::size_t left = size;
  do {
    const std::size_t n = std::min<std::size_t>(left, 65535);
    if (capacity - at < 5 + n) return 0;
    out[at++] = left == n ? 1 : 0;  // BFINAL on the last; BTYPE 00: stored
    out[at++] = static_cast<unsigned char>(n & 0xff);
    out[at++] = static_cast<unsigned char>(n >> 8);
    out[at++] = static_cast<unsigned char>(~n & 0xff);
    out[at++] = static_cast<unsigned char>((~n >> 8) & 0xff);
    std::memcpy(out + at, in + (size - left), n);
    at += n;
    left -= n;
  } while (left > 0);
  return at;
}

// Whether a stretch of 4 KiB holds data that deflate cannot shrink (packed
// or enciphered already): every byte value about as often as another, and
// the fastest level, tried on it, saving less than a thirty-second.
bool stretchIncompressible(const unsigned char* at) {
  // Ordinary data (text, code, tables, most programs) has a few values
  // far above the 16 each an even spread gives: it is deflated as always.
  std::array<std::uint16_t, 256> counts {};
  for (std::size_t i = 0; i < kStretch; ++i)
    if (++counts[at[i]] > 64) return false;
  libdeflate_compressor* fast = compressor(1);
  if (!fast) return false;
  std::array<unsigned char, kStretch - kStretch / 32> trial;
  return libdeflate_deflate_compress(fast, at, kStretch, trial.data(), trial.size()) == 0;
}

// Data that deflate cannot shrink is written as stored blocks straight
// away, as libdeflate itself would write it after trying at the full cost:
// photos, videos and archives make up much of a backup. Judged by its first
// and its last 4 KiB (the same or overlapping in a small file); less than
// that is deflated, which costs little.
bool incompressible(const unsigned char* in, std::size_t size) {
  if (size < kStretch || !stretchIncompressible(in)) return false;
  return size == kStretch || stretchIncompressible(in + size - kStretch);
}

}  // namespace

std::size_t DeflateBound(std::size_t size, int level) {
  if (level < 1 || level > 9) return 0;
  libdeflate_compressor* c = compressor(level);
  return c ? libdeflate_deflate_compress_bound(c, size) : 0;
}

std::size_t DeflateInto(const unsigned char* in, std::size_t size, int level, unsigned char* out, std::size_t capacity) {
  if (level < 1 || level > 9) return 0;
  libdeflate_compressor* c = compressor(level);
  if (!c) return 0;
  if (incompressible(in, size))
    if (const std::size_t n = storedInto(in, size, out, capacity)) return n;
  // Within the bound any input fits, so 0 (did not fit) cannot come back.
  return libdeflate_deflate_compress(c, in, size, out, capacity);
}

bool Deflate(const unsigned char* in, std::size_t size, int level, std::vector<unsigned char>& out) {
  const std::size_t bound = DeflateBound(size, level);
  if (bound == 0) return false;
  out.resize(bound);
  const std::size_t n = DeflateInto(in, size, level, out.data(), out.size());
  out.resize(n);
  return n != 0;
}

bool Inflate(const unsigned char* in, std::size_t size, unsigned char* out, std::size_t expected) {
  libdeflate_decompressor* d = decompressor();
  if (!d) return false;
  std::size_t used = 0, produced = 0;
  const libdeflate_result r = libdeflate_deflate_decompress_ex(d, in, size, out, expected, &used, &produced);
  return r == LIBDEFLATE_SUCCESS && produced == expected;
}

bool InflateEntry(const ArchiveReader& archive, std::uint64_t offset, std::uint64_t packed, std::uint64_t size,
                  const unsigned char*& data, std::uint32_t& crc) {
  if (packed == 0 || packed > kInflateLimit || size > kInflateLimit) return false;
  // Grown to the largest entry seen and kept; never cleared, as every byte
  // used is written first.
  struct Buffer {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t capacity = 0;
    unsigned char* fit(std::size_t n) {
      if (n > capacity) {
        bytes.reset(new unsigned char[n]);
        capacity = n;
      }
      return bytes.get();
    }
  };
  thread_local Buffer in, out;
  unsigned char* p = in.fit(static_cast<std::size_t>(packed));
  unsigned char* q = out.fit(static_cast<std::size_t>(size) + 1);  // never empty
  if (!readExactly(archive, offset, p, static_cast<std::size_t>(packed))) return false;
  if (!Inflate(p, static_cast<std::size_t>(packed), q, static_cast<std::size_t>(size))) return false;
  data = q;
  crc = Crc32(0, q, static_cast<std::size_t>(size));
  return true;
}

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) { return libdeflate_crc32(crc, data, size); }

}  // namespace archive::deflatewhole
