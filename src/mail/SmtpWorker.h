#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Failure.h"
#include "platform/PauseGate.h"
#include "platform/ReplyReader.h"
#include "platform/SourceStamp.h"

// The SMTP dialogue of one mail on a thread of its own, so the window's
// thread never waits on the server or the disk: it connects, speaks to the
// server and streams the message (each attachment read, UU-encoded, made
// 7-bit where it must be, dot-stuffed and sent a block at a time), and tells
// its owner every step as an event the owner takes on its own thread. It
// touches nothing of the program: no window, no `App()`, no log; what it
// reads is its own copy of the mail (`SmtpJob`).
namespace mail {

// What one mail needs, copied when the mail starts.
struct SmtpJob {
  std::string server;
  long port = 25;
  std::string helloName;
  std::string from;
  std::string to;
  bool auth = false;
  // The AUTH LOGIN lines of the user name and the password (base64).
  std::string userLine;
  std::string passwordLine;
  // The header lines before the transfer encoding, each ended by CR LF.
  std::string head;
  // The text before the attachments, in CR LF lines.
  std::string text;
  std::vector<std::string> attachments;
  // The text or an attachment's name holds bytes above 127.
  bool eightBit = false;
  // How long the QUIT's reply is waited for at most.
  int quitWaitMs = 10000;
  // The pause gate of the run the mail is sent for (none: never held):
  // while it is held the dialogue starts no command and sends no more of the
  // message, and waits for nothing but its release or a stop. A block or a
  // command already under way is finished, and a reply already awaited is
  // taken. Shared, as the worker may outlive the run when it was stopped.
  std::shared_ptr<const platform::PauseGate> hold;
};

struct SmtpEvent {
  enum class Kind {
    Status,       // `text` for the status bar, also the run's where `copied`
    RunStatus,    // `text` for the run's status line only
    Wait,         // a wait on the server begins: `step` ("" while connecting), `wait`
    Replied,      // the reply came: no wait runs
    Taken,        // the server took data: the wait starts again
    Connected,    // the server took the connection
    MessageSent,  // the whole message is out; the final reply is awaited
    Progress,     // `done` of `total` message bytes sent
    LeftOut,      // the attachment `failure.path` is not in the mail, and why
    Refused,      // `step` refused with `reply`; `copied` as its status
    Failed,       // the mail failed for `text` (no reply of the server), or for `failure` where it is set
    Accepted,     // the server accepted the message
    Held,         // the worker waits at the job's hold: it sends nothing until it is let go
    Resumed,      // the hold is let go; the mail goes on
    Ended,        // the worker is done; nothing more comes
  };
  enum class WaitKind { Connect, Greeting, Shown, Hidden, Streaming, FinalReply };

  Kind kind = Kind::Status;
  std::string text;
  bool copied = false;
  std::string step;
  WaitKind wait = WaitKind::Hidden;
  std::string reply;
  std::int64_t done = 0;
  std::int64_t total = 0;
  platform::Failure failure;
};

// The code of a reply: the three digits its first line begins with, 0 when
// it does not begin with exactly three.
int ReplyCode(const std::string& reply);

class SmtpWorker {
 public:
  using Post = std::function<void(SmtpEvent)>;
  // The most a reply may hold; a longer one ends the mail.
  static constexpr std::size_t kReplyLimit = platform::ReplyReader::kMaxReplyBytes;
  // The source bytes read, encoded and sent at a time.
  static constexpr std::size_t kBlockBytes = 45 * 5825;

  // Starts the thread; `post` is called on it and must hand the event to the
  // owner's thread.
  SmtpWorker(SmtpJob job, Post post);
  SmtpWorker(const SmtpWorker&) = delete;
  SmtpWorker& operator=(const SmtpWorker&) = delete;
  // Stops the dialogue and joins the thread.
  ~SmtpWorker();

  // Asks the dialogue to end at once (any thread): the connection is dropped
  // without the end of the data, so a message half sent is never delivered.
  // It ends a hold too.
  void Stop();

 private:
  enum class End { Sent, Failed, Stopped, Again };
  struct Extensions {
    bool offered = false;  // EHLO was taken
    bool eightBitMime = false;
    bool sizeOffered = false;
    std::uint64_t size = 0;  // 0: no limit told
  };

  void run();
  End session();
  End connect();
  bool sendAll(const char* data, std::size_t n);
  bool sendAll(const std::string& data) { return sendAll(data.data(), data.size()); }
  // Waits for a whole reply; false when the mail ended meanwhile (a failure
  // was posted, or Stop was asked for).
  bool readReply(std::string& reply);
  // Waits while the dialogue is held; false when a stop was asked for.
  bool holdPoint();
  bool command(const std::string& step, const std::string& line, SmtpEvent::WaitKind wait, std::string& reply);
  End refused(const std::string& step, const std::string& reply, bool copied);
  End failed(const std::string& reason, bool copied);
  void quit();
  End streamMessage(const std::string& transferHeader, bool quotedPrintable);
  // Sends one attachment's block; Again when it changed while it was read.
  End streamAttachment(std::size_t index, bool quotedPrintable, std::string& out, bool& lineStart);
  bool flush(std::string& out, bool force);
  // The exact size of the message as SIZE= tells it (without the
  // dot-stuffing) in the transfer encoding it will go in: the attachments
  // measured now, each read and encoded once for it where quoted-printable
  // makes its size depend on its bytes. Keeps each attachment's stamp, so
  // one that changes before it is sent makes the mail start again. False
  // when a stop was asked for meanwhile.
  bool measure(const std::string& transferHeader, bool quotedPrintable, std::uint64_t& size);
  void tell(SmtpEvent e);
  void status(const std::string& text, bool copied);
  void closeSocket();
  bool stopAsked() const;
  std::string closedReason() const;

  SmtpJob m_job;
  Post m_post;
  int m_stopFd = -1;
  int m_fd = -1;
  platform::ReplyReader m_in {platform::ReplyLines::DashGoesOn};
  std::string m_step;
  bool m_messageOut = false;
  int m_socketError = 0;
  std::int64_t m_sent = 0;
  std::int64_t m_total = 0;
  // Attachments read once more, and those left out, over the sessions.
  std::set<std::size_t> m_readAgain;
  std::set<std::size_t> m_skipped;
  // The attachments measured for the session's SIZE=, as they were then.
  std::map<std::size_t, platform::SourceStamp> m_measured;
  platform::Failure m_lastLeftOut;
  std::thread m_thread;
};

}  // namespace mail
