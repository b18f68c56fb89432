/*
 * Sends one mail over a socket whose events arrive as Qt signals, and keeps the mail's settings in
 * a per-user store. Setters check each value as it is set and collect error texts in m_errors;
 * send() adds its own checks, and any collected error ends it at once. A send then connects
 * (optionally after a POP3 log-in), greets, may log in, and sends MAIL FROM, RCPT and DATA, the
 * message and the final dot. Each step sends a line and pumps events in WaitForReply until
 * HandleReply, fed by sckMail_DataArrival, sets the flag that step waits on. m_inSend and
 * m_outcomeRaised allow at most one SendSuccesful or SendFailed per send.
 */
#include "mail/clsMailSender.h"

#include <QDateTime>
#include <QMimeDatabase>
#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "foundation/ErrorIn.h"
#include "foundation/modRegistry.h"
#include "mail/MailText.h"
#include "mail/modMXQuery.h"
#include "platform/Clock.h"
#include "platform/DoEvents.h"
#include "platform/IcmpEcho.h"
#include "platform/NameService.h"
#include "platform/PumpUntil.h"
#include "platform/RandomSource.h"
#include "platform/TextUtil.h"

using mailtext::BreaksOutOfBrackets;
using platform::HoldsLineBreakOrNul;
using platform::WinsockControl;

namespace {

// The store keys every setting under this pair; GetMailSetting and SaveMailSetting both use it, so
// changing either reads from a place where earlier saved settings are not found.
const char kAppName[] = "raDeduReda";
const char kSection[] = "Settings";
// Also the fallback reason of send() when a step gave up without recording any error.
const char kTimeout[] = "Timeout occurred: The SMTP Host did not respond to the request";
// These texts are keys as well as messages: setters remove them again with RemoveError by the same
// text, so a corrected value clears its own error.
const char kMsgRecipient[] = "Missing or Invalid Recipient E-mail Address";
const char kMsgCc[] = "Invalid Cc: Recipient E-mail Address";
const char kMsgBcc[] = "Invalid Bcc: Recipient E-mail Address";
const char kMsgSender[] = "Missing or Invalid Sender E-mail Address";
const char kMsgNoFile[] = "The file you tried to attach does not exist";
const char kMsgSmtpHost[] = "Invalid or Missing SMTP Host Name";
const char kMsgPop3Host[] = "Invalid or Missing POP3 Host Name";
const char kMsgPort[] = "Invalid Remote Port";

std::string Trim(const std::string& s) { return platform::TrimBlanks(s); }

// Both sides are lowered as ASCII only; an empty needle is always found.
bool ContainsNoCase(const std::string& haystack, const std::string& needle) {
  return platform::LowerAscii(haystack).find(platform::LowerAscii(needle)) != std::string::npos;
}

// Numbers as the store holds them: " 50" or "-1"; either form reads back.
std::int64_t ReadNumber(const std::string& text, std::int64_t fallback) {
  const std::string t = Trim(text);
  try {
    std::size_t used = 0;
    const long long v = std::stoll(t, &used);
    // A partly numeric text counts as missing: "12abc" parses 2 of 5 characters, so the fallback
    // is returned.
    return used == t.size() ? v : fallback;
  } catch (const std::logic_error&) {
    // No number, or one out of range: the stored text is taken as missing.
    return fallback;
  }
}

// Reads both the words and numbers: "True" gives true, "-1" gives true, "abc" falls back to 0 and
// gives false.
bool ReadBool(const std::string& text) {
  const std::string t = platform::LowerAscii(Trim(text));
  if (t == "true") return true;
  if (t == "false" || t.empty()) return false;
  return ReadNumber(t, 0) != 0;
}

// Only '/' separates folders here; a path ending in '/' gives an empty name.
std::string LastName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ---- creation and end -------------------------------------------------------

clsMailSender::clsMailSender(QObject* parent) : QObject(parent) {
  // The whole dialogue runs from these handlers, which set the flags that WaitForReply pumps
  // events for; without these connections every wait would run to its timeout.
  connect(&m_sock, &WinsockControl::OnConnect, this, &clsMailSender::sckMail_Connect);
  connect(&m_sock, &WinsockControl::OnClose, this, &clsMailSender::sckMail_Close);
  connect(&m_sock, &WinsockControl::OnDataArrival, this, &clsMailSender::sckMail_DataArrival);
  connect(&m_sock, &WinsockControl::OnError, this, &clsMailSender::sckMail_Error);
  connect(&m_sock, &WinsockControl::OnSendProgress, this, &clsMailSender::sckMail_SendProgress);

  // The flag is stored as "-1" or "0"; only when it reads non-zero are the other settings loaded,
  // otherwise the members keep the values they were initialized with.
  m_PersistentSettings = ReadNumber(GetMailSetting("PersistentSettings", "0"), 0) != 0;
  if (m_PersistentSettings) {
    auto number = [this](const char* key, const char* def) {
      // A stored text that is not a number falls back to the default itself: "abc" under
      // RemotePort gives 25.
      return static_cast<std::int32_t>(ReadNumber(GetMailSetting(key, def), ReadNumber(def, 0)));
    };
    m_from = GetMailSetting("From", "");
    m_FromDisplayName = GetMailSetting("FromDisplayName", "");
    m_POP3Host = GetMailSetting("Pop3Host", "");
    m_SMTPHost = GetMailSetting("RemoteHost", "");
    m_SMTPPort = number("RemotePort", "25");
    m_SMTPHostValidation = number("SMTPHostValidation", "3");
    m_EmailAddressValidation = number("EmailValidation", "1");
    m_ConnectTimeout = number("ConnectTimeout", "40");
    m_MessageTimeout = number("MessageTimeout", "60");
    m_ConnectRetry = number("ConnectRetry", "4");
    m_EncodeType = number("EncodeType", "0");
    m_Username = GetMailSetting("Username", "");
    m_UseAuthentication = ReadBool(GetMailSetting("UseAuthentication", "False"));
    m_UsePopAuthentication = ReadBool(GetMailSetting("UsePopAuthentication", "False"));
    m_MaxRecipients = number("MaxRecipients", "100");
  }
  // A cap below 1 would make every send fail with "Too many recipients", so it is reset to 100.
  if (m_MaxRecipients < 1) m_MaxRecipients = 100;
  // offsetFromUtc counts seconds east of UTC, and the bias is minutes the other way: at UTC+2,
  // 7200 seconds give -120.
  setTimeZoneBias(-QDateTime::currentDateTime().offsetFromUtc() / 60);
}

clsMailSender::~clsMailSender() {
  // Closing sends QUIT and pumps events for up to 2 seconds for its reply.
  if (m_sock.State() != WinsockControl::sckClosed) CloseConnection();
}

void clsMailSender::setTimeZoneBias(int minutes) { m_timeZone = mailtext::TimeZoneText(minutes); }

// ---- settings store ---------------------------------------------------------

std::string clsMailSender::GetMailSetting(const std::string& key, const std::string& defaultText) const {
  try {
    return modRegistry::GetUserSetting(kAppName, kSection, key, defaultText);
  } catch (const AppError&) {
    // A store that cannot be read serves the default, as a missing value.
    return defaultText;
  }
}

void clsMailSender::SaveMailSetting(const std::string& key, const std::string& value) const {
  // With persistence off, setters still change the value in use but nothing is written.
  if (!m_PersistentSettings) return;
  try {
    modRegistry::SaveUserSetting(kAppName, kSection, key, value);
  } catch (const AppError&) {
    // A setting that cannot be kept changes nothing for this message.
  }
}

void clsMailSender::SaveNumber(const std::string& key, std::int64_t value) const {
  // Non-negative numbers get a leading blank, the form ReadNumber trims away: 50 is kept as " 50",
  // -1 as "-1".
  SaveMailSetting(key, (value >= 0 ? " " : "") + std::to_string(value));
}

// ---- error collection -------------------------------------------------------

void clsMailSender::AddError(const std::string& text) {
  // Duplicates are dropped case-insensitively, so validating the same value again does not pile up
  // the same message.
  for (const auto& e : m_errors)
    if (platform::EqualsNoCaseAscii(e, text)) return;
  m_errors.push_back(text);
}

void clsMailSender::RemoveError(const std::string& text) {
  std::erase_if(m_errors, [&](const std::string& e) { return platform::EqualsNoCaseAscii(e, text); });
}

// Every collected error goes into one explanation, one per CR LF line, and the list is emptied for
// the next send.
void clsMailSender::RaiseSendFailed() {
  std::string explanation;
  for (const auto& e : m_errors) explanation += e + "\r\n";
  m_errors.clear();
  // One outcome per send: later failures of the same send add nothing.
  const bool raise = !(m_inSend && m_outcomeRaised);
  m_outcomeRaised = true;
  if (raise) {
    // A reply's explanation begins with the server's three-digit code.
    std::int32_t code = 0;
    // Only a leading three-digit code counts: "550 mailbox unavailable\r\n" gives 550, a local
    // message such as "Too many recipients" gives 0.
    if (explanation.size() >= 3 && std::all_of(explanation.begin(), explanation.begin() + 3,
                                               [](char c) { return c >= '0' && c <= '9'; }))
      code = std::stoi(explanation.substr(0, 3));
    m_lastFailure = {.code = code, .what = explanation, .path = m_SMTPHost};
    emit SendFailed(explanation);
  }
  // CloseConnection sets m_closing, so the close event it causes does not raise a second failure.
  if (m_sock.State() != WinsockControl::sckClosed) CloseConnection();
  // Setting m_abort ends any WaitForReply loop still pumping for this send.
  m_abort = true;
}

void clsMailSender::RaiseTimeout() {
  AddError(kTimeout);
  RaiseSendFailed();
}

// ---- properties -------------------------------------------------------------

std::string clsMailSender::Join(const std::vector<std::string>& list) const {
  // Items are joined with the delimiter between them; an empty list gives "".
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? m_Delimiter : "") + list[i];
  return out;
}

// Only the delimiter's first character splits; with no delimiter the whole text is one item.
std::vector<std::string> clsMailSender::SplitList(const std::string& text) const {
  std::vector<std::string> items;
  if (text.empty()) return items;
  if (m_Delimiter.empty()) {
    items.push_back(text);
  } else {
    items = platform::SplitFields(text, m_Delimiter[0]);
  }
  mailtext::CleanAddressList(items);
  return items;
}

void clsMailSender::ValidateAddressList(const std::string& text, const std::string& message) {
  // The old message is removed first, so a value that is now valid clears it; checks run only when
  // the validation mode is 1, and an empty list passes here, as send() checks for missing sender
  // and recipients itself.
  RemoveError(message);
  if (m_EmailAddressValidation != 1 || text.empty()) return;
  const std::vector<std::string> items =
      m_Delimiter.empty() ? std::vector<std::string> {text} : platform::SplitFields(text, m_Delimiter[0]);
  for (const auto& item : items) {
    // Blanks around an element are the list's layout, not the address.
    if (!mailtext::IsValidEmailAddress(Trim(item))) {
      AddError(message);
      return;
    }
  }
}

// The list in use is the cleaned split, while validation sees the raw text, so the error reflects
// what the caller passed.
void clsMailSender::setRecipient(const std::string& v) {
  m_To = SplitList(v);
  ValidateAddressList(v, kMsgRecipient);
}
void clsMailSender::setRecipientDisplayName(const std::string& v) { m_ToNames = SplitList(v); }
void clsMailSender::setCcRecipient(const std::string& v) {
  m_Cc = SplitList(v);
  ValidateAddressList(v, kMsgCc);
}
void clsMailSender::setCcDisplayName(const std::string& v) { m_CcNames = SplitList(v); }
void clsMailSender::setBccRecipient(const std::string& v) {
  m_Bcc = SplitList(v);
  ValidateAddressList(v, kMsgBcc);
}

// Runs inside guarded; when that reports a failure, the missing-file error is added as well.
void clsMailSender::setAttachment(const std::string& v) {
  const bool ok = guarded(
      "clsMailSender.Attachment", [&] { return Args {v}; },
      [&] {
        m_attachPaths.clear();
        if (!v.empty())
          m_attachPaths = m_Delimiter.empty() ? std::vector<std::string> {v} : platform::SplitFields(v, m_Delimiter[0]);
        m_attachCount = static_cast<std::int32_t>(m_attachPaths.size());
        m_totalFileSize = 0;
        m_totalNameLength = 0;
        RemoveError(kMsgNoFile);
        m_attachNames.assign(m_attachPaths.size(), "");
        m_embedded.assign(m_attachPaths.size(), false);
        // The first path that is not a regular file stops the loop: later entries keep empty
        // names, and the totals count only the files before it.
        for (std::size_t i = 0; i < m_attachPaths.size(); ++i) {
          std::error_code ec;
          const auto status = std::filesystem::status(m_attachPaths[i], ec);
          if (ec || !std::filesystem::is_regular_file(status)) {
            AddError(kMsgNoFile);
            break;
          }
          m_attachNames[i] = LastName(m_attachPaths[i]);
          m_totalFileSize += static_cast<std::int64_t>(std::filesystem::file_size(m_attachPaths[i]));
          // The name length is counted in Latin-1 bytes, the form the name takes in the message.
          m_totalNameLength += static_cast<std::int64_t>(mailtext::ToLatin1(m_attachNames[i]).size());
        }
      });
  if (!ok) AddError(kMsgNoFile);
}

void clsMailSender::setConnectRetry(std::int32_t v) {
  if (v >= 1 && v <= 20) m_ConnectRetry = v;
  SaveNumber("ConnectRetry", v);
}

void clsMailSender::setConnectTimeout(std::int32_t v) {
  if (v >= 1 && v <= 120) m_ConnectTimeout = v;
  SaveNumber("ConnectTimeout", v);
}

void clsMailSender::setContentBase(const std::string& v) {
  if (v.empty()) {
    m_ContentBase = v;
    return;
  }
  std::string base = platform::ReplaceAll(v, "\\", "/");
  if (!ContainsNoCase(base, "http://")) base = "http://" + base;
  if (base.back() != '/') base += '/';
  m_ContentBase = base;
}

void clsMailSender::setEmailAddressValidation(std::int32_t v) {
  m_EmailAddressValidation = v;
  SaveNumber("EmailValidation", v);
}

void clsMailSender::setEncodeType(std::int32_t v) {
  m_EncodeType = v;
  SaveNumber("EncodeType", v);
}

void clsMailSender::setFrom(const std::string& v) {
  m_from = Trim(v);
  ValidateAddressList(v, kMsgSender);
  SaveMailSetting("From", v);
}

void clsMailSender::setFromDisplayName(const std::string& v) {
  m_FromDisplayName = Trim(v);
  SaveMailSetting("FromDisplayName", v);
}

void clsMailSender::setMaxRecipients(std::int32_t v) {
  // std::abs(INT32_MIN) overflows, so it maps to INT32_MAX; other negatives turn positive, -5
  // becoming 5.
  m_MaxRecipients = v == INT32_MIN ? INT32_MAX : std::abs(v);
  SaveMailSetting("MaxRecipients", std::to_string(m_MaxRecipients));
}

std::string clsMailSender::Message() const { return mailtext::FromLatin1(m_message); }

void clsMailSender::setMessage(const std::string& v) {
  // The body is kept as normalized Latin-1, and Message() converts it back; any byte above 126,
  // DEL included, marks it as eight-bit.
  m_message = mailtext::NormalizeBody(mailtext::ToLatin1(v));
  m_eightBit =
      std::any_of(m_message.begin(), m_message.end(), [](char c) { return static_cast<unsigned char>(c) > 126; });
}

void clsMailSender::setMessageTimeout(std::int32_t v) {
  m_MessageTimeout = v == INT32_MIN ? INT32_MAX : std::abs(v);
  SaveNumber("MessageTimeout", v);
}

void clsMailSender::setPersistentSettings(bool v) {
  m_PersistentSettings = v;
  SaveMailSetting("PersistentSettings", v ? "-1" : "0");
}

void clsMailSender::setPriority(std::int32_t v) {
  m_Priority = v;
  // Only 1, 3 and 5 set the text; any other value changes the number but keeps the previous text.
  if (v == 1) m_priorityText = "High";
  if (v == 3) m_priorityText = "Normal";
  if (v == 5) m_priorityText = "Low";
}

void clsMailSender::setReplyToAddress(const std::string& v) { m_ReplyToAddress = Trim(v); }

// Mode 1 checks the name's form, 2 needs an ICMP echo from it, 3 needs it to resolve to an IPv4
// address; any other mode accepts every host.
bool clsMailSender::HostAccepted(const std::string& host) {
  switch (m_SMTPHostValidation) {
    case 1: return mailtext::IsValidDomain(host);
    case 2: {
      std::string address = host, rtt, size;
      bool match = false;
      return Ping(address, rtt, size, match);
    }
    case 3: {
      std::string name = host;
      return !GetIPAddress(name).empty();
    }
    default: return true;
  }
}

void clsMailSender::AssignHost(const std::string& value, std::string& field, const char* key, const char* message) {
  // The procedure name is chosen by which member is being assigned, compared by address.
  const std::string procedure = std::string("clsMailSender.") + (&field == &m_SMTPHost ? "SMTPHost" : "POP3Host");
  const bool ok = guarded(
      procedure, [&] { return Args {value}; },
      [&] {
        std::string host = value;
        // NUL bytes are dropped before the check; an empty host is accepted and stored, and an
        // empty SMTP host later makes ConnectToHost look one up by MX query.
        std::erase(host, '\0');
        if (host.empty() || HostAccepted(host)) {
          SaveMailSetting(key, host);
          RemoveError(message);
          field = host;
        } else {
          // A rejected host leaves the field as it was and only records the error.
          AddError(message);
        }
      });
  if (!ok) AddError(message);
}

void clsMailSender::setSMTPHost(const std::string& v) { AssignHost(v, m_SMTPHost, "RemoteHost", kMsgSmtpHost); }
void clsMailSender::setPOP3Host(const std::string& v) { AssignHost(v, m_POP3Host, "Pop3Host", kMsgPop3Host); }

void clsMailSender::setSMTPHostValidation(std::int32_t v) {
  m_SMTPHostValidation = v;
  SaveNumber("SMTPHostValidation", v);
  // The host is checked again under the new mode, passed as a copy so the value does not alias the
  // member AssignHost assigns.
  if (!m_SMTPHost.empty()) setSMTPHost(std::string(m_SMTPHost));
}

void clsMailSender::setSMTPPort(std::int32_t v) {
  // An out-of-range port keeps the previous one and records kMsgPort until a valid port is set.
  if (v >= 1 && v <= 65535) {
    m_SMTPPort = v;
    SaveNumber("RemotePort", v);
    RemoveError(kMsgPort);
  } else {
    AddError(kMsgPort);
  }
}

void clsMailSender::setUseAuthentication(bool v) {
  m_UseAuthentication = v;
  SaveMailSetting("UseAuthentication", v ? "-1" : "0");
}

void clsMailSender::setUsePopAuthentication(bool v) {
  m_UsePopAuthentication = v;
  SaveMailSetting("UsePopAuthentication", v ? "-1" : "0");
}

void clsMailSender::setUsername(const std::string& v) {
  m_Username = v;
  SaveMailSetting("Username", v);
}

// ---- name services ----------------------------------------------------------

bool clsMailSender::IsValidEmailAddress(const std::string& address) { return mailtext::IsValidEmailAddress(address); }

std::string clsMailSender::GetIPHost() { return platform::nameservice::HostName(); }

std::string clsMailSender::GetIPAddress(std::string& hostName) {
  // An empty name means this machine; the trimmed name is written back through the reference, and
  // an empty string means no IPv4 address was found.
  if (hostName.empty()) hostName = GetIPHost();
  hostName = Trim(hostName);
  const auto addr = platform::nameservice::ResolveIPv4(hostName);
  return addr ? platform::nameservice::Dotted(*addr) : std::string();
}

bool clsMailSender::Ping(std::string& address, std::string& roundTrip, std::string& dataSize, bool& dataMatch) {
  bool result = false;
  guarded(
      "clsMailSender.Ping", [&] { return Args {address}; },
      [&] {
        std::string target = address;
        // A name is resolved first; an address that does not resolve or converts to 0 ends the
        // ping as a failure.
        if (!mailtext::IsIPAddress(target)) {
          std::string name = address;
          target = GetIPAddress(name);
        }
        if (target.empty()) return;
        const std::uint32_t to = mailtext::IPToLong(target);
        if (to == 0) return;
        std::string payload;
        // The payload bytes lie in 1..255, so it holds no NUL, and cutting the echoed data at its
        // first NUL leaves the whole echoed payload for the comparison.
        for (int i = 0; i < 32; ++i) payload += static_cast<char>(platform::RandomBetween(1, 255));
        platform::EchoReply reply;
        if (platform::IcmpEcho(to, payload, 255, reply) != platform::EchoResult::Reply) return;
        roundTrip = std::to_string(reply.roundTripMs);
        address = platform::nameservice::Dotted(reply.source);
        dataSize = std::to_string(reply.dataSize) + " bytes";
        const std::string area = reply.data.substr(0, reply.data.find('\0'));
        // dataMatch is only written when data came back; otherwise the caller's value stays.
        if (!area.empty()) dataMatch = platform::EqualsNoCaseAscii(area, payload);
        // Success also needs the reply to come from the address pinged, not from a router along
        // the way.
        result = reply.status == 0 && reply.source == to;
      });
  return result;
}

// Lookup errors become a status line and an empty result, which ConnectToHost treats as no host
// found.
std::string clsMailSender::MXQuery(std::string domain) {
  domain = Trim(domain);
  emit Status(domain.empty() ? "Performing MX Query" : "Performing MX Query, Domain: " + domain);
  try {
    return m_resolver.MXQueryDomain(domain);
  } catch (const AppError& e) {
    emit Status(e.description);
  } catch (const std::exception& e) {
    emit Status(e.what());
  }
  return {};
}

std::string clsMailSender::DecodeBase64String(const std::string& text) {
  return mailtext::FromLatin1(mailtext::DecodeBase64String(text));
}

std::string clsMailSender::GetContentType(const std::string& fileName, const std::string& defaultType) {
  // A name without a dot gets the default; otherwise the type comes from the extension only, and
  // Qt's catch-all type also gives the default.
  if (fileName.find('.') == std::string::npos) return defaultType;
  const QMimeType type =
      QMimeDatabase().mimeTypeForFile(QString::fromStdString(fileName), QMimeDatabase::MatchExtension);
  return type.isValid() && !type.isDefault() ? type.name().toStdString() : defaultType;
}

// ---- session ----------------------------------------------------------------

bool clsMailSender::WaitForReply(const bool& flag, std::int64_t seconds, bool reportTimeout) {
  // flag is a member that HandleReply or the socket handlers set while events are pumped; zero or
  // negative seconds returns false at once without waiting.
  if (seconds <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + Seconds(seconds);
  for (;;) {
    // The flag is checked before the deadline, so a reply taken in the last slice still counts as
    // in time.
    if (flag) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (reportTimeout) RaiseTimeout();
      return false;
    }
    // m_abort is set by RaiseSendFailed or a failed log-in, so a failure raised from an event ends
    // the wait early instead of at its timeout.
    if (m_abort) return false;
    // Events are pumped in slices of at most 100 ms, so flag, m_abort and the deadline are seen
    // again that often.
    platform::pumpUntil([&] { return flag || m_abort; }, std::min(left, std::chrono::milliseconds(100)));
  }
}

void clsMailSender::SendText(const std::string& latin1) { m_sock.SendData(latin1); }

bool clsMailSender::Connect() {
  // m_keepOpen makes send() leave the connection open after a message, for the next send to reuse.
  m_keepOpen = true;
  return ConnectToHost();
}

void clsMailSender::Disconnect() {
  m_keepOpen = false;
  CloseConnection();
}

// A try that found the socket in error closes it, so the next one starts
// afresh; m_connected is false until a try took.
bool clsMailSender::ConnectTrying(const std::string& host, std::int32_t port, bool pumpBetween) {
  // Each try waits up to m_ConnectTimeout seconds for the connect event; a count of 0 or less
  // makes no try at all.
  for (std::int32_t attempt = 0; attempt < m_ConnectRetry; ++attempt) {
    if (m_sock.State() == WinsockControl::sckConnected) {
      m_connected = true;
      break;
    }
    m_connected = false;
    if (m_sock.State() == WinsockControl::sckClosed) {
      // Bytes left from the previous connection are dropped, so they are not read as the new
      // server's greeting.
      m_replies.Clear();
      m_sock.Connect(host, port);
    }
    if (WaitForReply(m_connected, m_ConnectTimeout, false)) break;
    if (m_abort) return false;
    if (m_sock.State() == WinsockControl::sckError) m_sock.Close();
    if (pumpBetween) platform::DoEvents();
  }
  // True also when all tries ran out; callers tell success from the socket state and m_connected,
  // and false means only an abort.
  return true;
}

bool clsMailSender::Pop3LogIn() {
  emit Status("Connecting to POP3 Server (" + m_POP3Host + ")...");
  // HandleReply walks m_pop3Step on each "+OK": greeting, then USER, then PASS, then QUIT, whose
  // answer sets m_pop3Done.
  m_abort = m_connected = m_pop3Done = false;
  m_pop3Step = 0;
  if (m_POP3Host.empty()) {
    AddError(kMsgPop3Host);
    RaiseSendFailed();
    return false;
  }
  m_inPop3 = true;
  // Resets m_inPop3 on every return, so later replies are read as SMTP again and the SMTP rules
  // for a closing host apply.
  struct Leave {
    bool& flag;
    ~Leave() { flag = false; }
  } leave {m_inPop3};
  if (!ConnectTrying(m_POP3Host, m_pop3Port, false)) return false;
  // The wait's result is not checked: a log-in that does not finish in time still goes on to SMTP
  // unless it was aborted; only the success status is left out.
  WaitForReply(m_pop3Done, m_ConnectTimeout, false);
  m_sock.Close();
  platform::DoEvents();
  if (m_abort) return false;
  if (m_pop3Done) emit Status("POP3 Authentication Successful...");
  return true;
}

bool clsMailSender::ConnectToHost() {
  bool result = false;
  try {
    if (m_sock.State() == WinsockControl::sckConnected) return true;
    if (m_sock.State() != WinsockControl::sckClosed) {
      m_sock.Close();
      platform::DoEvents();
    }
    if (m_SMTPHost.empty()) {
      // The host found is kept in m_SMTPHost, so later sends skip the lookup.
      m_SMTPHost = MXQuery("");
      if (m_SMTPHost.empty()) {
        AddError(kMsgSmtpHost);
        return false;
      }
    }
    if (m_UsePopAuthentication && !Pop3LogIn()) return false;

    // Every flag of the dialogue starts cleared, and the first reply awaited is the 220 greeting.
    m_replyFlag = m_dataFlag = m_loginOffered = m_loginAccepted = m_abort = m_connected = false;
    m_authStep = 0;
    m_expected = "220";
    if (m_sock.State() != WinsockControl::sckClosed) {
      m_sock.Close();
      platform::DoEvents();
    }
    platform::DoEvents();
    emit Status("Connecting to SMTP Server (" + m_SMTPHost + ")...");
    if (!ConnectTrying(m_SMTPHost, m_SMTPPort, true)) return false;
    platform::DoEvents();
    WaitForReply(m_replyFlag, m_ConnectTimeout, false);

    // Connected, not aborted, the connect event seen and the greeting taken must all hold; a
    // failure already raised is not reported again as a timeout.
    if (!(m_sock.State() == WinsockControl::sckConnected && !m_abort && m_connected && m_replyFlag)) {
      if (!m_abort) RaiseTimeout();
      return false;
    }
    emit Status("Initializing Communications...");
    m_replyFlag = false;
    m_expected = "250";
    const auto at = m_from.find('@');
    // The greeting names the sender's domain, or the whole sender when it has no '@'.
    const std::string domain = at == std::string::npos ? m_from : m_from.substr(at + 1);
    // EHLO is used only with authentication, as only then is the extension list looked at for AUTH
    // LOGIN.
    SendText((m_UseAuthentication ? "EHLO " : "HELO ") + mailtext::ToLatin1(domain) + "\r\n");
    if (!WaitForReply(m_replyFlag, m_ConnectTimeout, true)) return false;
    if (!m_UseAuthentication) return true;
    // HandleReply sets m_loginOffered from the same EHLO reply that set m_replyFlag, so this
    // returns at once when it was offered and otherwise waits 5 seconds and goes on without login.
    if (!WaitForReply(m_loginOffered, 5, false)) {
      emit Status("Login Not Supported by Host, Continuing...");
      return true;
    }
    emit Status("Sending Login Authentication...");
    // Step 1 makes HandleReply answer the next 334 prompt with the user name, step 2 the one after
    // with the password.
    m_authStep = 1;
    SendText("AUTH LOGIN\r\n");
    if (WaitForReply(m_loginAccepted, 5, false)) {
      emit Status("Host Login OK!");
      // A failure raised while the login was awaited still makes the connection fail.
      result = !m_abort;
    } else {
      if (!m_abort) {
        emit Status("Host Login Failed!");
        // m_quietFailure gives send() a reason when no failure event was raised.
        m_quietFailure = "Host Login Failed!";
      }
      m_abort = true;
      result = false;
    }
  } catch (const std::exception& e) {
    // Any exception becomes a status line and the quiet failure that send() reports.
    const std::string text = "Connect error: " + std::string(e.what());
    emit Status(text);
    m_quietFailure = text;
    result = false;
  }
  return result;
}

void clsMailSender::CloseConnection() {
  // While m_closing is set, any reply ends the QUIT wait and the host's close is not a failure;
  // the guard clears it on every way out.
  m_closing = true;
  struct Leave {
    bool& flag;
    ~Leave() { flag = false; }
  } leave {m_closing};
  try {
    if (m_sock.State() != WinsockControl::sckClosed) emit Status("Closing Connection...");
    if (m_sock.State() == WinsockControl::sckConnected) {
      m_replyFlag = false;
      SendText("QUIT\r\n");
      WaitForReply(m_replyFlag, 2, false);
    }
    m_sock.Close();
    m_connected = false;
    m_replies.Clear();
    platform::DoEvents();
  } catch (const AppError&) {
    // Closing is best effort; the socket is closed below us either way, and
    // the message's own outcome was told before.
  }
}

// Returns the name of the first field found unfit, or an empty string; a CR, LF or NUL in these
// single-line values would end a command or header line early.
std::string clsMailSender::CheckForUnsafeValues() const {
  struct Field {
    const char* name;
    const std::string* value;
  };
  const Field fields[] = {{"from", &m_from},
                          {"FromDisplayName", &m_FromDisplayName},
                          {"ReplyToAddress", &m_ReplyToAddress},
                          {"Subject", &m_Subject},
                          {"ContentBase", &m_ContentBase},
                          {"Username", &m_Username},
                          {"Password", &m_Password},
                          {"SMTPHost", &m_SMTPHost},
                          {"POP3Host", &m_POP3Host}};
  for (const auto& f : fields)
    if (HoldsLineBreakOrNul(*f.value)) return f.name;
  // Only the two address fields are checked with BreaksOutOfBrackets; an empty reply-to is left
  // out.
  if (BreaksOutOfBrackets(m_from) || (!m_ReplyToAddress.empty() && BreaksOutOfBrackets(m_ReplyToAddress)))
    return BreaksOutOfBrackets(m_from) ? "from" : "ReplyToAddress";
  struct List {
    const char* name;
    const std::vector<std::string>* items;
    bool addresses;
  };
  const List lists[] = {{"Recipient", &m_To, true},           {"CcRecipient", &m_Cc, true},
                        {"BccRecipient", &m_Bcc, true},       {"RecipientDisplayName", &m_ToNames, false},
                        {"CcDisplayName", &m_CcNames, false}, {"Attachment", &m_attachNames, false}};
  // Address lists are checked with BreaksOutOfBrackets, display names and attachment names for
  // line breaks or NUL.
  for (const auto& l : lists)
    for (const auto& item : *l.items)
      if (l.addresses ? BreaksOutOfBrackets(item) : HoldsLineBreakOrNul(item)) return l.name;
  return {};
}

void clsMailSender::send() {
  // Both flags make RaiseSendFailed raise at most once during this send, and the last check below
  // makes sure one outcome is emitted.
  m_inSend = true;
  m_outcomeRaised = false;
  m_lastFailure = {};
  m_quietFailure.clear();
  try {
    if (m_from.empty()) AddError(kMsgSender);
    if (m_AsHTML && m_EncodeType == 1) AddError("Sending HTML requires MIME encoding");
    const std::size_t addresses = m_To.size() + m_Cc.size() + m_Bcc.size();
    if (addresses == 0) AddError("No Recipient E-mail Address Specified");
    // The cap is clamped at 0 before the cast, so a negative cap is not converted to a huge
    // unsigned number.
    if (addresses > static_cast<std::size_t>(std::max(m_MaxRecipients, 0))) AddError("Too many recipients");
    const std::string unsafe = CheckForUnsafeValues();
    if (!unsafe.empty()) AddError("Invalid characters in " + unsafe);
    // Display-name lists are padded or cut to the address count, so AddressEntry can index a name
    // for every address.
    if (!m_To.empty()) m_ToNames.resize(m_To.size());
    if (!m_Cc.empty()) m_CcNames.resize(m_Cc.size());
    if (!m_errors.empty()) {
      RaiseSendFailed();
    } else {
      const bool related = m_attachCount > 0 && MarkEmbeddedImages();
      // The estimate is the divisor of the progress percentage in sckMail_SendProgress.
      m_expectedSize = EstimateMessageSize();
      m_abort = false;
      // A connection kept open by Connect() is reused without greeting again.
      if (m_sock.State() == WinsockControl::sckConnected || ConnectToHost()) {
        if (Transfer() && WriteMessage(related)) {
          m_replyFlag = false;
          m_expected = "250";
          // The line with the single dot ends the message data, and the server's 250 to it means
          // the mail is accepted.
          SendText(".\r\n");
          if (WaitForReply(m_replyFlag, m_MessageTimeout, true)) {
            emit Progress(100);
            emit Status("Transmission Complete...");
            if (!m_keepOpen) CloseConnection();
            if (!m_outcomeRaised) {
              m_outcomeRaised = true;
              emit SendSuccesful();
            }
          }
        }
      }
    }
  } catch (const std::exception& e) {
    AddError(e.what());
    RaiseSendFailed();
  }
  if (!m_outcomeRaised) {
    // A step that gave up without an event still ends the send with one.
    if (m_errors.empty()) AddError(m_quietFailure.empty() ? std::string(kTimeout) : m_quietFailure);
    RaiseSendFailed();
  }
  m_inSend = false;
}

bool clsMailSender::Transfer() {
  // Progress is counted again from zero for this message.
  m_bytesSent = 0;
  emit Status("Sending Sender Information...");
  m_replyFlag = false;
  m_expected = "250";
  SendText("MAIL FROM: <" + mailtext::ToLatin1(m_from) + ">\r\n");
  if (!WaitForReply(m_replyFlag, m_MessageTimeout, true) || m_abort) return false;
  emit Status("Sending Recipient Information...");
  m_toText.clear();
  m_ccText.clear();
  auto rcpt = [this](const std::string& address) {
    m_replyFlag = false;
    // RCPT accepts either code; HandleReply matches the code against this space-separated list.
    m_expected = "250 251";
    SendText("RCPT TO: <" + mailtext::ToLatin1(address) + ">\r\n");
    return WaitForReply(m_replyFlag, m_MessageTimeout, true) && !m_abort;
  };
  for (std::size_t i = 0; i < m_To.size(); ++i) {
    if (!rcpt(m_To[i])) return false;
    // Later entries are joined by ", " and a CR LF followed by a tab, so the header continues on a
    // folded line.
    m_toText += (i ? ", \r\n\t" : "") + AddressEntry(m_To[i], m_ToNames, i);
  }
  for (std::size_t i = 0; i < m_Cc.size(); ++i) {
    if (!rcpt(m_Cc[i])) return false;
    m_ccText += (i ? ", \r\n\t" : "") + AddressEntry(m_Cc[i], m_CcNames, i);
  }
  // Bcc addresses only go to RCPT and never into a header text.
  for (const auto& address : m_Bcc)
    if (!rcpt(Trim(address))) return false;
  emit Status("Sending Message...");
  m_dataFlag = false;
  SendText("DATA\r\n");
  // DATA waits on m_dataFlag, which only a 354 reply sets, not on m_replyFlag.
  return WaitForReply(m_dataFlag, m_MessageTimeout, true) && !m_abort;
}

// ---- socket events ----------------------------------------------------------

void clsMailSender::sckMail_Connect() { m_connected = true; }

// A server that hangs up ends the send at once: no reply can come any more.
// Its close after the POP3 log-in is done, or while we close, is expected.
void clsMailSender::sckMail_Close() {
  m_connected = false;
  if (!m_inSend || m_closing || (m_inPop3 && m_pop3Done)) return;
  AddError("The connection was closed by the host");
  RaiseSendFailed();
}

// Every socket error ends the send; outside a send the failure is still emitted, as m_inSend is
// false.
void clsMailSender::sckMail_Error(int, const QString& description) {
  AddError(description.toStdString());
  RaiseSendFailed();
}

void clsMailSender::sckMail_SendProgress(qint64 bytesSent, qint64 remaining) {
  m_bytesSent += std::max<qint64>(0, bytesSent);
  m_chunkSent = true;
  std::int32_t percent = 0;
  // An estimate of 30000 bytes with 7500 sent gives 25; with no estimate the percentage stays 0.
  if (m_expectedSize >= 1)
    percent = static_cast<std::int32_t>(std::lround(static_cast<double>(m_bytesSent) / m_expectedSize * 100.0));
  percent = std::clamp(percent, 0, 100);
  // Only a changed percentage is emitted, and only while connected.
  if (percent != m_lastPercent) {
    m_lastPercent = percent;
    if (m_sock.State() == WinsockControl::sckConnected) emit Progress(percent);
  }
  m_bytesWaiting = remaining;
}

bool clsMailSender::TakeReply(std::string& reply) {
  // An SMTP reply goes on while its lines have "-" after the code; a POP3
  // reply is one line. The lines of an unfinished reply scanned on an earlier
  // arrival are not scanned again.
  m_replies.SetLines(m_inPop3 ? platform::ReplyLines::EachLine : platform::ReplyLines::DashGoesOn);
  platform::Reply whole;
  if (!m_replies.Take(whole)) return false;
  // The reply is handed on with its own line ending.
  reply = whole.text + whole.ending;
  return true;
}

void clsMailSender::sckMail_DataArrival() {
  // Data arriving after the socket left the connected state is left unread.
  if (m_sock.State() != WinsockControl::sckConnected) return;
  // No reply needs more; an endless one must not grow without limit.
  const std::string data = m_sock.GetData();
  // The limit counts unfinished bytes plus the new ones before appending; on overflow the pending
  // bytes are dropped and the send fails.
  if (m_replies.Pending() + data.size() > platform::ReplyReader::kMaxReplyBytes) {
    m_replies.Clear();
    AddError("The host's reply is longer than " + platform::ReplyReader::MaxReplyText());
    RaiseSendFailed();
    return;
  }
  m_replies.Append(data);
  std::string reply;
  while (m_sock.State() == WinsockControl::sckConnected && TakeReply(reply)) HandleReply(reply);
}

void clsMailSender::HandleReply(const std::string& reply) {
  // The code is lowered, so a POP3 "+OK" reads "+ok" and "-ERR" reads "-er".
  const std::string code = platform::LowerAscii(reply.substr(0, 3));
  auto unexpected = [&] {
    AddError(reply);
    RaiseSendFailed();
  };
  if (m_closing) {
    // Whatever answers the closing QUIT ends its wait; nothing else follows.
    m_replyFlag = true;
    return;
  }
  if (m_inPop3) {
    if (code == "+ok") {
      switch (m_pop3Step) {
        case 0:
          SendText("USER " + mailtext::ToLatin1(m_Username) + "\r\n");
          m_pop3Step = 1;
          break;
        case 1:
          SendText("PASS " + mailtext::ToLatin1(m_Password) + "\r\n");
          m_pop3Step = 2;
          break;
        case 2:
          SendText("QUIT\r\n");
          m_pop3Step = 3;
          break;
        // The answer to QUIT, after step 3, marks the log-in done and resets the steps.
        default: m_pop3Done = true; m_pop3Step = 0;
      }
    } else {
      // A POP3 error also aborts the pending waits before the failure is raised.
      if (code == "-er") {
        m_pop3Done = false;
        m_pop3Step = 0;
        m_abort = true;
      }
      unexpected();
    }
    return;
  }
  // The code is matched as a whole word: with m_expected "250 251", " 250 251 " holds " 251 ",
  // while a code such as "25" would not match.
  const bool expected = (" " + m_expected + " ").find(" " + code + " ") != std::string::npos;
  if (expected) {
    m_replyFlag = true;
    if (code == "250" && ContainsNoCase(reply, "auth") && ContainsNoCase(reply, "login")) m_loginOffered = true;
  } else if (code == "235") {
    m_loginAccepted = true;
  } else if (code == "334" && (m_authStep == 1 || m_authStep == 2)) {
    const std::string prompt = mailtext::DecodeBase64String(
        platform::ReplaceAll(platform::ReplaceAll(Trim(reply.substr(3)), "\r", ""), "\n", ""));
    const char* wanted = m_authStep == 1 ? "username" : "password";
    const std::string& answer = m_authStep == 1 ? m_Username : m_Password;
    ++m_authStep;
    if (ContainsNoCase(prompt, wanted)) SendText(mailtext::Base64EncodeString(mailtext::ToLatin1(answer)));
    else SendText("*\r\n");
  } else if (code == "354") {
    m_dataFlag = true;
  } else if (code == "211" || code == "214") {
    // Help and status texts change nothing.
  } else {
    // Any other code, a refusal included, fails the send with the server's reply as its
    // explanation.
    unexpected();
  }
}
