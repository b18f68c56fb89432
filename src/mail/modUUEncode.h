#pragma once

#include <functional>
#include <string>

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

// The whole encoded block of the file at path, every line ended by CR LF.
// Events are pumped about every 10 ms while it works. Throws AppError when
// the file cannot be opened or read.
std::string UUEncodeFile(const std::string& path, const StatusFn& status = {});

}  // namespace modUUEncode
