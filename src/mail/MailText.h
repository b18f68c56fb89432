#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Clock.h"

// The text routines of the mail sender: base64 and UU encodings, encoded
// header words, the address and domain checks, the body's line layout, and
// the date texts of a message. Texts named "latin1" are ISO-8859-1 bytes as
// they go on the wire; other texts are UTF-8.
namespace mailtext {

// UTF-8 to ISO-8859-1, "?" for every character outside it; and back.
std::string ToLatin1(const std::string& utf8);
std::string FromLatin1(const std::string& latin1);

// Base64 (modGeneral::Base64Encode) in lines of 76 characters, each line
// and the result ending in CR LF ("" gives CR LF). The caller's bytes are
// padded to a multiple of 3 with zero bytes.
std::string Base64EncodeBytes(std::string& bytes);
// "" for "", else Base64EncodeBytes of a copy.
std::string Base64EncodeString(const std::string& bytes);
// Groups of four; "=" ends a group; any other character outside the base64
// alphabet makes the whole result empty.
std::string DecodeBase64String(const std::string& text);
// One UU line of at most 63 bytes (empty for more), with "=" after a short
// last group.
std::string UUEncodeLine(const std::string& bytes);

// The UU character of a 6-bit value: "`" for 0, else the value plus 32.
constexpr char UUChar(unsigned v) { return v == 0 ? '`' : static_cast<char>(v + 32); }
// The four UU characters of three bytes: the one UU encoder, of a line here
// and of a whole attachment (modUUEncode).
inline void UUGroup(unsigned b0, unsigned b1, unsigned b2, char out[4]) {
  out[0] = UUChar(b0 >> 2);
  out[1] = UUChar(((b0 & 3) << 4) | (b1 >> 4));
  out[2] = UUChar(((b1 & 15) << 2) | (b2 >> 6));
  out[3] = UUChar(b2 & 63);
}
// ISO-8859-1 text of a header: unchanged (or quoted, with \ and " escaped)
// when no byte is above 126, else encoded words of 42 bytes each, folded.
std::string EncodeHeaderText(const std::string& latin1, bool quote);

bool IsIPAddress(const std::string& text);
// A dotted IPv4 address as the 32-bit value whose bytes in memory are its four
// parts in order (the address in network byte order); 0 for a text that is
// not four decimal parts of 0 to 255 (leading zeros allowed, as the address
// check allows them).
std::uint32_t IPToLong(const std::string& text);
// An IPv4 address, or two or more labels of letters, digits and inner "-"
// (1 to 63 each, 253 in all, one final "." allowed) ending in a label of two
// or more letters or an internationalised ("xn--") one.
bool IsValidDomain(const std::string& text);
// True when the text holds a blank, "<", ">", a control byte or DEL: an
// address between "<" and ">" of MAIL FROM or RCPT TO could then carry
// parameters or commands.
bool BreaksOutOfBrackets(const std::string& address);
// True when the address holds a byte above 127: only a server that offers
// SMTPUTF8, which this program never asks for, takes such an address, in
// MAIL FROM, RCPT TO or a header.
bool BeyondAscii(const std::string& address);
// Refuses "<", ">", blanks and control characters anywhere.
bool IsValidEmailAddress(const std::string& address);

// The name a mail greets the server with (EHLO, HELO): the machine's host
// name where it is fully qualified (holds a dot), else the connection's
// local address `local` as an address literal ("[127.0.0.1]",
// "[IPv6:2001:db8::1]"), which a server that refuses bare names takes too;
// the host name as it is where the address cannot be told.
std::string GreetingName(const std::string& hostName, const sockaddr* local, socklen_t length);

// Trims each address of an assigned list and takes every CR LF pair and every
// TAB out of it.
void CleanAddressList(std::vector<std::string>& list);

// CR LF, CR or LF line breaks become CR LF; lines beginning with "." get a
// second one; lines over 998 bytes are wrapped after their last blank in the
// first 998 bytes (or at 998).
std::string NormalizeBody(const std::string& latin1);

// A mail text's lines, broken at CR LF, CR or LF alike, each without its
// break: a break at the end leaves an empty last line, "" is one empty line.
std::vector<std::string> BodyLines(const std::string& text);

// "+0100" for a bias of -60 minutes (the bias is UTC minus local time).
std::string TimeZoneText(int biasMinutes);

// The date of a Date header: "Mon, 1 Jan 2024 12:00:00 +0100" for a local
// time and its zone (TimeZoneText).
std::string MailDate(const platform::DateTime& local, const std::string& zone);

// One header line "Name: value" for a UTF-8 value, folded with CR LF and a
// blank so that no line passes 78 characters where it can be helped. A value
// of printable ASCII words is folded at its blanks; any other value (non-ASCII,
// control characters, doubled blanks, a word too long to fold, or text that
// reads like an encoded word) goes out as UTF-8 encoded words of at most 39
// bytes each, never splitting a character. Invalid UTF-8 is replaced first.
// No final CR LF.
std::string FoldedHeader(const std::string& name, const std::string& utf8);

// Text made valid UTF-8: each invalid sequence becomes U+FFFD.
std::string ValidUtf8(const std::string& text);

}  // namespace mailtext
