#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "mail/modMXQuery.h"
#include "platform/Failure.h"
#include "platform/ReplyReader.h"
#include "platform/WinsockControl.h"

// Sends one message over SMTP: to a named server or a domain's mail
// exchanger, after an optional POP3 or AUTH LOGIN log-in, as MIME (base64
// attachments, HTML with embedded pictures) or as plain text with UU blocks.
// Property assignments check their values and keep what fails in an error
// collection that `send` reports; `send` raises exactly one SendSuccesful or
// SendFailed. Every event is a direct signal, raised inside the call.
//
// Nothing in the program creates it: the backup's e-mail destination goes
// through MailDispatcher. It is kept whole as a component for other hosts
// and tested as one (tests/mail/mailsender_*).
class clsMailSender : public QObject {
  Q_OBJECT
 public:
  explicit clsMailSender(QObject* parent = nullptr);
  ~clsMailSender() override;
  clsMailSender(const clsMailSender&) = delete;
  clsMailSender& operator=(const clsMailSender&) = delete;

  bool AsHTML() const { return m_AsHTML; }
  void setAsHTML(bool v) { m_AsHTML = v; }
  std::string Attachment() const { return Join(m_attachPaths); }
  void setAttachment(const std::string& v);
  std::string BccRecipient() const { return Join(m_Bcc); }
  void setBccRecipient(const std::string& v);
  std::string CcDisplayName() const { return Join(m_CcNames); }
  void setCcDisplayName(const std::string& v);
  std::string CcRecipient() const { return Join(m_Cc); }
  void setCcRecipient(const std::string& v);
  std::int32_t ConnectRetry() const { return m_ConnectRetry; }
  void setConnectRetry(std::int32_t v);
  std::int32_t ConnectTimeout() const { return m_ConnectTimeout; }
  void setConnectTimeout(std::int32_t v);
  std::string ContentBase() const { return m_ContentBase; }
  void setContentBase(const std::string& v);
  std::string Delimiter() const { return m_Delimiter; }
  void setDelimiter(const std::string& v) { m_Delimiter = v.substr(0, 1); }
  std::int32_t EmailAddressValidation() const { return m_EmailAddressValidation; }
  void setEmailAddressValidation(std::int32_t v);
  std::int32_t EncodeType() const { return m_EncodeType; }
  void setEncodeType(std::int32_t v);
  std::string from() const { return m_from; }
  void setFrom(const std::string& v);
  std::string FromDisplayName() const { return m_FromDisplayName; }
  void setFromDisplayName(const std::string& v);
  std::int32_t MaxRecipients() const { return m_MaxRecipients; }
  void setMaxRecipients(std::int32_t v);
  std::string Message() const;
  void setMessage(const std::string& v);
  std::int32_t MessageTimeout() const { return m_MessageTimeout; }
  void setMessageTimeout(std::int32_t v);
  std::string Password() const { return m_Password; }
  void setPassword(const std::string& v) { m_Password = v; }
  bool PersistentSettings() const { return m_PersistentSettings; }
  void setPersistentSettings(bool v);
  std::int32_t Priority() const { return m_Priority; }
  void setPriority(std::int32_t v);
  bool Receipt() const { return m_Receipt; }
  void setReceipt(bool v) { m_Receipt = v; }
  std::string Recipient() const { return Join(m_To); }
  void setRecipient(const std::string& v);
  std::string RecipientDisplayName() const { return Join(m_ToNames); }
  void setRecipientDisplayName(const std::string& v);
  std::string ReplyToAddress() const { return m_ReplyToAddress; }
  void setReplyToAddress(const std::string& v);
  std::string POP3Host() const { return m_POP3Host; }
  void setPOP3Host(const std::string& v);
  std::string SMTPHost() const { return m_SMTPHost; }
  void setSMTPHost(const std::string& v);
  std::int32_t SMTPHostValidation() const { return m_SMTPHostValidation; }
  void setSMTPHostValidation(std::int32_t v);
  std::int32_t SMTPPort() const { return m_SMTPPort; }
  void setSMTPPort(std::int32_t v);
  std::string Subject() const { return m_Subject; }
  void setSubject(const std::string& v) { m_Subject = v; }
  bool UseAuthentication() const { return m_UseAuthentication; }
  void setUseAuthentication(bool v);
  bool UsePopAuthentication() const { return m_UsePopAuthentication; }
  void setUsePopAuthentication(bool v);
  std::string Username() const { return m_Username; }
  void setUsername(const std::string& v);

  bool Connect();
  void Disconnect();
  std::string GetContentType(const std::string& fileName, const std::string& defaultType);
  std::string GetIPAddress(std::string& hostName);
  std::string GetIPHost();
  bool IsValidEmailAddress(const std::string& address);
  std::string MXQuery(std::string domain);
  // How MXQuery asks (the machine's resolver file, port 53, 5 s, until
  // set), and what it found last.
  void UseResolver(const platform::ResolverOptions& options) { m_resolver = modMXQuery::Resolver(options); }
  const modMXQuery::Resolver& MXResolver() const { return m_resolver; }
  bool Ping(std::string& address, std::string& roundTrip, std::string& dataSize, bool& dataMatch);
  void send();
  void shutdown() {}
  std::string DecodeBase64String(const std::string& text);

  // The state a caller cannot see through the properties, for tests.
  const std::vector<std::string>& Errors() const { return m_errors; }
  std::int32_t AttachmentCount() const { return m_attachCount; }
  const std::vector<std::string>& AttachmentNames() const { return m_attachNames; }
  std::int64_t TotalFileSize() const { return m_totalFileSize; }
  std::int64_t TotalNameLength() const { return m_totalNameLength; }
  std::string PriorityText() const { return m_priorityText; }
  std::string TimeZoneText() const { return m_timeZone; }
  // UTC minus local time in minutes; taken from the system at creation.
  void setTimeZoneBias(int minutes);
  std::int64_t EstimateMessageSize() const;
  std::string FormatMailDate() const;
  std::string Boundary() const;
  // The POP3 log-in goes to port 110; tests move it to their peer.
  void setPop3PortForTests(int port) { m_pop3Port = port; }
  // The length of the second its time-outs count in (connect, message, the
  // log-in's 5 and QUIT's 2): 1000 ms. Tests shorten it so that a wait on a
  // time-out takes a fraction of its period; 0 or less keeps 1000 ms.
  void SetSecondLength(std::chrono::milliseconds length) {
    m_secondLength = length.count() > 0 ? length : std::chrono::milliseconds(1000);
  }
  // The last send's failure as SendFailed told it: the explanation, the
  // server's reply code it begins with (0 when none) and the SMTP host. No
  // failure after a send that succeeded or has not failed yet.
  const platform::Failure& LastFailure() const { return m_lastFailure; }

 signals:
  void SendSuccesful();
  void SendFailed(const std::string& Explanation);
  void Status(const std::string& Status);
  void Progress(std::int32_t PercentComplete);

 private:
  modMXQuery::Resolver m_resolver;
  std::string Join(const std::vector<std::string>& list) const;
  std::vector<std::string> SplitList(const std::string& text) const;
  void ValidateAddressList(const std::string& text, const std::string& message);
  bool HostAccepted(const std::string& host);
  void AssignHost(const std::string& value, std::string& field, const char* key, const char* message);

  void AddError(const std::string& text);
  void RemoveError(const std::string& text);
  void RaiseSendFailed();
  void RaiseTimeout();
  std::string GetMailSetting(const std::string& key, const std::string& defaultText) const;
  void SaveMailSetting(const std::string& key, const std::string& value) const;
  void SaveNumber(const std::string& key, std::int64_t value) const;

  bool ConnectToHost();
  bool Pop3LogIn();
  // Connects to host:port, each of m_ConnectRetry tries waited for up to
  // m_ConnectTimeout (m_connected tells whether one took); false when the
  // user aborted. `pumpBetween` takes the events between two tries.
  bool ConnectTrying(const std::string& host, std::int32_t port, bool pumpBetween);
  void CloseConnection();
  bool WaitForReply(const bool& flag, std::int64_t seconds, bool reportTimeout);
  std::chrono::milliseconds Seconds(std::int64_t seconds) const { return seconds * m_secondLength; }
  void SendText(const std::string& latin1);
  std::string CheckForUnsafeValues() const;
  bool Transfer();
  bool WriteMessage(bool related);
  bool MarkEmbeddedImages();
  void SendAttachmentFile(const std::string& path, int mode);
  bool HoldWhileQueued();
  std::string CreateMessageID();
  std::string FromValue() const;
  std::string AddressEntry(const std::string& address, const std::vector<std::string>& names, std::size_t i) const;

  void sckMail_Connect();
  void sckMail_Close();
  void sckMail_DataArrival();
  void sckMail_Error(int number, const QString& description);
  void sckMail_SendProgress(qint64 bytesSent, qint64 remaining);
  void HandleReply(const std::string& reply);
  bool TakeReply(std::string& reply);

  platform::WinsockControl m_sock;

  std::vector<std::string> m_To, m_ToNames, m_Cc, m_CcNames, m_Bcc;
  std::string m_from, m_FromDisplayName, m_ReplyToAddress, m_Subject;
  std::string m_message;  // ISO-8859-1, normalised
  std::vector<std::string> m_attachPaths, m_attachNames;
  std::vector<bool> m_embedded;
  std::int64_t m_totalNameLength = 0;
  std::int64_t m_totalFileSize = 0;
  std::int32_t m_attachCount = 0;
  std::int32_t m_Priority = 3;
  std::string m_Delimiter = ";";
  std::string m_SMTPHost;
  std::int32_t m_SMTPPort = 25;
  bool m_UseAuthentication = false;
  bool m_AsHTML = false;
  std::string m_ContentBase;
  std::int32_t m_ConnectTimeout = 40;
  std::int32_t m_ConnectRetry = 4;
  std::int32_t m_MessageTimeout = 60;
  std::chrono::milliseconds m_secondLength {1000};
  bool m_PersistentSettings = false;
  std::int32_t m_EncodeType = 0;
  std::int32_t m_EmailAddressValidation = 1;
  std::int32_t m_SMTPHostValidation = 3;
  bool m_Receipt = false;
  std::int32_t m_MaxRecipients = 100;
  std::string m_timeZone;
  std::vector<std::string> m_errors;
  bool m_eightBit = false;
  bool m_abort = false;
  bool m_connected = false;
  bool m_keepOpen = false;
  bool m_replyFlag = false;
  // The codes that answer the command under way ("250 251" for RCPT TO);
  // any other ends the send.
  std::string m_expected;
  bool m_dataFlag = false;
  bool m_loginOffered = false;
  bool m_loginAccepted = false;
  std::int64_t m_bytesSent = 0;
  std::int64_t m_bytesWaiting = 0;
  bool m_chunkSent = false;
  std::int64_t m_expectedSize = 0;
  std::string m_Username, m_Password;
  std::string m_priorityText;
  std::int32_t m_pop3Step = 0;
  bool m_UsePopAuthentication = false;
  bool m_pop3Done = false;
  std::string m_POP3Host;
  std::int32_t m_lastPercent = 0;
  int m_pop3Port = 110;

  // Reply handling: bytes not yet a whole reply, whether the POP3 log-in is
  // under way, and where the AUTH LOGIN exchange stands (0 not asked, 1 user
  // name prompt due, 2 password prompt due, 3 answered).
  platform::ReplyReader m_replies {platform::ReplyLines::DashGoesOn};
  bool m_inPop3 = false;
  bool m_closing = false;
  int m_authStep = 0;
  // Outcome bookkeeping of one send: whether its one outcome event is out,
  // and the status text to report when a step ended without one.
  bool m_inSend = false;
  bool m_outcomeRaised = false;
  platform::Failure m_lastFailure;
  std::string m_quietFailure;
  std::string m_toText, m_ccText;
};
