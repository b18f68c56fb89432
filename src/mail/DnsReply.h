#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reading a DNS reply that carries MX answers. Every read is checked against
// the received length, so a hostile or damaged reply cannot steer the reader
// outside it.
namespace dnsreply {

struct MXRecord {
  std::string Host;
  std::uint16_t Preference = 0;
};

enum class ParseResult { Ok, Malformed };

// Reads a (possibly compressed) name at pos and appends it to name, labels
// joined by ".". pos ends past the name: on its 0 byte's successor when the
// name is uncompressed, two bytes past the first pointer otherwise. A
// pointer must lead to an earlier offset (at most 16 of them); labels of
// 64 to 191 bytes and names over 255 bytes are malformed.
bool ReadDNSName(const std::string& reply, std::size_t& pos, std::string& name);

// The label encoding of a domain ("a.bc" -> "\1a\2bc"), without the final 0.
std::string EncodeDNSName(const std::string& domain);

// The answer count of the header (0 when the reply is shorter than one).
int AnswerCount(const std::string& reply);

// Reads the MX answers of a reply whose answer count is not 0: the question,
// then each answer stepped by its data length. Reading stops at the first
// answer that is not an MX record; the records read so far stay. Records
// whose host is blank or holds a blank or a control character are left out:
// such a name is no host to connect to. The list is sorted by preference, equal
// ones in reply order, so records.front() is the best.
ParseResult ParseMXAnswers(const std::string& reply, std::vector<MXRecord>& records);

// Stable bubble sort by preference (16-bit unsigned), ascending unless asked.
void SortMXRecords(std::vector<MXRecord>& records, bool descending);

}  // namespace dnsreply
