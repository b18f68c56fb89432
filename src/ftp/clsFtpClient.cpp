#include "ftp/clsFtpClient.h"

#include <exception>

#include "foundation/AppState.h"
#include "ftp/clsFtpTimeout.h"
#include "platform/AppError.h"
#include "platform/MsgBox.h"
#include "platform/SocketSupport.h"
#include "platform/clsFtpSocket.h"

using platform::clsFtpSocket;

namespace {

const char* const kInvalidProperty = "Invalid property value.";
const char* const kNoDirectory = "Cannot retrieve the current directory path. Unexpected server response.";
const char* const kNoTransfers = "FTP transfers are not available in this build";
constexpr int kDefaultTimeOut = 60;

bool HoldsLineBreakOrNul(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// The error a failed step leaves: an AppError as it is, anything else 51.
AppError AsAppError(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const AppError& a) {
    return a;
  } catch (const std::exception& x) {
    return AppError(51, x.what());
  } catch (...) {
    return AppError(51, "Internal error");
  }
}

}  // namespace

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
            self->RunStep("m_objControlSocket_OnError",
                          [&] { self->m_objControlSocket_OnError(number, description); });
          });
  connect(client->m_objTimeOut.get(), &clsFtpTimeout::TimeOut, self,
          [self] { self->RunStep("m_objTimeOut_TimeOut", [self] { self->m_objTimeOut_TimeOut(); }); });
  return client;
}

clsFtpClient::clsFtpClient()
    : m_objControlSocket(clsFtpSocket::create()),
      m_objDataSocket(clsFtpSocket::create()),
      m_objTimeOut(clsFtpTimeout::create()) {
  m_objTimeOut->SetTimeOutValue(kDefaultTimeOut);
  m_notifier = [](const std::string& text) { platform::MsgBox(text, platform::vbOKOnly); };
}

clsFtpClient::~clsFtpClient() {
  m_objTimeOut->StopTimer();
  disconnect(m_objControlSocket.get(), nullptr, this, nullptr);
  disconnect(m_objDataSocket.get(), nullptr, this, nullptr);
  disconnect(m_objTimeOut.get(), nullptr, this, nullptr);
  m_objControlSocket->Abort();
  m_objDataSocket->Abort();
}

// ---------------------------------------------------------------- events

void clsFtpClient::Queue(std::function<void()> event) {
  m_events.push_back(std::move(event));
  if (m_flushPosted) return;
  m_flushPosted = true;
  std::weak_ptr<clsFtpClient> weak = weak_from_this();
  QMetaObject::invokeMethod(
      this,
      [weak] {
        if (auto self = weak.lock()) {
          self->m_flushPosted = false;
          self->DeliverEvents();
        }
      },
      Qt::QueuedConnection);
}

void clsFtpClient::DeliverEvents() {
  std::shared_ptr<clsFtpClient> self;
  try {
    self = shared_from_this();
  } catch (const std::bad_weak_ptr&) {
    return;
  }
  while (!m_events.empty()) {
    auto event = std::move(m_events.front());
    m_events.pop_front();
    try {
      event();
    } catch (...) {
      // an owner's handler does not break the session's own steps
    }
  }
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
  } catch (...) {
    const AppError e = AsAppError(std::current_exception());
    try {
      const int method = m_activeMethod;
      CloseDataConnection();
      EndAsyncMethod();
      RecordError(e.number, e.description, std::string("clsFtpClient.") + step);
      RaiseResult(method, ftpResultError);
    } catch (...) {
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
    default: return;
  }
  Queue([this, signal, status] { (this->*signal)(status); });
}

void clsFtpClient::Notify(const std::string& text) {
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
}

void clsFtpClient::EndAsyncMethod() {
  m_objTimeOut->StopTimer();
  m_activeMethod = ftpNone;
  SetState(ftpStateIdle);
}

void clsFtpClient::RaiseFtpError(int code) {
  const int method = m_activeMethod;
  EndAsyncMethod();
  RecordError(16000 + code, ftp::FtpReplyText(code), "clsFtpClient");
  RaiseResult(method, ftpResultError);
}

void clsFtpClient::CloseDataConnection() { m_objDataSocket->Abort(); }

bool clsFtpClient::DataTransferInProgress() const {
  return m_activeMethod == ftpDownloadFile || m_activeMethod == ftpUploadFile || m_activeMethod == ftpEnumFiles;
}

std::string clsFtpClient::FtpServerMessage() {
  std::string text;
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

void clsFtpClient::SetCloseLimit(std::chrono::milliseconds limit) {
  m_objControlSocket->SetCloseTimeout(limit);
  m_objDataSocket->SetCloseTimeout(limit);
}

void clsFtpClient::CancelAsyncMethod() {
  try {
    const int method = m_activeMethod;
    EndAsyncMethod();
    switch (method) {
      case ftpDownloadFile:
      case ftpUploadFile:
      case ftpEnumFiles:
        CloseDataConnection();
        RaiseResult(method, ftpResultCancelled);
        break;
      case ftpNone:
      case ftpQuitSession:
        break;
      default:
        RaiseResult(method, ftpResultCancelled);
    }
  } catch (...) {
    Notify("Error " + std::to_string(AsAppError(std::current_exception()).number) +
           ": FTP CancelAsyncMethod failed");
  }
}

void clsFtpClient::CloseControlConnection() {
  try {
    EndAsyncMethod();
    if (m_objControlSocket->State() != clsFtpSocket::sckClosed) m_objControlSocket->CloseSocket();
  } catch (...) {
    AppError e = AsAppError(std::current_exception());
    e.description = "clsFtpClient.CloseControlConnection failed: " + e.description;
    throw e;
  }
}

// The connection is dropped at once: a reply that cannot be taken, for one.
void clsFtpClient::DropControlConnection(std::int32_t number, const std::string& source) {
  const int method = m_activeMethod;
  EndAsyncMethod();
  m_objControlSocket->Abort();
  m_replyBuffer.clear();
  m_repliesOwed = 0;
  RecordError(number, platform::GetErrorDescription(number), source);
  App().LastErrorText = m_lastFtpError.Description;
  SetState(ftpStateClosed);
  RaiseResult(method, ftpResultError);
}

// ---------------------------------------------------------------- commands

// Ends the running method with result 1 when a command cannot go out; a
// log-in also closes its connection.
void clsFtpClient::FailCommand(std::int32_t number, const std::string& description) {
  const int method = m_activeMethod;
  EndAsyncMethod();
  RecordError(number, description, "clsFtpClient.SendFtpCommand");
  RaiseResult(method, ftpResultError);
  if (method == ftpConnect) CloseControlConnection();
}

bool clsFtpClient::SendFtpCommand(const std::string& verb, const std::string& argument) {
  // A line break in an argument would end the command early and make the
  // rest a second command of its own.
  if (HoldsLineBreakOrNul(argument)) {
    const std::string text = "Invalid procedure call or argument: CR, LF or NUL in the argument of " + verb;
    App().LastErrorText = text;
    FailCommand(5, text);
    return false;
  }
  if (m_objControlSocket->State() != clsFtpSocket::sckConnected) {
    App().LastErrorText = "The connection is not established";
    FailCommand(10057, platform::GetErrorDescription(10057));
    return false;
  }
  int state = ftpStateIdle;
  if (verb == "USER" || verb == "PASS") state = ftpStateLoggingIn;
  else if (verb == "CWD") state = ftpStateChangingDir;
  else if (verb == "DELE") state = ftpStateDeletingFile;
  else if (verb == "RMD") state = ftpStateRemovingDir;
  else if (verb == "MKD") state = ftpStateCreatingDir;
  else if (verb == "RNFR") state = ftpStateRenaming;
  else if (verb == "LIST" || verb == "PWD") state = ftpStateListing;
  else if (verb == "RETR") state = ftpStateDownloading;
  else if (verb == "STOR") state = ftpStateUploading;
  else if (verb == "QUIT") state = ftpStateQuitting;
  else if (verb == "TYPE" || verb == "PASV" || verb == "PORT" || verb == "REST") {
    if (m_activeMethod == ftpDownloadFile) state = ftpStateDownloading;
    else if (m_activeMethod == ftpUploadFile) state = ftpStateUploading;
    else if (m_activeMethod == ftpEnumFiles) state = ftpStateListing;
  }
  SetState(state);
  m_lastCommand = verb;
  ++m_repliesOwed;
  m_objControlSocket->SendData(argument.empty() ? verb + "\r\n" : verb + " " + argument + "\r\n");
  const std::string shown = verb + " " + (verb == "PASS" ? std::string("****") : argument);
  Queue([this, shown] { emit SessionProtocolMessage(shown, 0); });
  return true;
}

void clsFtpClient::m_objControlSocket_OnDataArrival() {
  if (m_activeMethod != ftpNone) m_objTimeOut->Reset();
  std::string block;
  m_objControlSocket->GetData(block);
  if (block.empty()) return;
  m_lastServerResponse = block;
  m_replyBuffer += block;
  ftp::FtpReply reply;
  while (ftp::TakeFtpReply(m_replyBuffer, reply)) HandleReply(reply);
  if (m_replyBuffer.size() > kMaxReplyBytes)
    DropControlConnection(10040, "clsFtpClient.m_objControlSocket_OnDataArrival");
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
  if (reply.continuation.size() >= 3)
    m_ftpServerMessage = reply.continuation.substr(0, reply.continuation.size() - 2);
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
    case ftpConnect:
      LogInDialogue(reply);
      return;
    case ftpGetCurrentDirectory:
      if (code != 257) return RaiseFtpError(code);
      EndAsyncMethod();
      if (GetDirFromResponse(reply.text)) {
        RaiseResult(ftpGetCurrentDirectory, ftpResultSuccess);
      } else {
        RecordError(16001, kNoDirectory, "");
        RaiseResult(ftpGetCurrentDirectory, ftpResultError);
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
      if (m_lastCommand == "RNFR") {
        if (code != 350) return RaiseFtpError(code);
        SendFtpCommand("RNTO", m_renameTarget);
      } else if (m_lastCommand == "RNTO") {
        if (code != 250) return RaiseFtpError(code);
        EndAsyncMethod();
        RaiseResult(ftpRenameFile, ftpResultSuccess);
      }
      return;
    case ftpQuitSession:
      if (m_lastCommand != "QUIT") return;
      if (code != 221) return RaiseFtpError(code);
      EndAsyncMethod();
      m_objControlSocket->CloseSocket();
      RaiseResult(ftpQuitSession, ftpResultSuccess);
      return;
    default:
      return;
  }
}

void clsFtpClient::LogInDialogue(const ftp::FtpReply& reply) {
  const int code = reply.code;
  auto refuse = [&] {
    RaiseFtpError(code);
    CloseControlConnection();
  };
  if (m_lastCommand.empty()) {
    if (code != 220) return refuse();
    SendFtpCommand("USER", m_username);
  } else if (m_lastCommand == "USER") {
    if (code == 230) LoggedIn();
    else if (code == 331) SendFtpCommand("PASS", m_password);
    else refuse();
  } else if (m_lastCommand == "PASS") {
    if (code == 202 || code == 230) LoggedIn();
    else refuse();
  } else if (m_lastCommand == "PWD") {
    if (code != 257) return refuse();
    if (GetDirFromResponse(reply.text)) {
      EndAsyncMethod();
      RaiseResult(ftpConnect, ftpResultSuccess);
    } else {
      RecordError(16001, kNoDirectory, "");
      CloseControlConnection();
      RaiseResult(ftpConnect, ftpResultError);
    }
  }
}

void clsFtpClient::LoggedIn() {
  SetState(ftpStateLoggedIn);
  SendFtpCommand("PWD");
}

// The path between the first two double quotes of a 257 reply, with "\" as
// "/".
bool clsFtpClient::GetDirFromResponse(const std::string& reply) {
  m_currentDirectory.clear();
  if (reply.size() < 7) return false;
  const size_t a = reply.find('"');
  if (a == std::string::npos) return false;
  const size_t b = reply.find('"', a + 1);
  if (b == std::string::npos) return false;
  m_currentDirectory = reply.substr(a + 1, b - a - 1);
  for (char& c : m_currentDirectory)
    if (c == '\\') c = '/';
  return true;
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
  if (method != ftpNone) {
    EndAsyncMethod();
    // A close in the middle of a method is a failure, not a silent end; only
    // a QUIT expects it.
    if (method != ftpQuitSession) {
      RecordError(10053, platform::GetErrorDescription(10053), "clsFtpClient.m_objControlSocket_OnClose");
      App().LastErrorText = m_lastFtpError.Description;
      RaiseResult(method, ftpResultError);
    }
  }
  m_replyBuffer.clear();
  m_repliesOwed = 0;
  SetState(ftpStateClosed);
}

void clsFtpClient::m_objControlSocket_OnError(int number, const std::string& description) {
  const int method = m_activeMethod;
  CloseControlConnection();
  RecordError(number, description, "clsFtpClient.m_objControlSocket_OnError");
  if (method >= ftpConnect && method <= ftpEnumFiles) RaiseResult(method, ftpResultError);
  // The socket is gone: the session has no control connection.
  m_replyBuffer.clear();
  m_repliesOwed = 0;
  SetState(ftpStateClosed);
}

void clsFtpClient::m_objTimeOut_TimeOut() {
  if (m_activeMethod != ftpNone) RaiseResult(m_activeMethod, ftpResultTimeOut);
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
    m_objDataSocket->Abort();
    m_replyBuffer.clear();
    m_repliesOwed = 1;  // the greeting
    SetState(ftpStateConnecting);
    m_lastCommand.clear();
    BeginAsyncMethod(ftpConnect);
    m_objControlSocket->Connect(m_ftpServer, m_remotePort);
  } catch (...) {
    AppError e = AsAppError(std::current_exception());
    if (m_activeMethod == ftpConnect) EndAsyncMethod();
    e.description = "clsFtpClient.Connect failed: " + e.description;
    throw e;
  }
}

void clsFtpClient::GetCurrentDirectory() {
  try {
    if (m_activeMethod != ftpNone) {
      Notify("Error 16007: Cannot get current directory.  Waiting for server response on previous command.\n\n");
      return;
    }
    BeginAsyncMethod(ftpGetCurrentDirectory);
    SendFtpCommand("PWD");
  } catch (...) {
    AppError e = AsAppError(std::current_exception());
    if (m_activeMethod == ftpGetCurrentDirectory) EndAsyncMethod();
    e.description = "clsFtpClient.GetCurrentDirectory failed: " + e.description;
    throw e;
  }
}

void clsFtpClient::SetCurrentDirectory(const std::string& strDirectoryPath) {
  try {
    if (m_activeMethod != ftpNone || strDirectoryPath.empty()) return;
    BeginAsyncMethod(ftpSetCurrentDirectory);
    SendFtpCommand("CWD", strDirectoryPath);
  } catch (...) {
    if (m_activeMethod == ftpSetCurrentDirectory) EndAsyncMethod();
  }
}

void clsFtpClient::CreateDirectory(const std::string& strDirectoryPath) {
  try {
    if (m_activeMethod != ftpNone) {
      App().LastErrorText = "Could not write to FTP.  Check username and password.";
      return;
    }
    if (strDirectoryPath.empty()) return;
    BeginAsyncMethod(ftpCreateDirectory);
    SendFtpCommand("MKD", strDirectoryPath);
  } catch (...) {
    AppError e = AsAppError(std::current_exception());
    if (m_activeMethod == ftpCreateDirectory) EndAsyncMethod();
    e.description = "clsFtpClient.CreateDirectory failed: " + e.description;
    throw e;
  }
}

void clsFtpClient::RemoveDirectory(const std::string& strDirectoryPath) {
  try {
    if (m_activeMethod != ftpNone) {
      Notify("Error 16007: Remove Directory Failed");
      return;
    }
    if (strDirectoryPath.empty()) {
      Notify("Error 5: Remove Directory Failed");
      return;
    }
    BeginAsyncMethod(ftpRemoveDirectory);
    SendFtpCommand("RMD", strDirectoryPath);
  } catch (...) {
    AppError e = AsAppError(std::current_exception());
    if (m_activeMethod == ftpRemoveDirectory) EndAsyncMethod();
    e.description = "clsFtpClient.RemoveDirectory failed: " + e.description;
    throw e;
  }
}

void clsFtpClient::DeleteFile(const std::string& strFilePath) {
  try {
    if (m_activeMethod != ftpNone || strFilePath.empty()) return;
    BeginAsyncMethod(ftpDeleteFile);
    SendFtpCommand("DELE", strFilePath);
  } catch (...) {
    const AppError e = AsAppError(std::current_exception());
    if (m_activeMethod == ftpDeleteFile) EndAsyncMethod();
    Notify("Error " + std::to_string(e.number) + ": FTP DeleteFile failed");
  }
}

void clsFtpClient::RenameFile(const std::string& strOldFileName, const std::string& strNewFileName) {
  try {
    if (m_activeMethod != ftpNone) {
      Notify("Error 16007: FTP Rename File failed");
      return;
    }
    if (strOldFileName.empty() || strNewFileName.empty()) {
      Notify("Error 5: FTP RenameFile failed");
      return;
    }
    m_renameTarget = strNewFileName;
    BeginAsyncMethod(ftpRenameFile);
    SendFtpCommand("RNFR", strOldFileName);
  } catch (...) {
    const AppError e = AsAppError(std::current_exception());
    if (m_activeMethod == ftpRenameFile) EndAsyncMethod();
    Notify("Error " + std::to_string(e.number) + ": FTP Rename File failed");
  }
}

void clsFtpClient::QuitSession() {
  if (m_activeMethod != ftpNone) return;
  try {
    BeginAsyncMethod(ftpQuitSession);
    SendFtpCommand("QUIT");
  } catch (...) {
    // a failing QUIT changes nothing the caller relies on
  }
}

// Transfers are not built yet: the call checks its arguments, sends nothing
// and ends with result 1 from the loop.
void clsFtpClient::TransfersUnavailable(int method) {
  RecordError(5, kNoTransfers, "clsFtpClient");
  App().LastErrorText = kNoTransfers;
  RaiseResult(method, ftpResultError);
}

void clsFtpClient::DownloadFile(const std::string& strRemoteFilePath, const std::string& strLocalFilePath,
                                bool /*OverWrite*/) {
  if (strRemoteFilePath.empty() || strLocalFilePath.empty()) {
    App().LastErrorText = "Download Failed: Invalid Procedure Call or Argument";
    return;
  }
  TransfersUnavailable(ftpDownloadFile);
}

void clsFtpClient::EnumFiles() {
  if (m_activeMethod != ftpNone) {
    Notify("Error 16007: FTP Enumerate File failed");
    return;
  }
  TransfersUnavailable(ftpEnumFiles);
}

void clsFtpClient::UploadFile(const std::string& strLocalFile, const std::string& strRemoteFile,
                              std::int64_t /*lngStartPosition*/) {
  if (strLocalFile.empty() || strRemoteFile.empty())
    throw AppError(5, "Invalid procedure call or argument", "clsFtpClient.UploadFile");
  TransfersUnavailable(ftpUploadFile);
}
