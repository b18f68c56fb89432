#include "platform/ResolvConf.h"

#include <arpa/inet.h>

#include <fstream>
#include <sstream>

namespace platform::resolvconf {
namespace {
std::string g_path = "/etc/resolv.conf";
unsigned g_generation = 0;
int g_port = 53;
std::chrono::milliseconds g_limit {5000};

bool IsIPv4(const std::string& text) {
  in_addr a {};
  return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}
}  // namespace

void SetPath(const std::string& path) {
  g_path = path;
  ++g_generation;
}
const std::string& Path() { return g_path; }
unsigned Generation() { return g_generation; }
void SetPort(int port) { g_port = port; }
int Port() { return g_port; }
void SetReplyLimit(std::chrono::milliseconds limit) { g_limit = limit; }
std::chrono::milliseconds ReplyLimit() { return g_limit; }

ResolvInfo Read() {
  ResolvInfo info;
  std::ifstream in(g_path);
  std::string line;
  while (std::getline(in, line)) {
    const auto hash = line.find_first_of("#;");
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string key, first;
    if (!(words >> key >> first)) continue;
    if (key == "nameserver") {
      if (IsIPv4(first)) info.servers.push_back(first);  // IPv6 servers are not asked
    } else if (key == "domain" || key == "search") {
      info.domain = first;
    }
  }
  return info;
}

}  // namespace platform::resolvconf
