#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ftp/clsFtpClient.h"
#include "platform/AppError.h"
#include "platform/Failure.h"

// Waiting on one client's methods and connecting with attempts. The caller
// keeps the result its slots write (-1 while none has come) and says how it
// waits; what each caller does with the ending (its log lines, its cancel
// exit, its texts) stays with the caller.
namespace ftp {

// Whether a destination's FTPPassive value asks for passive data
// connections: any value but 0 (False). The backup, the restore, the
// version rotation and the folder browser all decide by this.
bool PassiveMode(std::int16_t FTPPassive);
// The same for the value as a set file holds it ("True", "False" or a
// number, as the set reader takes it); nothing for any other text.
std::optional<bool> StoredPassiveMode(std::string_view stored);

// Whether a failed log-in's error number is the server refusing it: a
// permanent negative reply (5xx, such as 530), which another attempt would
// only get again. A transient one (4xx, such as "421 too many users") is
// worth another attempt, as is a connection that failed.
bool LogInRefused(std::int32_t number);
// Whether it is a busy server's transient refusal (4xx, such as "421 There
// are too many connections from your internet address"): the next attempt
// waits a pause first (WaitOutBusy), so that a connection the server still
// counts has ended by then.
bool LogInBusy(std::int32_t number);
// The pause before the attempt that follows the `refused`th busy refusal
// (from 1): `base`, doubled for each refusal before, at most eight times
// `base`. Runs the events meanwhile; false when `cancelled` came to hold.
// A server that counts a connection a moment after it ended lets the next
// one in after a short pause: kBusyPause, or less where a caller waits
// less (a test's short watchdog tick).
inline constexpr std::chrono::milliseconds kBusyPause {250};
bool WaitOutBusy(std::chrono::milliseconds base, int refused, const std::function<bool()>& cancelled = {});

// The most entries a clean-up or rotation listing holds (with
// clsFtpClient::SetBriefListings): a folder of more is left as it is rather
// than read into memory whole.
inline constexpr size_t kCleanUpListingEntries = 100000;

enum class WaitEnd {
  Answered,   // the result has come (or was settled as a failure)
  Cancelled,  // the cancel predicate held; the method is cancelled
  Expired,    // the watchdog ran out
};

struct WaitRules {
  // One pass of the events; with a watchdog, one of its ticks.
  std::chrono::milliseconds tick {50};
  // Passes without an answer before the wait gives up; 0 waits on.
  int watchdogTicks = 0;
  // Each watchdog tick without an answer, with its number from 1.
  std::function<void(int)> onTick {};
  // Whether giving up also cancels the running method.
  bool cancelOnExpiry = true;
  // Polled with the events; when it holds the method is cancelled.
  std::function<bool()> cancelled {};
  // A client that falls idle (or is gone) has ended the method: its result,
  // when it has one, may still be on its way for `lateResult`; one that ends
  // without a result counts as failed.
  bool idleEnds = true;
  std::chrono::milliseconds lateResult {500};
  // Whether the client's own time-out result answers the wait; when not,
  // only the watchdog ends it.
  bool timeOutAnswers = true;
};

// Runs the events until `result` answers the method `client` is running.
WaitEnd AwaitResult(const std::shared_ptr<clsFtpClient>& client, int& result, const WaitRules& rules);

// Cancels the running method and takes its "cancelled" result here, where
// it would otherwise answer the next method started; `result` keeps its
// value.
void CancelAndAbsorb(clsFtpClient& client, int& result);

enum class ConnectEnd { Connected, Refused, GaveUp, Cancelled };

struct ConnectSteps {
  int attempts = 4;
  // The wait of each attempt, usually with a watchdog and idleEnds off.
  WaitRules wait {};
  // Before each attempt: may throw the caller's own exit, may make `client`
  // anew.
  std::function<void()> beforeAttempt {};
  // Connect refused to begin; the next attempt follows.
  std::function<void(const AppError&)> notStarted {};
  // On before and off after each attempt's wait.
  std::function<void(bool)> waiting {};
  // An attempt that neither connected nor was refused (LogInRefused: a
  // refusal is never retried), `expired` when the watchdog gave it up.
  std::function<void(bool expired)> attemptFailed {};
  // The pause after a busy refusal (LogInBusy) before the next attempt
  // (WaitOutBusy); unset: kBusyPause or one tick of the wait, the shorter.
  // A Cancel ends it.
  std::optional<std::chrono::milliseconds> busyPause {};
};

// Connects and logs in, each attempt a Connect of `client` awaited by the
// steps' wait rules.
ConnectEnd ConnectWithAttempts(std::shared_ptr<clsFtpClient>& client, int& result, const ConnectSteps& steps);

// Whether an error number is a server's reply refusing a command (16000 +
// its code, any code), rather than a dropped connection or a failure on
// this side.
bool RefusedByReply(std::int32_t number);

// One method of the client as a value: what a caller hands its own wait
// (FtpSession::Run), or the session's typed calls below start.
class FtpCall {
 public:
  static FtpCall Open();  // connects and logs in
  static FtpCall Pwd();
  static FtpCall Cwd(std::string path);
  static FtpCall Mkd(std::string path);
  static FtpCall Rmd(std::string path);
  static FtpCall Dele(std::string path);
  static FtpCall Rename(std::string from, std::string to);
  static FtpCall Stor(std::string local, std::string remote);
  static FtpCall Retr(std::string remote, std::string local);
  static FtpCall Size(std::string path);
  // With `hidden`, "LIST -a": names that begin with "." too.
  static FtpCall List(bool hidden = false);
  // MLSD: the entries with their facts (clsFtpClient::EnumFacts); its
  // result comes as a listing's.
  static FtpCall Mlsd();
  // FEAT: whether the server offers MLSD (clsFtpClient::OffersMlsd) and
  // MDTM (OffersMdtm).
  static FtpCall Feat();
  // MDTM of a file: when the server last wrote it (RemoteModified).
  static FtpCall Mdtm(std::string path);
  static FtpCall Quit();

  // The file or folder the method is for ("" when none).
  const std::string& Path() const { return m_first; }

  // Which method a call is, as FtpSession::SetOnResult tells its result.
  enum class Verb { Open, Pwd, Cwd, Mkd, Rmd, Dele, Rename, Stor, Retr, Size, List, Quit, Feat, Mdtm };

 private:
  friend class FtpSession;
  FtpCall(Verb verb, std::string first = {}, std::string second = {}, bool flag = false)
      : m_verb(verb), m_first(std::move(first)), m_second(std::move(second)), m_flag(flag) {}
  void Start(clsFtpClient& client) const;

  Verb m_verb;
  std::string m_first;
  std::string m_second;
  bool m_flag = false;
  bool m_facts = false;  // a List that is MLSD
};

// One FTP session as every part of the program drives it: the backup, the
// restore, the version rotation and the folder browser. It makes the client
// for its server and sets it up in one way (server, port, log-in, passive
// mode, answer limit, listing bound), takes every method's result in one
// place, and waits for it, logs in with attempts, lists with hidden names
// and quits through the rules above. Each caller keeps its own texts and
// how long it waits.
//
// A session whose server left a method unanswered is silent: it is out of
// step and may be dead, so Run sends nothing more on it until the next
// log-in.
class FtpSession {
 public:
  struct Peer {
    std::string host {};
    std::int32_t port = 21;  // 1 to 65535, else the client refuses it (380)
    std::string user {};      // empty: an anonymous log-in
    std::string password {};  // sent as handed over: plain in memory
    bool passive = true;     // see PassiveMode
    // How long one command may go without an answer (the client's
    // time-out), 1 s to an hour.
    std::chrono::seconds answerLimit {60};
    // The length of that limit's second (tests shorten it).
    std::chrono::milliseconds answerSecond {1000};
    // Listings of at most this many entries, each kept brief
    // (clsFtpClient::SetBriefListings); 0 keeps every listing whole.
    size_t listingEntries = 0;
  };

  explicit FtpSession(Peer peer);
  ~FtpSession();
  FtpSession(const FtpSession&) = delete;
  FtpSession& operator=(const FtpSession&) = delete;

  const Peer& Server() const { return m_peer; }

  // A new client for the peer, set up and wired; the last one is closed
  // and dropped. Handlers set below go with every client.
  void Renew();
  // Closes the connection and drops the client.
  void Drop();
  bool HasClient() const { return static_cast<bool>(m_client); }

  // The facts of the connection, each as the last method left it; without
  // a client, closed and empty.
  // The control connection is open (whether or not a command went
  // unanswered: see Live).
  bool Connected() const;
  // The control socket is connected: unlike Connected, false as soon as
  // Close or a QUIT closed it.
  bool ControlOpen() const;
  // A method is running.
  bool Busy() const;
  // An upload is sending its data.
  bool Uploading() const;
  // The folder the server named on log-in or the last PWD.
  std::string Directory() const;
  // The entries of the last listing (null when none came).
  const clsFtpFiles* Entries() const;
  // The last FEAT named MLST with the "type" fact.
  bool OffersMlsd() const;
  // The last FEAT named MDTM.
  bool OffersMdtm() const;
  // The time the last MDTM answered, in the form of MLSD's "modify" fact
  // ("" when it gave none).
  std::string RemoteModified() const;
  // The size the last SIZE answered (-1 when it gave none).
  std::int64_t RemoteSize() const;
  // The bytes the last upload sent: its local file's size when it opened it.
  std::int64_t Sent() const;
  // The last upload failed because its local file changed while it was sent.
  bool SourceChanged() const;
  // The running or last download's length as the server gave it; -1 unknown.
  std::int64_t AnnouncedSize() const;
  // Closes the control connection; the client stays. Throws the client's
  // AppError when the socket will not close.
  void Close();
  // Stops the running method at once without taking its result (Cancel
  // waits for it).
  void Abandon();

  // Starts `call` without waiting: its result comes by SetOnResult and
  // into Result(). Throws the client's AppError when the method cannot
  // begin; does nothing without a client.
  void Start(const FtpCall& call);
  // Each method's result as it comes, with the method it answers; goes
  // with every client, as the handlers below.
  void SetOnResult(std::function<void(FtpCall::Verb, int)> onResult);
  // How far the session has come, as the client moves: greeted and logging
  // in, logged in, listing, or any other step.
  enum class Stage { LoggingIn, LoggedIn, Listing, Other };
  void SetOnStage(std::function<void(Stage)> onStage);

  // Progress of transfers (OnDataTransferProgress), the client's notices
  // (clsFtpClient::SetNotifier; a window shows them) and the upload hold
  // (clsFtpClient::SetHold).
  void SetProgress(std::function<void(std::int64_t)> progress);
  void SetNotifier(clsFtpClient::Notifier notifier);
  void SetHold(std::function<bool()> held);

  // The result of the method last started: -1 while none has come.
  int Result() const { return m_result; }
  // Starts `call` and waits for its result by `rules`. A time-out the
  // client reports (when the rules count it) and a watchdog that runs out
  // both cancel the method and make the session silent. A silent session
  // sends nothing and answers Expired. How the wait ended is kept in End().
  WaitEnd Run(const FtpCall& call, const WaitRules& rules);
  WaitEnd End() const { return m_end; }
  bool Silent() const { return m_silent; }

  // The typed calls: each starts its method and waits by `rules` (Run).
  // Code 0 is done; a refusal or a failure of the client is its number and
  // text (Failed), a method left unanswered kErrNoAnswer and a cancelled wait
  // kErrCancelled, each about the call's path.
  static constexpr std::int32_t kErrNoAnswer = 2;    // as the client's time-out result
  static constexpr std::int32_t kErrCancelled = 18;  // "User interrupt occurred"
  platform::Failure Open(const WaitRules& rules);
  platform::Failure Pwd(const WaitRules& rules);
  platform::Failure Cwd(const std::string& path, const WaitRules& rules);
  platform::Failure Mkd(const std::string& path, const WaitRules& rules);
  platform::Failure Rmd(const std::string& path, const WaitRules& rules);
  platform::Failure Dele(const std::string& path, const WaitRules& rules);
  platform::Failure Rename(const std::string& from, const std::string& to, const WaitRules& rules);
  platform::Failure Stor(const std::string& local, const std::string& remote, const WaitRules& rules);
  platform::Failure Retr(const std::string& remote, const std::string& local, const WaitRules& rules);
  // The size the server gives for `path` in `size` (-1 when it gave none).
  platform::Failure Size(const std::string& path, const WaitRules& rules, std::int64_t& size);
  // The entries of the current folder in `entries` (null when none came).
  platform::Failure List(const WaitRules& rules, const clsFtpFiles*& entries, bool hidden = false);
  // How the last call (or Run) ended, as the typed calls answer it.
  platform::Failure Outcome(const std::string& path = {}) const;
  // The control connection is open and no command went unanswered.
  bool Live() const;
  // The verb of the command the last method sent last ("" when none): the
  // one a method of several commands left unanswered.
  std::string LastCommandVerb() const;

  // Connects and logs in with attempts (ConnectWithAttempts); a new log-in
  // ends any silence.
  ConnectEnd LogIn(const ConnectSteps& steps);

  // Runs one method for ListAll as its caller runs every method (its waits,
  // its texts): the command's words and the call; true when it succeeded.
  using Runner = std::function<bool(const std::string& command, const FtpCall& call)>;
  // Lists the current folder with the names that begin with "." ("LIST
  // -a"), and plainly ("LIST") where the server refuses that by its reply
  // or, with `emptyMeansMisread`, lists nothing at all that way. The
  // entries, or none.
  const clsFtpFiles* ListAll(const Runner& run, bool emptyMeansMisread = false);

  // Cancels the running method and takes its "cancelled" result
  // (CancelAndAbsorb); the result stays as it was.
  void Cancel();

  // Quits politely when the session is live and idle, waiting at most
  // `limit`, then closes the connection; the client stays.
  void Quit(std::chrono::milliseconds limit, const std::function<bool()>& cancelled = {});

  // The last failure the client told, about `path` (the file or folder the
  // method was for): the reply's or the client's number and its text; code
  // 0 and `none` when it told none. A 421 (the server closing the
  // connection) is told in the server's own words where it gave some: its
  // standard text says nothing of why.
  platform::Failure Failed(std::string path = {}, const std::string& none = "no answer") const;
  // The last failure as "<number> <description>", or `none` when the
  // client told none.
  std::string ErrorText(const std::string& none = "no answer") const;

 private:
  Peer m_peer;
  std::shared_ptr<clsFtpClient> m_client;
  int m_result = -1;
  WaitEnd m_end = WaitEnd::Answered;
  bool m_silent = false;
  std::function<void(std::int64_t)> m_progress;
  clsFtpClient::Notifier m_notifier;
  std::function<bool()> m_hold;
  std::function<void(FtpCall::Verb, int)> m_onResult;
  std::function<void(Stage)> m_onStage;
};

}  // namespace ftp
