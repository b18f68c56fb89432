#pragma once

#include <cstdint>
#include <string>

// What every socket of the program shares: the Windows Sockets error numbers
// and texts the program reports, and the once-only start of the service.
namespace platform {

// The text of a Windows Sockets error number; "Unknown error." for others.
std::string GetErrorDescription(std::int32_t number);

// The Windows Sockets number of the same name as an errno (ECONNREFUSED ->
// 10061, ECONNRESET and EPIPE -> 10054, ...); 10107 for an errno that has none.
std::int32_t WinsockErrorFromErrno(int err);

// The Windows Sockets numbers of a getaddrinfo() result: EAI_NONAME 11001,
// EAI_AGAIN 11002, EAI_FAIL 11003, EAI_NODATA 11004; other results 11003.
std::int32_t WinsockErrorFromGai(int gaiResult);

// Starts the socket service once for the program and gives the largest
// datagram size; later calls give the same number.
std::int32_t InitWinsockService();

}  // namespace platform
