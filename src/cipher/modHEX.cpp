/*
 * Offers password-based .bf enciphering and deciphering over byte vectors, files, a descriptor,
 * and a reader for deciphered archives. Enciphering needs a non-empty key and schedules it into
 * fresh tables on each call. Deciphering builds ReadTables, which offers the keyed tables first
 * and the all-zero tables second, and the bfimage layer tries them in that order. The Encipher and
 * Decipher functions return failures, while Encrypt and Decrypt raise them. A file transform that
 * succeeds records a checkpoint.
 */
#include "cipher/modHEX.h"

#include <optional>

#include "cipher/BfImage.h"
#include "cipher/BfReader.h"
#include "foundation/ErrorIn.h"
#include "platform/Checkpoint.h"

namespace modHEX {
namespace {

const std::string kSource = "modHEX";
// The failure the bfimage transforms give for a missing source file.
const bfimage::MissingSource kMissing {53, "File not found"};

constexpr const char* kNoPasswordText = "No password is set for enciphering";

// The transforms a reader tries, in order: keyed under the password (when
// there is one), then the all-zero tables.
class ReadTables {
 public:
  // With an empty key only the zero tables are offered, so m_count is 1.
  explicit ReadTables(std::string_view key) {
    if (!key.empty()) {
      blowfish::ScheduleKey(m_keyed, key);
      m_order[m_count++] = &m_keyed;
    }
    blowfish::LoadZeroTables(m_zero);
    m_order[m_count++] = &m_zero;
  }
  std::span<const blowfish::Tables* const> order() const { return {m_order, m_count}; }

 private:
  blowfish::Tables m_keyed;
  blowfish::Tables m_zero;
  const blowfish::Tables* m_order[2] = {};
  std::size_t m_count = 0;
};

}  // namespace

platform::Failure EncipherBytes(std::vector<std::uint8_t>& bytes, std::string_view Key, const Pump& pump) {
  // An empty key is refused before any tables are built; this failure names no file.
  if (Key.empty()) return {bfimage::kObjectError, kNoPasswordText, {}};
  blowfish::Tables tables;
  blowfish::ScheduleKey(tables, Key);
  // The hooks hold the pump and no progress callback.
  return bfimage::EncipherBytes(tables, bytes, {pump, {}});
}

platform::Failure DecipherBytes(std::vector<std::uint8_t>& bytes, std::string_view Key, const Pump& pump) {
  // An empty key still deciphers, using the zero tables alone.
  ReadTables tables(Key);
  return bfimage::DecipherBytes(tables.order(), bytes, {pump, {}});
}

void EncryptByte(std::vector<std::uint8_t>& bytes, std::string_view Key, const Pump& pump) {
  if (platform::Failure f = EncipherBytes(bytes, Key, pump); f.failed()) RaiseFailure(f, kSource);
}

void DecryptByte(std::vector<std::uint8_t>& bytes, std::string_view Key, const Pump& pump) {
  if (platform::Failure f = DecipherBytes(bytes, Key, pump); f.failed()) RaiseFailure(f, kSource);
}

platform::Failure EncipherFile(const std::string& SourceFile, const std::string& DestFile, std::string_view Key,
                               const Pump& pump, bool durable, const platform::PauseGate* pause) {
  // This refusal names the source file.
  if (Key.empty()) return {bfimage::kObjectError, kNoPasswordText, SourceFile};
  blowfish::Tables tables;
  blowfish::ScheduleKey(tables, Key);
  // The pause gate and durable flag are passed straight to the bfimage transform.
  platform::Failure f = bfimage::EncipherFile(tables, SourceFile, DestFile, {pump, {}, pause}, kMissing, durable);
  // The checkpoint is recorded only on success.
  if (!f.failed()) platform::Checkpoint("enciphered");
  return f;
}

platform::Failure EncryptDescriptor(int SourceFd, const std::string& DestFile, std::string_view Key, const Pump& pump,
                                    bool durable, const platform::PauseGate* pause) {
  if (Key.empty()) return {bfimage::kObjectError, kNoPasswordText, {}};
  blowfish::Tables tables;
  blowfish::ScheduleKey(tables, Key);
  platform::Failure f = bfimage::EncipherDescriptor(tables, SourceFd, DestFile, {pump, {}, pause}, durable);
  if (!f.failed()) platform::Checkpoint("enciphered");
  return f;
}

platform::Failure DecipherFile(const std::string& SourceFile, const std::string& DestFile, std::string_view Key,
                               const Pump& pump) {
  ReadTables tables(Key);
  platform::Failure f = bfimage::DecipherFile(tables.order(), SourceFile, DestFile, {pump, {}}, kMissing);
  if (!f.failed()) platform::Checkpoint("deciphered");
  return f;
}

void EncryptFile(const std::string& SourceFile, const std::string& DestFile, std::string_view Key, const Pump& pump) {
  if (platform::Failure f = EncipherFile(SourceFile, DestFile, Key, pump); f.failed()) RaiseFailure(f, kSource);
}

void DecryptFile(const std::string& SourceFile, const std::string& DestFile, std::string_view Key, const Pump& pump) {
  if (platform::Failure f = DecipherFile(SourceFile, DestFile, Key, pump); f.failed()) RaiseFailure(f, kSource);
}

struct DecipheringReader::Parts {
  // Members are destroyed in reverse order: the archive before the reader it was built on, and the
  // reader before the tables.
  explicit Parts(std::string_view key) : tables(key) {}
  ReadTables tables;
  std::unique_ptr<bfimage::BfReader> reader;
  std::optional<bfimage::BfArchiveReader> archive;
};

DecipheringReader::DecipheringReader(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) {}

std::unique_ptr<DecipheringReader> DecipheringReader::Open(const std::string& SourceFile, std::string_view Key,
                                                           platform::Failure& failure) {
  // Parts live on the heap, so the objects the reader and archive refer to keep their addresses
  // after the DecipheringReader is returned.
  auto parts = std::make_unique<Parts>(Key);
  parts->reader = bfimage::BfReader::Open(parts->tables.order(), SourceFile, kMissing, failure);
  // failure is left as Open filled it in, and no object is made.
  if (!parts->reader) return nullptr;
  parts->archive.emplace(*parts->reader);
  return std::unique_ptr<DecipheringReader>(new DecipheringReader(std::move(parts)));
}

DecipheringReader::~DecipheringReader() = default;

// Open always places an archive before building the object, so this dereference has a value.
const archive::ArchiveReader& DecipheringReader::Archive() const { return *m_parts->archive; }

}  // namespace modHEX
