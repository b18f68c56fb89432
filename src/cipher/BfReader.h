#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "cipher/BfImage.h"
#include "cipher/BlowfishCore.h"
#include "archive/ArchiveReader.h"
#include "platform/Failure.h"

namespace bfimage {

// The plaintext of an image file read at any offset, deciphered as it is
// read: a chained block needs only itself and the enciphered block before
// it, so no plain copy of the file is ever written. Reads may run on several
// threads at once; each deciphers into its own buffer.
class BfReader {
 public:
  // Opens the image and chooses the first table set under which its length
  // field fits (see ChooseTables). Null, with `failure` set as the file
  // transforms set it, when the image is missing or cannot be read or no
  // table set fits (the size-descriptor error). `candidates` must outlive
  // the reader.
  static std::unique_ptr<BfReader> Open(std::span<const blowfish::Tables* const> candidates,
                                        const std::string& sourceFile, const MissingSource& missing,
                                        platform::Failure& failure);
  ~BfReader();
  BfReader(const BfReader&) = delete;
  BfReader& operator=(const BfReader&) = delete;

  // The plaintext length.
  std::uint64_t Size() const { return m_size; }

  // Copies up to `size` plaintext bytes from `offset` into `out` and returns
  // how many: fewer only at the end of the plaintext, 0 from there on; -1
  // when the image cannot be read there (a read refused, or an image cut
  // short since it was opened).
  std::int64_t ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t size) const;

 private:
  BfReader() = default;
  platform::Failure readImage(std::uint64_t at, std::uint8_t* buf, std::size_t size) const;

  int m_fd = -1;
  const blowfish::Tables* m_tables = nullptr;
  std::uint64_t m_size = 0;
  std::string m_path;
};

// An enciphered archive as the unzip library reads it: its plaintext,
// deciphered by whichever thread reads, a failure answered as unreadable.
class BfArchiveReader final : public archive::ArchiveReader {
 public:
  explicit BfArchiveReader(const BfReader& reader) : m_reader(reader) {}
  std::uint64_t Size() const override { return m_reader.Size(); }
  std::int64_t ReadAt(std::uint64_t offset, void* out, std::size_t size) const override;

 private:
  const BfReader& m_reader;
};

}  // namespace bfimage
