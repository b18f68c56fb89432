#include "cipher/modHEX.h"

#include "cipher/BfImage.h"
#include "cipher/BfReader.h"
#include "foundation/ErrorIn.h"
#include "platform/Checkpoint.h"

namespace modHEX {
namespace {

const std::string kSource = "modHEX";
const bfimage::MissingSource kMissing {53, "File not found"};

void refuseEmptyPassword(std::string_view key) {
  if (key.empty()) Raise(bfimage::kObjectError, "No password is set for enciphering", kSource);
}

// The transforms a reader tries, in order: keyed under the password (when
// there is one), then the all-zero tables.
class ReadTables {
 public:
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

void EncryptByte(std::vector<std::uint8_t>& bytes, std::string_view Key, const Pump& pump) {
  refuseEmptyPassword(Key);
  blowfish::Tables tables;
  blowfish::ScheduleKey(tables, Key);
  bfimage::EncipherBytes(tables, bytes, {pump, {}}, kSource);
}

void DecryptByte(std::vector<std::uint8_t>& bytes, std::string_view Key, const Pump& pump) {
  ReadTables tables(Key);
  bfimage::DecipherBytes(tables.order(), bytes, {pump, {}}, kSource);
}

void EncryptFile(const std::string& SourceFile, const std::string& DestFile, std::string_view Key, const Pump& pump,
                 bool durable) {
  refuseEmptyPassword(Key);
  blowfish::Tables tables;
  blowfish::ScheduleKey(tables, Key);
  bfimage::EncipherFile(tables, SourceFile, DestFile, {pump, {}}, kMissing, kSource, durable);
  platform::Checkpoint("enciphered");
}

void EncryptDescriptor(int SourceFd, const std::string& DestFile, std::string_view Key, const Pump& pump,
                       bool durable) {
  refuseEmptyPassword(Key);
  blowfish::Tables tables;
  blowfish::ScheduleKey(tables, Key);
  bfimage::EncipherDescriptor(tables, SourceFd, DestFile, {pump, {}}, kSource, durable);
  platform::Checkpoint("enciphered");
}

void DecryptFile(const std::string& SourceFile, const std::string& DestFile, std::string_view Key, const Pump& pump) {
  ReadTables tables(Key);
  bfimage::DecipherFile(tables.order(), SourceFile, DestFile, {pump, {}}, kMissing, kSource);
  platform::Checkpoint("deciphered");
}

struct DecipheringReader::Parts {
  Parts(const std::string& source, std::string_view key)
      : tables(key), reader(tables.order(), source, kMissing, kSource), archive(reader) {}
  ReadTables tables;
  bfimage::BfReader reader;
  bfimage::BfArchiveReader archive;
};

DecipheringReader::DecipheringReader(const std::string& SourceFile, std::string_view Key)
    : m_parts(std::make_unique<Parts>(SourceFile, Key)) {}

DecipheringReader::~DecipheringReader() = default;

const archive::ArchiveReader& DecipheringReader::Archive() const { return m_parts->archive; }

}  // namespace modHEX
