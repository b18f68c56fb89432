#include "ftp/clsFtpClient.h"

#include <algorithm>
#include <exception>

#include "ftp/FtpTransfer.h"
#include "ftp/clsFtpTimeout.h"
#include "platform/AppError.h"
#include "platform/Failure.h"
#include "platform/SocketSupport.h"
#include "platform/TextUtil.h"
#include "platform/clsFtpSocket.h"

using platform::clsFtpSocket;
using platform::HoldsLineBreakOrNul;

namespace {

const char* const kInvalidProperty = "Invalid property value.";
const char* const kNoDirectory = "Cannot retrieve the current directory path. Unexpected server response.";
constexpr int kDefaultTimeOut = 60;

}  // namespace

// The error a failed step leaves: an AppError (the socket layer's, a local
// file's) as it is, any other standard exception (no memory, no thread) 51
// with its text. The method's caller reads it from LastFtpError and names it
// in its log and outcome.
AppError clsFtpClient::AsAppError(const std::exception& x) {
  if (const auto* a = dynamic_cast<const AppError*>(&x)) return *a;
  return AppError(51, x.what());
}

std::shared_ptr<clsFtpClient> clsFtpClient::create() {
  auto client = std::shared_ptr<clsFtpClient>(new clsFtpClient());
  clsFtpClient* self = client.get();
  clsFtpSocket* control = client->m_objControlSocket.get();
  connect(control, &clsFtpSocket::OnConnect, self,
          [self] { self->RunStep("m_objControlSocket_OnConnect", [self] { self->m_objControlSocket_OnConnect(); }); });
  connect(control, &clsFtpSocket::OnDataArrival, self, [self](qint64) {
    self->RunStep("m_objControlSocket_OnDataArrival", [self] { self->m_objControlSocket_OnDataArrival(); });
  });
  connect(control, &clsFtpSocket::OnClose, self,
          [self] { self->RunStep("m_objControlSocket_OnClose", [self] { self->m_objControlSocket_OnClose(); }); });
  connect(control, &clsFtpSocket::OnError, self,
          [self](int number, const std::string& description, int, const std::string&, const std::string&, int, bool) {
            self->RunStep("m_objControlSocket_OnError", [&] { self->m_objControlSocket_OnError(number, description); });
          });
  clsFtpSocket* data = &client->m_transfer.Socket();
  connect(data, &clsFtpSocket::OnConnect, self,
          [self] { self->RunStep("m_objDataSocket_OnConnect", [self] { self->m_objDataSocket_OnConnect(); }); });
  connect(data, &clsFtpSocket::OnConnectionRequest, self, [self](int requestID) {
    self->RunStep("m_objDataSocket_OnConnectionRequest",
                  [self, requestID] { self->m_objDataSocket_OnConnectionRequest(requestID); });
  });
  connect(data, &clsFtpSocket::OnDataArrival, self, [self](qint64) {
    self->RunStep("m_objDataSocket_OnDataArrival", [self] { self->m_objDataSocket_OnDataArrival(); });
  });
  connect(data, &clsFtpSocket::OnSendComplete, self, [self] {
    self->RunStep("m_objDataSocket_OnSendComplete", [self] { self->m_objDataSocket_OnSendComplete(); });
  });
  connect(data, &clsFtpSocket::OnClose, self,
          [self] { self->RunStep("m_objDataSocket_OnClose", [self] { self->m_objDataSocket_OnClose(); }); });
  connect(data, &clsFtpSocket::OnError, self,
          [self](int number, const std::string& description, int, const std::string& source, const std::string&, int,
                 bool) {
            self->RunStep("m_objDataSocket_OnError",
                          [&] { self->m_objDataSocket_OnError(number, description, source); });
          });
  connect(client->m_objTimeOut.get(), &clsFtpTimeout::TimeOut, self,
          [self] { self->RunStep("m_objTimeOut_TimeOut", [self] { self->m_objTimeOut_TimeOut(); }); });
  connect(&client->m_methodTimer, &QTimer::timeout, self,
          [self] { self->RunStep("MethodLimitReached", [self] { self->MethodLimitReached(); }); });
  connect(&client->m_holdTimer, &QTimer::timeout, self,
          [self] { self->RunStep("HoldTick", [self] { self->HoldTick(); }); });
  return client;
}

clsFtpClient::clsFtpClient() : m_objControlSocket(clsFtpSocket::create()), m_objTimeOut(clsFtpTimeout::create()) {
  m_objTimeOut->SetTimeOutValue(kDefaultTimeOut);
  m_methodTimer.setSingleShot(true);
  m_holdTimer.setInterval(50);
}

clsFtpClient::~clsFtpClient() {
  m_objTimeOut->StopTimer();
  disconnect(m_objControlSocket.get(), nullptr, this, nullptr);
  disconnect(&m_transfer.Socket(), nullptr, this, nullptr);
  disconnect(m_objTimeOut.get(), nullptr, this, nullptr);
  m_objControlSocket->Abort();
  m_transfer.AbortConnection();
}

// ---------------------------------------------------------------- events

void clsFtpClient::Queue(std::function<void()> event) { m_events.Push(this, weak_from_this(), std::move(event)); }

void clsFtpClient::DeliverEvents() {
  // An owner's handler that throws does not break the session's own steps.
  m_events.Deliver(weak_from_this());
}

// A notification step: holds the client while it runs, ends a failure
// through the shared error frame, then delivers what the step raised.
template <class Step>
void clsFtpClient::RunStep(const char* step, Step body) {
  std::shared_ptr<clsFtpClient> self;
  try {
    self = shared_from_this();
  } catch (const std::bad_weak_ptr&) {
    return;
  }
  try {
    body();
  } catch (const std::exception& x) {
    const AppError e = AsAppError(x);
    try {
      const int method = m_activeMethod;
      DropTransfer();
      EndAsyncMethod();
      RecordError(e.number, e.description, std::string("clsFtpClient.") + step);
      RaiseMethodErrorEvent(method);
    } catch (const AppError&) {
      // Closing the transfer's sockets failed in turn: the method has ended
      // all the same, and its caller's wait counts a client fallen idle
      // without a result as failed.
    }
  }
  DeliverEvents();
}

void clsFtpClient::SetState(int state) {
  m_state = state;
  Queue([this, state] { emit OnStateChange(state); });
}

void clsFtpClient::RaiseResult(int method, int status) {
  using Signal = void (clsFtpClient::*)(int);
  Signal signal = nullptr;
  switch (method) {
    case ftpConnect: signal = &clsFtpClient::OnConnect; break;
    case ftpGetCurrentDirectory: signal = &clsFtpClient::OnGetCurrentDirectory; break;
    case ftpSetCurrentDirectory: signal = &clsFtpClient::OnSetCurrentDirectory; break;
    case ftpCreateDirectory: signal = &clsFtpClient::OnCreateDirectory; break;
    case ftpRemoveDirectory: signal = &clsFtpClient::OnRemoveDirectory; break;
    case ftpRenameFile: signal = &clsFtpClient::OnRenameFile; break;
    case ftpDeleteFile: signal = &clsFtpClient::OnDeleteFile; break;
    case ftpDownloadFile: signal = &clsFtpClient::OnDownloadFile; break;
    case ftpUploadFile: signal = &clsFtpClient::OnUploadFile; break;
    case ftpEnumFiles: signal = &clsFtpClient::OnEnumFiles; break;
    case ftpQuitSession: signal = &clsFtpClient::OnQuitSession; break;
    case ftpGetFileSize: signal = &clsFtpClient::OnGetFileSize; break;
    case ftpGetFeatures: signal = &clsFtpClient::OnGetFeatures; break;
    case ftpGetModifyTime: signal = &clsFtpClient::OnGetModifyTime; break;
    default: return;
  }
  Queue([this, signal, status] { (this->*signal)(status); });
}

void clsFtpClient::RaiseMethodErrorEvent(int method) { RaiseResult(method, ftpResultError); }

// A method that fails before it begins raises no result: the failure is
// kept as the last notice, and the owner's notifier gets its text from the
// event loop, made here alone: "Error <number>: <what>", the number as the
// client carries it (16007 stays 16007: the windows have always shown it so).
void clsFtpClient::Notify(const platform::Failure& failure) {
  m_lastNotice = failure;
  const std::string text = "Error " + std::to_string(failure.code) + ": " + failure.what;
  Queue([this, text] {
    if (m_notifier) m_notifier(text);
  });
}

void clsFtpClient::RecordError(std::int32_t number, const std::string& description, const std::string& source) {
  m_lastFtpError.Number = number;
  m_lastFtpError.Description = description;
  m_lastFtpError.Source = source;
}

// ---------------------------------------------------------------- frame

void clsFtpClient::BeginAsyncMethod(int method) {
  m_lastFtpError = clsFtpError {};
  m_activeMethod = method;
  m_objTimeOut->StartTimer();
  m_methodBytes = 0;
  m_heldMs = 0;
  m_methodClock.start();
  m_methodTimer.start(m_methodLimit);
}

void clsFtpClient::EndAsyncMethod() {
  m_listingCut = false;
  m_objTimeOut->StopTimer();
  m_methodTimer.stop();
  m_holdTimer.stop();
  m_activeMethod = ftpNone;
  SetState(ftpStateIdle);
}

void clsFtpClient::RaiseFtpError(int code) {
  const int method = m_activeMethod;
  EndAsyncMethod();
  RecordError(16000 + code, ftp::FtpReplyText(code), "clsFtpClient");
  RaiseMethodErrorEvent(method);
}

// A reply cut off by the end of its connection is never completed; what it
// said so far stays readable as the server's message.
void clsFtpClient::ForgetReplies() {
  if (m_messageIsPartial) m_ftpServerMessage = FtpServerMessage();
  m_replies.Clear();
}

void clsFtpClient::CloseDataConnection() { m_transfer.AbortConnection(); }

bool clsFtpClient::DataTransferInProgress() const {
  return m_activeMethod == ftpDownloadFile || m_activeMethod == ftpUploadFile || m_activeMethod == ftpEnumFiles;
}

std::string clsFtpClient::FtpServerMessage() {
  std::string text;
  if (m_messageIsPartial) {
    const std::string& partial = m_replies.PartialContinuation();
    if (partial.size() >= 3) text = partial.substr(0, partial.size() - 2);
    m_messageIsPartial = false;
    m_ftpServerMessage.clear();
    return text;
  }
  text.swap(m_ftpServerMessage);
  return text;
}

void clsFtpClient::SetSendBufferLenght(std::int64_t bytes) {
  if (bytes < 512 || bytes > 8192) throw AppError(380, kInvalidProperty, "clsFtpClient.SendBufferLenght");
  m_sendBufferLength = static_cast<std::int32_t>(bytes);
}

void clsFtpClient::SetRemotePort(std::int64_t port) {
  if (port < 1 || port > 65535) throw AppError(380, kInvalidProperty, "clsFtpClient.RemotePort");
  m_remotePort = static_cast<std::int32_t>(port);
}

// A period of 0 or less would let a silent server hold a method for ever:
// the time-out then runs at the default period.
void clsFtpClient::SetTimeOut(std::int16_t intSeconds) {
  m_timeOutSetting = intSeconds;
  m_objTimeOut->SetTimeOutValue(intSeconds > 0 ? intSeconds : kDefaultTimeOut);
}

void clsFtpClient::SetTimeOutSecond(std::chrono::milliseconds length) { m_objTimeOut->SetSecondLength(length); }

void clsFtpClient::SetBriefListings(size_t maxEntries) {
  m_briefListings = maxEntries != 0;
  // A first "total" line is not an entry.
  m_transfer.LimitListingLines(maxEntries == 0 ? 0 : maxEntries + 1);
}

void clsFtpClient::SetCloseLimit(std::chrono::milliseconds limit) {
  m_objControlSocket->SetCloseTimeout(limit);
  m_transfer.Socket().SetCloseTimeout(limit);
}

void clsFtpClient::CancelAsyncMethod() {
  try {
    const int method = m_activeMethod;
    EndAsyncMethod();
    switch (method) {
      case ftpDownloadFile:
      case ftpUploadFile:
      case ftpEnumFiles:
        DropTransfer();
        RaiseResult(method, ftpResultCancelled);
        break;
      case ftpNone:
      case ftpQuitSession: break;
      default: RaiseResult(method, ftpResultCancelled);
    }
  } catch (const std::exception& x) {
    // The owner is told in a box (its notifier); the method stays cancelled.
    Notify(platform::Failure {.code = AsAppError(x).number, .what = "FTP CancelAsyncMethod failed", .path = {}});
  }
}

bool clsFtpClient::ControlConnected() const {
  return m_objControlSocket && m_objControlSocket->State() == platform::clsFtpSocket::sckConnected;
}

void clsFtpClient::CloseControlConnection() {
  try {
    EndAsyncMethod();
    if (m_objControlSocket->State() != clsFtpSocket::sckClosed) m_objControlSocket->CloseSocket();
  } catch (const std::exception& x) {
    AppError e = AsAppError(x);
    e.description = "clsFtpClient.CloseControlConnection failed: " + e.description;
    throw e;
  }
}

// The connection is dropped at once: a reply that cannot be taken, for one.
void clsFtpClient::DropControlConnection(std::int32_t number, const std::string& source) {
  const int method = m_activeMethod;
  DropTransfer();
  EndAsyncMethod();
  m_objControlSocket->Abort();
  ForgetReplies();
  m_repliesOwed = 0;
  RecordError(number, platform::GetErrorDescription(number), source);
  SetState(ftpStateClosed);
  RaiseMethodErrorEvent(method);
}

// ---------------------------------------------------------------- commands

// Ends the running method with result 1 when a command cannot go out; a
// log-in also closes its connection.
void clsFtpClient::FailCommand(std::int32_t number, const std::string& description) {
  const int method = m_activeMethod;
  if (DataTransferInProgress()) {
    DropTransfer();
  }
  EndAsyncMethod();
  RecordError(number, description, "clsFtpClient.SendFtpCommand");
  RaiseMethodErrorEvent(method);
  if (method == ftpConnect) CloseControlConnection();
}

const char* clsFtpClient::VerbOf(DialogueStep step) {
  switch (step) {
    case DialogueStep::Greeting: return "";
    case DialogueStep::User: return "USER";
    case DialogueStep::Pass: return "PASS";
    case DialogueStep::Pwd: return "PWD";
    case DialogueStep::Cwd: return "CWD";
    case DialogueStep::Mkd: return "MKD";
    case DialogueStep::Rmd: return "RMD";
    case DialogueStep::Dele: return "DELE";
    case DialogueStep::Rnfr: return "RNFR";
    case DialogueStep::Rnto: return "RNTO";
    case DialogueStep::Size: return "SIZE";
    case DialogueStep::Quit: return "QUIT";
    case DialogueStep::Type: return "TYPE";
    case DialogueStep::Pasv: return "PASV";
    case DialogueStep::Port: return "PORT";
    case DialogueStep::Rest: return "REST";
    case DialogueStep::Retr: return "RETR";
    case DialogueStep::Stor: return "STOR";
    case DialogueStep::List: return "LIST";
    case DialogueStep::Mlsd: return "MLSD";
    case DialogueStep::Feat: return "FEAT";
    case DialogueStep::Mdtm: return "MDTM";
  }
  return "";
}

// The session state while a command's reply is awaited. The commands that
// prepare a transfer take the transfer's state.
int clsFtpClient::StateFor(DialogueStep step) const {
  switch (step) {
    case DialogueStep::User:
    case DialogueStep::Pass: return ftpStateLoggingIn;
    case DialogueStep::Cwd: return ftpStateChangingDir;
    case DialogueStep::Dele: return ftpStateDeletingFile;
    case DialogueStep::Rmd: return ftpStateRemovingDir;
    case DialogueStep::Mkd: return ftpStateCreatingDir;
    case DialogueStep::Rnfr:
    // The rename is not done before RNTO is answered: a session that
    // looked idle meanwhile would let its late reply answer the next method.
    case DialogueStep::Rnto: return ftpStateRenaming;
    case DialogueStep::List:
    case DialogueStep::Mlsd:
    case DialogueStep::Feat:
    case DialogueStep::Mdtm:
    case DialogueStep::Pwd:
    case DialogueStep::Size: return ftpStateListing;
    case DialogueStep::Retr: return ftpStateDownloading;
    case DialogueStep::Stor: return ftpStateUploading;
    case DialogueStep::Quit: return ftpStateQuitting;
    case DialogueStep::Type:
    case DialogueStep::Pasv:
    case DialogueStep::Port:
    case DialogueStep::Rest:
      if (m_activeMethod == ftpDownloadFile) return ftpStateDownloading;
      if (m_activeMethod == ftpUploadFile) return ftpStateUploading;
      if (m_activeMethod == ftpEnumFiles) return ftpStateListing;
      return ftpStateIdle;
    case DialogueStep::Greeting: return ftpStateIdle;
  }
  return ftpStateIdle;
}

bool clsFtpClient::SendFtpCommand(DialogueStep step, const std::string& argument) {
  const std::string verb = VerbOf(step);
  // A line break in an argument would end the command early and make the
  // rest a second command of its own.
  if (HoldsLineBreakOrNul(argument)) {
    const std::string text = "Invalid procedure call or argument: CR, LF or NUL in the argument of " + verb;
    FailCommand(5, text);
    return false;
  }
  if (m_objControlSocket->State() != clsFtpSocket::sckConnected) {
    FailCommand(10057, platform::GetErrorDescription(10057));
    return false;
  }
  SetState(StateFor(step));
  m_step = step;
  ++m_repliesOwed;
  m_objControlSocket->SendData(argument.empty() ? verb + "\r\n" : verb + " " + argument + "\r\n");
  const std::string shown = verb + " " + (step == DialogueStep::Pass ? std::string("****") : argument);
  Queue([this, shown] { emit SessionProtocolMessage(shown, 0); });
  return true;
}

// Only a whole reply restarts the answer time-out: a server that trickles a
// reply that never ends is answered by the time-out, not held by each byte.
void clsFtpClient::m_objControlSocket_OnDataArrival() {
  std::string block;
  m_objControlSocket->GetData(block);
  if (block.empty()) return;
  m_lastServerResponse = block;
  m_replies.Append(block);
  ftp::FtpReply reply;
  while (m_replies.Take(reply)) {
    if (m_activeMethod != ftpNone) m_objTimeOut->Reset();
    HandleReply(reply);
  }
  // What a long multi-line reply has said so far can be read before it ends;
  // it is copied out only when asked for.
  if (m_replies.PartialContinuation().size() >= 3) m_messageIsPartial = true;
  if (m_replies.TooLong()) DropControlConnection(10040, "clsFtpClient.m_objControlSocket_OnDataArrival");
}

// Each whole reply is reported. Replies are owed one per command (and the
// greeting); while an earlier command's reply is still owed, a final reply
// pays for it and goes to no dialogue, so a late answer never answers the
// command that followed. A preliminary reply (1xx) pays nothing and goes only
// to the current command.
void clsFtpClient::HandleReply(const ftp::FtpReply& reply) {
  const std::string text = reply.text;
  const int kind = reply.code <= 399 ? 1 : 2;
  Queue([this, text, kind] { emit SessionProtocolMessage(text, kind); });
  if (reply.continuation.size() >= 3) {
    m_ftpServerMessage = reply.continuation.substr(0, reply.continuation.size() - 2);
    m_messageIsPartial = false;
  }
  if (reply.code >= 100 && reply.code <= 199) {
    if (m_repliesOwed == 1) Dispatch(reply);
    return;
  }
  if (reply.code < 200 || reply.code > 599) return;
  if (m_repliesOwed > 1) {
    --m_repliesOwed;
    return;
  }
  if (m_repliesOwed == 1) m_repliesOwed = 0;
  Dispatch(reply);
}

void clsFtpClient::Dispatch(const ftp::FtpReply& reply) {
  m_lastReply = reply.text;
  const int code = reply.code;
  switch (m_activeMethod) {
    case ftpNone:
      if (code == 421) CloseControlConnection();
      return;
    case ftpConnect: LogInDialogue(reply); return;
    case ftpGetCurrentDirectory:
      if (code != 257) return RaiseFtpError(code);
      EndAsyncMethod();
      if (GetDirFromResponse(reply.text)) {
        RaiseResult(ftpGetCurrentDirectory, ftpResultSuccess);
      } else {
        RecordError(16001, kNoDirectory, "");
        RaiseMethodErrorEvent(ftpGetCurrentDirectory);
      }
      return;
    case ftpSetCurrentDirectory:
    case ftpRemoveDirectory:
    case ftpDeleteFile:
    case ftpCreateDirectory: {
      const int method = m_activeMethod;
      const int expected = method == ftpCreateDirectory ? 257 : 250;
      if (code != expected) return RaiseFtpError(code);
      EndAsyncMethod();
      RaiseResult(method, ftpResultSuccess);
      return;
    }
    case ftpRenameFile:
      if (m_step == DialogueStep::Rnfr) {
        if (code != 350) return RaiseFtpError(code);
        SendFtpCommand(DialogueStep::Rnto, m_renameTarget);
      } else if (m_step == DialogueStep::Rnto) {
        if (code != 250) return RaiseFtpError(code);
        EndAsyncMethod();
        RaiseResult(ftpRenameFile, ftpResultSuccess);
      }
      return;
    case ftpDownloadFile:
    case ftpUploadFile:
    case ftpEnumFiles: TransferDialogue(reply); return;
    case ftpGetFileSize: {
      if (code != 213) return RaiseFtpError(code);
      EndAsyncMethod();
      // "213 <digits>": anything else is no size at all.
      const long long size =
          platform::DecimalCount(platform::TrimBlanks(reply.text.size() > 4 ? reply.text.substr(4) : std::string()));
      if (size < 0) {
        RecordError(16003, "Unexpected server response.", "clsFtpClient.GetFileSize");
        RaiseMethodErrorEvent(ftpGetFileSize);
        return;
      }
      m_remoteFileSize = size;
      RaiseResult(ftpGetFileSize, ftpResultSuccess);
      return;
    }
    case ftpGetFeatures: {
      if (code != 211) return RaiseFtpError(code);
      EndAsyncMethod();
      // One feature a line, after a blank: "MLST type*;size*;modify*;".
      const std::string& lines = reply.text;
      for (size_t at = 0; at < lines.size();) {
        const size_t lf = lines.find('\n', at);
        const std::string line =
            platform::TrimBlanks(lines.substr(at, lf == std::string::npos ? std::string::npos : lf - at));
        at = lf == std::string::npos ? lines.size() : lf + 1;
        std::string lower = platform::LowerAscii(line);
        if (!lower.empty() && lower.back() == '\r') lower.pop_back();
        if (platform::TrimBlanks(lower) == "mdtm") m_offersMdtm = true;
        if (lower.rfind("mlst ", 0) != 0) continue;
        const std::string facts = ";" + lower.substr(5);
        if (facts.find(";type;") != std::string::npos || facts.find(";type*;") != std::string::npos)
          m_offersMlsd = true;
      }
      RaiseResult(ftpGetFeatures, ftpResultSuccess);
      return;
    }
    case ftpGetModifyTime: {
      if (code != 213) return RaiseFtpError(code);
      EndAsyncMethod();
      // "213 YYYYMMDDHHMMSS[.sss]": anything else is no time at all.
      const std::string stamp = platform::TrimBlanks(reply.text.size() > 4 ? reply.text.substr(4) : std::string());
      if (!ftp::IsModifyStamp(stamp)) {
        RecordError(16003, "Unexpected server response.", "clsFtpClient.GetModifyTime");
        RaiseMethodErrorEvent(ftpGetModifyTime);
        return;
      }
      m_remoteModified = stamp;
      RaiseResult(ftpGetModifyTime, ftpResultSuccess);
      return;
    }
    case ftpQuitSession:
      if (m_step != DialogueStep::Quit) return;
      if (code != 221) return RaiseFtpError(code);
      EndAsyncMethod();
      m_objControlSocket->CloseSocket();
      RaiseResult(ftpQuitSession, ftpResultSuccess);
      return;
    default: return;
  }
}

void clsFtpClient::LogInDialogue(const ftp::FtpReply& reply) {
  const int code = reply.code;
  auto refuse = [&] {
    RaiseFtpError(code);
    CloseControlConnection();
  };
  if (m_step == DialogueStep::Greeting) {
    if (code != 220) return refuse();
    SendFtpCommand(DialogueStep::User, m_username);
  } else if (m_step == DialogueStep::User) {
    if (code == 230) LoggedIn();
    else if (code == 331) SendFtpCommand(DialogueStep::Pass, m_password);
    else refuse();
  } else if (m_step == DialogueStep::Pass) {
    if (code == 202 || code == 230) LoggedIn();
    else refuse();
  } else if (m_step == DialogueStep::Pwd) {
    if (code != 257) return refuse();
    if (GetDirFromResponse(reply.text)) {
      EndAsyncMethod();
      RaiseResult(ftpConnect, ftpResultSuccess);
    } else {
      RecordError(16001, kNoDirectory, "");
      CloseControlConnection();
      RaiseMethodErrorEvent(ftpConnect);
    }
  }
}

void clsFtpClient::LoggedIn() {
  SetState(ftpStateLoggedIn);
  SendFtpCommand(DialogueStep::Pwd);
}

// The quoted path of a 257 reply, with "\" as "/". Inside the quotes a
// doubled quote stands for one quote in the name.
bool clsFtpClient::GetDirFromResponse(const std::string& reply) {
  m_currentDirectory.clear();
  if (reply.size() < 7) return false;
  const size_t a = reply.find('"');
  if (a == std::string::npos) return false;
  std::string path;
  for (size_t i = a + 1; i < reply.size(); ++i) {
    if (reply[i] != '"') {
      path += reply[i] == '\\' ? '/' : reply[i];
      continue;
    }
    if (i + 1 < reply.size() && reply[i + 1] == '"') {
      path += '"';
      ++i;
      continue;
    }
    m_currentDirectory = path;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- sockets

void clsFtpClient::m_objControlSocket_OnConnect() {
  // A log-in cancelled while its connection was opening leaves the session
  // idle; only a running log-in waits for the greeting.
  if (m_activeMethod != ftpConnect) return;
  m_objTimeOut->Reset();
  SetState(ftpStateConnected);
}

void clsFtpClient::m_objControlSocket_OnClose() {
  const int method = m_activeMethod;
  DropTransfer();
  if (method != ftpNone) {
    EndAsyncMethod();
    // A close in the middle of a method is a failure, not a silent end; only
    // a QUIT expects it.
    if (method != ftpQuitSession) {
      RecordError(10053, platform::GetErrorDescription(10053), "clsFtpClient.m_objControlSocket_OnClose");
      RaiseMethodErrorEvent(method);
    }
  }
  ForgetReplies();
  m_repliesOwed = 0;
  SetState(ftpStateClosed);
}

void clsFtpClient::m_objControlSocket_OnError(int number, const std::string& description) {
  const int method = m_activeMethod;
  DropTransfer();
  CloseControlConnection();
  RecordError(number, description, "clsFtpClient.m_objControlSocket_OnError");
  if (method >= ftpConnect && method <= ftpEnumFiles) RaiseMethodErrorEvent(method);
  // The socket is gone: the session has no control connection.
  ForgetReplies();
  m_repliesOwed = 0;
  SetState(ftpStateClosed);
}

void clsFtpClient::m_objTimeOut_TimeOut() {
  if (m_activeMethod != ftpNone) RaiseResult(m_activeMethod, ftpResultTimeOut);
}

// The idle time-out only tells; a server that answers a little at a time
// must not hold a method for ever, so the overall limit ends it.
void clsFtpClient::MethodLimitReached() {
  const int method = m_activeMethod;
  if (method == ftpNone) return;
  const std::int64_t held = m_heldMs + (m_holdTimer.isActive() ? m_heldSince.elapsed() : 0);
  const std::int64_t allowed = m_methodLimit.count() + m_methodBytes * 1000 / kMinBytesPerSecond + held;
  const std::int64_t elapsed = m_methodClock.elapsed();
  if (elapsed < allowed) {
    m_methodTimer.start(std::chrono::milliseconds(std::min<std::int64_t>(allowed - elapsed, INT32_MAX)));
    return;
  }
  DropTransfer();
  EndAsyncMethod();
  RecordError(10060, platform::GetErrorDescription(10060), "clsFtpClient.MethodLimitReached");
  if (method == ftpConnect) CloseControlConnection();
  RaiseResult(method, ftpResultTimeOut);
}

// ---------------------------------------------------------------- methods

void clsFtpClient::Connect() {
  try {
    if (m_ftpServer.empty()) throw AppError(380, kInvalidProperty, "clsFtpClient.Connect");
    if (m_username.empty()) {
      m_username = "anonymous";
      m_password = kAnonymousPassword;
    }
    // A new log-in always starts on a new connection, whatever the old one
    // was doing.
    m_objControlSocket->Abort();
    DropTransfer();
    ForgetReplies();
    m_repliesOwed = 1;  // the greeting
    SetState(ftpStateConnecting);
    m_step = DialogueStep::Greeting;
    BeginAsyncMethod(ftpConnect);
    m_objControlSocket->Connect(m_ftpServer, m_remotePort);
  } catch (const std::exception& x) {
    FailedToStart(x, ftpConnect, "Connect");
  }
}

void clsFtpClient::GetCurrentDirectory() {
  try {
    if (m_activeMethod != ftpNone) {
      Notify(platform::Failure {
          .code = 16007,
          .what = "Cannot get current directory.  Waiting for server response on previous command.\n\n",
          .path = {}});
      return;
    }
    BeginAsyncMethod(ftpGetCurrentDirectory);
    SendFtpCommand(DialogueStep::Pwd);
  } catch (const std::exception& x) {
    FailedToStart(x, ftpGetCurrentDirectory, "GetCurrentDirectory");
  }
}

void clsFtpClient::FailedToStart(const std::exception& x, int method, const char* name) {
  AppError e = AsAppError(x);
  if (m_activeMethod == method) EndAsyncMethod();
  e.description = std::string("clsFtpClient.") + name + " failed: " + e.description;
  throw e;
}

void clsFtpClient::SetCurrentDirectory(const std::string& strDirectoryPath) {
  try {
    if (m_activeMethod != ftpNone || strDirectoryPath.empty()) return;
    BeginAsyncMethod(ftpSetCurrentDirectory);
    SendFtpCommand(DialogueStep::Cwd, strDirectoryPath);
  } catch (const std::exception& x) {
    // Why the folder was not entered stays for the caller's log and outcome.
    const AppError e = AsAppError(x);
    if (m_activeMethod == ftpSetCurrentDirectory) EndAsyncMethod();
    RecordError(e.number, e.description, "clsFtpClient.SetCurrentDirectory");
  }
}

void clsFtpClient::CreateDirectory(const std::string& strDirectoryPath) {
  try {
    if (m_activeMethod != ftpNone) {
      RecordError(16007, "Could not write to FTP.  Check username and password.", "clsFtpClient.CreateDirectory");
      return;
    }
    if (strDirectoryPath.empty()) return;
    BeginAsyncMethod(ftpCreateDirectory);
    SendFtpCommand(DialogueStep::Mkd, strDirectoryPath);
  } catch (const std::exception& x) {
    FailedToStart(x, ftpCreateDirectory, "CreateDirectory");
  }
}

void clsFtpClient::RemoveDirectory(const std::string& strDirectoryPath) {
  try {
    if (m_activeMethod != ftpNone) {
      Notify(platform::Failure {.code = 16007, .what = "Remove Directory Failed", .path = strDirectoryPath});
      return;
    }
    if (strDirectoryPath.empty()) {
      Notify(platform::Failure {.code = 5, .what = "Remove Directory Failed", .path = strDirectoryPath});
      return;
    }
    BeginAsyncMethod(ftpRemoveDirectory);
    SendFtpCommand(DialogueStep::Rmd, strDirectoryPath);
  } catch (const std::exception& x) {
    FailedToStart(x, ftpRemoveDirectory, "RemoveDirectory");
  }
}

void clsFtpClient::DeleteFile(const std::string& strFilePath) {
  try {
    if (m_activeMethod != ftpNone || strFilePath.empty()) return;
    BeginAsyncMethod(ftpDeleteFile);
    SendFtpCommand(DialogueStep::Dele, strFilePath);
  } catch (const std::exception& x) {
    const AppError e = AsAppError(x);
    if (m_activeMethod == ftpDeleteFile) EndAsyncMethod();
    Notify(platform::Failure {.code = e.number, .what = "FTP DeleteFile failed", .path = strFilePath});
  }
}

void clsFtpClient::RenameFile(const std::string& strOldFileName, const std::string& strNewFileName) {
  try {
    if (m_activeMethod != ftpNone) {
      Notify(platform::Failure {.code = 16007, .what = "FTP Rename File failed", .path = strOldFileName});
      return;
    }
    if (strOldFileName.empty() || strNewFileName.empty()) {
      Notify(platform::Failure {.code = 5, .what = "FTP RenameFile failed", .path = strOldFileName});
      return;
    }
    m_renameTarget = strNewFileName;
    BeginAsyncMethod(ftpRenameFile);
    SendFtpCommand(DialogueStep::Rnfr, strOldFileName);
  } catch (const std::exception& x) {
    const AppError e = AsAppError(x);
    if (m_activeMethod == ftpRenameFile) EndAsyncMethod();
    Notify(platform::Failure {.code = e.number, .what = "FTP Rename File failed", .path = strOldFileName});
  }
}

void clsFtpClient::GetFileSize(const std::string& strRemoteFile) {
  if (m_activeMethod != ftpNone || strRemoteFile.empty()) return;
  m_remoteFileSize = -1;
  BeginAsyncMethod(ftpGetFileSize);
  SendFtpCommand(DialogueStep::Size, strRemoteFile);
}

void clsFtpClient::GetModifyTime(const std::string& strRemoteFile) {
  if (m_activeMethod != ftpNone || strRemoteFile.empty()) return;
  m_remoteModified.clear();
  BeginAsyncMethod(ftpGetModifyTime);
  SendFtpCommand(DialogueStep::Mdtm, strRemoteFile);
}

void clsFtpClient::GetFeatures() {
  if (m_activeMethod != ftpNone) return;
  m_offersMlsd = false;
  m_offersMdtm = false;
  BeginAsyncMethod(ftpGetFeatures);
  SendFtpCommand(DialogueStep::Feat);
}

void clsFtpClient::QuitSession() {
  if (m_activeMethod != ftpNone) return;
  try {
    BeginAsyncMethod(ftpQuitSession);
    SendFtpCommand(DialogueStep::Quit);
  } catch (const AppError&) {
    // A QUIT that cannot be sent changes nothing the caller relies on: the
    // connection is closed after it either way, and the user sees nothing.
  }
}
