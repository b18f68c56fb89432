/*
 * Parses a resolv.conf file into its IPv4 name servers and domain, reading the machine's file when
 * no path is given; that machine path is held file-wide and can be replaced.
 */
#include "platform/ResolvConf.h"

#include <arpa/inet.h>

#include <fstream>
#include <sstream>

namespace platform::resolvconf {
namespace {
std::string g_machinePath = "/etc/resolv.conf";

bool IsIPv4(const std::string& text) {
  in_addr a {};
  return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}
}  // namespace

void SetMachinePath(const std::string& path) { g_machinePath = path; }
const std::string& MachinePath() { return g_machinePath; }

ResolvInfo Read(const std::string& path) {
  ResolvInfo info;
  std::ifstream in(path.empty() ? g_machinePath : path);
  std::string line;
  while (std::getline(in, line)) {
    // Text from '#' or ';' onward is dropped, and lines left with fewer than two words are
    // skipped.
    const auto hash = line.find_first_of("#;");
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string key, first;
    if (!(words >> key >> first)) continue;
    if (key == "nameserver") {
      if (IsIPv4(first)) info.servers.push_back(first);  // IPv6 servers are not asked
    } else if (key == "domain" || key == "search") {
      // A later domain or search line overwrites an earlier one.
      info.domain = first;
    }
  }
  return info;
}

}  // namespace platform::resolvconf
