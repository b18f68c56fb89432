#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Failure.h"

// UU encoding of mail attachments: the classic layout of a "begin" line, data
// lines of at most 45 bytes (the last one padded with zero bytes), a closing
// grave-accent line and "end", as GNU uuencode writes it.
namespace modUUEncode {

// Shows "Encoding Attachments... please wait" where the caller wants it (only a
// backup mail has somewhere to show it).
using StatusFn = std::function<void(const std::string&)>;

// The name the "begin" line carries for path: the part after its last "/"
// (the whole path when it holds none), so no folder of this computer leaks
// into the mail and the decoder writes beside itself.
std::string AttachmentName(const std::string& path);

// The "begin" line of the file named `name`, with its CR LF.
std::string BeginLine(const std::string& name);
// The lines that close a block: the grave-accent line and "end".
inline constexpr const char* kEndLines = "`\r\nend\r\n";
// Appends the data lines of `n` bytes to `out`, each ended by CR LF: whole
// lines of 45 bytes, and, where `last`, the shorter line of what is left
// (its unused bits zero). Without `last`, `n` is a multiple of 45.
void AppendLines(const unsigned char* data, std::size_t n, bool last, std::string& out);
// The size of the whole block of a file of `length` bytes named `name`.
std::uint64_t BlockSize(const std::string& name, std::uint64_t length);

// The whole encoded block of the file at path into `block`, every line ended
// by CR LF. Events are pumped about every 10 ms while it works. When the
// file cannot be opened or read (or is no regular file, or shrinks while it
// is read), returns the failure, numbered as a file read, with the path and
// the errno, and `block` holds nothing.
[[nodiscard]] platform::Failure EncodeFile(const std::string& path, std::string& block, const StatusFn& status = {});

// EncodeFile for callers that take a raised error: returns the block and
// raises the failure as AppError with its number, reason and errno.
std::string UUEncodeFile(const std::string& path, const StatusFn& status = {});

}  // namespace modUUEncode
