/*
 * Sends one ICMP echo request on a datagram ICMP socket and waits for the first echo reply,
 * filling the caller's EchoReply only when one arrives. The socket is opened and closed inside
 * each call, and nothing is shared between calls.
 */
#include "platform/IcmpEcho.h"

#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace platform {

EchoResult IcmpEcho(std::uint32_t target, const std::string& payload, int timeoutMs, EchoReply& reply) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return EchoResult::NoSocket;
  std::vector<unsigned char> packet(sizeof(icmphdr) + payload.size());
  // The identifier and checksum stay zero because on a datagram ICMP socket the kernel fills them
  // in; received packets also start at the ICMP header, which the parsing below relies on.
  icmphdr header {};
  header.type = ICMP_ECHO;
  header.un.echo.sequence = htons(1);
  std::memcpy(packet.data(), &header, sizeof header);
  std::memcpy(packet.data() + sizeof header, payload.data(), payload.size());
  sockaddr_in to {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = target;
  const auto start = std::chrono::steady_clock::now();
  EchoResult result = EchoResult::NoReply;
  if (::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
      static_cast<ssize_t>(packet.size())) {
    // The deadline is fixed from the send, so a stray packet does not restart the wait: with
    // timeoutMs 1000 and a non-reply at 300 ms, the next poll waits at most 700 ms.
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p {fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      unsigned char buf[1500];
      sockaddr_in from {};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < static_cast<ssize_t>(sizeof(icmphdr))) continue;
      icmphdr got {};
      std::memcpy(&got, buf, sizeof got);
      if (got.type != ICMP_ECHOREPLY) continue;
      reply.source = from.sin_addr.s_addr;
      reply.status = 0;
      reply.roundTripMs = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
      reply.dataSize = static_cast<int>(n - static_cast<ssize_t>(sizeof got));
      reply.data.assign(reinterpret_cast<char*>(buf) + sizeof got, static_cast<std::size_t>(reply.dataSize));
      result = EchoResult::Reply;
      break;
    }
  }
  ::close(fd);
  return result;
}

}  // namespace platform
