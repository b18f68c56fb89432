#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// One ICMP echo over an unprivileged datagram socket.
struct EchoReply {
  std::uint32_t source = 0;  // network byte order
  int status = 0;            // 0 when the echo came back
  int roundTripMs = 0;
  int dataSize = 0;
  std::string data;
};

enum class EchoResult { NoSocket, NoReply, Reply };

// Sends `payload` to `target` (network byte order) and waits up to
// timeoutMs. NoSocket when the system refuses the socket (the user's group
// outside net.ipv4.ping_group_range).
EchoResult IcmpEcho(std::uint32_t target, const std::string& payload, int timeoutMs, EchoReply& reply);

}  // namespace platform
