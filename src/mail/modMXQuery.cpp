/*
 * Asks a DNS server for the mail exchangers of a domain over UDP and keeps the answer on the
 * Resolver. MXQueryDomain reads the resolver file through GetDNSInfo on first use, resolves the
 * first listed server and builds one question. Exchange sends it and waits for the matching reply,
 * and dnsreply parses that reply. When the reply holds no answers, the leftmost label is dropped
 * and the question asked again. Discovery fields persist across calls, while the result fields are
 * reset before each attempt.
 */
#include "mail/modMXQuery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "foundation/ErrorIn.h"
#include "platform/NameService.h"
#include "platform/RandomSource.h"
#include "platform/ResolvConf.h"
#include "platform/TextUtil.h"

namespace modMXQuery {

namespace {

constexpr std::int32_t kErrMXQuery = 20000;

// Every error of this module carries number 20000 and source "MXQuery"; Fail never returns, so
// callers need no value after it.
[[noreturn]] void Fail(const char* text) { Raise(kErrMXQuery, text, "MXQuery"); }

// Closes the query socket on every path out.
struct UdpSocket {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ~UdpSocket() {
    if (fd >= 0) ::close(fd);
  }
};

// A reply counts only when it comes from the server asked, carries the
// query's identifier and is marked as a response.
bool IsOurReply(const std::string& reply, const sockaddr_in& from, const sockaddr_in& server, std::uint16_t id) {
  // Bytes 0 and 1 hold the identifier, high byte first, and the top bit of byte 2 marks a
  // response; 12 bytes is the smallest DNS header.
  return from.sin_addr.s_addr == server.sin_addr.s_addr && from.sin_port == server.sin_port && reply.size() >= 12 &&
         ((static_cast<unsigned char>(reply[0]) << 8) | static_cast<unsigned char>(reply[1])) == id &&
         (static_cast<unsigned char>(reply[2]) & 0x80) != 0;
}

std::string Exchange(const sockaddr_in& server, const std::string& query, std::uint16_t id,
                     std::chrono::milliseconds limit) {
  UdpSocket sock;
  if (sock.fd < 0) return {};
  const ssize_t sent =
      ::sendto(sock.fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&server), sizeof server);
  if (sent <= 0) Fail("Problem sending MX query");
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) Fail("Problem receiving MX query");
    pollfd p {sock.fd, POLLIN, 0};
    // A timeout or a poll error loops back to the deadline check, which raises once the time is
    // used up.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[2048];
    sockaddr_in from {};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(sock.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) continue;
    std::string reply(buf, static_cast<std::size_t>(n));
    // Stray datagrams (another sender, another identifier, or not a response) are dropped, and the
    // wait goes on with the time left.
    if (IsOurReply(reply, from, server, id)) return reply;
  }
}

}  // namespace

Resolver::Resolver(platform::ResolverOptions options) : m_options(std::move(options)) {}

void Resolver::clearResult() {
  MXRecordCount = 0;
  BestMXHost.clear();
  // One empty record stays in MXRecords so that its first element exists even when nothing was
  // found.
  MXRecords.assign(1, MXRecord {});
}

std::string TrimAtNull(const std::string& text) {
  const auto nul = text.find('\0');
  if (nul == std::string::npos) return text;
  // Without a NUL the text comes back as given, untrimmed; with one, only what precedes it is
  // kept, with blanks trimmed.
  return platform::TrimBlanks(text.substr(0, nul));
}

std::string ReverseLookup(const std::string& dotted) { return TrimAtNull(platform::nameservice::ReverseName(dotted)); }

std::int64_t ResolveHostAddress(const std::string& host) {
  const auto addr = platform::nameservice::ResolveIPv4(host);
  return addr ? static_cast<std::int64_t>(static_cast<std::int32_t>(*addr)) : -1;
}

void Resolver::GetDNSInfo() {
  const platform::ResolvInfo info = platform::resolvconf::Read(m_options.path);
  DnsServers = info.servers;
  DnsServerCount = static_cast<std::int32_t>(DnsServers.size());
  LocalDomain = info.domain;
  std::string domainText = info.domain;
  // With no domain in the resolver file, the reverse name of the first server supplies it:
  // ns1.corp.example.com makes LocalDomain corp.example.com, while RootDomain is taken from the
  // full name.
  if (domainText.empty() && DnsServerCount > 0) {
    domainText = ReverseLookup(DnsServers[0]);
    const auto dot = domainText.find('.');
    if (dot != std::string::npos) LocalDomain = domainText.substr(dot + 1);
  }
  const std::vector<std::string> parts = platform::SplitFields(domainText, '.');
  // RootDomain keeps the last two labels, so sub.example.org gives example.org; a name with fewer
  // than two labels is kept whole.
  RootDomain = parts.size() < 2 ? domainText : parts[parts.size() - 2] + "." + parts.back();
}

std::string Resolver::MXQueryDomain(std::string domain) {
  for (;;) {
    clearResult();
    if (DnsServerCount == 0) GetDNSInfo();
    if (DnsServerCount == 0) Fail("No DNS entries found, MX Query cannot contine.");
    if (domain.empty()) domain = LocalDomain;
    if (domain.size() <= 4) Fail("No Valid Domain Specified");
    QueryDomain = domain;

    const std::int64_t address = ResolveHostAddress(DnsServers[0]);
    if (address == -1) return {};
    sockaddr_in server {};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = static_cast<std::uint32_t>(address);
    server.sin_port = htons(static_cast<std::uint16_t>(m_options.port));

    // A fresh random identifier per attempt lets IsOurReply tell this reply from late answers to
    // an earlier attempt.
    const auto id = static_cast<std::uint16_t>(platform::RandomBetween(0, 0xFFFF));
    std::string query;
    query += static_cast<char>(id >> 8);
    query += static_cast<char>(id & 0xFF);
    query += std::string("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    query += dnsreply::EncodeDNSName(QueryDomain);
    query += std::string("\x00\x00\x0f\x00\x01", 5);
    const std::string reply = Exchange(server, query, id, m_options.replyLimit);

    if (dnsreply::AnswerCount(reply) != 0) {
      std::vector<MXRecord> records;
      if (dnsreply::ParseMXAnswers(reply, records) != dnsreply::ParseResult::Ok) Fail("Problem receiving MX query");
      MXRecordCount = static_cast<std::int32_t>(records.size());
      if (!records.empty()) {
        BestMXHost = records.front().Host;
        MXRecords = std::move(records);
      }
      return BestMXHost;
    }
    const auto at = QueryDomain.find(RootDomain);
    const auto dot = QueryDomain.find('.');
    // With no answers the loop walks up: mail.sub.example.org with RootDomain example.org tries
    // sub.example.org, then example.org, where the match at position 0 ends the search with an
    // empty result.
    if (RootDomain.empty() || at == std::string::npos || at == 0 || dot == std::string::npos) return {};
    domain = QueryDomain.substr(dot + 1);
  }
}

}  // namespace modMXQuery
