#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mail/DnsReply.h"

// Finds this computer's DNS servers and domain, asks the first server for the
// mail exchangers of a domain, and names IPv4 addresses.
namespace modMXQuery {

using MXRecord = dnsreply::MXRecord;

// Discovery, kept for the program's life (found again when the resolver
// file's path changes).
extern std::vector<std::string> DnsServers;
extern std::int32_t DnsServerCount;
extern std::string LocalDomain;
extern std::string RootDomain;
extern std::string QueryDomain;
// The last reply.
extern std::string BestMXHost;
extern std::vector<MXRecord> MXRecords;
extern std::int32_t MXRecordCount;

// The best mail exchanger of domain (empty: the local domain), or empty.
// Throws AppError 20000 (source "MXQuery") with "No DNS entries found, MX
// Query cannot contine.", "No Valid Domain Specified", "Problem sending MX
// query" or "Problem receiving MX query".
std::string MXQueryDomain(std::string domain);

void GetDNSInfo();
std::string ReverseLookup(const std::string& dotted);
// Network byte order as a signed value; -1 when it cannot be resolved.
std::int64_t ResolveHostAddress(const std::string& host);
std::string TrimAtNull(const std::string& text);

}  // namespace modMXQuery
