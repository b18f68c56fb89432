#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace platform {

// Where the DNS look-ups of this program find their servers and domain: a
// resolv.conf file at a settable path (tests point it at their own file).
struct ResolvInfo {
  std::vector<std::string> servers;  // IPv4 "nameserver" entries, in file order
  std::string domain;                // the last "domain" or "search" line's first entry
};

namespace resolvconf {

// The file read (default /etc/resolv.conf). Setting it bumps Generation(), so
// a module that keeps what it found discovers again.
void SetPath(const std::string& path);
const std::string& Path();
unsigned Generation();

// The DNS server's UDP port (default 53) and how long a query waits for its
// reply (default 5 s).
void SetPort(int port);
int Port();
void SetReplyLimit(std::chrono::milliseconds limit);
std::chrono::milliseconds ReplyLimit();

// Reads the file; a missing or unreadable file gives nothing.
ResolvInfo Read();

}  // namespace resolvconf
}  // namespace platform
