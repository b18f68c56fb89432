#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/BlowfishCore.h"
#include "archive/ArchiveReader.h"
#include "platform/Failure.h"
#include "platform/PauseGate.h"

// The archive cipher: turns a file into a .bf file and back. The image is
// keyed Blowfish under the set's password in the .bf layout (cipher/BfImage.h).
// Reading tries the keyed transform first and then the all-zero tables of the
// first .bf files, so those still restore; with an empty password only the
// latter is tried.
//
// The routines return their failures as a platform::Failure: number hex
// 80040000 for the cipher's own refusals, 53 for a missing source, the file
// error numbers otherwise, with the path they were met on (none for bytes in
// memory) and the errno behind them. EncryptFile, DecryptFile, EncryptByte
// and DecryptByte raise theirs as AppError (foundation/ErrorIn.h) with the
// same number and reason. An exception from the pump (a Cancel) passes through
// unchanged. No message carries the password. Working values are per call,
// so a transform started from the pump does not disturb the one in progress.
namespace modHEX {

// Lets the caller's windows run; called every 64 KiB, never per block.
using Pump = std::function<void()>;

using blowfish::DecipherBlock;
using blowfish::EncipherBlock;
using blowfish::RoundFunction;

// Replaces the bytes by their .bf image. An empty Key, or 2 GiB or more of
// bytes, is refused before anything changes.
[[nodiscard]] platform::Failure EncipherBytes(std::vector<std::uint8_t>& bytes, std::string_view Key,
                                              const Pump& pump = {});

// Replaces a .bf image by its source bytes. When the length field fits under
// neither transform, refuses with "Incorrect size descriptor in Blowfish
// decryption" and leaves the bytes unchanged.
[[nodiscard]] platform::Failure DecipherBytes(std::vector<std::uint8_t>& bytes, std::string_view Key,
                                              const Pump& pump = {});

// EncipherBytes and DecipherBytes for callers that take a raised error.
void EncryptByte(std::vector<std::uint8_t>& bytes, std::string_view Key, const Pump& pump = {});
void DecryptByte(std::vector<std::uint8_t>& bytes, std::string_view Key, const Pump& pump = {});

// The same over files, streamed in bounded memory. The destination is
// replaced by rename only when complete; on any failure (the pump's own
// exceptions included) the old destination stays as it was and no temporary
// is left. Source and destination may be the same path. A failure met
// reading names SourceFile, one met writing names DestFile (61 "Disk full"
// for a full disk); an empty Key is refused before anything is read.
// EncipherFile's `durable` false leaves out the flush before the rename, for
// a working copy that is copied durably to its place afterwards. `pause` is
// the gate of the run the file is enciphered for (bfimage::Hooks::pause).
[[nodiscard]] platform::Failure EncipherFile(const std::string& SourceFile, const std::string& DestFile,
                                             std::string_view Key, const Pump& pump = {}, bool durable = true,
                                             const platform::PauseGate* pause = nullptr);
[[nodiscard]] platform::Failure DecipherFile(const std::string& SourceFile, const std::string& DestFile,
                                             std::string_view Key, const Pump& pump = {});
// EncipherFile from an open descriptor, read from its start: plaintext that
// never has a name (an unnamed working file) is enciphered without one, so
// a failure reading it names no path. DestFile gets the usual mode of a new
// file and the time of writing.
[[nodiscard]] platform::Failure EncryptDescriptor(int SourceFd, const std::string& DestFile, std::string_view Key,
                                                  const Pump& pump = {}, bool durable = true,
                                                  const platform::PauseGate* pause = nullptr);

// EncipherFile and DecipherFile for callers that take a raised error: the
// failure is raised as AppError with its number, reason and errno.
void EncryptFile(const std::string& SourceFile, const std::string& DestFile, std::string_view Key,
                 const Pump& pump = {});
void DecryptFile(const std::string& SourceFile, const std::string& DestFile, std::string_view Key,
                 const Pump& pump = {});

// The plaintext of a .bf file read in place, deciphered as it is read, under
// the transforms DecipherFile tries; no plain copy is written.
class DecipheringReader {
 public:
  // Null, with `failure` set as DecipherFile sets it, when the file is
  // missing or unreadable or its length field fits under neither transform.
  static std::unique_ptr<DecipheringReader> Open(const std::string& SourceFile, std::string_view Key,
                                                 platform::Failure& failure);
  ~DecipheringReader();
  DecipheringReader(const DecipheringReader&) = delete;
  DecipheringReader& operator=(const DecipheringReader&) = delete;

  // The plaintext, for the unzip library; valid while this object lives.
  const archive::ArchiveReader& Archive() const;

 private:
  struct Parts;
  explicit DecipheringReader(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> m_parts;
};

}  // namespace modHEX
