/*
 * Decodes DNS reply bytes into MX records and encodes domains into label form. ParseMXAnswers
 * skips the 12-byte header and the questions, then walks each answer with ReadDNSName and passes
 * the usable records to SortMXRecords. Every offset is checked against reply.size() before a byte
 * is read, and any failure returns Malformed with records left empty.
 */
#include "mail/DnsReply.h"

#include <algorithm>

#include "platform/TextUtil.h"

namespace dnsreply {
namespace {

constexpr int kMaxPointerHops = 16;
constexpr std::size_t kMaxNameLength = 255;
constexpr int kTypeMX = 15;

unsigned Byte(const std::string& r, std::size_t at) { return static_cast<unsigned char>(r[at]); }

unsigned Word(const std::string& r, std::size_t at) { return (Byte(r, at) << 8) | Byte(r, at + 1); }

bool TrimmedEmpty(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

}  // namespace

bool ReadDNSName(const std::string& reply, std::size_t& pos, std::string& name) {
  std::size_t at = pos;
  std::size_t resume = 0;  // where the caller continues, once a pointer was followed
  bool jumped = false;
  int hops = 0;
  std::string text;
  for (;;) {
    if (at >= reply.size()) return false;
    const unsigned len = Byte(reply, at);
    if (len == 0) {
      // Only the first pointer fixes resume, so a terminator reached inside jumped-to data does
      // not move the caller's position.
      if (!jumped) resume = at + 1;
      break;
    }
    // A length byte of 192 or more is a 14-bit offset into the reply; the bytes C0 0C point at
    // offset 12, just past the header.
    if (len >= 192) {
      if (at + 1 >= reply.size()) return false;
      const std::size_t target = ((len & 0x3F) << 8) | Byte(reply, at + 1);
      // Requiring an earlier target already rules out loops; the hop cap also bounds chains of
      // backward jumps.
      if (target >= at || ++hops > kMaxPointerHops) return false;
      if (!jumped) resume = at + 2;
      jumped = true;
      at = target;
      continue;
    }
    if (len >= 64) return false;
    if (at + 1 + len > reply.size()) return false;
    if (!text.empty()) text += '.';
    text.append(reply, at + 1, len);
    if (text.size() > kMaxNameLength) return false;
    at += 1 + len;
  }
  // name and pos change only here, so every failure return leaves both as the caller passed them.
  name += text;
  pos = resume;
  return true;
}

std::string EncodeDNSName(const std::string& domain) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = domain.find('.', start);
    const std::string label = domain.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // An empty domain yields a single 0 byte, and a trailing dot adds a final 0-length label.
    out += static_cast<char>(label.size() & 0xFF);
    out += label;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

int AnswerCount(const std::string& reply) { return reply.size() < 12 ? 0 : static_cast<int>(Word(reply, 6)); }

ParseResult ParseMXAnswers(const std::string& reply, std::vector<MXRecord>& records) {
  records.clear();
  if (reply.size() < 12) return ParseResult::Malformed;
  const unsigned questions = Word(reply, 4);
  const unsigned answers = Word(reply, 6);
  std::size_t pos = 12;
  for (unsigned q = 0; q < questions; ++q) {
    std::string ignored;
    if (!ReadDNSName(reply, pos, ignored)) return ParseResult::Malformed;
    pos += 4;  // type and class
    if (pos > reply.size()) return ParseResult::Malformed;
  }
  std::vector<MXRecord> read;
  for (unsigned a = 0; a < answers; ++a) {
    std::string owner;
    if (!ReadDNSName(reply, pos, owner)) return ParseResult::Malformed;
    // The fixed part of an answer is type, class, TTL and data length (2+2+4+2 bytes), so its data
    // starts 10 bytes past the owner name.
    if (pos + 10 > reply.size()) return ParseResult::Malformed;
    const unsigned type = Word(reply, pos);
    const std::size_t dataLength = Word(reply, pos + 8);
    const std::size_t data = pos + 10;
    if (data + dataLength > reply.size()) return ParseResult::Malformed;
    if (type != kTypeMX) break;
    // MX data is a 2-byte preference followed by a name of at least one byte.
    if (dataLength < 3) return ParseResult::Malformed;
    MXRecord rec;
    rec.Preference = static_cast<std::uint16_t>(Word(reply, data));
    std::size_t at = data + 2;
    if (!ReadDNSName(reply, at, rec.Host) || at > data + dataLength) return ParseResult::Malformed;
    const bool usable = !TrimmedEmpty(rec.Host) && std::none_of(rec.Host.begin(), rec.Host.end(), [](char c) {
      return c == ' ' || platform::IsControlByte(c);
    });
    if (usable) read.push_back(std::move(rec));
    pos = data + dataLength;
  }
  SortMXRecords(read, false);
  records = std::move(read);
  return ParseResult::Ok;
}

void SortMXRecords(std::vector<MXRecord>& records, bool descending) {
  if (records.size() < 2) return;
  std::size_t limit = records.size() - 1;
  for (;;) {
    std::size_t lastSwap = 0;
    bool swapped = false;
    for (std::size_t i = 0; i < limit; ++i) {
      const bool outOfOrder = descending ? records[i].Preference < records[i + 1].Preference
                                         : records[i].Preference > records[i + 1].Preference;
      if (outOfOrder) {
        std::swap(records[i], records[i + 1]);
        lastSwap = i;
        swapped = true;
      }
    }
    // Entries after lastSwap are already in their final places, so a last swap at index 0 means
    // all are; with 20,10,30 ascending, one pass swaps at 0 and stops at 10,20,30.
    if (!swapped || lastSwap == 0) break;
    limit = lastSwap;
  }
}

}  // namespace dnsreply
