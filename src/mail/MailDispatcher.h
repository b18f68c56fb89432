#pragma once

#include <QMetaObject>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Failure.h"
#include "platform/RunControl.h"
#include "platform/versioninfo.h"

class MailUi;
class QSocketNotifier;
class QTimer;

namespace mail {
class SmtpWorker;
struct SmtpEvent;
}  // namespace mail

// One mail attempt at a time: reads the mail preferences, composes the
// plain-text message (the files UU-encoded at its end) and hands it to a
// `mail::SmtpWorker`, whose thread speaks to the server and streams the
// message, so the window's thread neither waits nor holds the message. What
// the worker tells is queued in an inbox under a lock, and taken here on the
// window's thread, woken by an eventfd, under the watchdog timer. The outcome arrives in MailSent and
// MailDone. It holds no window: the main window hands over its timer and
// status bar (tests their own).
class MailDispatcher {
 public:
  using StatusFn = std::function<void(const std::string&)>;

  // The program's names as the mails give them (the test subject, the
  // body's signature, X-Mailer): handed in by the window that attaches
  // (SetProgram), the build's own until then.
  struct Program {
    std::string Name = QUILLON_PRODUCT_NAME;
    std::string CompanyName = QUILLON_COMPANY_NAME;
    std::string Website = QUILLON_COMMENTS;
  };

  // Watchdog ticks a wait may take; the reply to the end of the data may
  // take longer, as the server may check a large message. Only the server
  // taking our data restarts a wait; its own bytes do not, so a server that
  // trickles its reply cannot hold the attempt. The waits before the message
  // goes out share one limit besides their own.
  static constexpr int kTickLimit = 30;
  static constexpr int kFinalReplyTickLimit = 600;
  static constexpr int kAttemptTickLimit = 60;
  // The ticks the reply to QUIT is waited for at most.
  static constexpr int kQuitTickLimit = 10;

  MailDispatcher();
  MailDispatcher(const MailDispatcher&) = delete;
  MailDispatcher& operator=(const MailDispatcher&) = delete;
  ~MailDispatcher();

  // Hands over the watchdog timer (its interval is the tick) and the status
  // bar. Detach drops them and ends an attempt under way.
  void Attach(QTimer* timer, MailUi* ui);
  void Detach();
  MailUi* Ui() const { return m_ui; }
  void SetProgram(Program program) { m_program = std::move(program); }

  // The next backup mail's recipient and subject (the run's destination), and
  // where its copied status texts go. A test mail uses the preferences'
  // recipient and the subject PrepareTestMail gave instead.
  // `body` is the destination's own text as the set file keeps it; it goes
  // before the standard text.
  void PrepareBackupMail(std::string emailId, std::string subject, StatusFn runStatus, std::string body = {});
  // The next test mail's subject (the destination the user is looking at);
  // empty gives the program's test subject. `recipient`: the address the
  // user typed for it; empty gives the preferences' recipient.
  void PrepareTestMail(std::string subject, std::string recipient = {});

  // What the preferences lack for any mail to go out ("Mail not sent: no
  // SMTP server in Preferences", ...); empty when the sender and the server
  // are there.
  static std::string MissingSettings();

  // True from the connection request until the attempt ends.
  bool AttemptUnderWay() const { return m_active; }
  // Ends the attempt under way without a status text (the run was cancelled).
  void Abort();
  // The run the backup mail is sent for: its Cancel ends the attempt, and
  // while its pause gate is held the mail is held: the worker starts no
  // command and sends no more of the message, and the watchdog's ticks do
  // not count meanwhile, so no wait runs out. Set before each backup
  // attempt; null (or a test mail) is never cancelled nor held.
  void Follow(const platform::RunControl* control) { m_control = control; }
  // Whether the worker has stopped at the hold (it finishes a block or a
  // reply under way first).
  bool WorkerHeld() const { return m_workerHeld; }

  // The mail values every attempt shares.
  std::string MailTo;
  std::string MailFrom;
  std::string MailServer;
  std::string MailPort;
  std::string MailUser;
  std::string MailPassword;
  bool MailUseAuth = false;
  bool MailTestMode = false;
  std::vector<std::string> MailAttachments;
  bool MailSent = false;
  bool MailDone = false;
  std::int16_t MailTickCount = 0;
  // The message's bytes sent so far of its size, while it goes out.
  std::int64_t BytesSent = 0;
  std::int64_t BytesTotal = 0;
  // The attachments the last attempt left out (vanished, unreadable, or
  // changed again when read once more), each with its path and reason; the
  // mail went without them.
  std::vector<platform::Failure> LeftOut;
  // Why the last attempt failed: `what` the step and the server's words,
  // the refused connection or the wait that timed out; `code` the server's
  // reply code or the error's number where one exists; `path` the server,
  // or the attachment that could not be read. Empty after a success.
  platform::Failure LastFailure;
  // The last test mail was not sent because the preferences lack the
  // sender, the recipient or the server: the window that asked tells the
  // user and opens the preferences. False after any other end.
  bool SettingsIncomplete = false;

  // Reads the mail preferences into the values above. Throws AppError when a
  // preference cannot be read.
  void ReadMailSettings();
  // Starts one attempt and returns once its worker has started.
  void SendMail();

  // The watchdog's handler.
  void mailTimer_Timer();
  // Writes the test attachment when it is not there yet. WriteTestAttachment
  // returns what it met (the file error of the side written, with the path
  // and errno); MakeTestAttachment raises it as AppError.
  [[nodiscard]] platform::Failure WriteTestAttachment() const;
  void MakeTestAttachment();
  // Stops the attempt's worker (its connection goes) and lets the Test
  // button send again.
  void CloseMailSocket();

  // The test attachment's path, in the program folder.
  static std::string TestAttachmentPath();

  // The code of a reply: the three digits its first line begins with, 0
  // when it does not begin with exactly three.
  static int ReplyCode(const std::string& reply);

 private:
  void status(const std::string& text, bool copied);
  void startWatchdog(int limit, bool shown);
  void stopWatchdog();
  bool cancelled() const;
  // The followed run holds its pause gate (never for a test mail).
  bool held() const;
  void cancelExit();
  void endAttempt();
  void stopWorker();
  void failAttempt(const std::string& statusText, platform::Failure failure, bool copied = false);
  void timedOut();
  void take(unsigned attempt, const mail::SmtpEvent& e);
  // On the worker's thread: queues the event and wakes this one.
  void post(unsigned attempt, mail::SmtpEvent e);
  // On this thread: takes every event queued so far, in order.
  void takeInbox();
  void finish();
  std::string serverWords(const std::string& reply) const;
  std::string userBody() const;
  void refuse(platform::Failure failure);
  std::optional<std::string> lineBreakField() const;
  std::string composeText() const;
  std::string composeHead() const;
  long portNumber() const;
  void ensureControls();

  QTimer* m_timer = nullptr;
  MailUi* m_ui = nullptr;
  Program m_program;
  std::vector<QMetaObject::Connection> m_connections;
  // Used only when nobody handed over a timer.
  std::unique_ptr<QTimer> m_ownTimer;
  // The worker's events, under their lock, and what wakes this thread for
  // them (made with the first attempt, on this thread).
  std::mutex m_inboxLock;
  std::vector<std::pair<unsigned, mail::SmtpEvent>> m_inbox;
  int m_wakeFd = -1;
  std::unique_ptr<QSocketNotifier> m_wake;
  std::unique_ptr<mail::SmtpWorker> m_worker;
  // Workers of earlier attempts, stopped and not yet ended (one may still
  // wait on a name look-up), by attempt: each is joined when it says it has
  // ended, so a new attempt never waits for an old one.
  std::map<unsigned, std::unique_ptr<mail::SmtpWorker>> m_retired;
  unsigned m_attempt = 0;

  bool m_active = false;
  bool m_testAttempt = false;
  const platform::RunControl* m_control = nullptr;
  bool m_workerHeld = false;  // the worker said it holds
  int m_tickLimit = kTickLimit;
  bool m_ticksShown = false;
  int m_attemptTicks = 0;
  // The step waiting for its reply ("" while connecting), whether the
  // message is being streamed, and whether it is out (a stall then is no
  // connection problem).
  std::string m_step;
  bool m_streaming = false;
  bool m_messageSent = false;
  bool m_connected = false;  // the server took the connection of this attempt
  bool m_accepted = false;   // the server took the message
  // The failure the worker told, shown when it has ended (after its QUIT).
  std::optional<std::pair<std::string, platform::Failure>> m_failure;
  bool m_failureCopied = false;
  std::string m_backupBody;
  std::string m_body;
  std::optional<std::string> m_backupTo;
  std::string m_backupSubject;
  StatusFn m_nextRunStatus;
  StatusFn m_runStatus;
  std::string m_subject;
  std::string m_testSubject;
  std::string m_testTo;
};

// The program's one mail dispatch and its entry points.
namespace modMail {
MailDispatcher& Dispatcher();
void SendMail();
void ReadMailSettings();
}  // namespace modMail
