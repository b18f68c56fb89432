#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace platform {

// Where the DNS look-ups of this program find their servers and domain: a
// resolv.conf file (tests hand the look-up a file of their own).
struct ResolvInfo {
  std::vector<std::string> servers;  // IPv4 "nameserver" entries, in file order
  std::string domain;                // the last "domain" or "search" line's first entry
};

// How one resolver asks: the file it reads ("" is the machine's), the DNS
// server's UDP port, and how long a query waits for its reply. Handed to
// the resolver when it is made.
struct ResolverOptions {
  std::string path;
  int port = 53;
  std::chrono::milliseconds replyLimit {5000};
};

namespace resolvconf {

// The machine's resolver file (default /etc/resolv.conf). A test binary
// points it once, before its first case, at a file that does not exist, so
// that no look-up a case leaves to the machine reaches its DNS server.
void SetMachinePath(const std::string& path);
const std::string& MachinePath();

// Reads the file at `path` ("" is the machine's); a missing or unreadable
// file gives nothing.
ResolvInfo Read(const std::string& path);

}  // namespace resolvconf
}  // namespace platform
