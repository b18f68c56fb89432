#include "mail/MailDispatcher.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <system_error>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

#include "foundation/BackupItem.h"
#include "foundation/ErrorIn.h"
#include "foundation/MailBody.h"
#include "foundation/Paths.h"
#include "foundation/StatusLog.h"
#include "foundation/modRegistry.h"
#include "mail/MailText.h"
#include "mail/MailUi.h"
#include "mail/SmtpWorker.h"
#include "mail/modUUEncode.h"
#include "platform/Clock.h"
#include "platform/Failure.h"
#include "platform/FileOps.h"
#include "platform/ProgramFolder.h"
#include "platform/RandomSource.h"
#include "platform/TextUtil.h"
#include "platform/WinsockControl.h"
#include "platform/versioninfo.h"

namespace {

constexpr const char* kCrLf = "\r\n";

// Text whose line breaks (CR LF, CR, LF) are all CR LF; a line of any length
// stays one line (the mail then goes quoted-printable).
std::string crLfLines(const std::string& text) {
  const std::vector<std::string> lines = mailtext::BodyLines(text);
  std::string out;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    if (n > 0) out += kCrLf;
    out += lines[n];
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

bool eightBitByte(char c) { return static_cast<unsigned char>(c) > 127; }

std::string signature(const MailDispatcher::Program& program) {
  const auto dots = std::count(program.Website.begin(), program.Website.end(), '.');
  if (dots >= 2) return program.Name + kCrLf + program.CompanyName + kCrLf + "http://" + program.Website;
  return program.Name + " by " + program.CompanyName + kCrLf + "http://www." + program.Website;
}

}  // namespace

MailDispatcher::MailDispatcher() = default;
MailDispatcher::~MailDispatcher() {
  Detach();
  m_worker.reset();
  m_retired.clear();
  m_wake.reset();
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void MailDispatcher::post(unsigned attempt, mail::SmtpEvent e) {
  {
    std::lock_guard<std::mutex> held(m_inboxLock);
    m_inbox.emplace_back(attempt, std::move(e));
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void MailDispatcher::takeInbox() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
  std::vector<std::pair<unsigned, mail::SmtpEvent>> events;
  {
    std::lock_guard<std::mutex> held(m_inboxLock);
    events.swap(m_inbox);
  }
  for (const auto& [attempt, e] : events) take(attempt, e);
}

void MailDispatcher::Attach(QTimer* timer, MailUi* ui) {
  Detach();
  m_timer = timer;
  m_ui = ui;
  if (m_timer) {
    m_timer->stop();
    m_connections.push_back(QObject::connect(m_timer, &QTimer::timeout, [this] { mailTimer_Timer(); }));
  }
}

void MailDispatcher::Detach() {
  Abort();
  for (auto& c : m_connections) QObject::disconnect(c);
  m_connections.clear();
  m_timer = nullptr;
  m_ui = nullptr;
}

void MailDispatcher::ensureControls() {
  if (!m_wake) {
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) throw std::system_error(errno, std::generic_category(), "the mail's wake-up");
    m_wake = std::make_unique<QSocketNotifier>(m_wakeFd, QSocketNotifier::Read);
    QObject::connect(m_wake.get(), &QSocketNotifier::activated, [this] { takeInbox(); });
  }
  if (m_timer) return;
  if (!m_ownTimer) {
    m_ownTimer = std::make_unique<QTimer>();
    m_ownTimer->setObjectName("mailTimer");
    m_ownTimer->setInterval(1000);
  }
  MailUi* ui = m_ui;
  Attach(m_ownTimer.get(), ui);
}

void MailDispatcher::PrepareBackupMail(std::string emailId, std::string subject, StatusFn runStatus, std::string body) {
  m_backupTo = std::move(emailId);
  m_backupSubject = std::move(subject);
  m_nextRunStatus = std::move(runStatus);
  m_backupBody = std::move(body);
}

void MailDispatcher::Abort() {
  if (!m_active) return;
  stopWorker();
  MailTestMode = false;
  endAttempt();
}

// Asks the worker to end; it is joined once it says it has ended (at once,
// then), or when the next attempt starts.
void MailDispatcher::stopWorker() {
  if (m_worker) m_worker->Stop();
}

// ---------------------------------------------------------------- settings

void MailDispatcher::ReadMailSettings() {
  auto get = [](const char* key, const char* def) {
    return modRegistry::GetRegistrySetting(QUILLON_PRODUCT_NAME, "Settings", key, def);
  };
  if (MailTestMode) {
    MailTo = m_testTo.empty() ? get("txtEmailTo", "") : m_testTo;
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

void MailDispatcher::PrepareTestMail(std::string subject, std::string recipient) {
  m_testSubject = std::move(subject);
  m_testTo = std::move(recipient);
}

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
  SettingsIncomplete = false;
  m_step.clear();
  m_messageSent = false;
  m_connected = false;
  m_attemptTicks = 0;
  m_streaming = false;
  m_accepted = false;
  m_workerHeld = false;
  m_failure.reset();
  LeftOut.clear();
  BytesSent = 0;
  BytesTotal = 0;
  try {
    ReadMailSettings();
    m_backupTo.reset();
    m_subject = m_testAttempt ? m_testSubject : m_backupSubject;
    m_testSubject.clear();
    m_testTo.clear();
    if (m_testAttempt && m_subject.empty()) m_subject = m_program.Name + " - Test Message";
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
      // The window that asked for the test tells the user and opens the
      // preferences (editor::SendTestMail).
      SettingsIncomplete = true;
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
    for (const auto& [address, field] : {std::pair {&MailFrom, "sender"}, std::pair {&MailTo, "recipient"}}) {
      if (mailtext::BreaksOutOfBrackets(*address)) {
        refuse({.what = std::string("Mail not sent: the ") + field +
                        " address holds a blank, a bracket or a control character", .path = {}});
        return;
      }
      if (mailtext::BeyondAscii(*address)) {
        refuse({.what = std::string("Mail not sent: the ") + field +
                        " address holds a character beyond ASCII, which this program cannot send",
                .path = {}});
        return;
      }
    }
    const long port = portNumber();
    if (port < 1 || port > 65535) {
      refuse({.what = "Mail not sent: the port " + MailPort + " is no port number", .path = MailServer});
      return;
    }
    if (m_testAttempt) {
      if (platform::Failure failure = WriteTestAttachment(); failure.failed()) {
        // The test attachment could not be written: the mail is not sent,
        // and the status line and the dialog say why.
        const std::string text = report("frmMain.Winsock2_Connect", failure, kTestAttachmentSource);
        failure.what = "Could not read the attachment: " + failure.path + " (" + failure.Numbered() + ")";
        refuse(failure);
        status("ERROR: " + text, false);
        return;
      }
    }
    modGeneral::LogEvent("To: " + MailTo);
    modGeneral::LogEvent("From: " + MailFrom);
    modGeneral::LogEvent("Server: " + MailServer);
    status("Connecting...", false);
    status("Connecting to Mail Server...", false);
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
    // A worker of an earlier attempt was stopped; it is joined once it has
    // ended, without this thread waiting for it.
    if (m_worker) {
      m_worker->Stop();
      m_retired[m_attempt] = std::move(m_worker);
    }
    mail::SmtpJob job;
    job.server = MailServer;
    job.port = port;
    job.helloName = platform::WinsockControl::LocalHostName();
    job.from = MailFrom;
    job.to = MailTo;
    job.auth = MailUseAuth;
    if (MailUseAuth) {
      job.userLine = modGeneral::Base64Encode(MailUser);
      job.passwordLine = modGeneral::Base64Encode(MailPassword);
    }
    job.head = composeHead();
    job.text = composeText();
    job.attachments = m_testAttempt ? std::vector<std::string> {TestAttachmentPath()} : MailAttachments;
    job.eightBit = std::any_of(job.text.begin(), job.text.end(), eightBitByte) ||
                   std::any_of(job.attachments.begin(), job.attachments.end(), [](const std::string& path) {
                     const std::string name = modUUEncode::AttachmentName(path);
                     return std::any_of(name.begin(), name.end(), eightBitByte);
                   });
    job.quitWaitMs = kQuitTickLimit * (m_timer->interval() > 0 ? m_timer->interval() : 1000);
    if (!m_testAttempt && m_control) job.hold = m_control->SharedPause();
    m_active = true;
    startWatchdog(kTickLimit, true);
    const unsigned attempt = ++m_attempt;
    m_worker = std::make_unique<mail::SmtpWorker>(std::move(job),
                                                  [this, attempt](mail::SmtpEvent e) { post(attempt, std::move(e)); });
  } catch (const std::exception& e) {
    // The socket refused the server or port (an AppError) or a step ran out
    // of memory: the attempt ends "Mail not sent: <number> <text>", which the
    // run's outcome and the status log name.
    m_backupTo.reset();
    const std::string text = report("modMail.SendMail");
    stopWorker();
    MailSent = false;
    MailDone = true;
    MailTestMode = false;
    const auto* error = dynamic_cast<const AppError*>(&e);
    LastFailure = {.code = error ? error->number : 0, .what = "Mail not sent: " + text, .path = MailServer};
    endAttempt();
    status("ERROR: " + text, false);
    if (m_testAttempt && m_ui) m_ui->testMailFinished(false, LastFailure.what);
  }
}

void MailDispatcher::refuse(platform::Failure failure) {
  const std::string reason = failure.what;
  // A backup mail's refusal is logged once, by the run that asked for it
  // (with the server beside it); a test mail has nobody else to log it.
  if (m_testAttempt) modGeneral::LogEvent(reason);
  status(reason, false);
  LastFailure = std::move(failure);
  MailSent = false;
  MailDone = true;
  MailTestMode = false;
  endAttempt();
  if (m_testAttempt && m_ui) m_ui->testMailFinished(false, reason);
}

// ---------------------------------------------------------------- events

void MailDispatcher::mailTimer_Timer() {
  if (!m_timer || !m_timer->isActive()) return;
  if (cancelled()) return cancelExit();
  // A hold is the user's choice: the time it takes counts against no wait.
  if (held()) return;
  const int before = MailTickCount;
  if (m_ticksShown) status("Connecting to Mail Server " + MailServer + "... (" + std::to_string(before) + ")", false);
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
  else if (m_streaming) reason = MailServer + " stopped taking the message - timed out";
  else reason = "No reply from " + MailServer + " to " + m_step + " - timed out";
  failAttempt("Error: " + reason, {.what = reason, .path = MailServer});
}

// What the worker told, in order, on this thread. Only the attempt under
// way is heard; a stopped worker's last words are dropped, and its end lets
// it be joined.
void MailDispatcher::take(unsigned attempt, const mail::SmtpEvent& e) {
  using K = mail::SmtpEvent::Kind;
  if (e.kind == K::Ended) {
    if (attempt == m_attempt) m_worker.reset();
    else m_retired.erase(attempt);
  }
  if (attempt != m_attempt || !m_active) return;
  switch (e.kind) {
    case K::Status: status(e.text, e.copied); break;
    case K::RunStatus:
      if (m_runStatus) m_runStatus(e.text);
      break;
    case K::Wait: {
      using W = mail::SmtpEvent::WaitKind;
      m_step = e.step;
      m_streaming = e.wait == W::Streaming;
      const bool shown = e.wait == W::Connect || e.wait == W::Shown;
      startWatchdog(e.wait == W::Streaming || e.wait == W::FinalReply ? kFinalReplyTickLimit : kTickLimit, shown);
      break;
    }
    case K::Replied: stopWatchdog(); break;
    case K::Taken: MailTickCount = 0; break;
    case K::Connected: m_connected = true; break;
    case K::MessageSent:
      m_streaming = false;
      m_messageSent = true;
      break;
    case K::Progress:
      BytesSent = e.done;
      BytesTotal = e.total;
      break;
    case K::LeftOut: {
      const std::string text = "Left out of the mail: " + e.failure.path + " (" + e.failure.Numbered() + ")";
      modGeneral::LogEvent(text);
      if (m_runStatus) m_runStatus(text);
      LeftOut.push_back(e.failure);
      break;
    }
    case K::Refused: {
      const std::string words = serverWords(e.reply);
      // The status shows the reply as the server sent it, unless it is long.
      m_failure = {{"Error: " + (e.reply.size() <= 1024 ? e.reply : words),
                    {.code = ReplyCode(e.reply), .what = e.step + " was refused: " + words, .path = MailServer}}};
      m_failureCopied = e.copied;
      stopWatchdog();
      break;
    }
    case K::Failed:
      m_failure = {{"Error: " + e.text,
                    e.failure.failed() ? e.failure : platform::Failure {.what = e.text, .path = MailServer}}};
      m_failureCopied = e.copied;
      stopWatchdog();
      break;
    case K::Accepted:
      m_accepted = true;
      stopWatchdog();
      break;
    case K::Held: m_workerHeld = true; break;
    case K::Resumed: m_workerHeld = false; break;
    case K::Ended: finish(); break;
  }
}

// The worker has ended, its QUIT answered or given up on: the attempt's
// outcome.
void MailDispatcher::finish() {
  if (!m_accepted) {
    auto failure = m_failure.value_or(std::pair<std::string, platform::Failure> {
        "Error: Mail not sent", {.what = "Mail not sent", .path = MailServer}});
    return failAttempt(failure.first, failure.second, m_failureCopied);
  }
  status("Message Sent", true);
  MailSent = true;
  MailDone = true;
  MailTestMode = false;
  endAttempt();
  if (m_ui) m_ui->enableTestButton();
  if (m_testAttempt && m_ui) m_ui->testMailFinished(true, "Test message sent to " + MailTo + ".");
}

platform::Failure MailDispatcher::WriteTestAttachment() const {
  const std::string path = TestAttachmentPath();
  if (modGeneral::FileExists(path)) return {};
  if (int e = platform::fileops::InjectedFault("write", path)) return platform::fileops::TargetError(e, path);
  const std::string line = "This is a test attachment from " + m_program.Name + kCrLf;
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
  stopWorker();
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

void MailDispatcher::endAttempt() {
  stopWatchdog();
  m_active = false;
  m_workerHeld = false;
  m_runStatus = {};
  m_control = nullptr;
}

// Only a backup mail answers a cancel: that of the run it is sent for. A
// test mail belongs to no run, and a cancel left over from one must not
// stall it.
bool MailDispatcher::cancelled() const { return !m_testAttempt && m_control && m_control->Cancelled(); }

// A test mail belongs to no run either, so no run's Pause holds it.
bool MailDispatcher::held() const { return !m_testAttempt && m_control && m_control->Pause().Held(); }

void MailDispatcher::cancelExit() {
  stopWorker();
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

// The body the user gave the destination, with CR LF line breaks.
std::string MailDispatcher::userBody() const {
  std::string text = modGeneral::BodyText(m_body);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return crLfLines(mailtext::ValidUtf8(text));
}

std::string MailDispatcher::composeText() const {
  const Program& app = m_program;
  const platform::DateTime now = platform::Now();
  std::string body;
  if (const std::string own = userBody(); !own.empty()) body += own + kCrLf + kCrLf;
  if (m_testAttempt) {
    body += "This is a test mailing by " + app.Name + "." + kCrLf + kCrLf;
    body += std::string("A test attachment (TestAttachment.txt) should be attached to this email.") + kCrLf + kCrLf;
  } else {
    body += "This is an automatic mailing of backup files by " + app.Name + "." + kCrLf + kCrLf;
    body += std::string("Your backup files are attached.") + kCrLf + kCrLf;
  }
  body += "Message Date and Time: " + platform::FormatDate(now) + " " + platform::FormatTime(now) + kCrLf + kCrLf;
  body += std::string("Thank you,") + kCrLf + kCrLf;
  body += signature(m_program) + kCrLf + kCrLf;
  return body;
}

std::string MailDispatcher::composeHead() const {
  const Program& app = m_program;
  const platform::DateTime now = platform::Now();
  char unique[48];
  std::snprintf(unique, sizeof unique, "%04d%02d%02d%02d%02d%02d.%016llx", now.year, now.month, now.day, now.hour,
                now.minute, now.second, static_cast<unsigned long long>(platform::RandomSource()()));
  std::string m;
  m += "From: <" + MailFrom + ">" + kCrLf;
  m += "To: " + MailTo + kCrLf;
  m += mailtext::FoldedHeader("Subject", m_subject) + kCrLf;
  m += "Date: " + headerDate(now) + kCrLf;
  m += "Message-ID: <" + std::string(unique) + "@" + messageIdDomain(MailFrom) + ">" + kCrLf;
  m += "X-Mailer: " + app.Name + kCrLf;
  m += std::string("Mime-Version: 1.0") + kCrLf;
  m += std::string("Content-Type: text/plain; charset=utf-8") + kCrLf;
  return m;
}

// ---------------------------------------------------------------- replies

int MailDispatcher::ReplyCode(const std::string& reply) { return mail::ReplyCode(reply); }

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
