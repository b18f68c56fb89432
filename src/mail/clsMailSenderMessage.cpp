// The message the sender writes after DATA: its header, its text and each
// attachment in base64 (MIME) or uuencoded, held back while the socket's
// queue is long.
#include "mail/clsMailSender.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "foundation/ErrorIn.h"
#include "mail/MailText.h"
#include "mail/modMXQuery.h"
#include "platform/Clock.h"
#include "platform/DoEvents.h"
#include "platform/NameService.h"
#include "platform/PumpUntil.h"
#include "platform/RandomSource.h"
#include "platform/TextUtil.h"

using platform::WinsockControl;

namespace {

// A MIME parameter holding a file name: quoted when it is plain ASCII,
// else in the extended form of RFC 2231 (UTF-8, percent-encoded), which
// readers decode back to the name.
std::string NameParameter(const std::string& key, const std::string& utf8) {
  // Plain means every byte is printable ASCII other than the double quote and backslash, so the
  // name can sit unchanged between quotes, as in name="report.txt".
  const bool plain = std::all_of(utf8.begin(), utf8.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 32 && u <= 126 && c != '"' && c != '\\';
  });
  if (plain) return key + "=\"" + utf8 + "\"";
  static const char kHex[] = "0123456789ABCDEF";
  // Any other name takes the RFC 2231 extended form with an empty language part, so "é.txt"
  // becomes name*=utf-8''%C3%A9.txt.
  std::string out = key + "*=utf-8''";
  for (char c : mailtext::ValidUtf8(utf8)) {
    const auto u = static_cast<unsigned char>(c);
    const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                      std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
    // Letters, digits and the listed punctuation pass through; every other byte, including a
    // space, becomes % and two uppercase hex digits.
    if (keep) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

}  // namespace

std::string clsMailSender::AddressEntry(const std::string& address, const std::vector<std::string>& names,
                                        std::size_t i) const {
  const std::string name = i < names.size() ? names[i] : std::string();
  const std::string shown = name.empty() ? "\"" + mailtext::ToLatin1(platform::TrimBlanks(address)) + "\""
                                         : mailtext::EncodeHeaderText(mailtext::ToLatin1(name), true);
  return shown + " <" + mailtext::ToLatin1(address) + ">";
}

std::string clsMailSender::FromValue() const {
  // A display name of only blanks counts as none, so the sender is shown as its quoted address
  // rather than as an empty encoded word.
  const std::string shown = platform::TrimBlanks(m_FromDisplayName).empty()
                                ? "\"" + mailtext::ToLatin1(m_from) + "\""
                                : mailtext::EncodeHeaderText(mailtext::ToLatin1(m_FromDisplayName), true);
  return shown + " <" + mailtext::ToLatin1(m_from) + ">";
}

std::string clsMailSender::FormatMailDate() const { return mailtext::MailDate(platform::Now(), m_timeZone); }

// Builds the part delimiter from the current day and second, so two calls in the same second give
// the same text; WriteMessage takes it once so that every delimiter of one message matches.
std::string clsMailSender::Boundary() const {
  const platform::DateTime now = platform::Now();
  const platform::DateTime midnight {now.year, now.month, now.day, 0, 0, 0};
  const auto days = static_cast<long long>(std::floor(platform::ToVbDate(midnight)));
  const double fraction = (now.hour * 3600.0 + now.minute * 60.0 + now.second) / 86400.0;
  // The time of day as a fraction of 86400 seconds, scaled by 1e8: noon is 0.5, giving 50000000,
  // written as 02FAF080.
  const auto time = static_cast<long long>(std::llround(fraction * 100000000.0));
  char buf[64];
  // Both numbers are cut to 32 bits so each fills exactly eight hex digits.
  std::snprintf(buf, sizeof buf, "----_=_NextPart_000_%08llX.%08llX", days & 0xFFFFFFFFLL, time & 0xFFFFFFFFLL);
  return buf;
}

std::string clsMailSender::CreateMessageID() {
  std::string id;
  const QDateTime utc = QDateTime::currentDateTimeUtc();
  // The left part is the UTC time to the millisecond, a dot and 20 characters drawn from the
  // table.
  id += utc.toString("yyyyMMddHHmmsszzz").toStdString() + ".";
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  for (int i = 0; i < 20; ++i) id += kChars[platform::RandomBetween(0, 60)];
  id += "@";
  std::string host;
  // The right part is the reverse-lookup name of the local address used toward the connected
  // server; when the lookup yields nothing, the server's own host name is used.
  const auto remote = platform::nameservice::ResolveIPv4(m_sock.RemoteHost());
  if (remote) {
    const std::string local = platform::nameservice::LocalAddressToward(platform::nameservice::Dotted(*remote));
    if (!local.empty()) host = modMXQuery::ReverseLookup(local);
  }
  if (host.empty()) host = m_sock.RemoteHost();
  return id + host;
}

// Rewrites HTML references to attachment names into cid: references and flags those attachments,
// so WriteMessage can send them as a multipart/related body with matching Content-ID headers.
bool clsMailSender::MarkEmbeddedImages() {
  if (m_attachCount == 0 || !m_AsHTML) return false;
  bool related = false;
  for (std::size_t a = 0; a < m_attachNames.size(); ++a) {
    const std::string name = mailtext::ToLatin1(m_attachNames[a]);
    if (name.empty()) continue;
    const std::string needle = platform::LowerAscii(name);
    std::size_t from = 0;
    for (;;) {
      // The message is lowered again on every search because each rewrite changes its text and its
      // offsets.
      const std::size_t e = platform::LowerAscii(m_message).find(needle, from);
      if (e == std::string::npos) break;
      const std::size_t lt = e == 0 ? std::string::npos : m_message.rfind('<', e - 1);
      const std::size_t gt = lt == std::string::npos ? std::string::npos : m_message.find('>', lt);
      const std::size_t eq = e == 0 ? std::string::npos : m_message.rfind('=', e - 1);
      // An occurrence counts only inside a tag, after an '=' and before the tag's '>'; otherwise
      // the search moves past it.
      if (lt == std::string::npos || gt == std::string::npos || e > gt || eq == std::string::npos) {
        from = e + name.size();
        continue;
      }
      const std::size_t quote = m_message.find('"', eq);
      // The replaced span starts after the opening quote when one lies between '=' and the name,
      // else after '='. With <img src="C:\p\a.gif"> and the name a.gif, the result is <img
      // src="cid:a.gif">, dropping the path.
      const std::size_t cut = quote != std::string::npos && quote < e ? quote : eq;
      m_message = m_message.substr(0, cut + 1) + "cid:" + name + m_message.substr(e + name.size());
      m_embedded[a] = true;
      related = true;
      // The search resumes after the inserted "cid:" and name, so the same reference is not
      // matched again.
      from = cut + 1 + 4 + name.size();
    }
  }
  return related;
}

// Adds up a byte count from field lengths and fixed allowances for commands and headers.
std::int64_t clsMailSender::EstimateMessageSize() const {
  auto len = [](const std::string& s) { return static_cast<std::int64_t>(s.size()); };
  std::int64_t n = len(m_from) + 93;
  if (m_UseAuthentication) {
    n += 25 + len(m_from);
    if (!m_Username.empty()) n += len(m_Username) * 4 / 3;
    if (!m_Password.empty()) n += len(m_Password) * 4 / 3;
  }
  auto addresses = [&](const std::vector<std::string>& list, std::int64_t factor) {
    // To and Cc addresses count twice and Bcc once, each with 15 bytes of overhead and 6 more for
    // every entry after the first.
    for (std::size_t i = 0; i < list.size(); ++i) n += factor * len(list[i]) + 15 + (i > 0 ? 6 : 0);
  };
  auto names = [&](const std::vector<std::string>& list) {
    for (const auto& s : list) n += len(s) + 11;
  };
  addresses(m_To, 2);
  names(m_ToNames);
  addresses(m_Cc, 2);
  names(m_CcNames);
  addresses(m_Bcc, 1);
  if (!m_FromDisplayName.empty()) n += len(m_FromDisplayName) + 3;
  n += len(m_from) + len(m_Subject) + len(m_message);
  if (!m_ReplyToAddress.empty()) n += len(m_ReplyToAddress) + 14;
  const std::int64_t t = m_totalFileSize;
  if (m_EncodeType == 0) {
    n += (m_AsHTML && !m_ContentBase.empty()) ? 82 + len(m_ContentBase) : 64;
    if (m_Receipt) n += 36 + len(m_FromDisplayName) + len(m_from);
    // Base64 makes 4 bytes of every 3 and adds 2 bytes for each 57 input bytes; a 5700-byte file
    // adds 7600 + 200 before the per-attachment allowances.
    if (m_attachCount > 0) n += t * 4 / 3 + (t / 57) * 2 + 42 + 2 * m_totalNameLength + 182 * m_attachCount + 290;
  } else if (m_attachCount > 0) {
    // Uuencoding adds 3 bytes for each 45-byte line on top of the 4/3 growth.
    n += t * 4 / 3 + (t / 45) * 3 + m_totalNameLength + 20 * m_attachCount;
  }
  return n;
}

bool clsMailSender::WriteMessage(bool related) {
  // EncodeType 0 writes MIME headers; any other value writes a bare header, the text and uuencoded
  // blocks.
  const bool mime = m_EncodeType == 0;
  const bool multipart = mime && m_attachCount > 0;
  const std::string boundary = Boundary();
  auto line = [this](const std::string& text) { SendText(text + "\r\n"); };
  line("Message-ID: <" + CreateMessageID() + ">");
  line("From: " + FromValue());
  line("To: " + m_toText);
  if (!m_ccText.empty()) line("Cc: " + m_ccText);
  line("Subject: " + mailtext::EncodeHeaderText(mailtext::ToLatin1(m_Subject), false));
  if (!m_ReplyToAddress.empty()) line("Reply-to: <" + mailtext::ToLatin1(m_ReplyToAddress) + ">");
  line("Date: " + FormatMailDate());
  if (mime) {
    line("MIME-Version: 1.0");
    // Priority 3 is normal and gets no priority headers.
    if (m_Priority != 3) {
      line("X-Priority: " + std::to_string(m_Priority));
      line("X-MSMail-Priority: " + m_priorityText);
    }
    if (m_Receipt) line("Disposition-Notification-To: " + FromValue());
    if (multipart) {
      line(related ? "Content-Type: multipart/related;" : "Content-Type: multipart/mixed;");
      SendText("\tboundary=\"" + boundary + "\"\r\n\r\n");
      SendText("This is a multi-part message in MIME format.\r\n\r\n");
      line("--" + boundary);
    }
    line(m_AsHTML ? "Content-Type: text/html;" : "Content-Type: text/plain;");
    line("\tcharset=\"iso-8859-1\"");
    line(std::string("Content-Transfer-Encoding: ") + (m_eightBit ? "8bit" : "7bit"));
    if (m_AsHTML && !m_ContentBase.empty()) line("Content-Base: \"" + mailtext::ToLatin1(m_ContentBase) + "\"");
  }
  // The empty line ends the header; whatever follows is body.
  SendText("\r\n");
  SendText(m_message + "\r\n");
  if (m_attachCount > 0) SendText("\r\n");
  for (std::size_t i = 0; i < m_attachPaths.size(); ++i) {
    const std::string name = mailtext::ToLatin1(m_attachNames[i]);
    emit Status(std::string(m_embedded[i] ? "Sending Embedded File, " : "Sending Attachment, ") + m_attachNames[i] +
                "...");
    if (mime) {
      line("--" + boundary);
      line("Content-Type: " + GetContentType(m_attachNames[i], "application/octet-stream") + ";");
      line("\t" + NameParameter("name", m_attachNames[i]));
      line("Content-Transfer-Encoding: base64");
      line("Content-Disposition: attachment;");
      line("\t" + NameParameter("filename", m_attachNames[i]));
      // Content-ID carries the same name that MarkEmbeddedImages wrote after "cid:", which ties
      // the picture to its reference in the HTML.
      if (m_embedded[i] && related) line("Content-ID: <" + name + ">");
      SendText("\r\n");
      SendAttachmentFile(m_attachPaths[i], 0);
      // The line break ends the base64 data before the next delimiter; it is skipped once the send
      // has been aborted.
      if (!m_abort) SendText("\r\n");
    } else {
      line("begin 600 " + name);
      SendAttachmentFile(m_attachPaths[i], 1);
      // The zero-count line closes the data, as decoders (GNU uudecode among
      // them) require before "end".
      if (!m_abort) {
        line("`");
        line("end");
      }
    }
    if (m_abort) return false;
    // After each attachment, the writer waits until the socket's queue drains to 4096 bytes or
    // fewer before it goes on to the next one.
    if (!HoldWhileQueued()) return false;
  }
  // The closing delimiter, with its trailing "--", comes only for multipart messages.
  if (multipart) line("--" + boundary + "--");
  return true;
}

// Each round waits up to MessageTimeout seconds for the queued count to change; any change, even a
// rise, starts a new round, so only a queue stuck above 4096 bytes times out.
bool clsMailSender::HoldWhileQueued() {
  while (m_bytesWaiting > 4096) {
    const std::int64_t seen = m_bytesWaiting;
    const auto limit = Seconds(std::max<std::int64_t>(m_MessageTimeout, 0));
    const bool moved = platform::pumpUntil([&] { return m_bytesWaiting != seen || m_abort; }, limit);
    if (m_abort) return false;
    if (!moved) {
      RaiseTimeout();
      return false;
    }
  }
  return true;
}

void clsMailSender::SendAttachmentFile(const std::string& path, int mode) {
  try {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw AppError(53, "File not found: " + std::filesystem::path(path).filename().string());
    file.seekg(0, std::ios::end);
    std::int64_t remaining = static_cast<std::int64_t>(file.tellg());
    file.seekg(0);
    if (mode == 0) {
      // 11400 is 200 times 57 and a multiple of 3, so no chunk but the last ends in base64 padding
      // and the pieces join into one continuous stream.
      constexpr std::int64_t kChunk = 11400;
      std::string chunk;
      while (remaining > 0) {
        chunk.resize(static_cast<std::size_t>(std::min(kChunk, remaining)));
        m_chunkSent = false;
        if (!file.read(chunk.data(), static_cast<std::streamsize>(chunk.size())))
          throw AppError(62, "Input past end of file");
        if (m_sock.State() != WinsockControl::sckConnected) throw AppError(0, "Socket not Open");
        SendText(mailtext::Base64EncodeBytes(chunk));
        // The last chunk may be shorter, so remaining can go negative, which also ends the loop.
        remaining -= kChunk;
        // Gives the socket up to 2 seconds to flag the chunk as sent; a missed wait is not
        // reported as a time-out.
        WaitForReply(m_chunkSent, 2, false);
        if (m_abort) return;
      }
    } else {
      std::string block, piece;
      int lines = 0;
      while (remaining > 0) {
        piece.resize(static_cast<std::size_t>(std::min<std::int64_t>(45, remaining)));
        if (!file.read(piece.data(), static_cast<std::streamsize>(piece.size())))
          throw AppError(62, "Input past end of file");
        remaining -= static_cast<std::int64_t>(piece.size());
        const std::string encoded = mailtext::UUEncodeLine(piece);
        // A line that begins with "." would lose it to the server's unstuffing.
        block += (encoded[0] == '.' ? "." : "") + encoded + "\r\n";
        // Uuencoded lines go out 50 at a time, and as a final partial block, with events taken
        // between blocks so that an abort can arrive.
        if (++lines % 50 == 0 || remaining == 0) {
          if (m_sock.State() != WinsockControl::sckConnected) throw AppError(0, "Socket not Open");
          SendText(block);
          block.clear();
          platform::DoEvents();
          if (m_abort) return;
        }
      }
    }
  } catch (const std::exception& e) {
    // Any std::exception, a missing file or a closed socket among them, is recorded and reported
    // through SendFailed; m_abort then stops WriteMessage.
    AddError(e.what());
    RaiseSendFailed();
    m_abort = true;
  }
}
