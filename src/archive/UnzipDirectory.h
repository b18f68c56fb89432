#pragma once

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/ArchiveReader.h"

// Reading an archive's directories: its bytes from a file or the caller's
// reader, a libzip source over a reader, and the local header of each
// entry found through the central directory.
namespace archive {

// The bytes of an archive file, read with pread from any thread.
class FileReader final : public ArchiveReader {
 public:
  explicit FileReader(const std::string& path);
  ~FileReader() override;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  bool IsOpen() const { return m_fd >= 0; }
  std::uint64_t Size() const override { return m_size; }
  std::int64_t ReadAt(std::uint64_t offset, void* out, std::size_t size) const override;

 private:
  int m_fd = -1;
  std::uint64_t m_size = 0;
};

// A libzip source over an ArchiveReader, read on the calling thread only.
// libzip reads the central directory a record at a time, some tens of bytes
// each; they are served from one read ahead of up to 64 KiB, so that an
// enciphered archive deciphers the directory once, not record by record.
class ReaderSource {
 public:
  explicit ReaderSource(const ArchiveReader& r) : m_r(r) { zip_error_init(&m_error); }
  ~ReaderSource() { zip_error_fini(&m_error); }
  ReaderSource(const ReaderSource&) = delete;
  ReaderSource& operator=(const ReaderSource&) = delete;

  static zip_int64_t Callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<ReaderSource*>(state)->command(data, len, cmd);
  }

 private:
  zip_int64_t command(void* data, zip_uint64_t len, zip_source_cmd_t cmd);

  const ArchiveReader& m_r;
  zip_uint64_t m_pos = 0;
  zip_error_t m_error;
  std::vector<unsigned char> m_ahead;  // the bytes read ahead, from m_aheadAt
  zip_uint64_t m_aheadAt = 0;
};

// The local header of each entry, found through the central directory.
// libzip reads an entry's data by its central record alone; the name in
// the local header is what other tools may write under, so an entry whose
// two names differ is refused rather than trusted either way.
class LocalHeaders {
 public:
  LocalHeaders() = default;
  LocalHeaders(const LocalHeaders&) = delete;
  LocalHeaders& operator=(const LocalHeaders&) = delete;

  // `bytes` (none when the archive could not be opened) is borrowed for the
  // object's life.
  void Read(const ArchiveReader* bytes);

  // Why the entry's local header does not back its central name, or
  // nullopt when it does; then, with `dataOffset`, where the entry's data
  // starts (after its local header, name and extra field) when that lies in
  // the archive. The header and name are read at once.
  std::optional<std::string> Mismatch(zip_uint64_t index, const std::string& centralName,
                                      std::optional<std::uint64_t>* dataOffset = nullptr) const;

  // The archive's bytes; null when it could not be opened.
  const ArchiveReader* Bytes() const { return m_bytes; }

 private:
  bool readAt(std::uint64_t offset, unsigned char* buffer, size_t size) const;
  void readCentral();
  // The offset from the zip64 extra field: after the sizes that are full.
  static std::uint64_t zip64Offset(const unsigned char* h, const unsigned char* extra, size_t len);

  const ArchiveReader* m_bytes = nullptr;
  std::uint64_t m_size = 0;
  std::vector<std::uint64_t> m_offsets;
};

}  // namespace archive
