#include "mail/MailDispatcher.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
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
#include "foundation/MailBody.h"
#include "foundation/Paths.h"
#include "foundation/StatusLog.h"
#include "foundation/modRegistry.h"
#include "mail/MailText.h"
#include "mail/MailUi.h"
#include "mail/modUUEncode.h"
#include "platform/Clock.h"
#include "platform/DoEvents.h"
#include "platform/Failure.h"
#include "platform/FileOps.h"
#include "platform/MsgBox.h"
#include "platform/ProgramFolder.h"
#include "platform/RandomSource.h"
#include "platform/TextUtil.h"
#include "platform/WinsockControl.h"
#include "platform/versioninfo.h"

namespace {

constexpr const char* kCrLf = "\r\n";

// Text whose line breaks (CR LF, CR, LF) are all CR LF, no line over 998
// bytes (cut at its last blank, or before a character that would not fit).
std::string crLfLines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  std::string out;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::string rest = lines[n];
    while (rest.size() > 998) {
      std::size_t cut = rest.rfind(' ', 997);
      cut = cut == std::string::npos ? 998 : cut + 1;
      while (cut > 1 && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) --cut;
      out += rest.substr(0, cut) + kCrLf;
      rest.erase(0, cut);
    }
    out += rest;
    if (n + 1 < lines.size()) out += kCrLf;
  }
  return out;
}

// "Sat, 12 Dec 2026 23:19:07 +0100": the date of a header, in the local zone
// of that moment.
std::string headerDate(const platform::DateTime& now) {
  const std::time_t t = platform::ToTimeT(now);
  std::tm local {};
  ::localtime_r(&t, &local);
  return mailtext::MailDate(now, mailtext::TimeZoneText(static_cast<int>(-local.tm_gmtoff / 60)));
}

// The right side of a Message-ID: the sender's domain when it is a plain
// host name, else this computer's name when that is one.
std::string messageIdDomain(const std::string& from) {
  auto plain = [](const std::string& d) {
    return !d.empty() && d.front() != '.' && d.back() != '.' && d.find("..") == std::string::npos &&
           std::all_of(d.begin(), d.end(), [](char c) {
             return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
           });
  };
  const auto at = from.rfind('@');
  if (at != std::string::npos && plain(from.substr(at + 1))) return from.substr(at + 1);
  const std::string host = platform::WinsockControl::LocalHostName();
  return plain(host) ? host : "localhost";
}

// Builds the error report of the pending error, without argument values:
// none of these procedures takes one, and a password must never reach a
// report. Returns the error's number and description.
std::string reportPending(std::string_view name) {
  const std::string text = std::to_string(Err().Number) + " " + Err().Description;
  ErrorIn(name, ArgValue::Missing(), kErrorInFlags);
  Err().Clear();
  return text;
}

// The same for the exception being handled.
std::string report(std::string_view name) {
  SetErrFromException(std::current_exception());
  return reportPending(name);
}

// Where a failure of the UU encoder is met, for its report.
const std::string kEncoderSource = "modUUEncode.UUEncodeFile";
// Where the test attachment is written, for its report.
const std::string kTestAttachmentSource = "frmMain.MakeTestAttachment";

// The same for a failure that came back as a value from `source`.
std::string report(std::string_view name, const platform::Failure& f, const std::string& source) {
  Err().Clear();
  Err().Number = f.code;
  Err().Source = source;
  Err().Description = f.what;
  Err().LastDllError = f.err;
  return reportPending(name);
}

// Why a mail goes without its attachment: the file and the reason it could
// not be read, whole, for the run's outcome and the status log.
// The attachment's own failure, its reason the one the run shows.
platform::Failure unreadableAttachment(platform::Failure f) {
  f.what = "Could not read the attachment: " + f.path + " (" + f.Numbered() + ")";
  return f;
}

// A readable regular file (links followed).
bool readableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

// Lets events run, sleeping until one comes; the watchdog's tick is always
// among them while a wait lasts, so this never blocks for good.
void waitForEvents() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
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
    m_connections.push_back(QObject::connect(
        m_socket, &platform::WinsockControl::OnError,
        [this](int number, const QString& description) { Winsock2_Error(number, description.toStdString()); }));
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

void MailDispatcher::PrepareBackupMail(std::string emailId, std::string subject, StatusFn runStatus, std::string body) {
  m_backupTo = std::move(emailId);
  m_backupSubject = std::move(subject);
  m_nextRunStatus = std::move(runStatus);
  m_backupBody = std::move(body);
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
    // A backup mail names its recipient when it is prepared.
    MailTo.clear();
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

void MailDispatcher::PrepareTestMail(std::string subject) { m_testSubject = std::move(subject); }

std::string MailDispatcher::MissingSettings() {
  auto get = [](const char* key) {
    return platform::TrimBlanks(modRegistry::GetRegistrySetting(QUILLON_PRODUCT_NAME, "Settings", key, ""));
  };
  if (get("txtServer").empty()) return "Mail not sent: no SMTP server in Preferences";
  if (get("txtEmailFrom").empty()) return "Mail not sent: no sender address in Preferences";
  return {};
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
  if (platform::HoldsLineBreakOrNul(MailFrom)) return "sender address";
  if (platform::HoldsLineBreakOrNul(MailTo)) return "recipient address";
  if (platform::HoldsLineBreakOrNul(m_subject)) return "subject";
  if (!m_testAttempt)
    for (const std::string& path : MailAttachments)
      if (platform::HoldsLineBreakOrNul(modUUEncode::AttachmentName(path))) return "attachment name";
  return std::nullopt;
}

// ---------------------------------------------------------------- SendMail

void MailDispatcher::SendMail() {
  if (m_active) {
    // One attempt at a time: the one under way keeps its values and its
    // watchdog.
    m_backupTo.reset();
    m_backupBody.clear();
    m_nextRunStatus = {};
    status(
        "ERROR: " + std::to_string(platform::WinsockControl::kInvalidOperation) + " Invalid operation at current state",
        false);
    MailTestMode = false;
    return;
  }
  m_testAttempt = MailTestMode;
  m_runStatus = m_testAttempt ? StatusFn {} : std::move(m_nextRunStatus);
  m_nextRunStatus = {};
  // Nothing of an earlier attempt carries over.
  LastFailure = {};
  m_step.clear();
  m_messageSent = false;
  m_connected = false;
  m_socketError.clear();
  m_attemptTicks = 0;
  MailReply.clear();
  MailReplyComplete = false;
  m_replyScanned = 0;
  m_replyTooLong = false;
  try {
    ReadMailSettings();
    m_backupTo.reset();
    m_subject = m_testAttempt ? m_testSubject : m_backupSubject;
    m_testSubject.clear();
    if (m_testAttempt && m_subject.empty()) m_subject = App().ProgramName + " - Test Message";
    m_body = m_testAttempt ? std::string() : m_backupBody;
    m_backupBody.clear();
    if (!m_testAttempt && (MailFrom.empty() || MailTo.empty() || MailServer.empty())) {
      // A backup mail may run with nobody at the screen: it fails with what
      // is missing, and the run shows that.
      std::string why = MissingSettings();
      if (why.empty()) why = "Mail not sent: the destination has no e-mail address";
      refuse({.what = why, .path = {}});
      return;
    }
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
      refuse({.what = "Mail not sent: the " + *field + " holds a line break", .path = {}});
      return;
    }
    for (const auto& [address, field] : {std::pair {&MailFrom, "sender"}, std::pair {&MailTo, "recipient"}})
      if (mailtext::BreaksOutOfBrackets(*address)) {
        refuse({.what = std::string("Mail not sent: the ") + field +
                        " address holds a blank, a bracket or a control character", .path = {}});
        return;
      }
    if (!m_testAttempt)
      for (const std::string& path : MailAttachments)
        if (!readableFile(path)) {
          refuse({.code = platform::fileops::kErrFileNotFound, .what = "Attachment not found: " + path, .path = path});
          return;
        }
    modGeneral::LogEvent("To: " + MailTo);
    modGeneral::LogEvent("From: " + MailFrom);
    modGeneral::LogEvent("Server: " + MailServer);
    status("Connecting...", false);
    status("Connecting to Mail Server...", false);
    platform::DoEvents();
    MailTickCount = 0;
    if (cancelled()) {
      // The run was stopped meanwhile: this attempt ends before it begins.
      MailSent = false;
      MailDone = true;
      MailTestMode = false;
      m_runStatus = {};
      return;
    }
    ensureControls();
    m_active = true;
    startWatchdog(kTickLimit, true);
    m_socket->Connect(MailServer, portNumber());
  } catch (const std::exception& e) {
    // The socket refused the server or port (an AppError) or a step ran out
    // of memory: the attempt ends "Mail not sent: <number> <text>", which the
    // run's outcome and the status log name.
    m_backupTo.reset();
    const std::string text = report("modMail.SendMail");
    if (m_socket) m_socket->Close();
    MailSent = false;
    MailDone = true;
    MailTestMode = false;
    const auto* error = dynamic_cast<const AppError*>(&e);
    LastFailure = {.code = error ? error->number : 0, .what = "Mail not sent: " + text, .path = MailServer};
    if (!m_testAttempt) App().LastErrorText = LastFailure.what;
    endAttempt();
    status("ERROR: " + text, false);
    if (m_testAttempt && m_ui) m_ui->testMailFinished(false, LastFailure.what);
  }
}

void MailDispatcher::refuse(platform::Failure failure) {
  const std::string reason = failure.what;
  modGeneral::LogEvent(reason);
  status(reason, false);
  LastFailure = std::move(failure);
  if (!m_testAttempt) App().LastErrorText = reason;
  MailSent = false;
  MailDone = true;
  MailTestMode = false;
  endAttempt();
  if (m_testAttempt && m_ui) m_ui->testMailFinished(false, reason);
}

// ---------------------------------------------------------------- events

void MailDispatcher::Winsock2_DataArrival(long /*bytesTotal*/) {
  if (!m_socket) return;
  collect(m_socket->GetData());
}

// Keeps what the server sent up to the reply limit and notes when a whole
// reply is there, scanning only the lines that came since the last look.
void MailDispatcher::collect(const std::string& data) {
  if (m_replyTooLong) return;
  if (MailReply.size() + data.size() > kReplyLimit) {
    m_replyTooLong = true;
    MailReply.clear();
    m_replyScanned = 0;
    MailReplyComplete = false;
    return;
  }
  MailReply += data;
  while (!MailReplyComplete) {
    const auto nl = MailReply.find('\n', m_replyScanned);
    if (nl == std::string::npos) break;
    std::string_view line(MailReply.data() + m_replyScanned, nl - m_replyScanned);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 4 || line[3] != '-') MailReplyComplete = true;
    m_replyScanned = nl + 1;
  }
}

void MailDispatcher::Winsock2_Error(int /*number*/, const std::string& description) {
  std::string text = description;
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  m_socketError = text;
  // During the dialogue its wait notices the broken connection; before it,
  // nothing waits but the watchdog, so the attempt ends here at once.
  if (!m_active || m_inDialogue) return;
  const std::string reason = "Could not connect to " + MailServer + ": " + (text.empty() ? "error" : text);
  failAttempt("Error: " + reason, {.what = reason, .path = MailServer});
}

void MailDispatcher::mailTimer_Timer() {
  if (!m_timer || !m_timer->isActive()) return;
  const int before = MailTickCount;
  if (m_ticksShown)
    status("Connecting to Mail Server " + (m_socket ? m_socket->RemoteHost() : std::string()) + "... (" +
               std::to_string(before) + ")",
           false);
  ++MailTickCount;
  const bool shortWait = m_tickLimit <= kTickLimit;
  if (shortWait) ++m_attemptTicks;
  if (before + 1 < m_tickLimit && !(shortWait && m_attemptTicks >= kAttemptTickLimit)) return;
  timedOut();
}

// A time-out ends this attempt only, with its reason; the run it may belong
// to goes on with its other destinations.
void MailDispatcher::timedOut() {
  std::string reason;
  if (m_step.empty() && m_connected) reason = "No greeting from " + MailServer + " - timed out";
  else if (m_step.empty()) reason = "Could not connect to " + MailServer + " - timed out";
  else if (m_messageSent) reason = "No reply from " + MailServer + " after the message was sent - timed out";
  else reason = "No reply from " + MailServer + " to " + m_step + " - timed out";
  failAttempt("Error: " + reason, {.what = reason, .path = MailServer});
}

platform::Failure MailDispatcher::WriteTestAttachment() {
  const std::string path = TestAttachmentPath();
  if (modGeneral::FileExists(path)) return {};
  if (int e = platform::fileops::InjectedFault("write", path)) return platform::fileops::TargetError(e, path);
  const std::string line = "This is a test attachment from " + App().ProgramName + kCrLf;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return {};
    return platform::fileops::TargetError(errno, path);
  }
  const ssize_t n = ::write(fd, line.data(), line.size());
  const int err = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(line.size())) {
    ::unlink(path.c_str());
    return platform::fileops::TargetError(n < 0 ? err : EIO, path);
  }
  return {};
}

void MailDispatcher::MakeTestAttachment() {
  if (platform::Failure f = WriteTestAttachment(); f.failed()) RaiseFailure(f, kTestAttachmentSource);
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

// Only a backup mail answers the program-wide cancel: it is the run's. A
// test mail belongs to no run, and a cancel left over from one must not
// stall it.
bool MailDispatcher::cancelled() const { return !m_testAttempt && App().CancelFlag; }

void MailDispatcher::cancelExit() {
  if (m_socket) m_socket->Close();
  MailTestMode = false;
  endAttempt();
}

void MailDispatcher::failAttempt(const std::string& statusText, platform::Failure failure, bool copied) {
  CloseMailSocket();
  MailSent = false;
  MailDone = true;
  MailTestMode = false;
  const std::string reason = failure.what;
  LastFailure = std::move(failure);
  if (!m_testAttempt) App().LastErrorText = reason;
  modGeneral::LogEvent(reason);
  status(statusText, copied);
  endAttempt();
  if (m_testAttempt && m_ui) m_ui->testMailFinished(false, reason);
}

// The server's reply as one line for a reason: line breaks and other control
// characters become blanks, a very long reply is cut, and the password never
// shows even if the server repeats it.
std::string MailDispatcher::serverWords(const std::string& reply) const {
  constexpr std::size_t kShown = 400;
  std::string words;
  for (char c : reply.substr(0, kShown)) {
    const char shown = platform::IsControlByte(c) ? ' ' : c;
    if (shown == ' ' && (words.empty() || words.back() == ' ')) continue;
    words += shown;
  }
  while (!words.empty() && words.back() == ' ') words.pop_back();
  if (reply.size() > kShown) words += " ...";
  if (!MailPassword.empty()) {
    for (auto at = words.find(MailPassword); at != std::string::npos; at = words.find(MailPassword, at + 3))
      words.replace(at, MailPassword.size(), "***");
  }
  return words;
}

MailDispatcher::WaitEnd MailDispatcher::waitForReply(std::string& reply) {
  while (!MailReplyComplete) {
    // The watchdog may have ended the attempt while events ran.
    if (!m_active) return WaitEnd::Ended;
    const std::string step = m_step.empty() ? std::string("the greeting") : m_step;
    if (m_replyTooLong) {
      const std::string reason = "The reply of " + MailServer + " to " + step + " is longer than 1 MiB";
      failAttempt("Error: " + reason, {.what = reason, .path = MailServer}, !m_step.empty());
      return WaitEnd::Ended;
    }
    const int state = m_socket ? m_socket->State() : platform::WinsockControl::sckClosed;
    if (state == platform::WinsockControl::sckClosed || state == platform::WinsockControl::sckError) {
      std::string reason = m_messageSent ? MailServer + " closed the connection after the message was sent"
                                         : MailServer + " closed the connection before its reply to " + step;
      if (!m_socketError.empty()) reason += ": " + m_socketError;
      failAttempt("Error: " + reason, {.what = reason, .path = MailServer}, !m_step.empty());
      return WaitEnd::Ended;
    }
    waitForEvents();
    if (cancelled()) {
      cancelExit();
      return WaitEnd::Ended;
    }
  }
  stopWatchdog();
  const std::size_t n = CompleteReplyLength(MailReply);
  reply = MailReply.substr(0, n);
  MailReply.erase(0, n);
  m_replyScanned = 0;
  MailReplyComplete = false;
  collect({});
  return WaitEnd::Reply;
}

// One step of the dialogue: its status text, its command (none for the
// greeting), the wait for the reply under the watchdog and the check of the
// code. `step` names the command in reasons. False when the attempt has
// ended.
bool MailDispatcher::takeStep(const std::string& step, const std::string& text, bool copied, const std::string& command,
                              int limit, bool shown, int expected, bool greeting) {
  if (!greeting && cancelled()) {
    cancelExit();
    return false;
  }
  m_step = greeting ? std::string() : step;
  if (!text.empty()) status(text, copied);
  if (!command.empty()) {
    send(command);
    platform::DoEvents();
    if (!m_active) return false;
  }
  startWatchdog(limit, shown);
  std::string reply;
  if (waitForReply(reply) != WaitEnd::Reply) return false;
  if (ReplyCode(reply) == expected) return true;
  const std::string words = serverWords(reply);
  const std::string reason = step + " refused: " + words;
  // The status shows the reply as the server sent it, unless it is long.
  failAttempt("Error: " + (reply.size() <= 1024 ? reply : words),
              {.code = ReplyCode(reply), .what = reason, .path = MailServer}, !greeting);
  return false;
}

void MailDispatcher::Winsock2_Connect() {
  if (!m_active || m_inDialogue || !m_socket) return;
  m_connected = true;
  m_inDialogue = true;
  try {
    dialogue();
  } catch (const std::exception& e) {
    // No error may end the dialogue and leave the attempt open: the run
    // waits for it.
    const std::string text = report("frmMain.Winsock2_Connect");
    const auto* error = dynamic_cast<const AppError*>(&e);
    if (m_active)
      failAttempt("ERROR: " + text, {.code = error ? error->number : 0, .what = "Mail not sent: " + text, .path = MailServer});
  }
  m_inDialogue = false;
}

void MailDispatcher::dialogue() {
  if (cancelled()) {
    cancelExit();
    return;
  }
  stopWatchdog();
  MailTickCount = 0;

  std::string attachments;
  const modUUEncode::StatusFn encodingStatus = m_runStatus;
  if (m_testAttempt) {
    platform::Failure failure = WriteTestAttachment();
    if (failure.failed()) {
      // The test attachment could not be written: the mail is not sent, and
      // the status line and the dialog say why.
      const std::string text = report("frmMain.Winsock2_Connect", failure, kTestAttachmentSource);
      failAttempt("ERROR: " + text, unreadableAttachment(failure));
      return;
    }
    failure = modUUEncode::EncodeFile(TestAttachmentPath(), attachments);
    if (failure.failed()) {
      const std::string text = report("frmMain.Winsock2_Connect", failure, kEncoderSource);
      failAttempt("ERROR: " + text, unreadableAttachment(failure));
      return;
    }
  } else {
    std::string block;
    for (const std::string& path : MailAttachments) {
      if (platform::Failure failure = modUUEncode::EncodeFile(path, block, encodingStatus); failure.failed()) {
        const std::string text = report("frmMain.Winsock2_Connect", failure, kEncoderSource);
        failAttempt("ERROR: " + text, unreadableAttachment(failure));
        return;
      }
      attachments += block + kCrLf;
      if (cancelled() || !m_active) {
        cancelExit();
        return;
      }
    }
  }
  const std::string message = composeMessage(attachments);
  stopWatchdog();

  if (!takeStep("Session", "Connected", true, "", kTickLimit, false, 220, true)) return;
  const std::string helloVerb = MailUseAuth ? "EHLO" : "HELO";
  const std::string hello = helloVerb + " " + platform::WinsockControl::LocalHostName() + kCrLf;
  if (!takeStep(helloVerb, "Receiving Welcome Message", true, hello, kTickLimit, true, 250)) return;
  if (MailUseAuth) {
    if (!takeStep("AUTH LOGIN", "Requesting Authentication", true, std::string("AUTH LOGIN") + kCrLf, kTickLimit, true,
                  334))
      return;
    if (!takeStep("The user name", "Sending Encoded Username", true, modGeneral::Base64Encode(MailUser) + kCrLf,
                  kTickLimit, true, 334))
      return;
    if (!takeStep("The password", "Sending Encoded Username", true, modGeneral::Base64Encode(MailPassword) + kCrLf,
                  kTickLimit, true, 235))
      return;
    status("AUTH OK", true);
  }
  if (!takeStep("MAIL FROM", "Sending Mail FROM", false, "MAIL FROM:<" + MailFrom + ">" + kCrLf, kTickLimit, false,
                250))
    return;
  if (!takeStep("RCPT TO", "Sending Mail TO", true, "RCPT TO:<" + MailTo + ">" + kCrLf, kTickLimit, false, 250)) return;
  if (cancelled()) {
    cancelExit();
    return;
  }
  status("Sending Email Data", false);
  platform::DoEvents();
  if (!m_active) return;
  if (!takeStep("DATA", "", false, std::string("DATA") + kCrLf, kTickLimit, false, 354)) return;
  if (cancelled()) {
    cancelExit();
    return;
  }
  status("Sending Mail . . .", true);
  status("Sending Attachment", true);
  send(DotStuff(message));
  m_messageSent = true;
  if (!takeStep("The message", "", true, std::string(kCrLf) + "." + kCrLf, kFinalReplyTickLimit, false, 250)) return;
  send(std::string("QUIT") + kCrLf);
  status("Message Sent", true);
  MailSent = true;
  CloseMailSocket();
  MailDone = true;
  MailTestMode = false;
  endAttempt();
  if (m_testAttempt && m_ui) m_ui->testMailFinished(true, "Test message sent to " + MailTo + ".");
  if (App().CancelFlag && m_socket) m_socket->Close();
}

// The body the user gave the destination, with CR LF line breaks.
std::string MailDispatcher::userBody() const {
  std::string text = modGeneral::BodyText(m_body);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return crLfLines(mailtext::ValidUtf8(text));
}

std::string MailDispatcher::composeMessage(const std::string& attachments) const {
  const AppState& app = App();
  const platform::DateTime now = platform::Now();
  std::string body;
  if (const std::string own = userBody(); !own.empty()) body += own + kCrLf + kCrLf;
  if (m_testAttempt) {
    body += "This is a test mailing by " + app.ProgramName + "." + kCrLf + kCrLf;
    body += std::string("A test attachment (TestAttachment.txt) should be attached to this email.") + kCrLf + kCrLf;
  } else {
    body += "This is an automatic mailing of backup files by " + app.ProgramName + "." + kCrLf + kCrLf;
    body += std::string("Your backup files are attached.") + kCrLf + kCrLf;
  }
  body += "Message Date and Time: " + platform::FormatDate(now) + " " + platform::FormatTime(now) + kCrLf + kCrLf;
  body += std::string("Thank you,") + kCrLf + kCrLf;
  body += signature() + kCrLf + kCrLf;
  body += attachments;
  const bool eightBit =
      std::any_of(body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) > 127; });

  char unique[48];
  std::snprintf(unique, sizeof unique, "%04d%02d%02d%02d%02d%02d.%016llx", now.year, now.month, now.day, now.hour,
                now.minute, now.second, static_cast<unsigned long long>(platform::RandomSource()()));
  std::string m;
  m += "From: <" + MailFrom + ">" + kCrLf;
  m += "To: " + MailTo + kCrLf;
  m += mailtext::FoldedHeader("Subject", m_subject) + kCrLf;
  m += "Date: " + headerDate(now) + kCrLf;
  m += "Message-ID: <" + std::string(unique) + "@" + messageIdDomain(MailFrom) + ">" + kCrLf;
  m += "X-Mailer: " + app.ProgramName + kCrLf;
  m += std::string("Mime-Version: 1.0") + kCrLf;
  m += std::string("Content-Type: text/plain; charset=utf-8") + kCrLf;
  m += std::string("Content-Transfer-Encoding: ") + (eightBit ? "8bit" : "7bit") + kCrLf;
  m += kCrLf;
  m += body;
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

// Exactly three digits, then the end of the line, a blank or "-": "0250 OK"
// or "25 OK" is no reply code at all (0), not 250.
int MailDispatcher::ReplyCode(const std::string& reply) {
  auto digit = [&](size_t i) { return reply[i] >= '0' && reply[i] <= '9'; };
  if (reply.size() < 3 || !digit(0) || !digit(1) || !digit(2)) return 0;
  if (reply.size() > 3 && std::string_view(" -\r\n").find(reply[3]) == std::string_view::npos) return 0;
  return (reply[0] - '0') * 100 + (reply[1] - '0') * 10 + (reply[2] - '0');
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
