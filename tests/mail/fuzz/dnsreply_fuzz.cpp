// Feeds a fixed table of damaged MX replies through the DNS reply reader,
// built with the address and undefined-behaviour sanitizers: nothing may
// crash, and every name read must be made of the reply's own bytes.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "mail/DnsReply.h"

namespace {

constexpr int kMutations = 20000;

std::string FromHex(const char* hex) {
  std::string out;
  for (const char* p = hex; p[0] && p[1]; p += 2) out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
  return out;
}

// Replies of dnsmasq 2.90 to MX queries for example.test (two answers) and
// for a name without records, plus one whose exchangers end in pointers.
const char* const kSeeds[] = {
    "123485800001000200000000076578616d706c65047465737400000f0001c00c000f0001000000000015000a046d783130076578616d70"
    "6c65047465737400c00c000f00010000000000150014046d783230076578616d706c65047465737400",
    "12348185000100000000000001610162076578616d706c65047465737400000f0001",
    "123485800001000300000000076578616d706c65047465737400000f0001c00c000f00010000003c0006000a0161c00cc00c000f000100"
    "00003c0006000a0162c00cc00c000f00010000003c000600050163c00c",
};

bool MadeOfReply(const std::string& host, const std::string& reply) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    const std::string piece = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (reply.find(piece) == std::string::npos) return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

int main() {
  std::vector<std::string> seeds;
  for (const char* s : kSeeds) seeds.push_back(FromHex(s));
  std::mt19937 gen(20240101);
  int failures = 0, parsed = 0;
  for (int i = 0; i < kMutations; ++i) {
    std::string reply = seeds[gen() % seeds.size()];
    const int edits = 1 + static_cast<int>(gen() % 4);
    for (int e = 0; e < edits && !reply.empty(); ++e) {
      const std::size_t at = gen() % reply.size();
      switch (gen() % 4) {
        case 0:  // flip bits of one byte
          reply[at] = static_cast<char>(reply[at] ^ static_cast<char>(1u << (gen() % 8)));
          break;
        case 1:  // truncate
          reply.resize(at);
          break;
        case 2: {  // put a pointer anywhere, pointing anywhere
          reply[at] = static_cast<char>(0xC0 | (gen() % 4));
          if (at + 1 < reply.size()) reply[at + 1] = static_cast<char>(gen() & 0xFF);
          break;
        }
        default:  // a random byte
          reply[at] = static_cast<char>(gen() & 0xFF);
      }
    }
    std::vector<dnsreply::MXRecord> records;
    if (dnsreply::ParseMXAnswers(reply, records) == dnsreply::ParseResult::Ok) {
      ++parsed;
      for (const auto& r : records)
        if (!MadeOfReply(r.Host, reply)) {
          std::fprintf(stderr, "mutation %d: host not from the reply\n", i);
          ++failures;
        }
    } else if (!records.empty()) {
      std::fprintf(stderr, "mutation %d: a malformed reply left records\n", i);
      ++failures;
    }
  }
  std::printf("%d mutations, %d read as replies, %d failures\n", kMutations, parsed, failures);
  return failures == 0 ? 0 : 1;
}
