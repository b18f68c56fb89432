/*
 * Wraps the .bf transforms in an object that keeps one scheduled key and reports progress. Each
 * public operation first takes a BusyGuard, so a reentrant call from the progress handler or the
 * pump raises. It then applies or checks the key and builds a Progress from the current handler.
 * The Progress's blocksDone goes as a hook beside the pump into the bfimage transforms. A returned
 * failure is raised through RaiseFailure; on success the handler gets a last 100.
 */
#include "cipher/clsBlowfish.h"

#include <cmath>

#include "cipher/BfImage.h"
#include "cipher/modEncrypt.h"
#include "foundation/ErrorIn.h"

namespace {

const std::string kSource = "clsBlowfish";
constexpr const char* kNoKeyText = "No key is set for Blowfish encryption";
constexpr const char* kBusyText = "Blowfish operation already in progress";
constexpr const char* kMissingSourceText = "Error in Blowfish EncryptFile procedure (Source file does not exist).";

// A missing source is refused before the Key argument is taken.
void refuseMissing(const std::string& path) {
  if (!modEncrypt::FileIsPresent(path)) Raise(bfimage::kObjectError, kMissingSourceText, kSource);
}

}  // namespace

class clsBlowfish::BusyGuard {
 public:
  explicit BusyGuard(clsBlowfish& owner) : m_owner(owner) {
    // The refused guard never finishes constructing, so its destructor does not run and the
    // running operation's flag stays set.
    if (m_owner.m_busy) Raise(bfimage::kObjectError, kBusyText, kSource);
    m_owner.m_busy = true;
  }
  // Clears the flag on every exit, including raised errors.
  ~BusyGuard() { m_owner.m_busy = false; }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  clsBlowfish& m_owner;
};

// The progress step: after the block at offset o, when o has reached the
// threshold, report the whole percent of o in the total and move the
// threshold just past the next percent. Ranges of blocks arrive at once, so
// the blocks that reach the threshold are found without visiting the others.
class clsBlowfish::Progress {
 public:
  explicit Progress(std::function<void(std::int32_t)> handler) : m_handler(std::move(handler)) {}

  void blocksDone(std::uint64_t begin, std::uint64_t end, std::uint64_t total) {
    if (!m_handler) return;
    // Jumps straight to the next block at or past the threshold. Example, total 1000: block 0
    // reports 0 and moves the threshold to 11, so the next block is 16, which reports 1; then the
    // threshold is 21 and the next block is 24.
    for (std::uint64_t o = std::max(begin, nextBlock()); o < end; o = std::max(o + 8, nextBlock())) {
      const double t = static_cast<double>(total);
      const auto percent = static_cast<std::int32_t>(static_cast<double>(o) / t * 100);
      // The threshold is set to one byte past the next whole percent, so each percent is reported
      // at most once.
      m_threshold = std::nearbyint((percent + 1) / 100.0 * t + 1);
      m_handler(percent);
    }
  }

  void finished() {
    if (m_handler) m_handler(100);
  }

 private:
  // The first block offset at or past the threshold.
  std::uint64_t nextBlock() const {
    const auto at = static_cast<std::uint64_t>(m_threshold);
    // Rounds up to a block boundary: threshold 11 gives 16, and 16 stays 16.
    return (at + 7) & ~std::uint64_t {7};
  }

  std::function<void(std::int32_t)> m_handler;
  double m_threshold = 0;
};

// Tables start from the initial values until a key is scheduled.
clsBlowfish::clsBlowfish() { blowfish::LoadInitialTables(m_tables); }

void clsBlowfish::OnPercentDone(std::function<void(std::int32_t Percent)> handler) {
  m_percentDone = std::move(handler);
}

void clsBlowfish::SetPump(std::function<void()> pump) { m_pump = std::move(pump); }

void clsBlowfish::setKey(std::string_view key) {
  if (key.empty()) Raise(bfimage::kObjectError, kNoKeyText, kSource);
  // The tables already hold this key's schedule, so they are left unchanged.
  if (m_keyed && key == m_key) return;
  blowfish::ScheduleKey(m_tables, key);
  m_key.assign(key);
  m_keyed = true;
}

void clsBlowfish::useKey(std::string_view key) {
  // An empty Key argument keeps the key in force; the call raises only if no key was ever set.
  if (!key.empty()) setKey(key);
  if (!m_keyed) Raise(bfimage::kObjectError, kNoKeyText, kSource);
}

void clsBlowfish::Key(std::string_view key) {
  BusyGuard busy(*this);
  setKey(key);
}

void clsBlowfish::encryptBytes(std::vector<std::uint8_t>& bytes) {
  Progress progress(m_percentDone);
  // The Progress lives for this call only, so each operation starts its reports from 0.
  bfimage::Hooks hooks {m_pump, [&](auto b, auto e, auto t) { progress.blocksDone(b, e, t); }};
  if (const platform::Failure f = bfimage::EncipherBytes(m_tables, bytes, hooks); f.failed()) RaiseFailure(f, kSource);
  progress.finished();
}

void clsBlowfish::decryptBytes(std::vector<std::uint8_t>& bytes) {
  Progress progress(m_percentDone);
  bfimage::Hooks hooks {m_pump, [&](auto b, auto e, auto t) { progress.blocksDone(b, e, t); }};
  // The decipher transforms take a list of tables to try; here the list holds only this instance's
  // tables.
  const blowfish::Tables* tables[] = {&m_tables};
  if (const platform::Failure f = bfimage::DecipherBytes(tables, bytes, hooks); f.failed()) RaiseFailure(f, kSource);
  progress.finished();
}

void clsBlowfish::EncryptByte(std::vector<std::uint8_t>& ByteArray, std::string_view Key) {
  BusyGuard busy(*this);
  useKey(Key);
  encryptBytes(ByteArray);
}

void clsBlowfish::DecryptByte(std::vector<std::uint8_t>& ByteArray, std::string_view Key) {
  BusyGuard busy(*this);
  useKey(Key);
  decryptBytes(ByteArray);
}

std::string clsBlowfish::EncryptString(std::string_view Text, std::string_view Key) {
  BusyGuard busy(*this);
  useKey(Key);
  // Text bytes are copied unchanged, and the result may hold any byte value, zero included.
  std::vector<std::uint8_t> bytes(Text.begin(), Text.end());
  encryptBytes(bytes);
  return std::string(bytes.begin(), bytes.end());
}

std::string clsBlowfish::DecryptString(std::string_view Text, std::string_view Key) {
  BusyGuard busy(*this);
  useKey(Key);
  std::vector<std::uint8_t> bytes(Text.begin(), Text.end());
  decryptBytes(bytes);
  return std::string(bytes.begin(), bytes.end());
}

void clsBlowfish::EncryptFile(const std::string& SourceFile, const std::string& DestFile, std::string_view Key) {
  BusyGuard busy(*this);
  // A missing source is refused before the key is checked, so it is reported even on an instance
  // with no key.
  refuseMissing(SourceFile);
  useKey(Key);
  Progress progress(m_percentDone);
  bfimage::Hooks hooks {m_pump, [&](auto b, auto e, auto t) { progress.blocksDone(b, e, t); }};
  const platform::Failure f =
      bfimage::EncipherFile(m_tables, SourceFile, DestFile, hooks, {bfimage::kObjectError, kMissingSourceText});
  if (f.failed()) RaiseFailure(f, kSource);
  // The 100 is sent only after the transform succeeded.
  progress.finished();
}

void clsBlowfish::DecryptFile(const std::string& SourceFile, const std::string& DestFile, std::string_view Key) {
  BusyGuard busy(*this);
  refuseMissing(SourceFile);
  useKey(Key);
  Progress progress(m_percentDone);
  bfimage::Hooks hooks {m_pump, [&](auto b, auto e, auto t) { progress.blocksDone(b, e, t); }};
  const blowfish::Tables* tables[] = {&m_tables};
  const platform::Failure f =
      bfimage::DecipherFile(tables, SourceFile, DestFile, hooks, {bfimage::kObjectError, kMissingSourceText});
  if (f.failed()) RaiseFailure(f, kSource);
  progress.finished();
}
