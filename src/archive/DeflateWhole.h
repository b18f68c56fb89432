#pragma once

// Deflate and inflate of a whole buffer at once, for the archive engines'
// threads. Much faster than zlib's streaming at the same level, but
// with no sync flush and no preset dictionary: it serves a file that packs
// as one block and an entry small enough to inflate in memory. Each thread
// keeps its own compressor and decompressor, so any thread may call these.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/ArchiveReader.h"

namespace archive::deflatewhole {

// Entries up to this size (packed and unpacked) are inflated whole.
constexpr std::uint64_t kInflateLimit = 1024 * 1024;

// Replaces `out` with the complete raw deflate stream of in[0, size) at
// `level` (1 to 9); false when memory ran out.
bool Deflate(const unsigned char* in, std::size_t size, int level, std::vector<unsigned char>& out);

// The most bytes Deflate can give for `size` bytes at `level` (1 to 9); 0
// when memory ran out.
std::size_t DeflateBound(std::size_t size, int level);

// Deflates in[0, size) at `level` into out[0, capacity), capacity at least
// DeflateBound: the bytes written, 0 when memory ran out. The same stream
// as Deflate.
std::size_t DeflateInto(const unsigned char* in, std::size_t size, int level, unsigned char* out, std::size_t capacity);

// Inflates the raw deflate stream in[0, size) into out[0, expected): true
// only when it is one whole, valid stream that gives exactly `expected`
// bytes. A stream that gives more never writes past `expected`.
bool Inflate(const unsigned char* in, std::size_t size, unsigned char* out, std::size_t expected);

// Reads an entry's `packed` bytes at `offset` of the archive and inflates
// them whole: true only when both sizes are within kInflateLimit, every byte
// could be read and the stream gives exactly `size` bytes. Then `data` points
// at them (valid until the thread's next call) and `crc` is their CRC-32.
// Whatever else went wrong is for the caller's streaming inflate to find and
// name.
bool InflateEntry(const ArchiveReader& archive, std::uint64_t offset, std::uint64_t packed, std::uint64_t size,
                  const unsigned char*& data, std::uint32_t& crc);

// The zip CRC-32 of data[0, size) continued from `crc` (0 to start).
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace archive::deflatewhole
