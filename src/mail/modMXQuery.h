#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mail/DnsReply.h"
#include "platform/ResolvConf.h"

// Finds this computer's DNS servers and domain, asks the first server for the
// mail exchangers of a domain, and names IPv4 addresses.
namespace modMXQuery {

using MXRecord = dnsreply::MXRecord;

// One asker of mail exchangers, with the options it was made with (the
// resolver file, the DNS port, the reply limit).
class Resolver {
 public:
  explicit Resolver(platform::ResolverOptions options = {});

  // The best mail exchanger of domain (empty: the local domain), or empty.
  // Throws AppError 20000 (source "MXQuery") with "No DNS entries found, MX
  // Query cannot contine.", "No Valid Domain Specified", "Problem sending MX
  // query" or "Problem receiving MX query".
  std::string MXQueryDomain(std::string domain);
  void GetDNSInfo();

  // Discovery, kept for the resolver's life.
  std::vector<std::string> DnsServers;
  std::int32_t DnsServerCount = 0;
  std::string LocalDomain;
  std::string RootDomain;
  std::string QueryDomain;
  // The last reply.
  std::string BestMXHost;
  std::vector<MXRecord> MXRecords;
  std::int32_t MXRecordCount = 0;

 private:
  void clearResult();

  platform::ResolverOptions m_options;
};

std::string ReverseLookup(const std::string& dotted);
// Network byte order as a signed value; -1 when it cannot be resolved.
std::int64_t ResolveHostAddress(const std::string& host);
std::string TrimAtNull(const std::string& text);

}  // namespace modMXQuery
