#include "mail/MailDispatcher.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "foundation/AppState.h"
#include "foundation/BackupItem.h"
#include "foundation/ErrorIn.h"
#include "foundation/Paths.h"
#include "foundation/StatusLog.h"
#include "foundation/modRegistry.h"
#include "mail/MailUi.h"
#include "mail/modUUEncode.h"
#include "platform/Clock.h"
#include "platform/DoEvents.h"
#include "platform/MsgBox.h"
#include "platform/ProgramFolder.h"
#include "platform/WinsockControl.h"
#include "platform/versioninfo.h"

namespace {

constexpr const char* kCrLf = "\r\n";

bool holdsLineBreak(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// Builds the error report of the exception being handled, without argument
// values: none of these procedures takes one, and a password must never
// reach a report. Returns the error's number and description.
std::string report(std::string_view name) {
  SetErrFromException(std::current_exception());
  const std::string text = std::to_string(Err().Number) + " " + Err().Description;
  ErrorIn(name, ArgValue::Missing(), kErrorInFlags);
  Err().Clear();
  return text;
}

// A readable regular file (links followed).
bool readableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

// Lets events run, sleeping until one comes; the watchdog's tick is always
// among them while a wait lasts, so this never blocks for good.
void waitForEvents() {
  if (QCoreApplication::instance())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

std::string signature() {
  const AppState& app = App();
  const auto dots = std::count(app.Website.begin(), app.Website.end(), '.');
  if (dots >= 2) return app.ProgramName + kCrLf + app.CompanyName + kCrLf + "http://" + app.Website;
  return app.ProgramName + " by " + app.CompanyName + kCrLf + "http://www." + app.Website;
}

}  // namespace

MailDispatcher::MailDispatcher() = default;
MailDispatcher::~MailDispatcher() { Detach(); }

void MailDispatcher::Attach(platform::WinsockControl* socket, QTimer* timer, MailUi* ui) {
  Detach();
  m_socket = socket;
  m_timer = timer;
  m_ui = ui;
  if (m_timer) {
    m_timer->stop();
    m_connections.push_back(QObject::connect(m_timer, &QTimer::timeout, [this] { mailTimer_Timer(); }));
  }
  if (m_socket) {
    m_connections.push_back(
        QObject::connect(m_socket, &platform::WinsockControl::OnConnect, [this] { Winsock2_Connect(); }));
    m_connections.push_back(QObject::connect(m_socket, &platform::WinsockControl::OnDataArrival,
                                             [this](qint64 n) { Winsock2_DataArrival(static_cast<long>(n)); }));
    // A server that takes the data slowly is still alive.
    m_connections.push_back(QObject::connect(m_socket, &platform::WinsockControl::OnSendProgress,
                                             [this](qint64, qint64) { MailTickCount = 0; }));
  }
}

void MailDispatcher::Detach() {
  Abort();
  for (auto& c : m_connections) QObject::disconnect(c);
  m_connections.clear();
  m_socket = nullptr;
  m_timer = nullptr;
  m_ui = nullptr;
}

void MailDispatcher::ensureControls() {
  if (m_socket && m_timer) return;
  if (!m_ownSocket) {
    m_ownSocket = std::make_unique<platform::WinsockControl>();
    m_ownSocket->setObjectName("Winsock2");
    m_ownTimer = std::make_unique<QTimer>();
    m_ownTimer->setObjectName("mailTimer");
    m_ownTimer->setInterval(1000);
  }
  MailUi* ui = m_ui;
  Attach(m_ownSocket.get(), m_ownTimer.get(), ui);
}

void MailDispatcher::PrepareBackupMail(std::string emailId, std::string subject, StatusFn runStatus) {
  m_backupTo = std::move(emailId);
  m_backupSubject = std::move(subject);
  m_nextRunStatus = std::move(runStatus);
}

void MailDispatcher::Abort() {
  if (!m_active) return;
  if (m_socket) m_socket->Close();
  MailTestMode = false;
  endAttempt();
}

// ---------------------------------------------------------------- settings

void MailDispatcher::ReadMailSettings() {
  auto get = [](const char* key, const char* def) {
    return modRegistry::GetRegistrySetting(QUILLON_PRODUCT_NAME, "Settings", key, def);
  };
  if (MailTestMode) {
    MailTo = get("txtEmailTo", "");
  } else if (m_backupTo) {
    MailTo = *m_backupTo;
  } else {
    const SetState& s = Sets();
    if (s.CurrentDestination < 0 || s.CurrentDestination > 30) Raise(9, "Subscript out of range");
    MailTo = s.CurrentItem.Destinations[static_cast<std::size_t>(s.CurrentDestination)].EmailID;
  }
  MailFrom = get("txtEmailFrom", "");
  MailServer = get("txtServer", "");
  MailPort = get("txtPort", "25");
  MailUser = get("txtUsername", "");
  MailPassword = modRegistry::ToggleCharHighBit(get("txtPassword2", ""));
  // Without a user name there is nothing to log in with, and the password
  // is never sent.
  MailUseAuth = get("chkAuth", "0") == "1" && !MailUser.empty();
}

std::string MailDispatcher::subjectOfCurrentDestination() const {
  const SetState& s = Sets();
  if (s.CurrentDestination < 0 || s.CurrentDestination > 30) return {};
  return s.CurrentItem.Destinations[static_cast<std::size_t>(s.CurrentDestination)].Subject;
}

long MailDispatcher::portNumber() const {
  long port = 0;
  for (char c : MailPort) {
    if (c < '0' || c > '9') break;
    port = port * 10 + (c - '0');
    if (port > INT_MAX / 10) return INT_MAX / 10;  // out of range anyway
  }
  return port;
}

std::optional<std::string> MailDispatcher::lineBreakField() const {
  if (holdsLineBreak(MailFrom)) return "sender address";
  if (holdsLineBreak(MailTo)) return "recipient address";
  if (holdsLineBreak(m_subject)) return "subject";
  if (!m_testAttempt)
    for (const std::string& path : MailAttachments)
      if (holdsLineBreak(modUUEncode::AttachmentName(path))) return "attachment name";
  return std::nullopt;
}

// ---------------------------------------------------------------- SendMail

void MailDispatcher::SendMail() {
  if (m_active) {
    // One attempt at a time: the one under way keeps its values and its
    // watchdog.
    m_backupTo.reset();
    m_nextRunStatus = {};
    status("ERROR: " + std::to_string(platform::WinsockControl::kInvalidOperation) +
               " Invalid operation at current state",
           false);
    MailTestMode = false;
    return;
  }
  m_testAttempt = MailTestMode;
  m_runStatus = m_testAttempt ? StatusFn {} : std::move(m_nextRunStatus);
  m_nextRunStatus = {};
  try {
    ReadMailSettings();
    m_backupTo.reset();
    m_subject = m_testAttempt ? subjectOfCurrentDestination() : m_backupSubject;
    if (MailFrom.empty() || MailTo.empty() || MailServer.empty()) {
      std::string text = App().Languages.getMessages("MSG_EMAIL");
      if (text.empty()) text = "You must fill out email server preferences before sending mail.";
      platform::MsgBox(text, platform::vbOKOnly);
      if (m_ui) m_ui->showMailPreferences();
      MailSent = false;
      MailDone = true;
      MailTestMode = false;
      m_runStatus = {};
      return;
    }
    if (auto field = lineBreakField()) {
      refuse("Mail not sent: the " + *field + " holds a line break");
      return;
    }
    if (!m_testAttempt)
      for (const std::string& path : MailAttachments)
        if (!readableFile(path)) {
          refuse("Attachment not found: " + path);
          return;
        }
    modGeneral::LogEvent("To: " + MailTo);
    modGeneral::LogEvent("From: " + MailFrom);
    modGeneral::LogEvent("Server: " + MailServer);
    status("Connecting...", false);
    status("Connecting to Mail Server...", false);
    platform::DoEvents();
    MailTickCount = 0;
    if (App().CancelFlag) {
      MailTestMode = false;
      m_runStatus = {};
      return;
    }
    ensureControls();
    if (m_socket->State() == platform::WinsockControl::sckClosed) {
      // Text that came after an earlier attempt ended is no greeting.
      MailReply.clear();
      MailReplyComplete = false;
    }
    m_active = true;
    startWatchdog(kTickLimit, true);
    m_socket->Connect(MailServer, portNumber());
  } catch (...) {
    m_backupTo.reset();
    const std::string text = report("modMail.SendMail");
    if (m_socket) m_socket->Close();
    MailSent = false;
    MailDone = true;
    MailTestMode = false;
    App().LastErrorText = "Mail not sent: " + text;
    endAttempt();
    status("ERROR: " + text, false);
  }
}

void MailDispatcher::refuse(const std::string& reason) {
  modGeneral::LogEvent(reason);
  status(reason, false);
  App().LastErrorText = reason;
  MailSent = false;
  MailDone = true;
  MailTestMode = false;
  endAttempt();
}

// ---------------------------------------------------------------- events

void MailDispatcher::Winsock2_DataArrival(long /*bytesTotal*/) {
  if (!m_socket) return;
  MailReply += m_socket->GetData();
  MailReplyComplete = CompleteReplyLength(MailReply) > 0;
  MailTickCount = 0;
}

void MailDispatcher::mailTimer_Timer() {
  if (!m_timer || !m_timer->isActive()) return;
  const int before = MailTickCount;
  if (m_ticksShown)
    status("Connecting to Mail Server " + (m_socket ? m_socket->RemoteHost() : std::string()) + "... (" +
               std::to_string(before) + ")",
           false);
  ++MailTickCount;
  if (before + 1 < m_tickLimit) return;
  const std::string reason = "Could not connect to " + MailServer + " - timed out";
  CloseMailSocket();
  status("Error: " + reason, false);
  App().LastErrorText = reason;
  App().CancelFlag = true;
  stopWatchdog();
  MailTestMode = false;
  endAttempt();
}

void MailDispatcher::MakeTestAttachment() {
  const std::string path = TestAttachmentPath();
  if (modGeneral::FileExists(path)) return;
  const std::string line = "This is a test attachment from " + App().ProgramName + kCrLf;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return;
    RaiseFileError(errno, "frmMain.MakeTestAttachment");
  }
  const ssize_t n = ::write(fd, line.data(), line.size());
  const int err = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(line.size())) {
    ::unlink(path.c_str());
    RaiseFileError(n < 0 ? err : EIO, "frmMain.MakeTestAttachment");
  }
}

std::string MailDispatcher::TestAttachmentPath() { return platform::ProgramFolder() + "/TestAttachment.txt"; }

void MailDispatcher::CloseMailSocket() {
  if (m_socket) m_socket->Close();
  if (m_ui) m_ui->enableTestButton();
}

// ---------------------------------------------------------------- dialogue

void MailDispatcher::status(const std::string& text, bool copied) {
  if (m_ui) m_ui->setMainStatus(text);
  if (copied && m_runStatus) m_runStatus(text);
}

void MailDispatcher::startWatchdog(int limit, bool shown) {
  m_tickLimit = limit;
  m_ticksShown = shown;
  MailTickCount = 0;
  if (m_timer) m_timer->start();
}

void MailDispatcher::stopWatchdog() {
  if (m_timer) m_timer->stop();
}

void MailDispatcher::send(const std::string& bytes) {
  m_socket->SendData(bytes);
  MailTickCount = 0;
}

void MailDispatcher::endAttempt() {
  stopWatchdog();
  m_active = false;
  m_runStatus = {};
}

void MailDispatcher::cancelExit() {
  if (m_socket) m_socket->Close();
  MailTestMode = false;
  endAttempt();
}

void MailDispatcher::failAttempt(const std::string& statusText, const std::string& reason) {
  CloseMailSocket();
  MailSent = false;
  MailDone = true;
  MailTestMode = false;
  App().LastErrorText = reason;
  status(statusText, false);
  endAttempt();
}

MailDispatcher::WaitEnd MailDispatcher::waitForReply(std::string& reply) {
  while (!MailReplyComplete) {
    if (!m_socket || m_socket->State() == platform::WinsockControl::sckClosed) {
      stopWatchdog();
      MailDone = true;
      MailTestMode = false;
      endAttempt();
      return WaitEnd::Closed;
    }
    waitForEvents();
    if (App().CancelFlag) {
      cancelExit();
      return WaitEnd::Cancelled;
    }
  }
  stopWatchdog();
  const std::size_t n = CompleteReplyLength(MailReply);
  reply = MailReply.substr(0, n);
  MailReply.erase(0, n);
  MailReplyComplete = CompleteReplyLength(MailReply) > 0;
  return WaitEnd::Reply;
}

// One step of the dialogue: its status text, its command (none for the
// greeting), the wait for the reply under the watchdog and the check of the
// code. False when the attempt has ended.
bool MailDispatcher::takeStep(const std::string& text, bool copied, const std::string& command, int limit,
                              bool shown, int expected, bool greeting) {
  if (!greeting && App().CancelFlag) {
    cancelExit();
    return false;
  }
  if (!text.empty()) status(text, copied);
  if (!command.empty()) {
    send(command);
    platform::DoEvents();
  }
  startWatchdog(limit, shown);
  std::string reply;
  if (waitForReply(reply) != WaitEnd::Reply) return false;
  if (ReplyCode(reply) == expected) return true;
  CloseMailSocket();
  MailDone = true;
  MailTestMode = false;
  status("Error: " + reply, !greeting);
  endAttempt();
  return false;
}

void MailDispatcher::Winsock2_Connect() {
  if (!m_active || m_inDialogue || !m_socket) return;
  m_inDialogue = true;
  try {
    dialogue();
  } catch (...) {
    // No error may end the dialogue and leave the attempt open: the run
    // waits for it.
    const std::string text = report("frmMain.Winsock2_Connect");
    if (m_active) failAttempt("ERROR: " + text, "Mail not sent: " + text);
  }
  m_inDialogue = false;
}

void MailDispatcher::dialogue() {
  if (App().CancelFlag) {
    cancelExit();
    return;
  }
  stopWatchdog();
  MailTickCount = 0;

  std::string attachments;
  const modUUEncode::StatusFn encodingStatus = m_runStatus;
  if (m_testAttempt) {
    try {
      MakeTestAttachment();
      attachments = modUUEncode::UUEncodeFile(TestAttachmentPath());
    } catch (...) {
      const std::string text = report("frmMain.Winsock2_Connect");
      failAttempt("ERROR: " + text, "Could not read the attachment: " + TestAttachmentPath());
      return;
    }
    if (App().CancelFlag) {
      cancelExit();
      return;
    }
  } else {
    for (const std::string& path : MailAttachments) {
      try {
        attachments += modUUEncode::UUEncodeFile(path, encodingStatus) + kCrLf;
      } catch (...) {
        const std::string text = report("frmMain.Winsock2_Connect");
        failAttempt("ERROR: " + text, "Could not read the attachment: " + path);
        return;
      }
      if (App().CancelFlag || !m_active) {
        cancelExit();
        return;
      }
    }
  }
  const std::string message = composeMessage(attachments);
  stopWatchdog();

  if (!takeStep("Connected", true, "", kTickLimit, false, 220, true)) return;
  const std::string hello = (MailUseAuth ? "EHLO " : "HELO ") + platform::WinsockControl::LocalHostName() + kCrLf;
  if (!takeStep("Receiving Welcome Message", true, hello, kTickLimit, true, 250)) return;
  if (MailUseAuth) {
    if (!takeStep("Requesting Authentication", true, std::string("AUTH LOGIN") + kCrLf, kTickLimit, true, 334))
      return;
    if (!takeStep("Sending Encoded Username", true, modGeneral::Base64Encode(MailUser) + kCrLf, kTickLimit, true, 334)) return;
    if (!takeStep("Sending Encoded Username", true, modGeneral::Base64Encode(MailPassword) + kCrLf, kTickLimit, true, 235))
      return;
    status("AUTH OK", true);
  }
  if (!takeStep("Sending Mail FROM", false, "MAIL FROM:<" + MailFrom + ">" + kCrLf, kTickLimit, false, 250)) return;
  if (!takeStep("Sending Mail TO", true, "RCPT TO:<" + MailTo + ">" + kCrLf, kTickLimit, false, 250)) return;
  if (App().CancelFlag) {
    cancelExit();
    return;
  }
  status("Sending Email Data", false);
  platform::DoEvents();
  if (!takeStep("", false, std::string("DATA") + kCrLf, kTickLimit, false, 354)) return;
  if (App().CancelFlag) {
    cancelExit();
    return;
  }
  status("Sending Mail . . .", true);
  status("Sending Attachment", true);
  send(DotStuff(message));
  if (!takeStep("", true, std::string(kCrLf) + "." + kCrLf, kFinalReplyTickLimit, false, 250))
    return;
  send(std::string("QUIT") + kCrLf);
  status("Message Sent", true);
  MailSent = true;
  CloseMailSocket();
  MailDone = true;
  MailTestMode = false;
  endAttempt();
  if (App().CancelFlag && m_socket) m_socket->Close();
}

std::string MailDispatcher::composeMessage(const std::string& attachments) const {
  const AppState& app = App();
  std::string m;
  m += "From: <" + MailFrom + ">" + kCrLf;
  m += "To: " + MailTo + kCrLf;
  m += "Subject: " + m_subject + kCrLf;
  m += "X-Mailer: " + app.ProgramName + kCrLf;
  m += std::string("Mime-Version: 1.0") + kCrLf;
  m += std::string("Content-Type: text/plain;charset=us-ascii") + kCrLf;
  m += kCrLf;
  if (m_testAttempt) {
    m += "This is a test mailing by " + app.ProgramName + "." + kCrLf + kCrLf;
    m += std::string("A test attachment (TestAttachment.txt) should be attached to this email.") + kCrLf + kCrLf;
  } else {
    m += "This is an automatic mailing of backup files by " + app.ProgramName + "." + kCrLf + kCrLf;
    m += std::string("Your backup files are attached.") + kCrLf + kCrLf;
  }
  const platform::DateTime now = platform::Now();
  m += "Message Date and Time: " + platform::FormatDate(now) + " " + platform::FormatTime(now) + kCrLf + kCrLf;
  m += std::string("Thank you,") + kCrLf + kCrLf;
  m += signature() + kCrLf + kCrLf;
  m += attachments;
  return m;
}

// ---------------------------------------------------------------- replies

std::size_t MailDispatcher::CompleteReplyLength(const std::string& reply) {
  std::size_t pos = 0;
  while (pos < reply.size()) {
    const auto nl = reply.find('\n', pos);
    if (nl == std::string::npos) return 0;
    std::string_view line(reply.data() + pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // "250-..." goes on; "250 ...", "250" and anything else ends the reply.
    if (line.size() < 4 || line[3] != '-') return nl + 1;
    pos = nl + 1;
  }
  return 0;
}

int MailDispatcher::ReplyCode(const std::string& reply) {
  int code = 0;
  for (char c : reply) {
    if (c < '0' || c > '9' || code > 99999) break;
    code = code * 10 + (c - '0');
  }
  return code;
}

std::string MailDispatcher::DotStuff(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 60 + 16);
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = c == '\n';
  }
  return out;
}

// ---------------------------------------------------------------- module

namespace modMail {

MailDispatcher& Dispatcher() {
  // Never destroyed: an attempt may still be on the stack while the program
  // shuts down.
  static MailDispatcher* d = new MailDispatcher;
  return *d;
}

void SendMail() { Dispatcher().SendMail(); }
void ReadMailSettings() { Dispatcher().ReadMailSettings(); }

}  // namespace modMail
