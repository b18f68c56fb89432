/*
 * Wraps the system resolver and sockets for IPv4 lookups, with addresses kept as 32-bit values in
 * network byte order. A test list of names, matched without regard to case, makes ResolveIPv4 fail
 * before any lookup or literal parse.
 */
#include "platform/NameService.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace platform::nameservice {
namespace {
std::vector<std::string> g_unresolvable;

bool Unresolvable(const std::string& name) {
  return std::any_of(g_unresolvable.begin(), g_unresolvable.end(),
                     [&](const std::string& n) { return ::strcasecmp(n.c_str(), name.c_str()) == 0; });
}
}  // namespace

void SetUnresolvableNames(std::vector<std::string> names) { g_unresolvable = std::move(names); }

std::string HostName() {
  char buf[256] = {};
  // Reading at most 255 bytes into the zeroed buffer keeps a terminator even when the name is cut
  // short.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return std::string(buf, ::strnlen(buf, sizeof buf));
}

std::optional<std::uint32_t> ResolveIPv4(const std::string& name) {
  if (name.empty() || Unresolvable(name)) return std::nullopt;
  in_addr direct {};
  // A dotted literal is parsed directly, with no resolver query.
  if (::inet_pton(AF_INET, name.c_str(), &direct) == 1) return direct.s_addr;
  addrinfo hints {};
  hints.ai_family = AF_INET;
  // SOCK_STREAM keeps getaddrinfo to one entry per address instead of one per socket type; the
  // first entry's address is the one returned.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
  const std::uint32_t addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(res);
  return addr;
}

std::string ReverseName(const std::string& dotted) {
  sockaddr_in a {};
  a.sin_family = AF_INET;
  if (::inet_pton(AF_INET, dotted.c_str(), &a.sin_addr) != 1) return {};
  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD makes a missing name a failure instead of the address echoed back as text.
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
    return {};
  return host;
}

std::string LocalAddressToward(const std::string& dotted) {
  sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_port = htons(9);
  if (::inet_pton(AF_INET, dotted.c_str(), &a.sin_addr) != 1) return {};
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  std::string out;
  sockaddr_in local {};
  socklen_t len = sizeof local;
  // Connecting a datagram socket only chooses the route, and getsockname then reads the local
  // address picked for it.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0)
    out = Dotted(local.sin_addr.s_addr);
  ::close(fd);
  return out;
}

std::string Dotted(std::uint32_t networkOrder) {
  in_addr a {};
  a.s_addr = networkOrder;
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

}  // namespace platform::nameservice
