#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cipher/BlowfishCore.h"
#include "platform/Failure.h"
#include "platform/PauseGate.h"

// The .bf image shared by the archive cipher and clsBlowfish: a 12-byte header
// (two random values and the plaintext length N, each 32-bit little-endian),
// the N bytes, zero padding to a whole number of 8-byte blocks, all of it
// chained block by block from a zero start block. No check value: a wrong key
// shows only through a length field that does not fit.
//
// The file transforms return their failures as a platform::Failure with the
// path they were met on and the errno behind them; the transforms of bytes
// in memory raise theirs as AppError (foundation/ErrorIn.h). An exception
// from a hook (a Cancel) passes through unchanged. No message carries a key.
namespace bfimage {

// The object-error base, hex 80040000.
constexpr std::int32_t kObjectError = static_cast<std::int32_t>(0x80040000u);
inline constexpr const char* kSizeDescriptorText = "Incorrect size descriptor in Blowfish decryption";
inline constexpr const char* kTooLargeText = "File too large to encipher (2 GiB or more)";

// The length field is signed 32-bit.
constexpr std::uint64_t kLimit = 0x80000000u;

constexpr std::uint64_t ImageSize(std::uint64_t n) { return (n + 12 + 7) & ~std::uint64_t {7}; }

// The one size check of every reader, made before any output: whole blocks,
// at least header and length block, n not negative, 0 to 7 padding bytes.
constexpr bool SizeDescriptorFits(std::uint64_t total, std::int64_t n) {
  if (total % 8 != 0 || total < 16 || n < 0) return false;
  const std::int64_t pad = static_cast<std::int64_t>(total) - n - 12;
  return pad >= 0 && pad <= 7;
}

struct HeaderValues {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
};

// Two fresh values of 31 random bits from getrandom(2); when there are none
// (the cipher's refusal with the errno), there is no clock fallback.
[[nodiscard]] platform::Failure FreshHeaderValues(HeaderValues& out);

// Test seam: while set, FreshHeaderValues returns these values.
void FixHeaderValuesForTest(std::optional<HeaderValues> values);

// What a long transform calls back into. `pump` runs every 64 KiB of image,
// never inside the block loop; `blocksDone` reports the image range just
// transformed (offsets from 0 to `total`, the image size). Either may throw
// to stop the transform. Deciphering shares each 4 MiB piece out over threads
// and then calls both, on the caller's thread, for each 64 KiB step of it in
// order: the same calls as on one thread.
// `pause` (borrowed; none: never held) is the gate of the run the transform
// works for: a file's reading and writing threads wait at it before their
// next piece.
struct Hooks {
  std::function<void()> pump;
  std::function<void(std::uint64_t begin, std::uint64_t end, std::uint64_t total)> blocksDone;
  const platform::PauseGate* pause = nullptr;
};

constexpr std::size_t kPumpStep = 64 * 1024;
constexpr std::size_t kFileChunk = 1024 * 1024;

// The numbered error a file transform returns when its source is missing.
struct MissingSource {
  std::int32_t number;
  std::string description;
};

// Replaces `bytes` by their image, with fresh header values. Sources of
// 2 GiB or more are refused before anything changes; the refusal names no
// path.
[[nodiscard]] platform::Failure EncipherBytes(const blowfish::Tables& t, std::vector<std::uint8_t>& bytes,
                                              const Hooks& hooks);

// The first table set under which the image's length field fits, judged from
// its first 16 bytes (the length lies in the second block, and a chained
// block depends only on itself and the one before), or nullopt.
std::optional<std::size_t> ChooseTables(std::span<const blowfish::Tables* const> candidates,
                                        const std::uint8_t* first16, std::uint64_t total);

// Replaces an image by its plaintext, trying the table sets in order. When
// none fits, returns the size-descriptor refusal and leaves `bytes`
// unchanged.
[[nodiscard]] platform::Failure DecipherBytes(std::span<const blowfish::Tables* const> candidates,
                                              std::vector<std::uint8_t>& bytes, const Hooks& hooks);

// Streams the image of `sourceFile` into `destFile` in bounded memory. The
// destination is written to a temporary in its folder and renamed over the
// old file only when complete (source and destination may be the same). N is
// the size at open. A source that changed while it was read (it ended
// sooner, or its size, times or identity moved) is read once more from the
// start; a second change fails (75 "changed while it was read", see
// platform::SourceStamp). The header values are drawn after the
// checks. The destination gets the source's permission bits and
// modification time. Unless `durable` is false (a working copy that is
// copied durably to its place afterwards), it is on disk before the rename.
// A failure met reading names the source (numbered as a file read), one met
// writing names destFile (as a file written: 61 "Disk full" for ENOSPC); on
// any failure the old destination stays and no temporary is left.
[[nodiscard]] platform::Failure EncipherFile(const blowfish::Tables& t, const std::string& sourceFile,
                                             const std::string& destFile, const Hooks& hooks,
                                             const MissingSource& missing, bool durable = true);

// The same from an open descriptor (read from its start, its size at the
// call): for plaintext that never has a name, so a failure reading it names
// no path. The destination gets the usual mode of a new file and the time
// of writing.
[[nodiscard]] platform::Failure EncipherDescriptor(const blowfish::Tables& t, int sourceFd, const std::string& destFile,
                                                   const Hooks& hooks, bool durable = true);

// Streams the plaintext of an image file into `destFile`, with the first
// table set that fits (see ChooseTables); the choice is made from one read of
// the file before anything is written. The destination gets the image
// file's permission bits and modification time: those of the file it was
// made from. Fails as EncipherFile does, and with the size-descriptor error
// (naming the image) when no table set fits.
[[nodiscard]] platform::Failure DecipherFile(std::span<const blowfish::Tables* const> candidates,
                                             const std::string& sourceFile, const std::string& destFile,
                                             const Hooks& hooks, const MissingSource& missing);

}  // namespace bfimage
