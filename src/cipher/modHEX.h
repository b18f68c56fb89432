#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/BlowfishCore.h"
#include "archive/ArchiveReader.h"

// The archive cipher: turns a file into a .bf file and back. The image is
// keyed Blowfish under the set's password in the .bf layout (cipher/BfImage.h).
// Reading tries the keyed transform first and then the all-zero tables of the
// first .bf files, so those still restore; with an empty password only the
// latter is tried.
//
// Every routine raises its failures to the caller as AppError
// (foundation/ErrorIn.h): hex 80040000 for the cipher's own refusals, 53 for a
// missing source, the file error numbers otherwise. No message carries the
// password. Working values are per call, so a transform started from the pump
// does not disturb the one in progress.
namespace modHEX {

// Lets the caller's windows run; called every 64 KiB, never per block.
using Pump = std::function<void()>;

using blowfish::DecipherBlock;
using blowfish::EncipherBlock;
using blowfish::RoundFunction;

// Replaces the bytes by their .bf image. An empty Key, or 2 GiB or more of
// bytes, is refused before anything changes.
void EncryptByte(std::vector<std::uint8_t>& bytes, std::string_view Key, const Pump& pump = {});

// Replaces a .bf image by its source bytes. When the length field fits under
// neither transform, raises "Incorrect size descriptor in Blowfish decryption"
// and leaves the bytes unchanged.
void DecryptByte(std::vector<std::uint8_t>& bytes, std::string_view Key, const Pump& pump = {});

// The same over files, streamed in bounded memory. The destination is
// replaced by rename only when complete; on any failure (the pump's own
// exceptions included) the old destination stays as it was and no temporary
// is left. Source and destination may be the same path.
// EncryptFile's `durable` false leaves out the flush before the rename, for
// a working copy that is copied durably to its place afterwards.
void EncryptFile(const std::string& SourceFile, const std::string& DestFile, std::string_view Key,
                 const Pump& pump = {}, bool durable = true);
void DecryptFile(const std::string& SourceFile, const std::string& DestFile, std::string_view Key,
                 const Pump& pump = {});
// EncryptFile from an open descriptor, read from its start: plaintext that
// never has a name (an unnamed working file) is enciphered without one.
// DestFile gets the usual mode of a new file and the time of writing.
void EncryptDescriptor(int SourceFd, const std::string& DestFile, std::string_view Key, const Pump& pump = {},
                       bool durable = true);

// The plaintext of a .bf file read in place, deciphered as it is read, under
// the transforms DecryptFile tries; no plain copy is written. Raises as
// DecryptFile does when the file is missing or unreadable or its length
// field fits under neither transform.
class DecipheringReader {
 public:
  DecipheringReader(const std::string& SourceFile, std::string_view Key);
  ~DecipheringReader();
  DecipheringReader(const DecipheringReader&) = delete;
  DecipheringReader& operator=(const DecipheringReader&) = delete;

  // The plaintext, for the unzip library; valid while this object lives.
  const archive::ArchiveReader& Archive() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> m_parts;
};

}  // namespace modHEX
