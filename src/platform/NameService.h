#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Host names and IPv4 addresses through the system resolver.
namespace platform::nameservice {

// This computer's host name; empty on failure.
std::string HostName();
// The first IPv4 address of a name or dotted address, in network byte order.
std::optional<std::uint32_t> ResolveIPv4(const std::string& name);
// The name registered for a dotted IPv4 address; empty when there is none.
std::string ReverseName(const std::string& dotted);
// The local address the system would use to reach a dotted address (no
// packet is sent); empty when there is no route.
std::string LocalAddressToward(const std::string& dotted);
std::string Dotted(std::uint32_t networkOrder);

// Names that tests need to fail without asking any DNS server.
void SetUnresolvableNames(std::vector<std::string> names);

}  // namespace platform::nameservice
