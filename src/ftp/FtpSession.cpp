/*
 * Runs one asynchronous FTP client as blocking steps: a call is started, then AwaitResult pumps
 * events until the client's result signal has written the shared result, the user cancels, the
 * client goes idle, or a watchdog runs out. FtpCall holds a verb and its paths and starts the
 * matching client method; FtpSession owns the client, routes every result signal into m_result and
 * turns each end into a platform::Failure. ConnectWithAttempts repeats the login, stopping at a
 * 5xx refusal and pausing after 4xx ones. After an expired wait or a timed-out reply the session
 * is silent and refuses calls until LogIn or Renew.
 */
#include "ftp/FtpSession.h"

#include "foundation/SetValues.h"
#include <algorithm>

#include "ftp/FtpReplies.h"
#include "platform/PumpUntil.h"

namespace ftp {

bool PassiveMode(std::int16_t FTPPassive) { return FTPPassive != 0; }

// Empty when the stored text is no truth value, so the caller keeps its own default.
std::optional<bool> StoredPassiveMode(std::string_view stored) {
  const std::optional<bool> truth = modGeneral::ReadTruth(stored);
  if (!truth) return std::nullopt;
  return PassiveMode(*truth ? -1 : 0);
}

// The client numbers a server's reply 16000 + its code.
bool LogInRefused(std::int32_t number) { return number >= 16500 && number < 16600; }

// 4xx replies to login, e.g. 421 numbered 16421, are temporary and worth another attempt, unlike
// the 5xx ones LogInRefused takes.
bool LogInBusy(std::int32_t number) { return number >= 16400 && number < 16500; }

// The pause doubles with each busy refusal up to the fourth: refused 1 waits base, 2 twice base, 3
// four times, 4 and later eight times. Returns false when cancelled.
bool WaitOutBusy(std::chrono::milliseconds base, int refused, const std::function<bool()>& cancelled) {
  const std::chrono::milliseconds pause = base * (1 << std::clamp(refused - 1, 0, 3));
  auto stop = [&] { return cancelled && cancelled(); };
  platform::pumpUntil(stop, pause);
  return !stop();
}

// Loops in slices of rules.tick. -1 means pending; a time-out result counts as an answer only with
// timeOutAnswers. A cancel stops the client's method and returns at once. Without idleEnds, each
// empty slice is a watchdog tick told to onTick, and watchdogTicks of them end as Expired, e.g. 20
// ticks of 500 ms give up after about 10 s; with watchdogTicks 0 only an answer or a cancel ends
// the wait.
WaitEnd AwaitResult(const std::shared_ptr<clsFtpClient>& client, int& result, const WaitRules& rules) {
  // The holder is read on every pass: a window may drop its client while it
  // waits.
  auto answered = [&] { return result >= 0 && (rules.timeOutAnswers || result != clsFtpClient::ftpResultTimeOut); };
  auto idle = [&] { return !client || !client->Busy(); };
  auto cancelled = [&] { return rules.cancelled && rules.cancelled(); };
  int ticks = 0;
  while (!answered()) {
    platform::pumpUntil([&] { return answered() || cancelled() || (rules.idleEnds && idle()); }, rules.tick);
    if (cancelled()) {
      if (client) client->CancelAsyncMethod();
      return WaitEnd::Cancelled;
    }
    if (answered()) break;
    if (rules.idleEnds && idle()) {
      // An idle client with no result gets lateResult to deliver a late signal before the result
      // is set to ftpResultError.
      platform::pumpUntil(answered, rules.lateResult);
      if (!answered()) result = clsFtpClient::ftpResultError;
    } else if (rules.watchdogTicks > 0) {
      ++ticks;
      if (rules.onTick) rules.onTick(ticks);
      if (ticks >= rules.watchdogTicks) {
        if (rules.cancelOnExpiry && client) client->CancelAsyncMethod();
        return WaitEnd::Expired;
      }
    }
  }
  return WaitEnd::Answered;
}

// Waits up to a second for the cancel's own result so it cannot land in a later call's result,
// then restores the caller's value; Run relies on this to keep ftpResultTimeOut, which Outcome
// reports as no answer.
void CancelAndAbsorb(clsFtpClient& client, int& result) {
  const bool running = client.ActiveMethod() != clsFtpClient::ftpNone;
  const int kept = result;
  client.CancelAsyncMethod();
  if (running) {
    result = -1;
    platform::pumpUntil([&] { return result == clsFtpClient::ftpResultCancelled; }, std::chrono::milliseconds(1000));
  }
  result = kept;
}

// A Connect that throws goes straight to the next attempt with no pause. Success returns Connected
// and a 5xx login error Refused at once; any other failure, time-out or expiry calls attemptFailed
// and tries again. With attempts 0 or less nothing is tried and the result is GaveUp.
ConnectEnd ConnectWithAttempts(std::shared_ptr<clsFtpClient>& client, int& result, const ConnectSteps& steps) {
  int busy = 0;  // busy refusals so far
  for (int attempt = 1; attempt <= steps.attempts; ++attempt) {
    if (steps.beforeAttempt) steps.beforeAttempt();
    result = -1;
    try {
      client->Connect();
    } catch (const AppError& e) {
      if (steps.notStarted) steps.notStarted(e);
      continue;
    }
    if (steps.waiting) steps.waiting(true);
    const WaitEnd end = AwaitResult(client, result, steps.wait);
    if (steps.waiting) steps.waiting(false);
    if (end == WaitEnd::Cancelled) return ConnectEnd::Cancelled;
    if (end == WaitEnd::Answered) {
      if (result == clsFtpClient::ftpResultSuccess) return ConnectEnd::Connected;
      const std::int32_t number = client->LastFtpError().Number;
      if (result == clsFtpClient::ftpResultError && LogInRefused(number)) return ConnectEnd::Refused;
    }
    // Read before attemptFailed, which may drop the client.
    const bool refusedBusy = end == WaitEnd::Answered && result == clsFtpClient::ftpResultError && client &&
                             LogInBusy(client->LastFtpError().Number);
    if (steps.attemptFailed) steps.attemptFailed(end == WaitEnd::Expired);
    // Only a 4xx refusal pauses, never after the last attempt; busyPause overrides the base,
    // otherwise the smaller of the wait tick and kBusyPause is used.
    if (refusedBusy && attempt < steps.attempts &&
        !WaitOutBusy(steps.busyPause.value_or(std::min(steps.wait.tick, kBusyPause)), ++busy, steps.wait.cancelled))
      return ConnectEnd::Cancelled;
  }
  return ConnectEnd::GaveUp;
}

bool RefusedByReply(std::int32_t number) { return platform::IsServerReply(number); }

FtpSession::FtpSession(Peer peer) : m_peer(std::move(peer)) {}

// Dropping the client disconnects the lambdas that capture this, so no signal reaches a destroyed
// session.
FtpSession::~FtpSession() { Drop(); }

// The old client goes first; the new one gets every handler and the peer's settings before any
// call, and the session is no longer silent.
void FtpSession::Renew() {
  Drop();
  m_client = clsFtpClient::create();
  m_result = -1;
  m_silent = false;
  clsFtpClient* c = m_client.get();
  // Every method's result lands in the one place the waits read.
  using Verb = FtpCall::Verb;
  const std::pair<void (clsFtpClient::*)(int), Verb> results[] = {
      {&clsFtpClient::OnConnect, Verb::Open},          {&clsFtpClient::OnGetCurrentDirectory, Verb::Pwd},
      {&clsFtpClient::OnSetCurrentDirectory, Verb::Cwd}, {&clsFtpClient::OnCreateDirectory, Verb::Mkd},
      {&clsFtpClient::OnRemoveDirectory, Verb::Rmd},   {&clsFtpClient::OnRenameFile, Verb::Rename},
      {&clsFtpClient::OnDeleteFile, Verb::Dele},       {&clsFtpClient::OnDownloadFile, Verb::Retr},
      {&clsFtpClient::OnUploadFile, Verb::Stor},       {&clsFtpClient::OnEnumFiles, Verb::List},
      {&clsFtpClient::OnQuitSession, Verb::Quit},      {&clsFtpClient::OnGetFileSize, Verb::Size},
      {&clsFtpClient::OnGetFeatures, Verb::Feat},      {&clsFtpClient::OnGetModifyTime, Verb::Mdtm}};
  for (const auto& [signal, verb] : results)
    QObject::connect(c, signal, c, [this, verb = verb](int r) {
      m_result = r;
      if (m_onResult) m_onResult(verb, r);
    });
  QObject::connect(c, &clsFtpClient::OnDataTransferProgress, c, [this](qint64 n) {
    if (m_progress) m_progress(n);
  });
  QObject::connect(c, &clsFtpClient::OnStateChange, c, [this](int state) {
    if (!m_onStage) return;
    m_onStage(state == clsFtpClient::ftpStateLoggingIn ? Stage::LoggingIn
              : state == clsFtpClient::ftpStateLoggedIn ? Stage::LoggedIn
              : state == clsFtpClient::ftpStateListing  ? Stage::Listing
                                                        : Stage::Other);
  });
  if (m_notifier) c->SetNotifier(m_notifier);
  if (m_hold) c->SetHold(m_hold);
  c->SetFtpServer(m_peer.host);
  c->SetRemotePort(m_peer.port);
  // With no user neither username nor password is set, and the client keeps its own.
  if (!m_peer.user.empty()) {
    c->SetUsername(m_peer.user);
    c->SetPassword(m_peer.password);
  }
  c->SetPassiveMode(m_peer.passive);
  // Clamped to 1..3600 so the count fits the client's 16-bit setting; e.g. 0 becomes 1 and 7200
  // becomes 3600.
  c->SetTimeOut(static_cast<std::int16_t>(std::clamp<long long>(m_peer.answerLimit.count(), 1, 3600)));
  c->SetTimeOutSecond(m_peer.answerSecond);
  // The chunk an upload's progress is told in; the data goes in larger
  // writes all the same (FtpTransfer::kMaxSendBlock).
  c->SetSendBufferLenght(8192);
  c->SetBriefListings(m_peer.listingEntries);
}

void FtpSession::Drop() {
  if (!m_client) return;
  // Its results and progress no longer concern this session, even if a
  // step of it still runs.
  QObject::disconnect(m_client.get(), nullptr, m_client.get(), nullptr);
  m_client->CancelAsyncMethod();
  try {
    m_client->CloseControlConnection();
  } catch (const AppError&) {
    // the connection is dropped with the client all the same
  }
  m_client.reset();
}

void FtpSession::SetProgress(std::function<void(std::int64_t)> progress) { m_progress = std::move(progress); }

void FtpSession::SetNotifier(clsFtpClient::Notifier notifier) {
  m_notifier = std::move(notifier);
  // A notifier set before a client exists is applied by Renew; an empty one is never pushed,
  // whereas SetHold pushes even an empty hold.
  if (m_client && m_notifier) m_client->SetNotifier(m_notifier);
}

void FtpSession::SetHold(std::function<bool()> held) {
  m_hold = std::move(held);
  if (m_client) m_client->SetHold(m_hold);
}

bool FtpSession::Live() const {
  // Unlike Connected, a silent session is not live: the client may still report a state, but Run
  // sends it nothing more.
  return !m_silent && m_client && m_client->FtpSessionState() != clsFtpClient::ftpStateClosed;
}

bool FtpSession::Connected() const { return m_client && m_client->FtpSessionState() != clsFtpClient::ftpStateClosed; }
bool FtpSession::ControlOpen() const { return m_client && m_client->ControlConnected(); }
bool FtpSession::Busy() const { return m_client && m_client->Busy(); }
bool FtpSession::Uploading() const { return m_client && m_client->FtpSessionState() == clsFtpClient::ftpStateUploading; }
std::string FtpSession::Directory() const { return m_client ? m_client->CurrentDirectory() : std::string(); }
const clsFtpFiles* FtpSession::Entries() const { return m_client ? m_client->CurrentDirectoryFiles() : nullptr; }
bool FtpSession::OffersMlsd() const { return m_client && m_client->OffersMlsd(); }
bool FtpSession::OffersMdtm() const { return m_client && m_client->OffersMdtm(); }
std::string FtpSession::RemoteModified() const { return m_client ? m_client->RemoteModified() : std::string(); }
std::int64_t FtpSession::RemoteSize() const { return m_client ? m_client->RemoteFileSize() : -1; }
std::int64_t FtpSession::Sent() const { return m_client ? m_client->UploadSize() : 0; }
bool FtpSession::SourceChanged() const { return m_client && m_client->UploadSourceChanged(); }
std::int64_t FtpSession::AnnouncedSize() const { return m_client ? m_client->AnnouncedSize() : -1; }

void FtpSession::Close() {
  if (m_client) m_client->CloseControlConnection();
}

void FtpSession::Abandon() {
  if (m_client) m_client->CancelAsyncMethod();
}

void FtpSession::Start(const FtpCall& call) {
  // Starts without waiting; the result arrives later in m_result and through OnResult.
  if (m_client) call.Start(*m_client);
}

void FtpSession::SetOnResult(std::function<void(FtpCall::Verb, int)> onResult) { m_onResult = std::move(onResult); }

void FtpSession::SetOnStage(std::function<void(Stage)> onStage) { m_onStage = std::move(onStage); }

std::string FtpSession::LastCommandVerb() const { return m_client ? m_client->LastCommandVerb() : std::string(); }

FtpCall FtpCall::Open() { return {Verb::Open}; }
FtpCall FtpCall::Pwd() { return {Verb::Pwd}; }
FtpCall FtpCall::Cwd(std::string path) { return {Verb::Cwd, std::move(path)}; }
FtpCall FtpCall::Mkd(std::string path) { return {Verb::Mkd, std::move(path)}; }
FtpCall FtpCall::Rmd(std::string path) { return {Verb::Rmd, std::move(path)}; }
FtpCall FtpCall::Dele(std::string path) { return {Verb::Dele, std::move(path)}; }
FtpCall FtpCall::Rename(std::string from, std::string to) { return {Verb::Rename, std::move(from), std::move(to)}; }
FtpCall FtpCall::Stor(std::string local, std::string remote) {
  // The path concerned is the server's.
  return {Verb::Stor, std::move(remote), std::move(local)};
}
FtpCall FtpCall::Retr(std::string remote, std::string local) {
  return {Verb::Retr, std::move(remote), std::move(local)};
}
FtpCall FtpCall::Size(std::string path) { return {Verb::Size, std::move(path)}; }
FtpCall FtpCall::List(bool hidden) { return {Verb::List, {}, {}, hidden}; }
FtpCall FtpCall::Mlsd() {
  FtpCall call {Verb::List};
  call.m_facts = true;
  return call;
}
FtpCall FtpCall::Feat() { return {Verb::Feat}; }
FtpCall FtpCall::Mdtm(std::string path) { return {Verb::Mdtm, std::move(path)}; }
FtpCall FtpCall::Quit() { return {Verb::Quit}; }

void FtpCall::Start(clsFtpClient& c) const {
  switch (m_verb) {
    case Verb::Open: c.Connect(); break;
    case Verb::Pwd: c.GetCurrentDirectory(); break;
    case Verb::Cwd: c.SetCurrentDirectory(m_first); break;
    case Verb::Mkd: c.CreateDirectory(m_first); break;
    case Verb::Rmd: c.RemoveDirectory(m_first); break;
    case Verb::Dele: c.DeleteFile(m_first); break;
    case Verb::Rename: c.RenameFile(m_first, m_second); break;
    // m_second holds the local file and m_first the server's path, as Stor built them.
    case Verb::Stor: c.UploadFile(m_second, m_first, 0); break;
    case Verb::Retr: c.DownloadFile(m_first, m_second, true); break;
    case Verb::Size: c.GetFileSize(m_first); break;
    case Verb::List:
      if (m_facts) c.EnumFacts();
      else c.EnumFiles(m_flag);
      break;
    case Verb::Feat: c.GetFeatures(); break;
    case Verb::Mdtm: c.GetModifyTime(m_first); break;
    case Verb::Quit: c.QuitSession(); break;
  }
}

// The result is cleared first so the previous call's value is not read as this one's answer. An
// expired wait makes the session silent; so does a time-out answer, after its cancel is absorbed.
// m_end is kept for Outcome.
WaitEnd FtpSession::Run(const FtpCall& call, const WaitRules& rules) {
  m_result = -1;
  if (m_silent || !m_client) return m_end = WaitEnd::Expired;
  call.Start(*m_client);
  const WaitEnd end = AwaitResult(m_client, m_result, rules);
  if (end == WaitEnd::Expired) {
    m_silent = true;
  } else if (end == WaitEnd::Answered && m_result == clsFtpClient::ftpResultTimeOut && m_client) {
    CancelAndAbsorb(*m_client, m_result);
    m_silent = true;
  }
  return m_end = end;
}

// Order matters: a cancel, then any sign of no answer, then success, then the client's last error;
// a client error without a number is reported as no answer, so this path never returns code 0.
platform::Failure FtpSession::Outcome(const std::string& path) const {
  if (m_end == WaitEnd::Cancelled) return {kErrCancelled, "User interrupt occurred", path};
  if (m_end == WaitEnd::Expired || m_silent || m_result == clsFtpClient::ftpResultTimeOut)
    return {kErrNoAnswer, "no answer", path};
  if (m_result == clsFtpClient::ftpResultSuccess) return {};
  platform::Failure f = Failed(path);
  if (f.code == 0) f.code = kErrNoAnswer;
  return f;
}

namespace {
platform::Failure RunTyped(FtpSession& s, const FtpCall& call, const WaitRules& rules) {
  // Run's return is not needed: Outcome reads the end it stored.
  s.Run(call, rules);
  return s.Outcome(call.Path());
}
}  // namespace

platform::Failure FtpSession::Open(const WaitRules& rules) { return RunTyped(*this, FtpCall::Open(), rules); }
platform::Failure FtpSession::Pwd(const WaitRules& rules) { return RunTyped(*this, FtpCall::Pwd(), rules); }
platform::Failure FtpSession::Cwd(const std::string& path, const WaitRules& rules) {
  return RunTyped(*this, FtpCall::Cwd(path), rules);
}
platform::Failure FtpSession::Mkd(const std::string& path, const WaitRules& rules) {
  return RunTyped(*this, FtpCall::Mkd(path), rules);
}
platform::Failure FtpSession::Rmd(const std::string& path, const WaitRules& rules) {
  return RunTyped(*this, FtpCall::Rmd(path), rules);
}
platform::Failure FtpSession::Dele(const std::string& path, const WaitRules& rules) {
  return RunTyped(*this, FtpCall::Dele(path), rules);
}
platform::Failure FtpSession::Rename(const std::string& from, const std::string& to, const WaitRules& rules) {
  return RunTyped(*this, FtpCall::Rename(from, to), rules);
}
platform::Failure FtpSession::Stor(const std::string& local, const std::string& remote, const WaitRules& rules) {
  return RunTyped(*this, FtpCall::Stor(local, remote), rules);
}
platform::Failure FtpSession::Retr(const std::string& remote, const std::string& local, const WaitRules& rules) {
  return RunTyped(*this, FtpCall::Retr(remote, local), rules);
}
platform::Failure FtpSession::Size(const std::string& path, const WaitRules& rules, std::int64_t& size) {
  platform::Failure f = RunTyped(*this, FtpCall::Size(path), rules);
  size = !f.failed() && m_client ? m_client->RemoteFileSize() : -1;
  return f;
}
platform::Failure FtpSession::List(const WaitRules& rules, const clsFtpFiles*& entries, bool hidden) {
  platform::Failure f = RunTyped(*this, FtpCall::List(hidden), rules);
  entries = !f.failed() && m_client ? m_client->CurrentDirectoryFiles() : nullptr;
  return f;
}

ConnectEnd FtpSession::LogIn(const ConnectSteps& steps) {
  // An existing client is reused with its settings; only a missing one is created.
  if (!m_client) Renew();
  m_silent = false;
  return ConnectWithAttempts(m_client, m_result, steps);
}

// Tries LIST -a and falls back to plain LIST when a server reply refused it, or when
// emptyMeansMisread and the listing holds nothing but "." and "..". Any other failure, or a
// successful call with no listing, gives nullptr without the second try.
const clsFtpFiles* FtpSession::ListAll(const Runner& run, bool emptyMeansMisread) {
  if (run("LIST -a", FtpCall::List(true))) {
    const clsFtpFiles* files = m_client ? m_client->CurrentDirectoryFiles() : nullptr;
    if (!files) return nullptr;
    const bool misread = emptyMeansMisread && std::none_of(files->begin(), files->end(), [](const clsFtpFile& f) {
                           return f.Filename != "." && f.Filename != "..";
                         });
    if (!misread) return files;
  } else if (m_result != clsFtpClient::ftpResultError || !Live() ||
             !RefusedByReply(m_client->LastFtpError().Number)) {
    return nullptr;
  }
  if (!run("LIST", FtpCall::List()) || !m_client) return nullptr;
  return m_client->CurrentDirectoryFiles();
}

void FtpSession::Cancel() {
  if (m_client) CancelAndAbsorb(*m_client, m_result);
}

void FtpSession::Quit(std::chrono::milliseconds limit, const std::function<bool()>& cancelled) {
  if (!m_client) return;
  // QUIT is sent only on a live, idle session that is not being cancelled, and waited for one tick
  // of limit; the cancel and close below run in every case, and the client is kept for Drop.
  if (Live() && !m_client->Busy() && !(cancelled && cancelled())) {
    m_result = -1;
    m_client->QuitSession();
    const WaitRules rules {.tick = limit, .watchdogTicks = 1, .cancelled = cancelled, .lateResult = limit};
    AwaitResult(m_client, m_result, rules);
  }
  // The wait pumps events, during which a window may drop the client.
  if (!m_client) return;
  m_client->CancelAsyncMethod();
  try {
    m_client->CloseControlConnection();
  } catch (const AppError&) {
    // a socket that will not close cleanly is dropped with the next client
  }
}

// For 421 (16421) the server's own words replace the description when it sent any; with no number
// and no description, code 0 and the caller's none text.
platform::Failure FtpSession::Failed(std::string path, const std::string& none) const {
  if (m_client) {
    const clsFtpError& e = m_client->LastFtpError();
    if (e.Number == 16421)
      if (std::string words = ReplyWords(m_client->LastReply()); !words.empty())
        return {e.Number, std::move(words), std::move(path)};
    if (e.Number != 0 || !e.Description.empty()) return {e.Number, e.Description, std::move(path)};
  }
  return {0, none, std::move(path)};
}

std::string FtpSession::ErrorText(const std::string& none) const {
  const platform::Failure f = Failed({}, none);
  // With no error the caller gets none unchanged; otherwise the shown number, a blank and the
  // text.
  if (f.code == 0 && f.what == none) return none;
  return platform::ShownNumber(f.code) + " " + f.what;
}

}  // namespace ftp
